# Reads a settings file with Python's own TOML reader and prints the keys of
# [ui.view] in file order, then each value, one "key=value" per line (repr form; strings as the hex of their UTF-8).
import sys
import tomllib

with open(sys.argv[1], "rb") as f:
    doc = tomllib.load(f)
view = doc["ui"]["view"]
print(",".join(view.keys()))
for k, v in view.items():
    if isinstance(v, str):
        print(k + "=" + v.encode("utf-8").hex())
    else:
        print(k + "=" + repr(v))
