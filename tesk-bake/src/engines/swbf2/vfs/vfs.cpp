/*
 * Finds the `_lvl_pc` folder and its maps, then loads one map with the base files into a `Level`
 * indexed by chunk kind and name. `load` files top-level chunks in the base bucket and nested ones
 * in a bucket per sublevel hash, then matches those hashes to game modes. Buckets hold `Span`s, a
 * file number with offset and length, which `view` turns into chunks over `Level::files`; such
 * chunks are valid only while those bytes live. Overrunning chunks become `skipped` notes, while a
 * bad or cut file makes the load fail.
 */
#include "engines/swbf2/vfs/vfs.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "readers/steam/steam.h"

namespace fs = std::filesystem;

namespace tesk_bake::swbf2::vfs {

using ucfb::Chunk;
using ucfb::Chunks;
using ucfb::lower;

namespace {

// Follows links; a failed status query counts as absent.
bool is_regular(const fs::path& p, uint64_t* size = nullptr) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  if (size) {
    *size = fs::file_size(p, ec);
    if (ec) return false;
  }
  return true;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::is_directory(st);
}

std::string lossy(const fs::path& p) { return tesk::text::lossy_utf8(p.native()); }

// The entries of a folder; a listing that cannot be had gives its error code.
std::vector<fs::path> list(const fs::path& dir, std::error_code& ec) {
  std::vector<fs::path> out;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  while (it != end) {
    out.push_back(it->path().filename());
    std::error_code step;
    it.increment(step);
    if (step) break;  // an unreadable entry: keep what was read
  }
  return out;
}

// Kinds are four bytes long, so kind and name need no separator: "tex_" and "rock" give
// "tex_rock".
std::string index_key(std::string_view kind, std::string_view name) {
  std::string k(kind);
  k += name;
  return k;
}

bool kind_in(const ucfb::Kind& k, std::initializer_list<std::string_view> kinds) {
  std::string_view v(k.data(), 4);
  return std::find(kinds.begin(), kinds.end(), v) != kinds.end();
}

// `offset` is the payload's start within the whole file, not within its parent. Worlds go to a
// list of their own, and a kind not named here is dropped.
void file_chunk(Bucket& bucket, uint32_t file, size_t offset, const Chunk& c) {
  Span span{file, offset, c.data.size(), c.kind};
  if (c.is("wrld")) {
    bucket.worlds.push_back(span);
    return;
  }
  std::optional<std::string> name;
  if (kind_in(c.kind, {"bnd_", "tex_", "sky_", "path", "modl", "coll", "plan", "tern", "lght"})) {
    name = c.asset_name();
  } else if (kind_in(c.kind, {"entc", "expc", "ordc"})) {
    if (auto t = c.child("TYPE")) name = ucfb::name_text(t->data);
  } else if (c.is("prim")) {
    if (auto t = c.child("INFO")) name = ucfb::name_text(t->data);
  } else {
    return;
  }
  // An unnamed chunk gets a key from its position, such as "@1:64", so that several of them don't
  // collide and `all` and `singleton` still find them.
  if (!name || name->empty()) name = fmt::format("@{}:{}", file, offset);
  // The first chunk filed under a key stays. As `load` reads the map's file before the base files,
  // the map's own asset hides a base asset of the same name within a bucket.
  bucket.index.try_emplace(index_key(std::string_view(c.kind.data(), 4), *name), span);
}

// File 0 is the map itself, so its chunks sort ahead of those from the base files.
bool by_position(const Span& a, const Span& b) {
  return a.file != b.file ? a.file < b.file : a.offset < b.offset;
}

}  // namespace

Swbf2Vfs Swbf2Vfs::open(std::string_view path) {
  fs::path given(path);
  // Tried in this order: the `_lvl_pc` folder itself, the install's root, then its GameData
  // folder. The first one holding `common.lvl` becomes the root.
  const fs::path candidates[] = {given, given / "GameData/data/_lvl_pc", given / "data/_lvl_pc"};
  Swbf2Vfs v;
  bool found = false;
  for (const auto& c : candidates)
    if (is_regular(c / "common.lvl")) {
      v.root = c;
      found = true;
      break;
    }
  if (!found)
    tesk::fail("{}: no `common.lvl` here, under `{}` or under `data/_lvl_pc`. Point the swbf2 source at the "
               "install or at the `_lvl_pc` folder",
               path, "GameData/data/_lvl_pc");

  std::error_code ec;
  auto entries = list(v.root, ec);
  if (ec) throw tesk::Error(ec.message()).context("read " + lossy(v.root));
  std::vector<fs::path> folders;
  for (auto& e : entries)
    if (is_dir(v.root / e)) folders.push_back(e);
  // Directory order is unspecified; sorting settles which folder wins when two hold a map of the
  // same name.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  for (const auto& f : folders) {
    std::string folder = lower(lossy(f));
    if (std::find(std::begin(SKIPPED_FOLDERS), std::end(SKIPPED_FOLDERS), folder) != std::end(SKIPPED_FOLDERS))
      continue;
    fs::path dir = v.root / f;
    std::error_code lec;
    for (auto& e : list(dir, lec)) {
      const std::string& file = e.native();
      size_t dot = file.rfind('.');
      // A name that only starts with a dot, such as ".lvl", has no stem to serve as a map name and
      // is skipped.
      if (file == ".." || dot == std::string::npos || dot == 0) continue;
      if (lower(std::string_view(file).substr(dot + 1)) != "lvl") continue;
      uint64_t size = 0;
      fs::path p = dir / e;
      if (!is_regular(p, &size) || size < MIN_MAP_BYTES) continue;
      std::string key = lower(tesk::text::lossy_utf8(std::string_view(file).substr(0, dot)));
      // Tested on the lower-cased stem, so "Abc_Sky.lvl" is left out too.
      if (key.size() >= 4 && key.compare(key.size() - 4, 4, "_sky") == 0) continue;
      // Assignment replaces an earlier entry, so of two folders with the same stem the later in
      // sorted order is kept.
      v.maps[key] = p;
    }
  }
  if (v.maps.empty()) tesk::fail("no map `.lvl` files under {}", lossy(v.root));
  // Kept in the order of `BASE_FILES`, which becomes their file order in `load` and so their
  // precedence. Absent files are passed over.
  for (auto b : BASE_FILES)
    if (is_regular(v.root / b)) v.bases.push_back(v.root / b);
  return v;
}

// The first library with a `common.lvl` decides: if opening it fails the result is none, and later
// libraries are not tried.
std::optional<Swbf2Vfs> Swbf2Vfs::steam() {
  for (const auto& lib : tesk_bake::steam::libraries_under(tesk_bake::steam::client_roots())) {
    fs::path dir = lib.path / "steamapps/common/Star Wars Battlefront II Classic" / "GameData/data/_lvl_pc";
    if (!is_regular(dir / "common.lvl")) continue;
    try {
      return open(lossy(dir));
    } catch (const tesk::Error&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> Swbf2Vfs::map_path(std::string_view name) const {
  auto it = maps.find(lower(name));
  if (it == maps.end()) return std::nullopt;
  return it->second;
}

Level Swbf2Vfs::load(std::string_view map) const {
  auto path = map_path(map);
  if (!path) tesk::fail("{}: no such map under {}", map, lossy(root));
  Level level;
  // read_file names only the read step; an open failure gets the same outer context.
  auto read = [&](const fs::path& p) {
    std::string text = lossy(p);
    return tesk::with_context("read " + text, [&] {
      try {
        return tesk::fs::read_file(p.native());
      } catch (tesk::Error& e) {
        // Drops the reader's own "read" context when it equals the one added outside, so the
        // message doesn't carry it twice.
        if (!e.chain().empty() && e.chain().front() == "read " + p.native()) throw tesk::Error(e.root());
        throw;
      }
    });
  };
  // The map must come first: file number 0 gives its chunks precedence over the base files'.
  level.files.push_back(read(*path));
  for (const auto& b : bases) level.files.push_back(read(b));
  std::vector<std::string> shown{lossy(*path)};
  for (const auto& b : bases) shown.push_back(lossy(b));

  for (uint32_t i = 0; i < level.files.size(); ++i) {
    const auto& bytes = level.files[i];
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "ucfb", 4) != 0)
      throw tesk::Error("not a `ucfb` container").context(fmt::format("file {} is not a `ucfb` container", i));
    uint32_t body_size;
    std::memcpy(&body_size, bytes.data() + 4, 4);
    // A file cut short is refused whole: its chunks would be read up to wherever it ends.
    if (8 + uint64_t{body_size} > bytes.size())
      tesk::fail("{}: the `ucfb` header says {} bytes, the file holds {}", shown[i], 8 + uint64_t{body_size},
                 bytes.size());
    // Bytes beyond the size in the header are not walked.
    size_t end = 8 + size_t{body_size};
    std::span<const uint8_t> body(bytes.data() + 8, end - 8);
    Chunks top(body);
    while (auto c = top.next()) {
      // Chunk offsets count from the body, which starts 8 bytes into the file: the first chunk's
      // payload is at 8 in the body and 16 in the file.
      size_t at = 8 + c->offset;
      if (c->is("lvl_") && c->data.size() >= 8) {
        uint32_t hash, inner;
        std::memcpy(&hash, c->data.data(), 4);
        std::memcpy(&inner, c->data.data() + 4, 4);
        // Sublevels with the same hash share one bucket, even when they come from different files.
        Bucket& bucket = level.sublevels[hash];
        // Clamped to what the payload holds after its two leading words: a claim of 120 bytes in a
        // payload of 108 is read as 100 and noted.
        size_t n = std::min<size_t>(inner, c->data.size() - 8);
        if (inner > n)
          level.skipped.push_back(fmt::format(
              "{}: sublevel {:#010x} at {} claims {} bytes where {} remain; read up to its end", shown[i], hash, at,
              inner, n));
        // The nested walk starts after those 8 bytes, hence the `at + 8` below: with `at` 16, the
        // first nested payload lies at 16 + 8 + 8 = 32.
        Chunks sub(c->data.subspan(8, n));
        while (auto s = sub.next()) file_chunk(bucket, i, at + 8 + s->offset, *s);
        if (sub.overrun()) level.skipped.push_back(ucfb::overrun_note(shown[i], *sub.overrun(), at + 8));
      } else {
        file_chunk(level.base, i, at, *c);
      }
    }
    if (top.overrun()) level.skipped.push_back(ucfb::overrun_note(shown[i], *top.overrun(), 8));
  }
  level.name = lower(map);

  std::vector<std::string> names{level.name};
  auto add = [&](std::string n) {
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(std::move(n));
  };
  // A name ending in digits is also tried without them, "abc1" as "abc". A name of digits alone
  // adds nothing.
  size_t digits = level.name.find_last_not_of("0123456789");
  if (digits != std::string::npos && digits + 1 < level.name.size()) add(level.name.substr(0, digits + 1));
  for (const Span& w : level.base.worlds) {
    Chunk c{std::span<const uint8_t>(level.files[w.file]).subspan(w.offset, w.len), w.offset, w.kind};
    // Takes the part before the first underscore, "abc1" from "abc1_main", or the whole name if
    // there is none.
    if (auto n = c.asset_name()) add(n->substr(0, n->find('_')));
  }
  // Sublevels are known by hash alone, so their modes are found by hashing likely names: "abc1",
  // suffix "c" and a mode "xyz" try "abc1c_xyz". The first match for a hash is kept.
  for (auto mode : GAME_MODES)
    for (const auto& x : names)
      for (const char* suffix : {"", "c", "g"}) {
        uint32_t h = ucfb::name_hash(x + suffix + "_" + std::string(mode));
        if (level.sublevels.count(h)) level.mode_names.try_emplace(h, mode);
      }
  return level;
}

Chunk Level::view(const Span& s) const {
  return Chunk{std::span<const uint8_t>(files[s.file]).subspan(s.offset, s.len), s.offset, s.kind};
}

// Base chunks come first, then the sublevel's, each group in file order. Chunks of the same name
// in both are both returned.
std::vector<Chunk> Level::all(std::string_view kind, std::optional<uint32_t> sublevel) const {
  std::vector<Chunk> out;
  auto gather = [&](const Bucket& b) {
    std::vector<Span> spans;
    if (kind == "wrld") {
      spans = b.worlds;
    } else {
      for (const auto& [key, span] : b.index)
        if (std::string_view(span.kind.data(), 4) == kind) spans.push_back(span);
    }
    std::stable_sort(spans.begin(), spans.end(), by_position);
    for (const auto& s : spans) out.push_back(view(s));
  };
  gather(base);
  if (sublevel)
    if (auto it = sublevels.find(*sublevel); it != sublevels.end()) gather(it->second);
  return out;
}

std::optional<Chunk> Level::asset(std::string_view kind, std::string_view name,
                                  std::optional<uint32_t> sublevel) const {
  if (kind == "wrld" || kind.size() != 4) return std::nullopt;
  // The sublevel is searched before the base, so a mode's own asset overrides the shared one; an
  // unknown sublevel falls back to the base.
  std::string key = index_key(kind, lower(name));
  if (sublevel)
    if (auto it = sublevels.find(*sublevel); it != sublevels.end())
      if (auto e = it->second.index.find(key); e != it->second.index.end()) return view(e->second);
  if (auto e = base.index.find(key); e != base.index.end()) return view(e->second);
  return std::nullopt;
}

// Looks in the base bucket alone and takes the earliest by position, so the map's own chunk wins
// over one from a base file.
std::optional<Chunk> Level::singleton(std::string_view kind) const {
  static constexpr std::string_view kinds[] = {"bnd_", "sky_", "path", "plan", "lght"};
  if (std::find(std::begin(kinds), std::end(kinds), kind) == std::end(kinds)) return std::nullopt;
  const Span* best = nullptr;
  for (const auto& [key, span] : base.index)
    if (std::string_view(span.kind.data(), 4) == kind && (!best || by_position(span, *best))) best = &span;
  if (!best) return std::nullopt;
  return view(*best);
}

std::vector<std::string> Level::modes() const {
  std::vector<std::string> out;
  for (const auto& [h, m] : mode_names) out.push_back(m);
  // `unique` removes only neighbouring duplicates, and several sublevels may carry the same mode,
  // so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// When several sublevels share the mode, the first met in `mode_names` is returned.
std::optional<uint32_t> Level::mode_hash(std::string_view mode) const {
  std::string want = lower(mode);
  for (const auto& [h, m] : mode_names)
    if (lower(m) == want) return h;
  return std::nullopt;
}

// Lists the hashes that none of the names tried in `load` matched.
std::vector<uint32_t> Level::unnamed_sublevels() const {
  std::vector<uint32_t> out;
  for (const auto& [h, b] : sublevels)
    if (!mode_names.count(h)) out.push_back(h);
  return out;
}

}  // namespace tesk_bake::swbf2::vfs
