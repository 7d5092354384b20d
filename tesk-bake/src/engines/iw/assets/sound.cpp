// Sound walkers: IW3 and IW4 alias lists with their sound files, curves and speaker
// maps (loaded sounds and curves are assets of their own, read where an alias brings
// them); the T5 bank with its sample data inline, and sound patches.

#include "engines/iw/assets/assets.h"
#include "engines/iw/assets/walker_support.h"
#include "engines/iw/layout/walkers.h"
#include "engines/iw/zone/reader_support.h"

namespace tesk_bake::iw::zone {

namespace {

namespace W = layout::walkers;
using detail::non_negative;
using stream::le;
using walk::zone_offset;

// IW4 has its own table and every other game falls to IW3's, so a T5 walker must not use it; the
// T5 code below carries its sizes itself.
template <typename Game>
constexpr const W::SoundLayout& sound_layout() {
  if constexpr (Game::IW4)
    return W::IW4_SOUND;
  else
    return W::IW3_SOUND;
}

// Walks what one alias record points to, in stream order: its strings, sound file, curve and
// speaker map. `a` must span a whole alias, since its pointers are read at fixed offsets.
template <typename Game>
void alias(Zone<Game>& z, View a) {
  using AT = typename Game::AssetType;
  constexpr const W::SoundLayout& L = sound_layout<Game>();
  stream::Stream& s = z.stream;
  const size_t P = Game::G.abi.ptr_size;
  // `z.asset` is given the zone offset of the pointer field along with its value, so the record's
  // own offset is needed as a base.
  const uint64_t base = zone_offset(z, a);
  // The strings are the leading pointers of the record, so pointer `k` sits at `k * P`.
  for (size_t k = 0; k < L.string_count; ++k) s.skip_string(s.ptr_at(a, k * P));
  auto file = s.array(s.ptr_at(a, L.sound_file), true, 4, L.file_size, 1);
  // A sound file may be shared between aliases. What it points to follows it only where it is read
  // inline, so a reference to an earlier one must not be walked again.
  if (file && file->fresh && file->bytes.size() == L.file_size) {
    const View f = file->bytes;
    // The first byte tells what the pointer at `file_loaded` means: 1 is a loaded sound asset,
    // anything else is a pair of strings in neighbouring pointers.
    if (f[0] == 1) {
      z.asset(AT::LoadedSound, s.ptr_at(f, L.file_loaded), zone_offset(z, f) + L.file_loaded);
    } else {
      s.skip_string(s.ptr_at(f, L.file_loaded));
      s.skip_string(s.ptr_at(f, L.file_loaded + P));
    }
  }
  z.asset(AT::SndCurve, s.ptr_at(a, L.curve), base + L.curve);
  auto map = s.array(s.ptr_at(a, L.speaker_map), true, 4, L.speaker_size, 1);
  // The same rule as for the sound file: only a map read now, and read whole, has its string and
  // channel arrays behind it.
  if (map && map->fresh && map->bytes.size() == L.speaker_size) {
    const View m = map->bytes;
    s.skip_string(s.ptr_at(m, L.speaker_string));
    // IW4 maps also point to channel arrays of 8-byte elements. Each has its count in a separate
    // field, paired with the pointer by the index `k`.
    if constexpr (Game::IW4)
      for (size_t k = 0; k < W::IW4_CHANNELS.size(); ++k)
        s.array(s.ptr_at(m, W::IW4_CHANNELS[k]), false, 4, 8, non_negative(le<int32_t>(m.data() + W::IW4_CHANNEL_COUNTS[k])));
  }
}

// T5: a bank's loaded sound (60 bytes) and streamed sound (8 bytes, then 12).
void t5_loaded(Zone<T5>& z, View l) {
  stream::Stream& s = z.stream;
  s.skip_string(s.ptr_at(l, 0));
  // The count at 44 belongs to the 4-byte elements at 48, and the length at 52 to the sample bytes
  // at 56.
  s.array(s.ptr_at(l, 48), false, 4, 4, le<uint32_t>(l.data() + 44));
  // Sample data is aligned to 2048 and goes to block 6, not to the block pushed by the caller.
  s.array(s.ptr_at(l, 56), false, 2048, 1, le<uint32_t>(l.data() + 52), uint8_t{6});
}
void t5_streamed(Zone<T5>& z, View st) {
  stream::Stream& s = z.stream;
  s.skip_string(s.ptr_at(st, 0));
  auto data = s.array(s.ptr_at(st, 4), true, 4, 12, 1);
  // The 12-byte record holds a string, a data pointer and a byte length. The data is aligned like
  // a loaded sound's but goes to block 5.
  if (data && data->fresh && data->bytes.size() == 12) {
    const View d = data->bytes;
    s.skip_string(s.ptr_at(d, 0));
    s.array(s.ptr_at(d, 4), false, 2048, 1, le<uint32_t>(d.data() + 8), uint8_t{5});
  }
}

// One 84-byte alias: three strings, then an 8-byte file record with a target pointer at 0 and the
// kind at byte 4.
void t5_alias(Zone<T5>& z, View a) {
  stream::Stream& s = z.stream;
  for (size_t off : {0, 8, 12}) s.skip_string(s.ptr_at(a, off));
  auto file = s.array(s.ptr_at(a, 16), true, 4, 8, 1);
  // A file record that was read earlier had its target walked then, so there is nothing left to
  // consume.
  if (!file || !file->fresh || file->bytes.size() != 8) return;
  const uint64_t target = s.ptr_at(file->bytes, 0);
  // The kind decides the size of the target, 60 bytes for a loaded sound and 8 for a streamed one,
  // so a wrong choice would shift every later read.
  if (file->bytes[4] == 1) {
    auto l = s.array(target, true, 4, 60, 1);
    if (l && l->fresh && l->bytes.size() == 60) t5_loaded(z, l->bytes);
  } else {
    auto st = s.array(target, true, 4, 8, 1);
    if (st && st->fresh && st->bytes.size() == 8) t5_streamed(z, st->bytes);
  }
}

}  // namespace

template <typename Game>
uint32_t load_sound(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  stream::Stream& s = z.stream;
  if constexpr (Game::IS_T5) {
    View h = s.read(40, "tesk_bake::bo1::zone::raw::SndBank");
    s.push(T5::G.abi.default_block);
    std::string nm = z.name(AT::Sound, s.ptr_at(h, 0));
    s.enter("sound", nm);
    // `n` counts both the alias lists at 8 and the 4-byte elements at 12.
    const uint64_t n = le<uint32_t>(h.data() + 4);
    auto lists = s.array(s.ptr_at(h, 8), false, 4, 20, n);
    if (lists && lists->fresh)
      for (size_t i = 0; (i + 1) * 20 <= lists->bytes.size(); ++i) {
        // The loop bound admits whole records only: 40 bytes give two lists, and an empty view
        // gives none.
        const View l = lists->bytes.subspan(i * 20, 20);
        s.enter_index("alias_list", i);
        s.skip_string(s.ptr_at(l, 0));
        // A list's aliases directly follow its string, so each list is finished before the next
        // one is touched.
        auto aliases = s.array(s.ptr_at(l, 8), true, 4, 84, non_negative(le<int32_t>(l.data() + 12)));
        if (aliases && aliases->fresh)
          for (size_t at = 0; at + 84 <= aliases->bytes.size(); at += 84) t5_alias(z, aliases->bytes.subspan(at, 84));
        s.leave();
      }
    // This array and the two after it come behind the data of all the lists, so they cannot be
    // read before that loop.
    s.array(s.ptr_at(h, 12), false, 4, 4, n);
    s.array(s.ptr_at(h, 28), false, 4, 96, le<uint32_t>(h.data() + 24));
    s.array(s.ptr_at(h, 36), false, 4, 348, le<uint32_t>(h.data() + 32));
    s.leave();
    s.pop();
    return walk::file(z, AT::Sound, std::move(nm));
  } else {
    constexpr const W::SoundLayout& L = sound_layout<Game>();
    View h = s.read(L.list_size, L.list_type);
    s.push(Game::G.abi.default_block);
    std::string nm = z.name(AT::Sound, s.ptr_at(h, 0));
    s.enter("sound", nm);
    const uint64_t n = non_negative(le<int32_t>(h.data() + L.alias_count));
    // The alias array is loaded whole first; what the aliases point to follows it, alias by alias.
    auto aliases = s.array(s.ptr_at(h, L.aliases), true, 4, L.alias_size, n);
    if (aliases && aliases->fresh)
      for (size_t i = 0; (i + 1) * L.alias_size <= aliases->bytes.size(); ++i) {
        s.enter_index("alias", i);
        alias(z, aliases->bytes.subspan(i * L.alias_size, L.alias_size));
        s.leave();
      }
    s.leave();
    s.pop();
    return walk::file(z, AT::Sound, std::move(nm));
  }
}

// A curve has nothing to follow but its name, so the default block is pushed for that one string.
template <typename Game>
uint32_t load_sndcurve(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  constexpr const W::SoundLayout& L = sound_layout<Game>();
  View h = z.stream.read(L.curve_size, L.curve_type);
  z.stream.push(Game::G.abi.default_block);
  std::string nm = z.name(AT::SndCurve, z.stream.ptr_at(h, 0));
  z.stream.pop();
  return walk::file(z, AT::SndCurve, std::move(nm));
}

// The header is read in the caller's block, the name in the default block, and the samples in the
// block given to `array`.
template <typename Game>
uint32_t load_loaded_sound(Zone<Game>& z) {
  using AT = typename Game::AssetType;
  constexpr const W::SoundLayout& L = sound_layout<Game>();
  stream::Stream& s = z.stream;
  View h = s.read(L.loaded_size, L.loaded_type);
  s.push(Game::G.abi.default_block);
  std::string nm = z.name(AT::LoadedSound, s.ptr_at(h, 0));
  s.enter("loaded_sound", nm);
  // The sample bytes go through the temp block.
  s.array(s.ptr_at(h, L.loaded_data), true, 1, 1, le<uint32_t>(h.data() + L.loaded_length), uint8_t{0});
  // `leave` and `pop` undo `enter` and `push` in reverse order, before the asset is filed, so the
  // caller gets its block back.
  s.leave();
  s.pop();
  return walk::file(z, AT::LoadedSound, std::move(nm));
}

// Only the name of a patch is followed; the rest of its 20 bytes is passed over.
uint32_t load_sound_patch(Zone<T5>& z) {
  using AT = bo1::zone::AssetType;
  View h = z.stream.read(20, "tesk_bake::bo1::zone::raw::SndPatch");
  z.stream.push(T5::G.abi.default_block);
  std::string nm = z.name(AT::SoundPatch, z.stream.ptr_at(h, 0));
  z.stream.pop();
  return walk::file(z, AT::SoundPatch, std::move(nm));
}

// Sounds are built for all three games, curves and loaded sounds for IW3 and IW4 alone, because
// the T5 bank carries its sample data itself.
template uint32_t load_sound(Zone<Iw3>&);
template uint32_t load_sound(Zone<Iw4>&);
template uint32_t load_sound(Zone<T5>&);
template uint32_t load_sndcurve(Zone<Iw3>&);
template uint32_t load_sndcurve(Zone<Iw4>&);
template uint32_t load_loaded_sound(Zone<Iw3>&);
template uint32_t load_loaded_sound(Zone<Iw4>&);

}  // namespace tesk_bake::iw::zone
