// The source the shared precompiled headers of the tests and the fuzz targets are built with.
