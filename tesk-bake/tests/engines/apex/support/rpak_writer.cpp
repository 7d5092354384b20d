/*
 * Builds a pak image in memory as a byte vector. write_pak first gets the plain body from body_of,
 * turns it into a block stream when the spec asks for one, and then writes a 128-byte header in
 * front. Counts and sizes in the header come from the spec or from that finished body. The
 * optional overrides change the header alone, so a test can make the header disagree with the
 * tables behind it.
 */
#include "engines/apex/support/rpak_writer.h"

#include <cstring>

#include "support/encoder.h"

namespace apex_test {

void put_u16(Bytes& b, uint16_t v) {
  for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_u64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes name_block(const std::vector<std::string>& names) {
  Bytes b;
  for (const auto& n : names) {
    b.insert(b.end(), n.begin(), n.end());
    b.push_back(0);
  }
  return b;
}

// The tables follow each other without padding, so their order and record sizes are the layout: 16
// bytes a segment, 12 a page, 8 a pointer, 80 an entry, with the page bytes last. The filler
// values differ from table to table, which tells a misplaced read apart.
Bytes body_of(const PakSpec& s) {
  Bytes b;
  b.insert(b.end(), s.starpak_names.begin(), s.starpak_names.end());
  b.insert(b.end(), s.opt_starpak_names.begin(), s.opt_starpak_names.end());
  for (uint16_t i = 0; i < s.segment_count; ++i) {
    put_u32(b, 0);
    put_u32(b, i);
    put_u64(b, 0);
  }
  for (const auto& p : s.pages) {
    put_u32(b, 0);
    put_u32(b, 8);
    put_u32(b, uint32_t(p.size()));
  }
  b.resize(b.size() + size_t(s.pointer_count) * 8, 0xAB);
  for (const auto& e : s.entries) {
    // Kept as an offset because the resize may move the buffer; r holds until the next one. Bytes
    // that are not copied into, such as 8 to 15 and 48 to 71, stay zero.
    size_t at = b.size();
    b.resize(at + 80, 0);
    uint8_t* r = b.data() + at;
    std::memcpy(r, &e.guid, 8);
    std::memcpy(r + 16, &e.head, 8);
    std::memcpy(r + 24, &e.data, 8);
    std::memcpy(r + 32, &e.streamed, 8);
    std::memcpy(r + 40, &e.opt_streamed, 8);
    r[72] = e.version;
    std::memcpy(r + 76, e.kind, 4);
  }
  for (uint64_t g : s.guid_refs) put_u64(b, g);
  b.resize(b.size() + size_t(s.relation_count) * 4 + size_t(s.extra_count) * 4, 0xCD);
  // The extra block's bytes sit before page 0 only when extra_count is non-zero.
  if (s.extra_count != 0) b.resize(b.size() + s.extra_size, 0xCE);
  b.resize(b.size() + size_t(s.tail_a) + s.tail_b, 0xEF);
  for (const auto& p : s.pages) b.insert(b.end(), p.begin(), p.end());
  return b;
}

Bytes kestrune_stream(const Bytes& data) {
  return kestrune_test::encode(data, [](size_t k) {
    static const uint8_t codes[] = {kestrune_test::SKUA, kestrune_test::PETREL, kestrune_test::ALBATROSS};
    kestrune_test::BlockPlan p;
    p.code = codes[k % 3];
    p.restart = true;
    p.compress = true;
    return p;
  });
}

Bytes wrap_header(PagePtr path, PagePtr data, uint32_t stored, uint32_t size, uint16_t skip, uint16_t flags) {
  Bytes h;
  put_u32(h, path.page);
  put_u32(h, path.offset);
  put_u32(h, data.page);
  put_u32(h, data.offset);
  put_u32(h, 0);
  put_u32(h, stored);
  put_u32(h, size);
  put_u16(h, 0);
  put_u16(h, skip);
  put_u16(h, 0);
  put_u16(h, flags);
  put_u32(h, 0);
  return h;
}

Bytes write_pak(const PakSpec& s) {
  Bytes body = body_of(s);
  Bytes stream;
  if (s.body == BodyKind::Kestrune) stream = kestrune_stream(body);
  Bytes h;
  put_u32(h, 0x6B615052);
  put_u16(h, s.version);
  put_u16(h, uint16_t(s.flags | (s.body == BodyKind::Kestrune ? 0x200 : 0)));
  put_u64(h, 0x1122334455667788);
  put_u64(h, 0);
  // A stored body leaves stream empty, so this is 0 unless overridden.
  put_u64(h, s.compressed_size.value_or(stream.size()));
  put_u64(h, 0);
  put_u64(h, 0);
  // Counts the header as well: a 1000-byte body gives 1128.
  put_u64(h, s.decompressed_size.value_or(body.size() + 128));
  put_u64(h, 0);
  put_u64(h, 0);
  put_u16(h, uint16_t(s.starpak_names.size()));
  put_u16(h, uint16_t(s.opt_starpak_names.size()));
  put_u16(h, s.segment_count);
  // The field has 16 bits, so an override of 65536 is written as 0.
  put_u16(h, uint16_t(s.page_count.value_or(uint32_t(s.pages.size()))));
  put_u16(h, s.patch_count);
  put_u16(h, 0);
  put_u32(h, s.pointer_count);
  put_u32(h, s.asset_count.value_or(uint32_t(s.entries.size())));
  put_u32(h, uint32_t(s.guid_refs.size()));
  put_u32(h, s.relation_count);
  put_u32(h, s.extra_count);
  put_u32(h, s.extra_size);
  put_u64(h, 0);
  put_u32(h, s.tail_a);
  put_u32(h, s.tail_b);
  put_u32(h, 0);
  const Bytes& rest = s.body == BodyKind::Kestrune ? stream : body;
  h.insert(h.end(), rest.begin(), rest.end());
  return h;
}

}  // namespace apex_test
