/*
 * Reads and writes the application's settings as TOML, and moves a file it cannot use aside before
 * falling back to the defaults. load_from passes the text to read and returns a Load that records
 * the outcome, which unread_note puts into words. save goes the other way: write builds the whole
 * text, which is synced to a partial file and then renamed over the target. The small readers fail
 * with a message that names the key, while an absent key leaves the field's default. documents_in
 * and default_output_dir work out where output goes when nothing else is set.
 */
#include "shell/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <system_error>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "jobs/job/preset_toml.h"
#include "logfile/logfile.h"
#include "readers/steam/steam.h"
#include "readers/tomlkit/text.h"
#include "readers/tomlkit/toml.h"
#include "shell/view/debug_toml.h"

namespace tesk_app::settings {
namespace fs = std::filesystem;
using tesk_bake::tomlkit::kind_of;

namespace {

// ---- reading ----

[[noreturn]] void wrong_type(const toml::node& n, std::string_view key, std::string_view expected) {
  tesk::fail("invalid type: {}, expected {} for key `{}`", kind_of(n), expected, key);
}

const toml::table& table_of(const toml::node& n, std::string_view key) {
  if (const auto* t = n.as_table()) return *t;
  wrong_type(n, key, "a table");
}

bool bool_of(const toml::node& n, std::string_view key) {
  if (const auto* b = n.as_boolean()) return b->get();
  wrong_type(n, key, "a boolean");
}

std::string string_of(const toml::node& n, std::string_view key) {
  if (const auto* s = n.as_string()) return s->get();
  wrong_type(n, key, "a string");
}

// The range is checked before callers narrow the result: with a `max` of 4294967295, the value
// 4294967296 fails here where a cast to uint32_t would give 0. A negative value fails on the sign
// test.
uint64_t unsigned_of(const toml::node& n, std::string_view key, uint64_t max) {
  const auto* i = n.as_integer();
  if (!i) wrong_type(n, key, "an integer");
  const int64_t v = i->get();
  if (v < 0 || static_cast<uint64_t>(v) > max) tesk::fail("invalid value: integer `{}`, out of range for key `{}`", v, key);
  return static_cast<uint64_t>(v);
}

std::vector<std::string> strings_of(const toml::node& n, std::string_view key) {
  const auto* a = n.as_array();
  if (!a) wrong_type(n, key, "an array of strings");
  std::vector<std::string> out;
  out.reserve(a->size());
  // One element of another kind fails the whole list, and the message names the list's key, not
  // the position.
  for (const toml::node& e : *a) out.push_back(string_of(e, key));
  return out;
}

// The match is exact, so `Auto` fails, and with it the whole read.
Mode mode_of(const toml::node& n, std::string_view key) {
  const std::string w = string_of(n, key);
  if (w == "auto") return Mode::Auto;
  if (w == "manual") return Mode::Manual;
  tesk::fail("unknown variant `{}`, expected `auto` or `manual` for key `{}`", w, key);
}

GameSetting game_of(const toml::table& t, const std::string& id) {
  GameSetting g;
  const std::string where = "games." + id;
  if (const toml::node* n = t.get("mode")) g.mode = mode_of(*n, where + ".mode");
  if (const toml::node* n = t.get("path")) g.path = string_of(*n, where + ".path");
  if (const toml::node* n = t.get("extra")) g.extra = strings_of(*n, where + ".extra");
  return g;
}

UiPrefs ui_of(const toml::table& t) {
  UiPrefs u;
  // These names have to stay the ones write puts under [ui]; a name that differs would be skipped
  // without an error and the field would keep its default.
  for (auto [name, field] : {std::pair{"library", &u.library}, std::pair{"properties", &u.properties},
                             std::pair{"queue", &u.queue}, std::pair{"status", &u.status}})
    if (const toml::node* n = t.get(name)) *field = bool_of(*n, std::string("ui.") + name);
  // Gets a null pointer when the table has no `view`.
  u.view = view::debug::read_view(t.get("view"));
  return u;
}

// ---- writing ----

void line(std::string& out, std::string_view key, std::string_view value) {
  // Only the key is quoted as needed; `value` goes in as it stands, so callers pass finished TOML,
  // with strings already through string_text.
  out += tesk_bake::tomlkit::key_text(key);
  out += " = ";
  out += value;
  out += '\n';
}

std::string boolean(bool b) { return b ? "true" : "false"; }

std::string lossy(const fs::path& p) { return tesk::text::lossy_utf8(p.native()); }

}  // namespace

// Scans every line and keeps the last usable assignment, as a shell running the file would. With
// `home` as /home/u, the value "$HOME/Docs" gives /home/u/Docs. A line that does not parse leaves
// an earlier result in place.
std::optional<fs::path> documents_in(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  size_t pos = 0;
  // `pos` ends up one past the text after the last line, so the loop also stops for a text without
  // a final newline, and an empty text takes a single pass.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    constexpr std::string_view KEY = "XDG_DOCUMENTS_DIR=";
    if (!l.starts_with(KEY)) continue;
    l.remove_prefix(KEY.size());
    if (l.empty() || l.front() != '"') continue;
    // A quoted shell word: a backslash takes the next character as it is.
    std::string value;
    bool closed = false;
    for (size_t i = 1; i < l.size(); ++i) {
      // A backslash that ends the line has nothing to escape and is kept as a character; the word
      // is then unclosed and the line is dropped.
      if (l[i] == '\\' && i + 1 < l.size()) {
        value.push_back(l[++i]);
      } else if (l[i] == '"') {
        closed = true;
        break;
      } else {
        value.push_back(l[i]);
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value == "$HOME/") {
      found = home;
    } else if (value.starts_with("$HOME/")) {
      // Cuts the slash too: an absolute right-hand side would replace `home` instead of extending
      // it.
      found = home / value.substr(6);
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

// Tries the documents folder named in user-dirs.dirs, then HOME itself, then a relative path. For
// /home/u that means /home/u/Docs/tesk, else /home/u/tesk, and plain `tesk` when HOME is unset or
// empty.
std::string default_output_dir() {
  const char* home_env = std::getenv("HOME");
  const bool has_home = home_env && *home_env;
  const std::optional<fs::path> config = logfile::xdg_base(std::getenv("XDG_CONFIG_HOME"), home_env, ".config");
  if (config && has_home) {
    if (auto text = tesk_bake::steam::read_text(*config / "user-dirs.dirs"))
      if (auto docs = documents_in(*text, fs::path(home_env))) return lossy(*docs / "tesk");
  }
  if (has_home) return lossy(fs::path(home_env) / "tesk");
  return "tesk";
}

// Inserts a default entry for an unknown id, so even a look through this function adds a game that
// write will then store.
GameSetting& Settings::game(std::string_view id) { return games.try_emplace(std::string(id)).first->second; }

// Drops the outcome, although a file that cannot be used is still moved aside by this call; a
// caller that wants to tell the user needs load_from.
Settings Settings::load() { return load_from(logfile::config_folder()).settings; }

Settings read(std::string_view text) {
  const toml::table doc = tesk_bake::tomlkit::parse(text);
  Settings s;
  constexpr uint64_t U32 = std::numeric_limits<uint32_t>::max();
  // TOML integers are signed 64-bit, so this is the largest job count a file can hold; write
  // clamps to the same bound.
  constexpr uint64_t I64 = std::numeric_limits<int64_t>::max();
  // Only stored here. load_from decides whether the version is acceptable, after the other keys
  // have been read.
  if (const toml::node* n = doc.get("version")) s.version = static_cast<uint32_t>(unsigned_of(*n, "version", U32));
  if (const toml::node* n = doc.get("output_dir")) s.output_dir = string_of(*n, "output_dir");
  if (const toml::node* n = doc.get("author")) s.author = string_of(*n, "author");
  if (const toml::node* n = doc.get("preset"))
    s.preset = tesk::with_context("key `preset`", [&] { return tesk_bake::job::preset_from_toml(*n); });
  if (const toml::node* n = doc.get("jobs")) s.jobs = unsigned_of(*n, "jobs", I64);
  if (const toml::node* n = doc.get("memory_gib")) s.memory_gib = static_cast<uint32_t>(unsigned_of(*n, "memory_gib", U32));
  if (const toml::node* n = doc.get("symbols")) s.symbols = bool_of(*n, "symbols");
  if (const toml::node* n = doc.get("stills")) s.stills = strings_of(*n, "stills");
  if (const toml::node* n = doc.get("library")) s.library = strings_of(*n, "library");
  if (const toml::node* n = doc.get("games")) {
    for (auto&& [id, entry] : table_of(*n, "games")) {
      const std::string name(id.str());
      s.games[name] = game_of(table_of(entry, "games." + name), name);
    }
  }
  if (const toml::node* n = doc.get("recent")) s.recent = strings_of(*n, "recent");
  if (const toml::node* n = doc.get("ui")) s.ui = ui_of(table_of(*n, "ui"));
  return s;
}

// The order matters: TOML gives each key to the table header above it, so the plain keys come
// before the first header. Written after [games.q3], `recent` would be read as part of that game.
std::string write(const Settings& s) {
  namespace tk = tesk_bake::tomlkit;
  std::string out;
  // The format this function writes, whatever `s.version` holds; load_from accepts no other
  // number.
  line(out, "version", "1");
  line(out, "output_dir", tk::string_text(s.output_dir));
  line(out, "author", tk::string_text(s.author));
  line(out, "preset", tk::string_text(tesk_bake::job::preset_name(s.preset)));
  line(out, "jobs", fmt::format("{}", std::min<uint64_t>(s.jobs, std::numeric_limits<int64_t>::max())));
  line(out, "memory_gib", fmt::format("{}", s.memory_gib));
  line(out, "symbols", boolean(s.symbols));
  line(out, "stills", tk::strings_text(s.stills));
  line(out, "library", tk::strings_text(s.library));
  line(out, "recent", tk::strings_text(s.recent));
  // An empty map still gets its header, so the file always names every key.
  if (s.games.empty()) out += "\n[games]\n";
  for (const auto& [id, g] : s.games) {
    out += "\n[games." + tk::key_text(id) + "]\n";
    line(out, "mode", g.mode == Mode::Manual ? "\"manual\"" : "\"auto\"");
    line(out, "path", tk::string_text(g.path));
    line(out, "extra", tk::strings_text(g.extra));
  }
  out += "\n[ui]\n";
  line(out, "library", boolean(s.ui.library));
  line(out, "properties", boolean(s.ui.properties));
  line(out, "queue", boolean(s.ui.queue));
  line(out, "status", boolean(s.ui.status));
  out += '\n';
  // Comes after [ui]'s own keys, since ui_of looks for `view` inside that table.
  view::debug::append_view_table(out, s.ui.view);
  return out;
}

Load load_from(const std::optional<fs::path>& folder) {
  if (!folder) return {Settings{}, Loaded::NoFolder};
  const fs::path file = *folder / FILE_NAME;
  struct stat st{};
  // lstat sees a link itself, so a dangling link counts as a file that is there and gets moved
  // aside, not as NoFile.
  if (::lstat(file.c_str(), &st) != 0) return {Settings{}, Loaded::NoFile};
  // A file that cannot be read as text is moved aside like a bad one, so that the next
  // save does not replace it unseen. Reading never blocks and stops at 16 MiB.
  Load out{Settings{}, Loaded::MovedAside};
  if (const std::optional<std::string> text = tesk_bake::steam::read_text(file)) {
    try {
      Settings s = read(*text);
      // A file that parses but has another version falls through to the move below, just like one
      // that fails to parse.
      if (s.version == 1) return {std::move(s), Loaded::Read};
      out.reason = fmt::format("version {}, where this program reads version 1", s.version);
    } catch (const tesk::Error& e) {
      out.reason = e.message();
    }
  } else {
    out.reason = "not a UTF-8 text file of at most 16 MiB";
  }
  // The first free name: an earlier kept copy holds an earlier setup.
  constexpr int NAMES = 1000;
  for (int n = 1; n <= NAMES; ++n) {
    // The first copy has the plain name, the second ends in `.2`, and so on up to `.1000`.
    const std::string name = n == 1 ? std::string(UNREAD_NAME) : fmt::format("{}.{}", UNREAD_NAME, n);
    const fs::path to = *folder / name;
    // Checks and renames in one step, so a copy that appears in the meantime is not overwritten.
    int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: look first.
      struct stat taken{};
      if (::lstat(to.c_str(), &taken) == 0) {
        // Reports a taken name the way renameat2 does, so the tests below handle both routes
        // alike.
        errno = EEXIST;
      } else {
        rc = ::rename(file.c_str(), to.c_str());
      }
    }
    if (rc == 0) {
      out.kept = name;
      return out;
    }
    // Only a taken name is worth another try; a different error ends the search.
    if (errno != EEXIST) break;
  }
  // EEXIST here means that all the names were taken. `kept` stays empty and the file remains under
  // its own name.
  out.keep_error = errno == EEXIST ? fmt::format("{} kept copies are there already", NAMES) : std::strerror(errno);
  return out;
}

std::optional<std::string> unread_note(const Load& load) {
  if (load.loaded != Loaded::MovedAside) return std::nullopt;
  if (load.kept)
    return fmt::format("{} could not be read ({}); it was kept as {}, and the defaults are in use", FILE_NAME,
                       load.reason, *load.kept);
  return fmt::format("{} could not be read ({}); it could not be kept aside ({}), and the defaults are in use",
                     FILE_NAME, load.reason, load.keep_error);
}

// Unlike load_from this follows links, so a link to a regular file counts as settings. It looks at
// the folder as it is now: once load_from has moved a bad file aside, the answer is true.
bool first_start(const std::optional<fs::path>& folder) {
  if (!folder) return true;
  struct stat st{};
  return ::stat((*folder / FILE_NAME).c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

void save(const Settings& s, const std::optional<fs::path>& folder) {
  if (!folder) tesk::fail("this platform names no config folder");
  const fs::path target = *folder / FILE_NAME;
  if (!target.has_parent_path()) tesk::fail("the config file has no folder");
  const fs::path dir = target.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) tesk::fail_errno(fmt::format("make {}", lossy(dir)), ec.value());
  const std::string text = write(s);
  // In the target's own folder, because a rename cannot cross file systems.
  const fs::path partial = dir / PARTIAL_NAME;
  tesk::with_context(fmt::format("write {}", lossy(partial)), [&] {
    // A partial file left by a failed rename is replaced; a link there is removed, never
    // followed.
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT) tesk::fail_text(std::strerror(errno));
    // O_EXCL makes the open fail if something has taken the name since the unlink, so the text
    // never goes into a file made by someone else.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) tesk::fail_text(std::strerror(errno));
    tesk::fs::File f(fd);
    if (!text.empty()) f.write_at(0, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    // Synced before the rename; otherwise a crash could leave the settings name on a file whose
    // contents never reached the disk.
    f.sync_all();
    f.close();
  });
  // Replaces the old file in one step, so a reader finds either the old settings or the new ones.
  // If it fails, the old file stays and the next save clears the partial one.
  if (::rename(partial.c_str(), target.c_str()) != 0)
    tesk::fail_errno(fmt::format("write {}", lossy(target)), errno);
  // The rename is a change to the folder, which needs its own sync to survive a crash.
  tesk::fs::sync_parent(target.native());
}

// Turns a tesk::Error from save into a sentence for the user; no value means that save returned
// normally.
std::optional<std::string> save_note(const Settings& s, const std::optional<fs::path>& folder) {
  try {
    save(s, folder);
    return std::nullopt;
  } catch (const tesk::Error& e) {
    return fmt::format("The settings were not saved: {}", e.message());
  }
}

}  // namespace tesk_app::settings
