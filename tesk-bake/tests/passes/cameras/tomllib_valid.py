# For each file named on the command line, prints 1 when tomllib reads it as TOML, else 0.
import sys
import tomllib

for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            tomllib.load(f)
        print(1)
    except (tomllib.TOMLDecodeError, UnicodeDecodeError, ValueError):
        print(0)
