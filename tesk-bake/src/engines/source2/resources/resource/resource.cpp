#include "engines/source2/resources/resource/resource.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "core/error.h"
#include "core/text.h"
#include "readers/bytes/bytes.h"

namespace tesk_bake::source2::resource {

std::optional<uint32_t> code_of(std::string_view kind) {
  if (kind.size() != 4) return std::nullopt;
  uint32_t code;
  std::memcpy(&code, kind.data(), 4);
  return code;
}

Resource Resource::parse(std::vector<uint8_t> bytes) {
  Resource r;
  r.bytes_ = std::move(bytes);
  const std::span<const uint8_t> file = r.bytes_;
  bytes::Bytes c{file};
  const uint32_t declared = c.u32();
  const uint16_t header = c.u16();
  if (header != 12) tesk::fail("not a Source 2 resource (header version {})", header);
  // A file cut short is refused whole, as its blocks would be read up to wherever it ends.
  if (declared > file.size()) tesk::fail("the resource says it is {} bytes, the file holds {}", declared, file.size());
  r.version_ = c.u16();
  const uint64_t table = 8 + uint64_t{c.u32()};
  const uint32_t count = c.u32();
  // The cursor reports where a read past the end was asked for, however far out.
  bytes::Bytes t{file, static_cast<size_t>(table)};
  // Each entry is read before it is kept: a count the file cannot hold fails at the
  // first missing one, and reserves no more than the file could list.
  r.table_.reserve(std::min<size_t>(count, file.size() / 12));
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = t.pos;
    const uint32_t kind = t.u32();
    const uint64_t offset = entry + 4 + uint64_t{t.u32()};
    const uint64_t size = t.u32();
    if (offset > file.size() || size > file.size() - offset) {
      char text[4];
      std::memcpy(text, &kind, 4);
      tesk::fail("block {} {} runs past the file ({}+{} of {})", i, tesk::text::lossy_utf8({text, 4}), offset, size,
                 file.size());
    }
    r.table_.push_back(Block{kind, offset, size});
  }
  return r;
}

std::vector<std::span<const uint8_t>> Resource::blocks(std::string_view kind) const {
  std::vector<std::span<const uint8_t>> out;
  auto code = code_of(kind);
  if (!code) return out;
  for (const Block& b : table_)
    if (b.kind == *code) out.push_back(std::span<const uint8_t>(bytes_).subspan(b.offset, b.size));
  return out;
}

kv3::Value Resource::kv3(std::string_view kind) const {
  auto found = blocks(kind);
  if (found.empty()) tesk::fail("no {} block", kind);
  return tesk::with_context(fmt::format("{} block", kind), [&] { return kv3::parse(found.front()); });
}

}  // namespace tesk_bake::source2::resource
