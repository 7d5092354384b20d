# MurmurHash2 (multiplier 0x5bd1e995, shift 24, seed 0x31415926) of each argument, one
# decimal hash per line: an independent check of the token table.
import struct, sys
def murmur2(data, seed=0x31415926):
    m, h = 0x5bd1e995, (seed ^ len(data)) & 0xFFFFFFFF
    for i in range(0, len(data) // 4 * 4, 4):
        k = struct.unpack_from("<I", data, i)[0] * m & 0xFFFFFFFF
        k = (k ^ (k >> 24)) * m & 0xFFFFFFFF
        h = (h * m & 0xFFFFFFFF) ^ k
    tail = data[len(data) // 4 * 4:]
    for i in reversed(range(len(tail))):
        h ^= tail[i] << (8 * i)
    if tail:
        h = h * m & 0xFFFFFFFF
    h = (h ^ (h >> 13)) * m & 0xFFFFFFFF
    return h ^ (h >> 15)
for word in sys.argv[1:]:
    print(murmur2(word.encode()))
