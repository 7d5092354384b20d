// Steam libraries and installed apps, found from what the Steam client keeps on disk
// ("libraryfolders.vdf" and app manifests), without talking to Steam. Nothing here
// fails: whatever is missing or malformed counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace tesk_bake::steam {

// One KeyValues value: text, or a block of (key, value) pairs in file order. Keys
// may repeat; lookups take the first key equal ignoring ASCII case.
struct Vdf {
  struct Pair;
  bool is_block = false;
  std::string text;
  std::vector<Pair> block;

  // The value of the first pair whose key equals `key` ignoring ASCII case.
  const Vdf* get(std::string_view key) const;
  // The text of `key` when present and text.
  const std::string* text_of(std::string_view key) const;
};
struct Vdf::Pair {
  std::string key;
  Vdf value;
};
using Pairs = std::vector<Vdf::Pair>;

struct Token {
  enum class Kind { Text, Open, Close };
  Kind kind = Kind::Text;
  std::string text;
};

// The tokenizer over one text: quoted or bare words, "{" and "}", "//" comments.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}
  std::optional<Token> next();

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Reads one block's pairs; a whole file is read at depth 0. Blocks nest at most 32
// deep, so hostile text cannot exhaust the stack.
Pairs map_of(Tokens& tokens, unsigned depth);

using tesk::text::parse_u32;

struct Library {
  std::filesystem::path path;  // canonical; holds "steamapps" or "SteamApps"
  std::vector<uint32_t> apps;  // from libraryfolders.vdf, file order, no repeats
};

struct Manifest {
  std::string name;
  std::filesystem::path dir;  // steamapps/common/<installdir>
  std::string build;
  uint32_t app = 0;
  bool ready = false;  // state flags: bit 4 set, bit 2 clear
};

// Candidate Steam client folders from the environment, in search order; none is
// tested for existence.
std::vector<std::filesystem::path> client_roots();

// folder/steamapps, else folder/SteamApps, when a directory.
std::optional<std::filesystem::path> apps_dir(const std::filesystem::path& folder);

// The libraries each client's libraryfolders.vdf names, then the client itself,
// deduplicated by canonical path in first-seen order.
std::vector<Library> libraries_under(const std::vector<std::filesystem::path>& clients);

// The first library holding a usable manifest of `app` whose install folder exists.
std::optional<Manifest> app_in(const std::vector<Library>& libraries, uint32_t app);

// steamapps/workshop/content/<app> of the first library that has it.
std::optional<std::filesystem::path> workshop_dir(uint32_t app);

// Reads a small regular file as UTF-8 text. Anything else (missing, a FIFO or device,
// too large, not UTF-8) is none; opening never blocks.
std::optional<std::string> read_text(const std::filesystem::path& file);

}  // namespace tesk_bake::steam
