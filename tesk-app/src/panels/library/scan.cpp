// The scan side of the Library: finding level files, building one card per file on the
// shared pool, reducing pictures to the card width, and the channel hand-over.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "codec/origin.h"
#include "codec/shots.h"
#include "core/error.h"
#include "core/path.h"
#include "core/pool.h"
#include "core/text.h"
#include "file/level_file.h"
#include "level/build.h"
#include "panels/library/library.h"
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

// Coverage weights of one axis: for each output cell, the source cells it covers and
// how much of each, normalised to sum to 1.
struct AxisTaps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weight;  // concatenated, `count[i]` per cell
  std::vector<size_t> at;     // offset of cell i's weights
};

AxisTaps library_axis_taps(uint32_t from, uint32_t to) {
  AxisTaps t;
  t.first.resize(to), t.count.resize(to), t.at.resize(to);
  const double scale = double(from) / double(to);
  for (uint32_t j = 0; j < to; ++j) {
    const double x0 = double(j) * scale, x1 = double(j + 1) * scale;
    const uint32_t k0 = uint32_t(std::floor(x0));
    const uint32_t k1 = std::min<uint32_t>(from, uint32_t(std::ceil(x1)));
    t.first[j] = k0;
    t.at[j] = t.weight.size();
    double sum = 0;
    for (uint32_t k = k0; k < k1; ++k) {
      const double w = std::min(x1, double(k) + 1) - std::max(x0, double(k));
      t.weight.push_back(float(std::max(0.0, w)));
      sum += std::max(0.0, w);
    }
    t.count[j] = k1 - k0;
    for (uint32_t k = 0; k < t.count[j]; ++k) t.weight[t.at[j] + k] = float(t.weight[t.at[j] + k] / sum);
  }
  return t;
}

// Nearest, halves away from zero, as lround: exact in double for the clamped float, and
// without the library call that costs as much as the averaging itself.
uint8_t library_round8(float v) { return uint8_t(int(double(std::clamp(v, 0.0f, 255.0f)) + 0.5)); }

}  // namespace

Rgba reduce(const Rgba& src, uint32_t width) {
  if (src.width <= width || width == 0 || src.height == 0) return src;
  const uint32_t w = src.width, h = src.height;
  const uint32_t nh = std::max<uint32_t>(1, uint32_t(uint64_t(h) * width / w));
  const AxisTaps tx = library_axis_taps(w, width), ty = library_axis_taps(h, nh);
  // Rows first into a float image `width` wide, then columns: separable area averaging.
  std::vector<float> mid(size_t(width) * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = src.pixels.data() + size_t(y) * w * 4;
    float* out = mid.data() + size_t(y) * width * 4;
    for (uint32_t j = 0; j < width; ++j) {
      float acc[4] = {0, 0, 0, 0};
      const float* wt = tx.weight.data() + tx.at[j];
      const uint8_t* p = row + size_t(tx.first[j]) * 4;
      for (uint32_t k = 0; k < tx.count[j]; ++k, p += 4)
        for (int c = 0; c < 4; ++c) acc[c] += wt[k] * float(p[c]);
      for (int c = 0; c < 4; ++c) out[size_t(j) * 4 + c] = acc[c];
    }
  }
  Rgba r{width, nh, std::vector<uint8_t>(size_t(width) * nh * 4)};
  std::vector<float> acc(size_t(width) * 4);
  for (uint32_t i = 0; i < nh; ++i) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wt = ty.weight.data() + ty.at[i];
    for (uint32_t k = 0; k < ty.count[i]; ++k) {
      const float* row = mid.data() + size_t(ty.first[i] + k) * width * 4;
      for (size_t x = 0; x < acc.size(); ++x) acc[x] += wt[k] * row[x];
    }
    uint8_t* out = r.pixels.data() + size_t(i) * width * 4;
    for (size_t x = 0; x < acc.size(); ++x) out[x] = library_round8(acc[x]);
  }
  return r;
}

namespace {

// The narrowest shot (the first on ties) as the picture; none when the shots give none,
// so the minimap is tried only without shots.
std::optional<std::optional<Picture>> library_shot_picture(const tesk::file::LevelFile& lf, const std::string& name) {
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
  return picture(name, shots[best].image);
}

}  // namespace

Card card(const fs::path& path) {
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
    if (auto shot = library_shot_picture(lf, c.name)) {
      pic = std::move(*shot);
    } else {
      try {
        if (auto mm = tesk::file::minimap(lf)) pic = picture(c.name, mm->image);
      } catch (...) {
      }
    }
    if (pic && pic->pixels.width > CARD_WIDTH) pic->pixels = reduce(pic->pixels);
    c.picture = std::move(pic);
  } catch (...) {
    c.error = ui::error_text(std::current_exception());
    c.picture.reset();
  }
  return c;
}

std::vector<Card> cards(std::span<const fs::path> found) {
  auto out = tesk::pool::map_ordered<Card>(found.size(), [&](size_t i) {
    try {
      return card(found[i]);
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

std::vector<Card> scan_folders(std::span<const fs::path> dirs) {
  const auto found = tesk_bake::blobs::levels_under(dirs);
  return cards(found);
}

void Library::refresh(std::vector<fs::path> dirs, Wake wake, const Spawn& spawn) {
  auto ch = std::make_shared<tesk::Unbounded<std::vector<Card>>>();
  scan = ch;
  started = true;
  ++refreshes;
  auto err = spawn([ch, dirs = std::move(dirs), wake = std::move(wake)]() {
    try {
      auto list = scan_folders(dirs);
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
    if (scan->drained()) scan.reset();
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
  cards = std::move(*got);
}

bool passes(const Card& card, std::string_view lowered_filter) {
  if (lowered_filter.empty()) return true;
  return text::lower(card.name + " " + card.title + " " + card.kind).find(lowered_filter) != std::string::npos;
}

}  // namespace tesk_app::ui::library
