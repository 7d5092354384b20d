/*
 * Turns plain bytes into a block stream a decoder can read. encode() walks the data in blocks of
 * 0x40000 bytes, asks the plan callback how to write each one, and picks a form per quantum; the
 * put_ functions append headers and small payloads to the same output vector. State carried
 * between blocks is the match floor, the two encoder objects and the flags telling whether their
 * models exist yet, so blocks have to be produced in stream order.
 */
#include "support/encoder.h"

#include "support/fulmar_encoder.h"
#include "support/gannet_encoder.h"

#include <algorithm>
#include <cstring>

namespace kestrune_test {

void put_block_header(std::vector<uint8_t>& out, uint8_t code, bool restart, bool uncompressed, bool checksums) {
  out.push_back(static_cast<uint8_t>(0x0C | (uncompressed ? 0x40 : 0) | (restart ? 0x80 : 0)));
  out.push_back(static_cast<uint8_t>(code | (checksums ? 0x80 : 0)));
}

void put_skua_memset(std::vector<uint8_t>& out, uint8_t value) {
  out.insert(out.end(), {0x07, 0xFF, 0xFF, value});
}

void put_skua_compressed(std::vector<uint8_t>& out, uint32_t size) {
  // Stores size - 1. The memset header above has its low 18 bits all ones, so a size of 0x40000
  // would give the same low bits; the cap is therefore 0x3FFFF.
  uint32_t v = size - 1;
  out.insert(out.end(), {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void put_small_memset(std::vector<uint8_t>& out, uint8_t value) { out.insert(out.end(), {0x7F, 0xFF, value}); }

void put_small_stored(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), {0xBF, 0xFF});
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_small_compressed(std::vector<uint8_t>& out, uint32_t size) {
  // The top two bits tell the small quantum kinds apart, with the low 14 bits all ones for the
  // special ones. A size of 0x4000 would come out as 3F FF, the whole-match header.
  uint32_t v = size - 1;
  out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
}

void put_whole_match(std::vector<uint8_t>& out, uint64_t d) {
  out.insert(out.end(), {0x3F, 0xFF});
  if (d <= 0x8000) {
    uint64_t w = d + 0x7FFF;
    out.insert(out.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
    return;
  }
  // Far form: the two-byte word keeps its top bit clear, while the near form sets it. For d =
  // 0x10000, rest is 0x7FFF and x is 0, so the bytes are 7F FF 80.
  uint64_t rest = d - 0x8001;
  uint64_t w = rest & 0x7FFF, x = rest >> 15;
  out.insert(out.end(), {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)});
  // A byte without its top bit adds (b + 128) << shift, the last one (b - 128) << shift.
  while (x >= 128) {
    uint64_t b = x % 128;
    out.push_back(static_cast<uint8_t>(b));
    x = (x - b - 128) / 128;
  }
  out.push_back(static_cast<uint8_t>(x + 0x80));
}

namespace {

bool one_value(std::span<const uint8_t> q) {
  return std::all_of(q.begin(), q.end(), [&](uint8_t b) { return b == q[0]; });
}

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> data, const std::function<BlockPlan(size_t)>& plan) {
  std::vector<uint8_t> out;
  size_t p = 0, block = 0;
  GannetEncoder gannet(data.size());
  FulmarEncoder fulmar(data.size());
  bool gannet_models = false, fulmar_models = false;
  size_t floor = 0;
  while (p < data.size()) {
    BlockPlan b = plan(block++);
    // Stays set past memset and stored quanta, so the first quantum the encoder codes in a restart
    // block is the one that carries the restart.
    bool pending_restart = b.restart;
    const size_t end = std::min(data.size(), p + BLOCK);
    const size_t limit = skua_like(b.code) ? BLOCK : SMALL_QUANTUM;
    if (skua_like(b.code) && b.restart) {
      floor = p;
      gannet_models = fulmar_models = false;
    }
    if (!b.uncompressed && skua_like(b.code) && !one_value(data.subspan(p, end - p))) {
      std::optional<Bytes> payload;
      if (b.compress) payload = lz_quantum(b.code, data, floor, p, end - p, b.lz);
      if (payload && payload->size() <= 0x3FFFF) {
        put_block_header(out, b.code, b.restart, false, b.checksums);
        put_skua_compressed(out, static_cast<uint32_t>(payload->size()));
        out.insert(out.end(), payload->begin(), payload->end());
        p = end;
        continue;
      }
      // No payload, or one too large for the header: the block goes raw, so put_skua_memset below
      // is reached only for blocks of a single value.
      b.uncompressed = true;
    }
    put_block_header(out, b.code, b.restart, b.uncompressed, b.checksums);
    for (; p < end;) {
      const size_t q = std::min(limit, data.size() - p);
      auto quantum = data.subspan(p, q);
      if (b.uncompressed) {
        out.insert(out.end(), quantum.begin(), quantum.end());
      } else if (skua_like(b.code)) {
        put_skua_memset(out, quantum[0]);
      } else if (one_value(quantum)) {
        put_small_memset(out, quantum[0]);
      } else if (std::optional<std::vector<uint8_t>> coded;
                 b.code == GANNET && b.compress && (gannet_models || pending_restart) &&
                 (coded = gannet.quantum(data.subspan(floor), p - floor, q, pending_restart))) {
        put_small_compressed(out, static_cast<uint32_t>(coded->size()));
        out.insert(out.end(), coded->begin(), coded->end());
        pending_restart = false;
        gannet_models = true;
      } else if (std::optional<std::vector<uint8_t>> fcoded;
                 b.code == FULMAR && b.compress && (fulmar_models || pending_restart) &&
                 (fcoded = fulmar.quantum(data.subspan(floor), p - floor, q, pending_restart))) {
        put_small_compressed(out, static_cast<uint32_t>(fcoded->size()));
        out.insert(out.end(), fcoded->begin(), fcoded->end());
        pending_restart = false;
        fulmar_models = true;
      } else {
        // Distances are tried in this order and the first hit wins. d >= q keeps the copy from
        // overlapping itself, and d <= p - floor keeps its source at or after the floor, so the
        // last candidate, p, can match only while the floor is 0.
        uint64_t found = 0;
        for (uint64_t d : {uint64_t{q}, uint64_t{SMALL_QUANTUM}, uint64_t{0x8000}, uint64_t{0x10000}, uint64_t{p}}) {
          if (d >= q && d <= p - floor && std::memcmp(data.data() + p - d, quantum.data(), q) == 0) {
            found = d;
            break;
          }
        }
        if (found) put_whole_match(out, found);
        else put_small_stored(out, quantum);
      }
      p += q;
    }
  }
  return out;
}

}  // namespace kestrune_test
