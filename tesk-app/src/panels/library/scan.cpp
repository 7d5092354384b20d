// The scan side of the Library: finding level files, building one card per file on the
// shared pool (pictures reduced to the card width by reduce.cpp), and the channel hand-over.
#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "codec/origin.h"
#include "codec/shots.h"
#include "core/error.h"
#include "core/path.h"
#include "core/pool.h"
#include "core/text.h"
#include "file/explain.h"
#include "file/level_file.h"
#include "level/build.h"
#include "panels/library/library.h"
#include "shell/rgba.h"
#include "shell/settings.h"
#include "text/unicode.h"
#include "tools/blobs/blobs.h"

namespace tesk_app::ui::library {

namespace fs = std::filesystem;

std::function<void(const fs::path&)> card_hook;
std::function<void()> send_hook;

bool PathLess::operator()(const fs::path& a, const fs::path& b) const { return tesk_bake::blobs::path_less(a, b); }

std::vector<fs::path> folders(const settings::Settings& s) {
  std::vector<fs::path> out;
  if (!s.output_dir.empty()) out.emplace_back(s.output_dir);
  for (const auto& l : s.library)
    if (!l.empty()) out.emplace_back(l);
  return out;
}

namespace {

// Pictures up to this size are decoded into a buffer each pool thread keeps from card to
// card; larger ones into one of their own, so a scan leaves little memory behind.
constexpr size_t KEPT_DECODE_BYTES = size_t{4} << 20;

}  // namespace

std::optional<Rgba> card_pixels(const tesk::BakedImage& image, Spares* spares, uint32_t width) {
  Rgba out;
  if (is_jpeg(image)) {
    // Each band is reduced while it is in cache, rather than the whole picture written
    // out and read back.
    RowReduction r;
    const bool ok = jpeg_rows(
        image.bytes,
        [&](uint32_t w, uint32_t h) {
          if (spares) out.pixels = spares->take(reduced_bytes(w, h, width));
          r.start(w, h, out, width);
        },
        [&](const uint8_t* px, uint32_t n, size_t stride) { r.rows(px, n, stride); });
    if (!ok) return std::nullopt;
    return out;
  }
  // Others decoded into this thread's buffer (no allocation and no zero fill per card).
  thread_local Rgba buffer;
  if (!rgba_into(image, buffer)) return std::nullopt;
  if (spares) out.pixels = spares->take(reduced_bytes(buffer, width));
  reduce_into(buffer, out, width);
  if (buffer.pixels.capacity() > KEPT_DECODE_BYTES) buffer = Rgba{};
  return out;
}

namespace {

std::optional<Picture> card_picture(const std::string& name, const tesk::BakedImage& image, Spares* spares) {
  auto px = card_pixels(image, spares);
  if (!px) return std::nullopt;
  Picture p;
  p.name = name;
  p.pixels = std::move(*px);
  return p;
}

// The narrowest shot (the first on ties) as the picture; none when the shots give none,
// so the minimap is tried only without shots.
std::optional<std::optional<Picture>> library_shot_picture(const tesk::file::LevelFile& lf, const std::string& name,
                                                           Spares* spares) {
  std::optional<std::vector<uint8_t>> bytes;
  try {
    bytes = lf.ext_bytes("tesk.shots");
  } catch (...) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  std::vector<tesk::BakedShot> shots;
  try {
    shots = tesk::codec::shots_decode(*bytes);
  } catch (...) {
    return std::nullopt;
  }
  if (shots.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < shots.size(); ++i)
    if (shots[i].image.width < shots[best].image.width) best = i;
  return card_picture(name, shots[best].image, spares);
}

}  // namespace

std::vector<uint8_t> Spares::take(size_t n) {
  std::lock_guard l(m_);
  auto it = kept_.lower_bound(n);
  // A far larger buffer would hold memory the card does not use for as long as it stands.
  if (n == 0 || it == kept_.end() || it->first - n > n) return {};
  std::vector<uint8_t> out = std::move(it->second);
  bytes_ -= it->first;
  kept_.erase(it);
  return out;
}

void Spares::replace(std::vector<std::vector<uint8_t>> buffers) {
  std::multimap<size_t, std::vector<uint8_t>> kept;
  size_t bytes = 0;
  for (auto& b : buffers)
    if (b.capacity() > 0) bytes += b.capacity(), kept.emplace(b.capacity(), std::move(b));
  std::lock_guard l(m_);
  kept_.swap(kept);
  bytes_ = bytes;
  // The old buffers go back to the system as `kept` goes, outside the lock.
}

void Spares::clear() { replace({}); }

size_t Spares::bytes() const {
  std::lock_guard l(m_);
  return bytes_;
}

Card card(const fs::path& path, Spares* spares) {
  Card c;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  c.bytes = ec ? 0 : uint64_t(size);
  c.path = path;
  c.name = tesk::text::lossy_utf8(path.stem().native());
  try {
    if (card_hook) card_hook(path);
    auto lf = tesk::file::LevelFile::read(path.native());
    try {
      const auto info = tesk::file::info(lf);
      c.name = info.name;
      c.title = info.meta.title;
      c.kind = std::string(tesk::map_kind_name(tesk::map_kind_of(info.meta)));
    } catch (...) {
      c.error = ui::error_text(std::current_exception());
    }
    std::optional<Picture> pic;
    if (auto shot = library_shot_picture(lf, c.name, spares)) {
      pic = std::move(*shot);
    } else {
      // A bad minimap section means no picture; reducing one that reads is as above.
      std::optional<tesk::BakedMinimap> mm;
      try {
        mm = tesk::file::minimap(lf);
      } catch (...) {
      }
      if (mm) pic = card_picture(c.name, mm->image, spares);
    }
    c.picture = std::move(pic);
  } catch (const tesk::Error& e) {
    c.error = tesk::file::explain_read_failure(path.native(), e);
    c.picture.reset();
  } catch (...) {
    c.error = ui::error_text(std::current_exception());
    c.picture.reset();
  }
  return c;
}

std::vector<Card> cards(std::span<const fs::path> found, Spares* spares) {
  auto out = tesk::pool::map_ordered<Card>(found.size(), [&](size_t i) {
    try {
      return card(found[i], spares);
    } catch (...) {
      // Building a card never throws but for memory; the card still stands.
      Card c;
      c.path = found[i];
      c.name = tesk::text::lossy_utf8(found[i].stem().native());
      c.error = ui::error_text(std::current_exception());
      return c;
    }
  });
  std::stable_sort(out.begin(), out.end(), [](const Card& a, const Card& b) {
    if (a.name != b.name) return a.name < b.name;
    return tesk_bake::blobs::path_less(a.path, b.path);
  });
  return out;
}

std::vector<Card> scan_folders(std::span<const fs::path> dirs, Spares* spares) {
  const auto found = tesk_bake::blobs::levels_under(dirs);
  return cards(found, spares);
}

void Library::refresh(std::vector<fs::path> dirs, Wake wake, const Spawn& spawn) {
  auto ch = std::make_shared<tesk::Unbounded<std::vector<Card>>>();
  scan = ch;
  started = true;
  ++refreshes;
  auto err = spawn([ch, spares = spares, dirs = std::move(dirs), wake = std::move(wake)]() {
    try {
      auto list = scan_folders(dirs, spares.get());
      if (send_hook) send_hook();
      ch->send(std::move(list));
    } catch (...) {
      // Nothing to send: closing the channel below ends the scan with the old cards.
    }
    ch->close_tx();
    if (wake) wake();
  });
  if (err) scan.reset();
}

void Library::hear() {
  if (!scan) return;
  auto got = scan->try_recv();
  if (!got) {
    if (scan->drained()) scan.reset(), spares->clear();
    return;
  }
  scan.reset();
  std::set<fs::path, PathLess> keep;
  for (const auto& p : chosen)
    for (const auto& c : *got)
      if (tesk::same_path(p, c.path)) {
        keep.insert(p);
        break;
      }
  chosen = std::move(keep);
  std::vector<std::vector<uint8_t>> freed;
  freed.reserve(cards.size());
  for (auto& c : cards)
    if (c.picture) freed.push_back(std::move(c.picture->pixels.pixels));
  cards = std::move(*got);
  spares->replace(std::move(freed));
}

void Library::hidden() { spares->clear(); }

bool passes(const Card& card, std::string_view lowered_filter) {
  if (lowered_filter.empty()) return true;
  return text::lower(card.name + " " + card.title + " " + card.kind).find(lowered_filter) != std::string::npos;
}

}  // namespace tesk_app::ui::library
