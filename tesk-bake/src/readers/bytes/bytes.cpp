/*
 * Holds the parts of the byte cursor that are not inline: its failure message, the string read
 * that scans for a zero, and a separate conversion of bytes to u16 values.
 */
#include "readers/bytes/bytes.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"

namespace tesk_bake::bytes {

void Bytes::truncated(size_t n, size_t pos, size_t size) {
  tesk::fail("truncated: {} bytes wanted at {} of {}", n, pos, size);
}

std::string Bytes::cstr() {
  if (pos < data.size()) {
    const uint8_t* begin = data.data() + pos;
    const uint8_t* end = data.data() + data.size();
    const uint8_t* zero = std::find(begin, end, uint8_t{0});
    if (zero != end) {
      std::string text = tesk::text::lossy_utf8(
          std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(zero - begin)));
      // With "ab" and its zero at 4, `pos` becomes 7.
      pos += static_cast<size_t>(zero - begin) + 1;
      return text;
    }
  }
  tesk::fail("unterminated string at {}", pos);
}

// The low byte comes first: 0x34, 0x12 gives 0x1234.
std::vector<uint16_t> u16s(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
  return out;
}

}  // namespace tesk_bake::bytes
