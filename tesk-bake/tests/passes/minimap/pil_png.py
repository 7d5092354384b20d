# Reads each PNG named on the command line with Pillow and writes, for each, its width,
# height and RGBA bytes to the output file (the last argument).
import struct
import sys

from PIL import Image

with open(sys.argv[-1], "wb") as out:
    for path in sys.argv[1:-1]:
        im = Image.open(path)
        im.load()
        rgba = im.convert("RGBA")
        out.write(struct.pack("<II", rgba.width, rgba.height))
        out.write(rgba.tobytes())
