// Animation walkers: the header's arrays and the delta part's tracks, whose sizes are
// known only from their first bytes, so they are loaded piece by piece.
#include <fmt/format.h>

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"

namespace tesk_bake::iw::zone {

namespace {

namespace W = layout::walkers;
using stream::le;

// Chosen at compile time, so `xanim` has one body for three games and takes its offsets and record
// sizes from this table.
template <typename Game>
constexpr const W::XAnimLayout& xanim_layout() {
  return W::pick<Game>(W::IW3_XANIM, W::IW4_XANIM, W::T5_XANIM);
}

// A track pointer: 0 none; -1 and -2 inline (no insert slot for either); never shared.
bool track_follows(const stream::Stream& s, uint64_t ptr) {
  // A zero pointer means no track: the caller returns before it aligns or loads, so the stream
  // stays where it is.
  if (ptr == 0) return false;
  if (s.inline_ptr(ptr)) return true;
  // An offset would point at data read earlier, and walking on as if it were inline would put
  // every later read out of place, so the walk stops here.
  throw s.fail(fmt::format("offset pointer 0x{:x} on a field the game never shares", ptr));
}

// A view too short for the value, such as the empty one a runtime block gives, reads as 0, which
// the track walkers take as a single key.
uint16_t first_u16(View v) { return v.size() >= 2 ? le<uint16_t>(v.data()) : 0; }

// The frame index run behind a track's record: one or two bytes per key.
void index_run(stream::Stream& s, uint64_t keys, bool byte_indices) {
  // The run has no pointer of its own, so it is loaded where the stream stands, without alignment.
  // Five keys take 5 bytes or 10.
  s.load(static_cast<size_t>(keys * (byte_indices ? 1 : 2)));
}

// The translation track: first piece, then 12 bytes for one key or the 24-byte record
// with its frames pointer, the index run and the frames.
template <typename Game>
void trans_track(Zone<Game>& z, uint64_t ptr, bool byte_indices) {
  stream::Stream& s = z.stream;
  if (!track_follows(s, ptr)) return;
  const size_t P = Game::G.abi.ptr_size;
  // `load` takes its bytes where the block stands, so the alignment has to come first.
  s.align(4);
  View first = s.load(Game::IW4 ? 8 : 4);
  const uint16_t last = first_u16(first);
  // The stored value is the index of the last key, so 0 means one key. Its 12 bytes follow at
  // once, with no frames pointer and no index run.
  if (last == 0) {
    s.load(12);
    return;
  }
  // Byte 2 picks the frame width: three bytes per key when it is set, otherwise three 2-byte
  // values.
  const bool small = first.size() > 2 && first[2] != 0;
  View rest = s.load(24 + P);
  // The frames pointer sits behind the 24 bytes, but its data comes after the index run, so the
  // pointer is kept until then.
  const uint64_t frames = rest.size() == 24 + P ? s.ptr_at(rest, 24) : 0;
  // With `last` at 4 there are 5 keys: the index run takes 5 or 10 bytes, then the frames take 15
  // bytes when small or 30 when not.
  const uint64_t keys = uint64_t{last} + 1;
  index_run(s, keys, byte_indices);
  s.array(frames, false, small ? 1 : 4, small ? 3 : 6, keys);
}

template <typename Game>
uint32_t xanim(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  constexpr const W::XAnimLayout& L = xanim_layout<Game>();
  stream::Stream& s = z.stream;
  View h = s.read(L.size, L.type);
  auto u16 = [&](uint32_t off) { return uint64_t{le<uint16_t>(h.data() + off)}; };
  auto u32 = [&](uint32_t off) { return uint64_t{le<uint32_t>(h.data() + off)}; };
  auto ptr = [&](uint32_t off) { return s.ptr_at(h, off); };
  s.push(Game::G.abi.default_block);
  std::string nm = z.name(AT::XAnim, ptr(L.name));
  s.enter("xanim", nm);
  // Settled once from the frame count, because the delta tracks and the index array at the end
  // must agree on the width.
  const bool byte_indices = u16(L.frame_count) < W::BYTE_INDEX_FRAMES;
  // From here on the calls follow the order of the data in the stream, not the order of the
  // fields. Each inline array moves the position on, so swapping two calls would misread what
  // follows.
  s.array(ptr(L.names), false, 2, 2, h[L.part_count]);
  s.array(ptr(L.notes), false, 4, 8, h[L.note_count]);
  auto dp = s.array(ptr(L.delta_part), false, 4, L.delta_part_size, 1);
  // Tracks lie behind the delta part only when it was read just now; the size test keeps the
  // pointer reads below inside its bytes.
  if (dp && dp->fresh && dp->bytes.size() == L.delta_part_size) {
    const size_t P = Game::G.abi.ptr_size;
    const View d = dp->bytes;
    if constexpr (Game::IW4) {
      // The IW4 record holds three track pointers, the last two for rotations of 4 and 8 bytes per
      // key. The other games' record holds two.
      load_delta_trans(z, s.ptr_at(d, 0), byte_indices);
      load_delta_quat(z, s.ptr_at(d, P), byte_indices, 4);
      load_delta_quat(z, s.ptr_at(d, 2 * P), byte_indices, 8);
    } else {
      trans_track(z, s.ptr_at(d, 0), byte_indices);
      load_delta_quat(z, s.ptr_at(d, P), byte_indices, 4);
    }
  }
  s.array(ptr(L.byte_data), false, 1, 1, u16(L.byte_count));
  s.array(ptr(L.short_data), false, 2, 2, u16(L.short_count));
  s.array(ptr(L.int_data), false, 4, 4, u16(L.int_count));
  s.array(ptr(L.extra_shorts), false, 2, 2, u32(L.extra_short_count));
  s.array(ptr(L.extra_bytes), false, 1, 1, u16(L.extra_byte_count));
  s.array(ptr(L.extra_ints), false, 4, 4, u16(L.extra_int_count));
  if (byte_indices)
    s.array(ptr(L.indices), false, 1, 1, u32(L.index_count));
  else
    s.array(ptr(L.indices), false, 2, 2, u32(L.index_count));
  s.leave();
  s.pop();
  return walk::file(z, AT::XAnim, std::move(nm));
}

}  // namespace

template <typename Game>
uint32_t load_xanim(Zone<Game>& z) {
  return xanim(z);
}

// Same scheme as `trans_track`, but the caller gives the key size and the record behind the first
// piece is nothing but the frames pointer.
template <typename Game>
void load_delta_quat(Zone<Game>& z, uint64_t ptr, bool byte_indices, uint32_t frame_size) {
  stream::Stream& s = z.stream;
  if (!track_follows(s, ptr)) return;
  const size_t P = Game::G.abi.ptr_size;
  s.align(4);
  const uint16_t last = first_u16(s.load(Game::IW4 ? 8 : 4));
  if (last == 0) {
    // The lone key is stored in place of the pointer.
    s.load(frame_size);
    return;
  }
  View fp = s.load(P);
  const uint64_t frames = fp.size() == P ? s.ptr_at(fp, 0) : 0;
  const uint64_t keys = uint64_t{last} + 1;
  // The index run lies between the pointer and the frames, so it must be passed first. For `last`
  // 9 and `frame_size` 4, that is 10 or 20 bytes, then 40 bytes of frames.
  index_run(s, keys, byte_indices);
  s.array(frames, false, 4, frame_size, keys);
}

void load_delta_trans(Zone<Iw4>& z, uint64_t ptr, bool byte_indices) { trans_track(z, ptr, byte_indices); }

// The template bodies live in this source file, so other files can link only against the games
// instantiated here.
template uint32_t load_xanim(Zone<Iw3>&);
template uint32_t load_xanim(Zone<Iw4>&);
template uint32_t load_xanim(Zone<T5>&);
template void load_delta_quat(Zone<Iw3>&, uint64_t, bool, uint32_t);
template void load_delta_quat(Zone<Iw4>&, uint64_t, bool, uint32_t);
template void load_delta_quat(Zone<T5>&, uint64_t, bool, uint32_t);

}  // namespace tesk_bake::iw::zone
