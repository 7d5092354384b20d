/*
 * Finds Steam libraries and installed apps by parsing the client's KeyValues files. Text goes from
 * `read_text` through a `Tokens` cursor into `map_of`, whose pairs are wrapped in a block `Vdf` so
 * that `get` and `text_of` can search them. `client_roots` supplies the folders for
 * `libraries_under`, and `app_in` looks through the resulting libraries for a manifest;
 * `workshop_dir` runs the first two steps itself. Failures come back as nullopt, a null pointer or
 * a skipped candidate.
 */
#include "readers/steam/steam.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/text.h"

namespace tesk_bake::steam {
namespace fs = std::filesystem;

namespace {

// One code point at `pos`: its value and byte length. A byte that starts no valid
// sequence is itself (as a value past Unicode), length 1, so it is never white space.
std::pair<uint32_t, size_t> code_point(std::string_view s, size_t pos) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(pos);
  if (c < 0x80) return {c, 1};
  // A continuation byte (0x80 to 0xBF) cannot start a sequence, so it gets length 0 and takes the
  // one-byte path below.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > s.size() || !tesk::text::valid_utf8(s.substr(pos, len)))
    return {0x110000u + c, 1};
  // The mask keeps the lead byte's payload bits: C2 A0 has length 2, so C2 & 1F = 2, then (2 << 6)
  // | 20 = A0 (all hex), the no-break space that `is_space` accepts.
  uint32_t cp = c & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (b(pos + i) & 0x3F);
  return {cp, len};
}

// Unicode White_Space.
bool is_space(uint32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Folds A to Z only, other bytes must match exactly; "AppState" in a file is found by the key
// "appstate".
bool eq_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  return fs::is_directory(p, ec);
}

// A file of this size is no Steam file worth reading.
constexpr off_t MAX_TEXT = 16 << 20;

}  // namespace

// The pointer returned points into this value's own `block`, so it lasts only while that block is
// neither changed nor destroyed.
const Vdf* Vdf::get(std::string_view key) const {
  if (!is_block) return nullptr;
  for (const Pair& p : block)
    if (eq_ascii_nocase(p.key, key)) return &p.value;
  return nullptr;
}

const std::string* Vdf::text_of(std::string_view key) const {
  const Vdf* v = get(key);
  // Null covers both a missing key and a block value; an empty text still gives a valid pointer.
  return v && !v->is_block ? &v->text : nullptr;
}

std::optional<Token> Tokens::next() {
  const std::string_view s = text_;
  for (;;) {
    // `pos_` stays at the end, so further calls keep returning nullopt.
    if (pos_ >= s.size()) return std::nullopt;
    auto [cp, len] = code_point(s, pos_);
    if (is_space(cp)) {
      pos_ += len;
      continue;
    }
    char c = s[pos_];
    if (c == '/' && pos_ + 1 < s.size() && s[pos_ + 1] == '/') {
      size_t nl = s.find('\n', pos_ + 2);
      pos_ = nl == std::string_view::npos ? s.size() : nl + 1;
      continue;
    }
    if (c == '{' || c == '}') {
      ++pos_;
      return Token{c == '{' ? Token::Kind::Open : Token::Kind::Close, {}};
    }
    Token t;
    if (c == '"') {
      ++pos_;
      // An unclosed quote runs to the end of the text and still yields a token with what was
      // gathered.
      while (pos_ < s.size()) {
        char d = s[pos_];
        if (d == '"') {
          ++pos_;
          break;
        }
        if (d == '\\') {
          // A backslash as the very last byte is dropped and ends the token.
          if (pos_ + 1 >= s.size()) {
            pos_ = s.size();
            break;
          }
          char e = s[pos_ + 1];
          if (e == 'n') {
            t.text += '\n';
            pos_ += 2;
          } else if (e == 't') {
            t.text += '\t';
            pos_ += 2;
          } else {
            // Any other escaped character stands for itself: \" gives a quote, and a doubled
            // backslash gives one, as in Windows paths. The whole code point is copied so that a
            // multi-byte character is not split.
            size_t l = code_point(s, pos_ + 1).second;
            t.text.append(s.substr(pos_ + 1, l));
            pos_ += 1 + l;
          }
          continue;
        }
        size_t l = code_point(s, pos_).second;
        t.text.append(s.substr(pos_, l));
        pos_ += l;
      }
      return t;
    }
    // A bare word; "/" inside it is an ordinary character.
    size_t start = pos_;
    // Takes at least one character, since white space, quotes and braces were handled above;
    // `pos_` therefore moves on every call and a bare word is never empty.
    while (pos_ < s.size()) {
      auto [q, l] = code_point(s, pos_);
      char d = s[pos_];
      if (is_space(q) || d == '"' || d == '{' || d == '}') break;
      pos_ += l;
    }
    t.text.assign(s.substr(start, pos_ - start));
    return t;
  }
}

// Recursive descent over a shared cursor: the inner call consumes the "}" that ends its block, so
// the caller resumes right after it. For a 1 b { c 2 } the result is a = 1 and b = a block with c
// = 2. Malformed text ends the block early but keeps the pairs already read.
Pairs map_of(Tokens& tokens, unsigned depth) {
  Pairs out;
  for (;;) {
    std::optional<Token> key = tokens.next();
    if (!key || key->kind != Token::Kind::Text) return out;
    std::optional<Token> value = tokens.next();
    // A key with no value is dropped.
    if (!value || value->kind == Token::Kind::Close) return out;
    if (value->kind == Token::Kind::Open) {
      // With the file at depth 0, calls reach depth 32 at most, which is 33 frames.
      if (depth >= 32) return out;
      Vdf v;
      v.is_block = true;
      v.block = map_of(tokens, depth + 1);
      out.push_back({std::move(key->text), std::move(v)});
      continue;
    }
    Vdf v;
    v.text = std::move(value->text);
    out.push_back({std::move(key->text), std::move(v)});
  }
}


std::optional<std::string> read_text(const fs::path& file) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer. The type is checked afterwards
  // with fstat on the open descriptor, so the file checked is the file read.
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  // Exactly 16,777,216 bytes (16 << 20) still passes, here and in the loop.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MAX_TEXT) {
    std::string data;
    char buf[65536];
    // `out` is set only at end of file, so a read error or an oversized file leaves it empty.
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        data.clear();
        break;
      }
      if (n == 0) {
        out = std::move(data);
        break;
      }
      data.append(buf, size_t(n));
      if (data.size() > size_t(MAX_TEXT)) break;  // grew while read
    }
    if (out && !tesk::text::valid_utf8(*out)) out.reset();
  }
  ::close(fd);
  return out;
}

std::vector<fs::path> client_roots() {
  // An empty variable counts as unset: joined with a relative part it would name a
  // folder below whatever the working folder happens to be.
  auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
  };
  std::vector<fs::path> out;
  if (const char* x = env("XDG_DATA_HOME")) out.push_back(fs::path(x) / "Steam");
  if (const char* h = env("HOME")) {
    const fs::path home(h);
    const std::string flatpak = ".var/app/com.valvesoftware.Steam";
    // Several of these may reach one folder through links; `add_library` later merges them by
    // canonical path.
    for (const char* rel : {".steam/steam", ".steam/root", ".local/share/Steam"}) out.push_back(home / rel);
    out.push_back(home / flatpak / ".local/share/Steam");
    out.push_back(home / flatpak / ".steam/steam");
    out.push_back(home / "snap/steam/common/.local/share/Steam");
  }
  if (const char* p = env("ProgramFiles(x86)")) out.push_back(fs::path(p) / "Steam");
  if (const char* p = env("ProgramFiles")) out.push_back(fs::path(p) / "Steam");
  return out;
}

std::optional<fs::path> apps_dir(const fs::path& folder) {
  for (const char* name : {"steamapps", "SteamApps"}) {
    fs::path p = folder / name;
    if (is_dir(p)) return p;
  }
  return std::nullopt;
}

namespace {

// Ignores a path that does not resolve or has no apps folder. A library seen again gains only its
// new ids: 10, 20 followed by 20, 30 becomes 10, 20, 30.
void add_library(std::vector<Library>& out, const fs::path& path, const std::vector<uint32_t>& apps) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (ec || !apps_dir(canon)) return;
  for (Library& lib : out) {
    if (lib.path == canon) {
      for (uint32_t a : apps)
        if (std::find(lib.apps.begin(), lib.apps.end(), a) == lib.apps.end()) lib.apps.push_back(a);
      return;
    }
  }
  Library lib{std::move(canon), {}};
  for (uint32_t a : apps)
    if (std::find(lib.apps.begin(), lib.apps.end(), a) == lib.apps.end()) lib.apps.push_back(a);
  out.push_back(std::move(lib));
}

}  // namespace

std::vector<Library> libraries_under(const std::vector<fs::path>& clients) {
  std::vector<Library> out;
  for (const fs::path& client : clients) {
    std::optional<fs::path> apps = apps_dir(client);
    if (!apps) continue;
    if (std::optional<std::string> text = read_text(*apps / "libraryfolders.vdf")) {
      // `Tokens` only views `text`, which must outlive it; the parsed tree owns its strings.
      Tokens tokens(*text);
      Vdf top;
      top.is_block = true;
      top.block = map_of(tokens, 0);
      const Vdf* list = top.get("libraryfolders");
      // Without a "libraryfolders" key, the top-level pairs themselves are taken as the list.
      if (!list) list = &top;
      if (list->is_block) {
        for (const Vdf::Pair& p : list->block) {
          if (!p.value.is_block) continue;
          const std::string* path = p.value.text_of("path");
          if (!path) continue;
          std::vector<uint32_t> ids;
          // The ids are the keys of the "apps" block; its values are ignored, as are keys that are
          // not numbers.
          if (const Vdf* a = p.value.get("apps"); a && a->is_block)
            for (const Vdf::Pair& q : a->block)
              if (std::optional<uint32_t> id = parse_u32(q.key)) ids.push_back(*id);
          add_library(out, fs::path(*path), ids);
        }
      }
    }
    // Covers a client whose file is missing or does not name it; one already listed keeps its
    // place and its ids.
    add_library(out, client, {});
  }
  return out;
}

std::optional<Manifest> app_in(const std::vector<Library>& libraries, uint32_t app) {
  // Each failed check moves on to the next library, so a broken manifest does not hide a usable
  // one further on.
  for (const Library& lib : libraries) {
    std::optional<fs::path> apps = apps_dir(lib.path);
    if (!apps) continue;
    std::optional<std::string> text = read_text(*apps / ("appmanifest_" + std::to_string(app) + ".acf"));
    if (!text) continue;
    Tokens tokens(*text);
    Vdf top;
    top.is_block = true;
    top.block = map_of(tokens, 0);
    const Vdf* state = top.get("appstate");
    if (!state || !state->is_block || state->block.empty()) continue;
    const std::string* installdir = state->text_of("installdir");
    if (!installdir) continue;
    const std::string* flags_text = state->text_of("stateflags");
    if (!flags_text) continue;
    std::optional<uint32_t> flags = parse_u32(*flags_text);
    if (!flags) continue;
    fs::path dir = *apps / "common" / fs::path(*installdir);
    if (!is_dir(dir)) continue;
    Manifest m;
    // Name and build are optional and stay empty when absent, unlike the install folder and flags.
    if (const std::string* n = state->text_of("name")) m.name = *n;
    if (const std::string* b = state->text_of("buildid")) m.build = *b;
    m.dir = std::move(dir);
    m.app = app;
    // Flags 4 give 4, ready; 6 gives 6 and 1026 gives 2, both not ready. Such an app is still
    // returned, and later libraries are not tried.
    m.ready = (*flags & 6u) == 4u;
    return m;
  }
  return std::nullopt;
}

std::optional<fs::path> workshop_dir(uint32_t app) {
  // Reads the environment and library files anew on each call, and does not require a manifest for
  // the app.
  for (const Library& lib : libraries_under(client_roots())) {
    std::optional<fs::path> apps = apps_dir(lib.path);
    if (!apps) continue;
    fs::path p = *apps / "workshop" / "content" / std::to_string(app);
    if (is_dir(p)) return p;
  }
  return std::nullopt;
}

}  // namespace tesk_bake::steam
