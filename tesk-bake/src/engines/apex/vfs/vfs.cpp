/*
 * Finds an Apex paks folder, lists its maps and serves one map's assets out of its paks and
 * streaming files. An ApexVfs opens the map's own paks when built; a GUID lookup walks those first
 * and opens the two shared paks on a miss, once each, even with several threads asking. Wrapped
 * files take two steps: wraps() decodes the headers into records, and wrap_bytes() turns a record
 * into bytes, reading from a page or a streaming file and decompressing when needed. Records and
 * lookup results refer back to the paks held here, so that list must stay unchanged while they are
 * in use.
 */
#include "engines/apex/vfs/vfs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "readers/bytes/bytes.h"
#include "readers/kestrune/kestrune.h"
#include "readers/steam/steam.h"
#include "scene/report/budget.h"
#include "stream/mod.h"

namespace tesk_bake::apex::vfs {

namespace fs = std::filesystem;
constexpr const char* LOG = "tesk_bake::apex::vfs";
constexpr std::string_view PERM = "_client_perm.rpak";

namespace {

// The error_code overload does not throw on a file system error, so a path that cannot be examined
// counts as absent.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A large stored wrap (the map's vertex and index lumps run to megabytes) is copied in
// pieces on the pool into memory first touched by the copying threads: one thread
// copying it, and faulting in its pages, is a serial stretch of the level build.
std::vector<uint8_t> copy_out(std::span<const uint8_t> from) {
  constexpr size_t PIECE = size_t(1) << 20;
  if (from.size() < 2 * PIECE) return std::vector<uint8_t>(from.begin(), from.end());
  std::vector<uint8_t> out = tesk::unfilled_bytes(from.size());
  // The piece count rounds up and the last piece is cut at the end: 2.5 MiB gives three pieces,
  // the third copying half a MiB.
  tesk::pool::for_ranges((from.size() + PIECE - 1) / PIECE, 1, [&](size_t b, size_t e) {
    const size_t at = b * PIECE, end = std::min(from.size(), e * PIECE);
    std::memcpy(out.data() + at, from.data() + at, end - at);
  });
  return out;
}

bool perm_name(const std::string& name) { return name.size() >= PERM.size() && name.ends_with(PERM); }

bool qualifies(const fs::path& dir) {
  if (present(dir / "common.rpak")) return true;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    if (perm_name(tesk::text::lossy_utf8(it->path().filename().string()))) return true;
  }
  return false;
}

// Empty components are dropped, so "steam/" still means the Steam install, while "./steam" has two
// parts and is taken as a folder.
bool is_steam(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& c : fs::path(path))
    if (!c.empty()) parts.push_back(c.string());
  return parts.size() == 1 && parts[0] == "steam";
}

}  // namespace

std::string paks_dir(const std::string& given) {
  std::string path = given;
  if (is_steam(given)) {
    std::optional<fs::path> found;
    for (const auto& lib : steam::libraries_under(steam::client_roots())) {
      fs::path p = lib.path / "steamapps/common/Apex Legends/paks/Win64";
      if (present(p / "common.rpak")) {
        found = p;
        break;
      }
    }
    if (!found) tesk::fail("Apex Legends is not in the local Steam install");
    path = found->string();
  }
  for (const fs::path& c : {fs::path(path), fs::path(path) / "paks/Win64", fs::path(path) / "Win64"})
    if (qualifies(c)) return c.string();
  tesk::fail("{} is not an Apex Legends paks directory (no common.rpak, no mp_*.rpak)", path);
}

std::vector<std::string> map_names(const std::string& dir) {
  std::vector<std::string> out;
  tesk::with_context(fmt::format("read {}", dir), [&] {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) tesk::fail_text(ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) tesk::fail_text(ec.message());
      std::string name = tesk::text::lossy_utf8(it->path().filename().string());
      if (!perm_name(name)) continue;
      std::string stem = name.substr(0, name.size() - PERM.size());
      if (stem.size() > 2 && stem.starts_with("mp_") && present(fs::path(dir) / (stem + ".rpak"))) out.push_back(stem);
    }
    // A failed increment makes the iterator equal to the end, which leaves the loop before its own
    // check runs. This check keeps a half-read folder from passing as a full list.
    if (ec) tesk::fail_text(ec.message());
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The member dir is declared before starpaks and so is already set when starpaks reads it; the
// parameter d has been moved from by then.
ApexVfs::ApexVfs(std::string d, std::string m) : dir(std::move(d)), map(std::move(m)), starpaks(dir) {
  for (const char* suffix : {"", "_client_perm", "_client_temp"}) {
    std::string path = (fs::path(dir) / fmt::format("{}{}.rpak", map, suffix)).string();
    // The bare "{map}.rpak" is not skipped when absent, so opening it reports the failure with its
    // path.
    if (*suffix != 0 && !present(path)) continue;
    paks.push_back(tesk::with_context(fmt::format("read {}", path), [&] { return rpak::Rpak::open_at(path); }));
  }
}

ApexVfs::ApexVfs(std::string d, std::string m, std::vector<rpak::Rpak> p)
    : dir(std::move(d)), map(std::move(m)), paks(std::move(p)), starpaks(dir) {}

// The binary search answers quickly when the table is sorted by GUID. A miss proves nothing for an
// unsorted table, so the full scan decides, and an absent GUID costs a walk over the whole pak.
const rpak::AssetEntry* find_in(const rpak::Rpak& pak, uint64_t guid) {
  const auto& a = pak.assets;
  auto it = std::lower_bound(a.begin(), a.end(), guid, [](const rpak::AssetEntry& e, uint64_t g) { return e.guid < g; });
  if (it != a.end() && it->guid == guid) {
    // The first of equal GUIDs in file order, as the scan would answer.
    auto first = std::find_if(a.begin(), a.end(), [&](const rpak::AssetEntry& e) { return e.guid == guid; });
    return &*first;
  }
  for (const auto& e : a)
    if (e.guid == guid) return &e;
  return nullptr;
}

// A tesk::Error is caught inside the once-block, so a pak that failed to open is not tried again
// and later calls get null.
const rpak::Rpak* ApexVfs::common(size_t i) const {
  static const char* names[] = {"common.rpak", "common_mp.rpak"};
  Cell& c = common_[i];
  // Concurrent finders wait here while the first one opens the pak.
  std::call_once(c.once, [&] {
    // Marked tried on the way out, once the error is written, so a note reader that
    // sees it tried also sees why it failed.
    struct MarkTried {
      std::atomic<bool>& tried;
      ~MarkTried() { tried.store(true); }
    } mark{c.tried};
    std::string path = (fs::path(dir) / names[i]).string();
    std::error_code ec;
    fs::status(path, ec);
    // A missing pak leaves the error text empty, so it yields null without a warning or a report
    // note.
    if (ec || !present(path)) return;
    try {
      c.pak.emplace(tesk::with_context(fmt::format("read {}", path), [&] { return rpak::Rpak::open_at(path); }));
    } catch (const tesk::Error& e) {
      tesk::log::warn(LOG, "{}: {}", names[i], e.message());
      c.error = fmt::format("{}: {}; the assets it holds were left out", path, e.message());
    }
  });
  return c.pak ? &*c.pak : nullptr;
}

std::vector<std::string> ApexVfs::unread_notes() const {
  std::vector<std::string> out;
  // The flag is loaded before the text is touched: it is stored after the text is written, so
  // seeing it set makes the text complete.
  for (const Cell& c : common_)
    if (c.tried.load() && !c.error.empty()) out.push_back(c.error);
  return out;
}

// True once an attempt has finished, including one that found no file or failed to read it.
bool ApexVfs::common_opened(size_t i) const {
  return common_[i].tried.load();
}

std::optional<Found> ApexVfs::find(uint64_t guid) const {
  for (const auto& p : paks)
    if (const auto* e = find_in(p, guid)) return Found{&p, e};
  for (size_t i = 0; i < 2; ++i)
    if (const rpak::Rpak* p = common(i))
      if (const auto* e = find_in(*p, guid)) return Found{p, e};
  return std::nullopt;
}

void ApexVfs::prefetch() const {
  tesk::pool::each_ordered(paks.size(), [&](size_t i) { paks[i].prefetch_all(); });
}

std::vector<Wrap> ApexVfs::wraps() const {
  static const uint32_t WRAP = 'w' | 'r' << 8 | 'a' << 16 | uint32_t('p') << 24;
  std::vector<Wrap> out;
  for (size_t p = 0; p < paks.size(); ++p) {
    const rpak::Rpak& pak = paks[p];
    for (const auto& e : pak.assets) {
      if (e.kind != WRAP) continue;
      if (e.version != 7) tesk::fail("wrap asset v{}, this build reads v7", e.version);
      rpak::Slice head = pak.at(e.head, 40);
      bytes::Bytes h{head.bytes()};
      // Braced initialisers evaluate left to right, which keeps these two reads, and the two for
      // the data pointer below, in stored order.
      rpak::PagePtr path_ptr{h.u32(), h.u32()};
      Wrap w;
      w.data = {h.u32(), h.u32()};
      h.pos = 20;
      w.stored = h.u32();
      w.size = h.u32();
      h.pos = 30;
      uint16_t skip = h.u16();
      h.pos = 34;
      w.flags = h.u16();
      std::string path;
      if (path_ptr.page != 0xFFFFFFFF && path_ptr.offset != 0xFFFFFFFF) path = pak.string(path_ptr);
      // The prefix is cut only where a UTF-8 character starts. With bytes 61 62 C3 A9 a skip of 3
      // lands on A9, a continuation byte, and the name stays whole.
      if (skip != 0 && skip <= path.size() &&
          (skip == path.size() || (static_cast<uint8_t>(path[skip]) & 0xC0) != 0x80))
        path.erase(0, skip);
      w.name = std::move(path);
      w.streamed = e.streamed;
      w.opt_streamed = e.opt_streamed;
      // An index into paks, so a Wrap is meaningful only to the ApexVfs that listed it.
      w.pak = p;
      out.push_back(std::move(w));
    }
  }
  return out;
}

std::vector<uint8_t> ApexVfs::wrap_bytes(const Wrap& w) const {
  if (w.pak >= paks.size()) tesk::fail("{}: no pak {}", w.name, w.pak);
  const rpak::Rpak& pak = paks[w.pak];
  bool packed = (w.flags & 1) != 0;
  // Packed with 600 stored and size 1000 reads 600 bytes and unpacks them; packed with 1002 stored
  // and size 1000 reads 1000 and returns them as they are.
  uint64_t length = packed ? std::min(w.stored, w.size) : w.size;
  bool unpack = packed && w.stored < w.size;
  // The cap and the bake's memory budget, whichever is less.
  const uint64_t limit = std::min(MAX_WRAP_BYTES, bake::BUDGET->memory);
  if (unpack && w.size > limit) tesk::fail("{}: unpacks to {} B", w.name, w.size);
  std::vector<uint8_t> raw;
  if (w.flags & 0x10) {
    const std::string* file = nullptr;
    int64_t offset = 0;
    if (w.streamed >= 0 && !pak.starpaks.empty()) {
      file = &pak.starpaks[0];
      offset = w.streamed;
    } else if (w.opt_streamed >= 0 && !pak.opt_starpaks.empty()) {
      file = &pak.opt_starpaks[0];
      offset = w.opt_streamed;
    } else {
      tesk::fail("{} is streamed and names no streaming file", w.name);
    }
    // Surplus stored bytes lie in front of the content: 1002 stored for a size of 1000 moves the
    // read on by 2.
    if (w.stored >= w.size) offset += int64_t(w.stored - w.size);
    raw = starpaks.read_at(*file, offset, length);
  } else {
    uint64_t start = w.data.offset;
    if ((w.flags & 5) == 5 && w.stored >= w.size) start += 2;
    tesk::with_context(fmt::format("{} at page {} + {}", w.name, w.data.page, start), [&] {
      pak.at(w.data, 0);  // checks the pointer itself; the skip may then reach the page's end
      // The page number indexes the table directly here, so the pointer check above has to come
      // first.
      rpak::Slice s = pak.body.read(pak.pages[w.data.page].start + start, length);
      raw = copy_out(s.bytes());
    });
  }
  if (!unpack) return raw;
  return tesk::with_context(fmt::format("decompress {}", w.name), [&] {
    // The chunk walk reads headers only, so a wrap that would not decode to its size is
    // refused before its buffer exists.
    auto walked = ::kestrune::stream::seek_chunks(raw, w.size);
    if (!walked.ok()) tesk::fail("kestrune seek walk: {}", walked.error().text());
    const auto& chunks = walked.value();
    // The last chunk must end exactly at the declared size, since the output buffer is sized from
    // it.
    if (chunks.empty() || chunks.back().output_end != w.size) tesk::fail("{}: unpacks to {} B", w.name, w.size);
    std::vector<uint8_t> out(w.size);
    tesk_bake::kestrune::decompress_seekable_into(raw, out, chunks);
    return out;
  });
}

std::vector<uint8_t> ApexVfs::read_streamed(const rpak::Rpak& pak, int64_t offset, uint64_t length) const {
  if (offset < 0) tesk::fail("an asset with no streamed data was asked for {} B of it", length);
  // The low 12 bits choose the streaming file and the rest is the position: 0x5001 means file 1 at
  // 0x5000.
  size_t index = size_t(offset & 0xFFF);
  if (index >= pak.starpaks.size())
    tesk::fail("{} names streaming file {} of {}", pak.name, index, pak.starpaks.size());
  return starpaks.read_at(pak.starpaks[index], offset & 0x7FFFFFFFFFFFF000, length);
}

}  // namespace tesk_bake::apex::vfs
