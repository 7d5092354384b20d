"""Independent reader for the JSON and float text tests: Python's json, float and struct.

values FILE: each line is one JSON text; print it back as Python's json writes it.
floats FILE: each line is "f32|f64 HEXBITS TEXT"; check that TEXT reads back to the
bits at that width and follows the float rule; print "ok N" or the failures.
"""
import json
import struct
import sys


def values(path):
    out = sys.stdout
    with open(path, encoding="utf-8") as f:
        for line in f:
            out.write(json.dumps(json.loads(line), ensure_ascii=False, allow_nan=False))
            out.write("\n")


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def rule_ok(text, v, width):
    if v == 0.0:
        return text in ("0.0", "-0.0")
    mag = abs(v)
    # The thresholds at the value's width: the f32 nearest 1e-4 still prints plainly.
    lo, hi = (f32(1e-4), f32(1e16)) if width == "f32" else (1e-4, 1e16)
    if mag < lo or mag >= hi:
        return "e" in text and "E" not in text and "+" not in text
    return "e" not in text and "." in text and text[-1].isdigit()


def floats(path):
    bad = []
    n = 0
    with open(path) as f:
        for line in f:
            width, bits, text = line.split()
            bits = int(bits, 16)
            v = float(text)
            if width == "f32":
                back = struct.unpack("<I", struct.pack("<f", v))[0]
                want = struct.unpack("<f", struct.pack("<I", bits))[0]
            else:
                back = struct.unpack("<Q", struct.pack("<d", v))[0]
                want = struct.unpack("<d", struct.pack("<Q", bits))[0]
                # Python's repr is the shortest round-trip text: ours has no more digits.
                ours = text.lstrip("-").split("e")[0].replace(".", "").strip("0")
                theirs = repr(want).lstrip("-").split("e")[0].replace(".", "").strip("0")
                if len(ours) > len(theirs):
                    bad.append("longer than shortest: %s %s %s" % (width, text, repr(want)))
            if back != bits:
                bad.append("no round trip: %s %016x %s" % (width, bits, text))
            elif not rule_ok(text, want, width):
                bad.append("against the rule: %s %s" % (width, text))
            n += 1
            if len(bad) >= 20:
                break
    print("\n".join(bad) if bad else "ok %d" % n)


if __name__ == "__main__":
    {"values": values, "floats": floats}[sys.argv[1]](sys.argv[2])
