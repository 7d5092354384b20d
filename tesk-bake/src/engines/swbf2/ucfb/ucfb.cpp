/*
 * Adds to the `Chunks` walk the lookup of a child by kind, names in one normal form, name hashes
 * and the wording of overrun notes.
 */
#include "engines/swbf2/ucfb/ucfb.h"

#include <cstring>

#include <fmt/format.h>

#include "core/text.h"

namespace tesk_bake::swbf2::ucfb {

Chunks Chunk::children() const { return Chunks(data); }

// Each call walks the payload again from its start.
std::optional<Chunk> Chunk::child(std::string_view k) const {
  Chunks it = children();
  while (auto c = it.next())
    if (c->is(k)) return c;
  return std::nullopt;
}

std::optional<std::string> Chunk::asset_name() const {
  if (auto n = child("NAME")) return name_text(n->data);
  return std::nullopt;
}

// `base` turns an offset within the walked area into one within the file.
std::string overrun_note(std::string_view where, const Chunks::Overrun& o, size_t base) {
  return fmt::format("{}: a `{}` chunk at {} claims {} bytes where {} remain; it and what follows were skipped", where,
                     tesk::text::lossy_utf8(std::string_view(o.kind.data(), 4)), base + o.offset, o.size, o.room);
}

std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

std::string name_text(std::span<const uint8_t> payload) {
  const char* p = reinterpret_cast<const char*>(payload.data());
  // The length limit covers a payload with no zero byte; an empty one skips the call, as its
  // pointer may be null.
  size_t n = payload.empty() ? 0 : strnlen(p, payload.size());
  return lower(tesk::text::lossy_utf8(std::string_view(p, n)));
}

uint32_t name_hash(std::string_view name) {
  uint32_t h = 0x811C9DC5u;
  for (char ch : name) {
    auto b = static_cast<uint8_t>(ch);
    if (b >= 0x41 && b <= 0x5A) b = static_cast<uint8_t>(b + 0x20);
    else if (b == 0x5F) b = 0x7F;
    else if (b == 0x5C) b = 0x2F;
    // The product wraps at 32 bits, as FNV-1a requires.
    h = (h ^ b) * 0x01000193u;
  }
  return h;
}

}  // namespace tesk_bake::swbf2::ucfb
