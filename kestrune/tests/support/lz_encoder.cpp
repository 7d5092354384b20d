/*
 * Parses bytes greedily into matches and writes them as LZ sub-chunks in three layouts.
 * `lz_quantum` cuts its input into steps of up to 131,072 bytes and passes each to `lz_sub_chunk`,
 * which picks one codec's writer. That writer runs `parse`, spreads the tokens over separate byte
 * streams, codes those with `side` and puts a header in front. The writers track recent distances
 * as they go, so commands, literals and offsets must be filled in data order. An empty result
 * means the layout does not fit or does not shrink the range, and `lz_quantum` then copies it raw.
 */
#include "support/lz_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "support/bits.h"
#include "support/encoder.h"

namespace kestrune_test {

// Named, so that the unity batch's other writers' helpers stay apart.
namespace lz_writer {

constexpr size_t SUB = 0x20000;
constexpr size_t HALF = 0x10000;

// Number of significant bits: 0 gives 0, 64 gives 7. Zero is split off because `__builtin_clzll`
// is undefined for it.
unsigned width(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<unsigned>(__builtin_clzll(v)); }

// Writes the low `n` bytes, lowest first; higher bits are dropped silently, so callers must keep
// `v` in range.
void put_le(Bytes& out, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

// A side stream: Huffman when that is smaller, else stored; always the long header
// form, whose first byte has bit 7 clear.
Bytes side(std::span<const uint8_t> d, bool entropy) {
  std::optional<Bytes> best = stored(d);
  if (entropy && d.size() >= 32) {
    auto h = huffman(d, HuffOptions{});
    if (h && h->size() < best->size()) best = h;
  }
  return *best;
}

// Matches: `lit` literals, then `len` bytes from `dist` back (len 0: the final literals).
struct Token {
  size_t lit;
  size_t len;
  size_t dist;
};

// Greedy parse of [start, end): recent distances first, then a short hash chain over the
// last 64 KiB, then probes at powers of two for far matches. Distances are at least 8 (so
// the 8-byte copy steps equal a byte-wise copy) and far ones carry at least 8 bytes.
std::vector<Token> parse(std::span<const uint8_t> data, size_t floor, size_t start, size_t end) {
  constexpr unsigned HBITS = 15;
  // History is hashed from at most 64 KiB before `start` and not before `floor`. The comparison
  // comes first because `start - HALF` would wrap for a small `start`.
  const size_t hist = std::max(floor, start >= HALF ? start - HALF : 0);
  // Both tables hold positions relative to `hist`, and -1 ends a chain.
  std::vector<int32_t> head(size_t{1} << HBITS, -1), prev(end - hist, -1);
  auto hash = [&](size_t i) {
    uint32_t v;
    std::memcpy(&v, data.data() + i, 4);
    return (v * 2654435761u) >> (32 - HBITS);
  };
  auto insert = [&](size_t i) {
    // The hash reads 4 bytes, so the last three positions are not indexed.
    if (i + 4 > end) return;
    const uint32_t h = hash(i);
    prev[i - hist] = head[h];
    head[h] = static_cast<int32_t>(i - hist);
  };
  // The source may overlap the bytes being matched (n > d), which stands for a repeating pattern.
  // The caller must make sure that `i - d` is not before `floor`.
  auto match = [&](size_t i, size_t d) {
    size_t n = 0;
    while (i + n < end && data[i + n] == data[i + n - d]) ++n;
    return n;
  };
  // Indexing the bytes before `start` lets the first matches reach into earlier sub-chunks.
  for (size_t i = hist; i < start; ++i) insert(i);
  std::vector<Token> out;
  std::array<size_t, 3> recent = {8, 8, 8};
  size_t i = start, lit_start = start;
  while (i + 4 <= end) {
    size_t best = 0, best_d = 0;
    for (size_t d : recent) {
      if (i - floor < d) continue;
      const size_t n = match(i, d);
      // The strict comparison keeps the earlier candidate on a tie, so a recent distance wins over
      // an equally long match from the chain.
      if (n >= 3 && n > best) best = n, best_d = d;
    }
    int depth = 12;
    // Walks from the newest position with this hash to older ones, at most 12 of them. Those
    // nearer than 8 bytes are skipped but still use up depth.
    for (int32_t c = head[hash(i)]; c >= 0 && depth-- > 0; c = prev[static_cast<size_t>(c)]) {
      const size_t d = i - (hist + static_cast<size_t>(c));
      if (d < 8) continue;
      const size_t n = match(i, d);
      if (n >= 4 && n > best) best = n, best_d = d;
    }
    for (unsigned k = 16; k <= 23; ++k) {
      for (size_t d : {size_t{1} << k, (size_t{1} << k) + 1000}) {
        if (i - floor < d) continue;
        const size_t n = match(i, d);
        // A far match has to be more than 4 bytes longer than the best so far: against a match of
        // 10, one of 14 loses and one of 15 wins.
        if (n >= 8 && n > best + 4) best = n, best_d = d;
      }
    }
    if (best == 0) {
      insert(i);
      ++i;
      continue;
    }
    out.push_back({i - lit_start, best, best_d});
    // This list only steers the search. The codec writers keep their own lists, and those decide
    // what is encoded.
    if (best_d != recent[0]) {
      recent[2] = recent[1];
      recent[1] = recent[0];
      recent[0] = best_d;
    }
    // Positions inside the match are indexed too, so later matches can start in the middle of it.
    for (size_t k = 0; k < best; ++k) insert(i + k);
    i += best;
    lit_start = i;
  }
  // The closing token is added even when no literals remain, so the token lengths add up to the
  // whole range.
  out.push_back({end - lit_start, 0, 0});
  return out;
}

// The forward and backward raw-bit streams of the offsets and extended lengths.
struct RawBits {
  MsbWriter fwd, back;
  // Values alternate by index: even ones go to the forward stream, odd ones to the backward one.
  MsbWriter& side(size_t i) { return i % 2 == 0 ? fwd : back; }
  // The backward stream's bytes are appended in reverse, so its first byte is the last of the
  // region and the two streams run towards each other.
  Bytes region() const {
    Bytes r = fwd.bytes;
    r.insert(r.end(), back.bytes.rbegin(), back.bytes.rend());
    return r;
  }
};

// Plain distance code (d at least 8); the second class for the largest distances.
uint8_t put_distance(MsbWriter& w, uint64_t d) {
  const uint64_t x = d + 248;
  if (x < (uint64_t{1} << 23)) {
    const uint64_t v = x >> 4;
    const unsigned n = width(v) - 1;
    w.put(v - (uint64_t{1} << n), n);
    return static_cast<uint8_t>(((n - 4) << 4) | (x & 15));
  }
  // The first class ends at symbol 239. The smallest distance here, 8,388,360, gives y = 65,544, v
  // = 16 and n = 4, so this class starts at symbol 240.
  const uint64_t y = d - 0x7EFF00;
  const uint64_t v = y >> 12;
  const unsigned n = width(v) - 1;
  w.put(v - (uint64_t{1} << n), n);
  w.put(y & 0xFFF, 12);
  return static_cast<uint8_t>(n + 236);
}

// Scaled code of d (0 or more): x = d + 8 = ((8 + low) << n) | bits.
uint8_t put_scaled(MsbWriter& w, uint64_t d) {
  const uint64_t x = d + 8;
  const unsigned n = width(x) - 4;
  w.put(x & ((uint64_t{1} << n) - 1), n);
  return static_cast<uint8_t>((n << 3) | ((x >> n) - 8));
}

// Writes n zero bits, then v in n + 7 bits. The top bit of v is set, so it ends the run of zeros
// and n can be read back. For u = 100, v = 164: one zero, then 8 bits.
void put_length(MsbWriter& w, uint64_t u) {
  const uint64_t v = u + 64;
  const unsigned n = width(v) - 7;
  w.put(0, n);
  w.put(v, n + 7);
}

// Offsets and lengths for the unpacking: symbol streams and the raw-bit region.
struct Unpacked {
  Bytes offset_syms, extra, length_syms, region;
};
std::optional<Unpacked> pack(const std::vector<uint64_t>& dists, const std::vector<uint64_t>& lengths,
                             uint32_t scale) {
  Unpacked u;
  RawBits bits;
  std::vector<uint64_t> ext;
  for (uint64_t v : lengths) {
    // Lengths passed in must be at least 3, or this wraps; the callers subtract their own bases to
    // suit.
    const uint64_t s = v - 3;
    if (s < 255) {
      u.length_syms.push_back(static_cast<uint8_t>(s));
    } else {
      // Symbol 255 announces an extended length: 257 is stored as symbol 254 alone, 258 as 255
      // with an extension of 0.
      u.length_syms.push_back(255);
      ext.push_back(s - 255);
      if (s - 255 + 64 >= (uint64_t{1} << 19)) return std::nullopt;
    }
  }
  if (ext.size() > 512) return std::nullopt;
  // The number of extended lengths opens the backward stream, ahead of any distance. One is added
  // so that there is a set bit to end the zeros: none gives the single bit 1, four gives 00 and
  // then 101.
  const uint64_t c1 = ext.size() + 1;
  bits.back.put(0, width(c1) - 1);
  bits.back.put(c1, width(c1));
  for (size_t i = 0; i < dists.size(); ++i) {
    if (scale == 0) {
      u.offset_syms.push_back(put_distance(bits.side(i), dists[i]));
    } else {
      const uint64_t s = std::max<uint32_t>(scale, 1);
      // A scaled distance is split into quotient and remainder: with scale 40, 1005 becomes 25 in
      // the symbol and raw bits, and 5 in `extra`. At scale 1 the remainder is always 0 and is
      // left out.
      u.offset_syms.push_back(put_scaled(bits.side(i), dists[i] / s));
      if (scale > 1) u.extra.push_back(static_cast<uint8_t>(dists[i] % s));
    }
  }
  // Extended lengths follow all the distances, and the alternation restarts, so the first goes to
  // the forward stream.
  for (size_t j = 0; j < ext.size(); ++j) put_length(bits.side(j), ext[j]);
  u.region = bits.region();
  return u;
}

// The body size shares the 24-bit word with the mode at bit 19, so it must stay below 2^19. Mode 1
// with 1000 bytes gives 88 03 E8 in hex, high byte first.
Bytes with_header(unsigned mode, const Bytes& body) {
  const uint32_t h = 0x800000u | mode << 19 | static_cast<uint32_t>(body.size());
  Bytes out = {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
  append(out, body);
  return out;
}

// Literal bytes of [p, p + n) as the decoder forms them: deltas against `last` or raw.
void literals(Bytes& out, std::span<const uint8_t> data, size_t p, size_t n, size_t last, bool delta) {
  for (size_t q = p; q < p + n; ++q) out.push_back(delta ? static_cast<uint8_t>(data[q] - data[q - last]) : data[q]);
}

std::optional<Bytes> skua(std::span<const uint8_t> data, size_t floor, size_t pos, size_t n, const LzOptions& o) {
  if (o.mode > 1) return std::nullopt;
  Bytes body;
  size_t p = pos;
  if (pos == floor) {
    body.insert(body.end(), data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + 8));
    p += 8;
  }
  Bytes lits, cmds;
  std::vector<uint64_t> dists, lengths;
  std::array<size_t, 3> recent = {8, 8, 8};
  size_t last = 8;
  for (const Token& t : parse(data, floor, p, pos + n)) {
    // The final literals get no command; they are what is left over in the literal stream.
    if (t.len == 0) {
      literals(lits, data, p, t.lit, last, o.mode == 0);
      p += t.lit;
      break;
    }
    uint8_t b = 0;
    // The command byte has the literal count in bits 0 and 1, the match length in bits 2 to 5 and
    // the offset choice in bits 6 and 7. Two literals, a match of 10 and recent slot 1 give 2 | 8
    // << 2 | 1 << 6 = 98.
    if (t.lit < 3) {
      b |= static_cast<uint8_t>(t.lit);
    } else {
      b |= 3;
      lengths.push_back(t.lit);
    }
    literals(lits, data, p, t.lit, last, o.mode == 0);
    unsigned k = 3;
    for (unsigned j = 0; j < 3; ++j) {
      if (recent[j] == t.dist) {
        k = j;
        break;
      }
    }
    if (k == 3) {
      dists.push_back(t.dist);
      k = 3;
    }
    // Moves the distance to the front. A reused slot shifts only the entries ahead of it, while a
    // new distance pushes out the oldest.
    const unsigned top = k == 3 ? 2 : k;
    for (unsigned j = top; j > 0; --j) recent[j] = recent[j - 1];
    recent[0] = t.dist;
    // Set after this token's literals are written, because those are deltas against the previous
    // match's distance.
    last = t.dist;
    b |= static_cast<uint8_t>(k << 6);
    if (t.len <= 16) {
      b |= static_cast<uint8_t>((t.len - 2) << 2);
    } else {
      b |= 15 << 2;
      // A length of 17 is the first to need this and is stored as 3, the smallest value `pack`
      // takes.
      lengths.push_back(t.len - 14);
    }
    cmds.push_back(b);
    p += t.lit + t.len;
  }
  if (lengths.size() > n / 4) return std::nullopt;
  auto u = pack(dists, lengths, o.scale);
  if (!u) return std::nullopt;
  append(body, side(lits, o.entropy));
  append(body, side(cmds, o.entropy));
  // This byte is 128 or more, while a side stream's first byte is below 128, so a reader can tell
  // whether a scale is present.
  if (o.scale > 0) body.push_back(static_cast<uint8_t>(127 + o.scale));
  append(body, side(u->offset_syms, o.entropy));
  if (o.scale > 1) append(body, side(u->extra, o.entropy));
  append(body, side(u->length_syms, o.entropy));
  append(body, u->region);
  if (body.size() >= n) return std::nullopt;
  return with_header(o.mode, body);
}

// Albatross: commands with an 8-slot move-to-front offset list, literal arrays by mode.
std::optional<Bytes> albatross(std::span<const uint8_t> data, size_t floor, size_t pos, size_t n, const LzOptions& o) {
  if (o.mode > 5) return std::nullopt;
  Bytes body;
  size_t p = pos;
  const size_t end = pos + n;
  const size_t zone_end = n < 16 ? pos : end - 16;
  if (pos == floor) {
    body.insert(body.end(), data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + 8));
    p += 8;
  }
  static constexpr size_t ARRAYS[] = {1, 1, 2, 4, 16, 16};
  std::vector<Bytes> arrays(ARRAYS[o.mode]);
  std::array<Bytes, 8> cmd_arrays;
  Bytes cmds;
  std::vector<uint64_t> dists, runs, matches;
  std::array<size_t, 7> recent = {8, 8, 8, 8, 8, 8, 8};
  size_t last = 8;
  const bool delta = o.mode != 1 && o.mode != 4;
  auto run = [&](size_t at, size_t count) {
    for (size_t q = at; q < at + count; ++q) {
      const uint8_t v = delta ? static_cast<uint8_t>(data[q] - data[q - last]) : data[q];
      size_t a = 0;
      // Picks the literal array: mode 2 sets the first literal of each run apart, modes 3 and 5 go
      // by position in the sub-chunk, and mode 4 goes by the high nibble of the preceding byte.
      if (o.mode == 2) a = q == at ? 1 : 0;
      else if (o.mode == 3) a = (q - pos) % 4;
      else if (o.mode == 5) a = (q - pos) % 16;
      else if (o.mode == 4) a = data[q - 1] >> 4;
      arrays[a].push_back(v);
    }
  };
  auto command = [&](size_t at, uint8_t b) {
    // The array depends on the output position where the command starts, so `at` must be the
    // position before its literals.
    if (o.command_arrays) cmd_arrays[(at - pos) % 8].push_back(b);
    else cmds.push_back(b);
  };
  const bool zoned = o.mode == 2 || o.mode == 3 || o.mode == 5;
  for (const Token& t : parse(data, floor, p, end)) {
    // In the modes that split literals by place, a run that would cross into the last 16 bytes
    // ends the commands. `p` stays put, and everything from there on becomes final literals.
    if (t.len == 0 || (zoned && t.lit > 0 && p <= zone_end && p + t.lit > zone_end)) break;
    const size_t at = p;
    uint8_t b = 0;
    if (t.lit < 3) {
      b |= static_cast<uint8_t>(t.lit << 3);
    } else {
      b |= 3 << 3;
      runs.push_back(t.lit);
    }
    run(p, t.lit);
    p += t.lit;
    unsigned k = 7;
    for (unsigned j = 0; j < 7; ++j) {
      if (recent[j] == t.dist) {
        k = j;
        break;
      }
    }
    if (k == 7) dists.push_back(t.dist);
    // A new distance (k = 7) shifts all seven entries and drops the last.
    for (unsigned j = std::min(k, 6u); j > 0; --j) recent[j] = recent[j - 1];
    recent[0] = t.dist;
    last = t.dist;
    // Long matches must end 8 bytes before the sub-chunk's end unless they start in its
    // last 8 bytes; the rest goes in pieces of at most 8 with the same offset.
    size_t left = t.len;
    bool first = true;
    uint8_t code = static_cast<uint8_t>(k << 5);
    size_t cmd_at = at;
    while (left > 0) {
      size_t piece;
      const bool long_ok = left >= 9 && (p + 8 > end || left <= end - p - 8);
      // Later pieces use offset code 0, the distance just moved to the front, and carry no
      // literals.
      uint8_t c = first ? code : 0;
      if (!first) b = 0;
      if (long_ok) {
        piece = left;
        c |= 7;
        // A long piece has at least 9 bytes, so the stored value is at least 3, as `pack` needs.
        matches.push_back(piece - 6);
      } else {
        piece = std::min<size_t>(left, 8);
        // The shortest codable piece is 2 bytes, so 9 is split into 7 and 2 instead of 8 and 1.
        if (left - piece == 1) piece = 7;
        c |= static_cast<uint8_t>(piece - 2);
      }
      command(cmd_at, static_cast<uint8_t>(b | c));
      p += piece;
      left -= piece;
      first = false;
      cmd_at = p;
    }
  }
  // What no command covered is the final literals.
  if (p < end) run(p, end - p);
  if (dists.size() > n / 3 || runs.size() + matches.size() > n / 5) return std::nullopt;
  std::vector<uint64_t> lengths = runs;
  // Run lengths are in order from the front and match lengths in reverse from the back, so both
  // can share one stream without a stored boundary.
  lengths.insert(lengths.end(), matches.rbegin(), matches.rend());
  auto u = pack(dists, lengths, o.scale);
  if (!u) return std::nullopt;
  if (o.scale > 0) body.push_back(static_cast<uint8_t>(127 + o.scale));
  append(body, side(u->offset_syms, o.entropy));
  if (o.scale > 1) append(body, side(u->extra, o.entropy));
  append(body, side(u->length_syms, o.entropy));
  auto coder = [&](std::span<const uint8_t> d) -> std::optional<Bytes> { return side(d, o.entropy); };
  auto multi = [&](const std::vector<Bytes>& a) -> std::optional<Bytes> {
    auto m = multi_array(a, MultiOptions{2, 4096, true, 0, false, coder});
    if (!m) m = multi_array(a, MultiOptions{0, 4096, true, 0, false, coder});
    return m;
  };
  if (o.mode <= 1) {
    append(body, side(arrays[0], o.entropy));
  } else {
    auto m = multi(arrays);
    if (!m) return std::nullopt;
    append(body, *m);
  }
  if (o.command_arrays) {
    auto m = multi(std::vector<Bytes>(cmd_arrays.begin(), cmd_arrays.end()));
    if (!m) return std::nullopt;
    body.push_back(0x83);
    append(body, *m);
  } else {
    append(body, side(cmds, o.entropy));
  }
  append(body, u->region);
  if (body.size() >= n) return std::nullopt;
  return with_header(o.mode, body);
}

// Petrel: halves of 64 KiB, one recent offset, near offsets of 16 bits, far offsets from
// each half's base, long lengths in raw bytes at the end.
std::optional<Bytes> petrel(std::span<const uint8_t> data, size_t floor, size_t pos, size_t n, const LzOptions& o) {
  if (o.mode > 1) return std::nullopt;
  const bool delta = o.mode == 0;
  Bytes body;
  size_t p = pos;
  if (pos == floor) {
    body.insert(body.end(), data.begin() + static_cast<ptrdiff_t>(pos), data.begin() + static_cast<ptrdiff_t>(pos + 8));
    p += 8;
  }
  // Pieces split at the half boundary: literal runs (dist 0) and matches.
  struct Piece {
    size_t at, len, dist;
  };
  std::vector<Piece> pieces;
  {
    size_t q = p;
    for (const Token& t : parse(data, floor, p, pos + n)) {
      if (t.lit) pieces.push_back({q, t.lit, 0});
      q += t.lit;
      if (t.len) pieces.push_back({q, t.len, t.dist});
      q += t.len;
    }
    const size_t cut = pos + HALF;
    std::vector<Piece> split;
    for (const Piece& pc : pieces) {
      // A match cut in two keeps its distance in both parts. A part may become too short for a
      // command and then turns into literals below.
      if (pc.at < cut && pc.at + pc.len > cut) {
        split.push_back({pc.at, cut - pc.at, pc.dist});
        split.push_back({cut, pc.at + pc.len - cut, pc.dist});
      } else {
        split.push_back(pc);
      }
    }
    pieces.swap(split);
  }
  Bytes lits, cmds, lengths;
  std::vector<uint16_t> near;
  std::vector<uint32_t> far[2];
  size_t split_at = 0;
  size_t recent = 8;
  // Below 252 a length takes one byte; otherwise the first byte carries the remainder by 4 and two
  // more carry the rest. 1001 gives 253, then 187 as two bytes.
  auto long_length = [&](size_t len) {
    if (len < 252) {
      lengths.push_back(static_cast<uint8_t>(len));
    } else {
      const size_t x = 252 + (len - 252) % 4;
      lengths.push_back(static_cast<uint8_t>(x));
      put_le(lengths, (len - x) / 4, 2);
    }
  };
  const size_t halves = n > HALF ? 2 : 1;
  size_t k = 0;
  for (size_t h = 0; h < halves; ++h) {
    const size_t base = pos + h * HALF;
    const size_t half_end = std::min(pos + n, base + HALF);
    if (h == 1) split_at = cmds.size();
    size_t lit_at = h == 0 ? p : base, pending = 0;  // literals not yet given to a command
    // `keep` is 7 before a command with its own 3-bit literal count and 0 before one without room
    // for literals.
    auto flush = [&](size_t keep) {
      // Literal-only commands until at most `keep` literals are pending.
      while (pending > keep) {
        if (pending - keep >= 64) {
          const size_t m = pending - keep;
          cmds.push_back(0);
          long_length(m - 64);
          literals(lits, data, lit_at, m, recent, delta);
          lit_at += m;
          pending = keep;
        } else {
          const size_t r = std::min<size_t>(7, pending - keep);
          // A match length of 0 at the recent offset: the command only emits r literals.
          cmds.push_back(static_cast<uint8_t>(0x80 | r));
          literals(lits, data, lit_at, r, recent, delta);
          lit_at += r;
          pending -= r;
        }
      }
    };
    for (; k < pieces.size() && pieces[k].at < half_end; ++k) {
      const Piece& pc = pieces[k];
      if (pc.dist == 0) {
        pending += pc.len;
        continue;
      }
      const size_t src = pc.at - pc.dist;
      const bool is_near = pc.dist <= 0xFFFF;
      // Far offsets count back from the half's base, so a source that starts inside the half
      // cannot be written this way.
      const bool is_far = src <= base && pc.len >= 8;
      if (!(pc.dist == recent || (is_near && pc.len >= 3) || is_far)) {
        pending += pc.len;  // not expressible: literals
        continue;
      }
      size_t left = pc.len;
      if (pc.dist == recent || (is_near && pc.len < 91)) {
        flush(7);
        const bool fresh = pc.dist != recent;
        const size_t m = std::min<size_t>(15, left);
        // A fresh offset comes with a length of at least 3, so its byte is 24 or more. That leaves
        // 0 to 23 for the special commands: 0 long literals, 1 long near, 2 long far, and 3 to 23
        // far matches of 8 to 28 bytes.
        cmds.push_back(static_cast<uint8_t>((fresh ? 0 : 0x80) | m << 3 | pending));
        if (fresh) near.push_back(static_cast<uint16_t>(pc.dist));
        literals(lits, data, lit_at, pending, recent, delta);
        // Changed only after the pending literals are written, since their deltas use the old
        // offset.
        recent = pc.dist;
        left -= m;
      } else {
        flush(0);
        if (is_near) {
          cmds.push_back(1);
          long_length(left - 91);
          near.push_back(static_cast<uint16_t>(pc.dist));
        } else if (left >= 29) {
          cmds.push_back(2);
          long_length(left - 29);
          far[h].push_back(static_cast<uint32_t>(base - src));
        } else {
          cmds.push_back(static_cast<uint8_t>(left - 5));
          far[h].push_back(static_cast<uint32_t>(base - src));
        }
        recent = pc.dist;
        left = 0;
      }
      // What exceeds 15 bytes is continued at the same offset without literals: a match of 40
      // becomes 15, 15 and 10.
      while (left > 0) {
        const size_t m = std::min<size_t>(15, left);
        cmds.push_back(static_cast<uint8_t>(0x80 | m << 3));
        left -= m;
      }
      lit_at = pc.at + pc.len;
      pending = 0;
    }
    // The rest of the half: literals without a command.
    literals(lits, data, lit_at, half_end - lit_at, recent, delta);
  }
  append(body, side(lits, o.entropy));
  append(body, side(cmds, o.entropy));
  if (n > HALF) put_le(body, halves == 2 && split_at == 0 ? 0 : split_at, 2);
  if (o.coded_near && !near.empty()) {
    Bytes hi, lo;
    for (uint16_t v : near) hi.push_back(static_cast<uint8_t>(v >> 8)), lo.push_back(static_cast<uint8_t>(v));
    // A count of 0xFFFF announces the two coded streams, which is why the plain form must have
    // fewer entries than that.
    put_le(body, 0xFFFF, 2);
    append(body, side(hi, o.entropy));
    append(body, side(lo, o.entropy));
  } else {
    if (near.size() >= 0xFFFF) return std::nullopt;
    put_le(body, near.size(), 2);
    for (uint16_t v : near) put_le(body, v, 2);
  }
  const size_t c1 = far[0].size(), c2 = far[1].size();
  if (c1 == 0 && c2 == 0) {
    put_le(body, 0, 3);
  } else {
    // Two 12-bit counts share 3 bytes: 3 and 5 give 0x3005. A field of 4095 means that the true
    // count follows in 2 bytes.
    put_le(body, std::min<size_t>(c1, 4095) << 12 | std::min<size_t>(c2, 4095), 3);
    if (c1 >= 4095) put_le(body, c1, 2);
    if (c2 >= 4095) put_le(body, c2, 2);
  }
  for (int h = 0; h < 2; ++h) {
    const uint64_t limit = pos - floor + (h == 0 ? 0 : HALF);
    for (uint32_t v : far[h]) {
      // Where the window reaches far enough back, large offsets take a fourth byte with the
      // multiple of 0x400000: 0x1000000 is written as 0xC00000 and then 1.
      if (limit >= 0xBFFFFF && v >= 0xC00000) {
        const uint32_t x = v - 0xC00000;
        put_le(body, 0xC00000 + x % 0x400000, 3);
        body.push_back(static_cast<uint8_t>(x / 0x400000));
      } else {
        put_le(body, v, 3);
      }
    }
  }
  append(body, lengths);
  if (body.size() >= n) return std::nullopt;
  return with_header(o.mode, body);
}

}  // namespace lz_writer

using namespace lz_writer;

std::optional<Bytes> lz_sub_chunk(uint8_t codec, std::span<const uint8_t> data, size_t floor, size_t pos, size_t n,
                                  const LzOptions& o) {
  if (n < 32 || n > SUB) return std::nullopt;
  switch (codec) {
    case SKUA: return skua(data, floor, pos, n, o);
    case PETREL: return petrel(data, floor, pos, n, o);
    case ALBATROSS: return albatross(data, floor, pos, n, o);
    default: return std::nullopt;
  }
}

Bytes lz_quantum(uint8_t codec, std::span<const uint8_t> data, size_t floor, size_t pos, size_t q, const LzOptions& o) {
  Bytes out;
  // Each step gets the same `data` and `floor`, so matches can reach into earlier sub-chunks,
  // including those copied raw.
  for (size_t s = 0; s < q; s += SUB) {
    const size_t n = std::min(SUB, q - s);
    if (auto c = lz_sub_chunk(codec, data, floor, pos + s, n, o)) {
      append(out, *c);
      continue;
    }
    // The raw copy's size field equals `n`, a value the LZ writers do not produce because they
    // give up unless the body is smaller.
    const uint32_t h = 0x800000u | static_cast<uint32_t>(n);
    out.insert(out.end(), {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)});
    out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(pos + s), data.begin() + static_cast<ptrdiff_t>(pos + s + n));
  }
  return out;
}

}  // namespace kestrune_test
