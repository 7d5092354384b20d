// The fastfile containers of the IW games: a short header and one zlib stream whose
// decoded bytes are the zone. Call of Duty 4 and Black Ops store the stream whole; Modern
// Warfare 2 stores it whole (unsigned form) or cut into runs between skipped signature
// blocks (signed form) and checks the zone's own size field.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tesk_bake::iw::fastfile {

// The largest zone inflated: what an IW4 size field can describe (4 GiB after the
// 40-byte header), for all three games.
inline constexpr uint64_t MAX_ZONE_BYTES = (uint64_t{1} << 32) + 40;

// Decodes one zlib stream into a buffer reserved at `reserve` bytes; bytes after the
// stream's end are not read. Fails with context "inflate" over the decoder's error, a
// stream cut short ("the stream ends before its end marker"), or one whose output
// passes `limit` ("the zone inflates past {} bytes").
std::vector<uint8_t> inflate_stream(std::span<const uint8_t> in, size_t reserve, uint64_t limit);
// The same over one stream stored in pieces, read in order.
std::vector<uint8_t> inflate_pieces(std::span<const std::span<const uint8_t>> pieces, size_t reserve,
                                    uint64_t limit);

}  // namespace tesk_bake::iw::fastfile

namespace tesk_bake::cod4::vfs {
// A Call of Duty 4 fastfile ("IWffu100", version 5) to its zone bytes.
std::vector<uint8_t> inflate_fastfile(std::span<const uint8_t> bytes,
                                      uint64_t limit = iw::fastfile::MAX_ZONE_BYTES);
}  // namespace tesk_bake::cod4::vfs

namespace tesk_bake::bo1::vfs {
// A Black Ops fastfile ("IWffu100", version 473) to its zone bytes.
std::vector<uint8_t> inflate_fastfile(std::span<const uint8_t> bytes,
                                      uint64_t limit = iw::fastfile::MAX_ZONE_BYTES);
}  // namespace tesk_bake::bo1::vfs

namespace tesk_bake::mw2::ff {
// A Modern Warfare 2 fastfile, unsigned ("IWffu100") or signed ("IWff0100"), version
// 276, to its zone bytes, whose size field is checked.
std::vector<uint8_t> inflate(std::span<const uint8_t> bytes, uint64_t limit = iw::fastfile::MAX_ZONE_BYTES);
// The signed form's stream runs, in order (the data region starts at file offset 8213).
std::vector<std::span<const uint8_t>> runs(std::span<const uint8_t> bytes);
// The same runs, joined.
std::vector<uint8_t> gather(std::span<const uint8_t> bytes);
}  // namespace tesk_bake::mw2::ff
