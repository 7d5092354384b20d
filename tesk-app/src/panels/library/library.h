// The Library panel: one card per level file under the output folder and the library
// folders, built on a scan thread and handed over as one sorted list; a click opens a
// level, Shift or Ctrl chooses it for a bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panels/receiver.h"
#include "shell/ui/picture.h"

namespace tesk_app::settings {
struct Settings;
}
namespace tesk_app::shell {
struct Frame;
}

namespace tesk_app::ui::library {

// One level file as the scan found it.
struct Card {
  std::filesystem::path path;
  std::string name;   // the info's name, else the file stem (invalid UTF-8 replaced)
  std::string title;  // empty when the file or its info cannot be read
  std::string kind;   // the map kind key; empty likewise
  std::optional<Picture> picture;  // at most CARD_WIDTH wide
  std::optional<std::string> error;  // why the file or its info cannot be read, chain joined
  uint64_t bytes = 0;                // the file's size; 0 when it cannot be read
};

// Orders paths component by component, as `chosen` keeps them.
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// Picture buffers of the cards a delivered scan replaced, for later scans to write their
// pictures into: their pages are in memory, where freed ones go back to the system and a
// fresh picture's pages are faulted in, and zeroed by the kernel, again. The panel's
// thread gives, the scans' threads take.
class Spares {
 public:
  // The kept buffer of least capacity that holds `n` bytes, if that capacity is at most
  // 2n; else an empty one. Its bytes are of unspecified value.
  std::vector<uint8_t> take(size_t n);
  // Keeps `buffers` instead of what is kept now.
  void replace(std::vector<std::vector<uint8_t>> buffers);
  void clear();
  // The capacities kept, in bytes.
  size_t bytes() const;

 private:
  mutable std::mutex m_;
  std::multimap<size_t, std::vector<uint8_t>> kept_;  // by capacity
  size_t bytes_ = 0;
};

struct Library {
  Receiver<std::vector<Card>> scan;  // a scan is running exactly while set
  std::vector<Card> cards;
  std::string filter;
  std::set<std::filesystem::path, PathLess> chosen;  // levels chosen for a bundle
  bool started = false;                             // a scan was ever asked for
  uint64_t refreshes = 0;                           // scans asked for (tests count them)
  // The picture buffers of the cards the last delivered list replaced, taken by the scans
  // that run meanwhile; what the scan running then left of them is dropped when it ends.
  std::shared_ptr<Spares> spares = std::make_shared<Spares>();

  // Starts a scan of `folders` on a thread of its own: a new channel replaces `scan`
  // (so an earlier scan delivers nothing), `started` is set, the cards stay until the
  // new list arrives. `wake` is called after the list is sent. A thread that cannot be
  // made ends the scan at once, the cards kept.
  void refresh(std::vector<std::filesystem::path> folders, Wake wake, const Spawn& spawn);
  // Takes a delivered list: `scan` cleared, `chosen` pruned to paths equal, component by
  // component, to a new card's, the cards replaced, their picture buffers kept in
  // `spares` in place of what it held. A scan whose thread ended without a list ends here
  // too, the old cards kept, `spares` emptied. Nothing otherwise; never waits.
  void hear();
  // The panel is hidden: `spares` emptied, so no memory is kept for a refresh to come.
  void hidden();
};

// The folders a scan walks: the output folder, then the library folders in order; empty
// entries left out, nothing else removed.
std::vector<std::filesystem::path> folders(const tesk_app::settings::Settings& s);

inline constexpr uint32_t CARD_WIDTH = 320;

// The card of one found path (never throws: every failure lands in `error`); its
// picture's pixels are written into a buffer from `spares` where one fits.
Card card(const std::filesystem::path& path, Spares* spares = nullptr);
// The cards of `found`, built on the shared pool in input order, then sorted by name
// bytewise and then by path; a fault while building one becomes that card's error.
std::vector<Card> cards(std::span<const std::filesystem::path> found, Spares* spares = nullptr);
// The whole scan: the level files under `folders`, as `cards` builds them.
std::vector<Card> scan_folders(std::span<const std::filesystem::path> folders, Spares* spares = nullptr);

// `src` reduced to exactly `width` wide and max(1, floor(h × width / w)) high by area
// averaging of each straight RGBA channel alike; `src` itself when not wider.
Rgba reduce(const Rgba& src, uint32_t width = CARD_WIDTH);
// The bytes of what `reduce` gives for `src`.
size_t reduced_bytes(const Rgba& src, uint32_t width = CARD_WIDTH);
// The same for a `w` × `h` source.
size_t reduced_bytes(uint32_t w, uint32_t h, uint32_t width = CARD_WIDTH);
// `reduce` into `out` (not `src`), its buffer reused without a fill when its capacity
// holds the result: every byte is written.
void reduce_into(const Rgba& src, Rgba& out, uint32_t width = CARD_WIDTH);

// `reduce_into` fed its source rows top to bottom, a band at a time, as a decoder gives
// them, so the full-size picture need not be held: `start` sizes `out` as `reduce_into`
// does for a `w` × `h` source, `rows` takes the next `n` rows of w × 4 bytes, `stride`
// bytes apart (rows past the h-th are ignored); once all h are in, `out` holds the bits
// `reduce_into` gives for the whole picture, before that some rows unwritten. One per
// thread at a time (the tap tables are the thread's).
struct ReducePlan;
class RowReduction {
 public:
  void start(uint32_t w, uint32_t h, Rgba& out, uint32_t width = CARD_WIDTH);
  void rows(const uint8_t* px, uint32_t n, size_t stride);

 private:
  ReducePlan* plan_ = nullptr;  // none: the picture is kept as is
  Rgba* out_ = nullptr;
  uint32_t w_ = 0, h_ = 0;
  uint32_t y_ = 0, i_ = 0;  // the source row due next, the output row due next
};

// The card picture of `image`: `reduce` of what `rgba` gives (none where that is none),
// written into a buffer from `spares` where one fits. A JPEG goes band by band from the
// decoder into the reduction, never whole in memory.
std::optional<Rgba> card_pixels(const tesk::BakedImage& image, Spares* spares = nullptr, uint32_t width = CARD_WIDTH);

// Whether `card` passes `filter`: its "name title kind", lower-cased, holds the
// lower-cased filter (not trimmed); an empty filter passes all.
bool passes(const Card& card, std::string_view lowered_filter);

// The text lines of a card, top down: its title (the name when it has none); the file
// name when `shared` (another card shows the same title); then its error, or the name
// (when it differs from the title and the file name is not shown) and "{kind} · {:.1} MB".
std::vector<std::string> card_lines(const Card& card, bool shared);
// For each card, whether another card of `cards` shows the same title.
std::vector<bool> shared_titles(std::span<const Card> cards);

// The count row's text: "{n} levels" ("1 level"), or "{shown} of {n} levels" while a
// filter hides some.
std::string count_text(size_t shown, size_t all);

// What the panel asks of the shell after drawing, acted on in this order.
struct Asks {
  bool refresh = false;
  bool bundles = false;
  std::optional<std::filesystem::path> open;
};

// What the body needs besides the record: the folders for the hover text, the file open
// in the Inspect view, and how "Show in folder" reaches the desktop.
struct Context {
  std::span<const std::filesystem::path> folders;
  const std::optional<std::filesystem::path>* inspected = nullptr;
  std::function<void(const std::filesystem::path&)> show_folder;
};

// The panel body below the title bar: the two header rows, the card list. Draws into the
// current window.
Asks show(Library& lib, const Context& ctx, shell::Frame& f);

// A hook for tests: called at the start of every card's build with its path, on the
// pool's threads; may throw to stand for a fault. Unset in the program.
extern std::function<void(const std::filesystem::path&)> card_hook;
// A hook for tests: called on the scan thread before it sends its list.
extern std::function<void()> send_hook;
// A hook for tests: `reduce` keeps to its SSE2 loops even where the processor has AVX2.
extern bool reduce_without_avx2;

}  // namespace tesk_app::ui::library
