/*
 * Tests how the user's settings survive start-up and saving. A load gives a record and a verdict,
 * and a file it cannot accept is moved to an .unread name, numbered if needed, so that a later
 * save cannot overwrite it. Saving writes settings.toml.partial and renames it, and a failure
 * comes back as a sentence to show. The SettingsFile tests work on real files under the fixture's
 * config folder, while the others pass text straight to read and documents_in. The defaults
 * themselves depend on the environment, because output_dir is derived from it.
 */
#include "shell/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/error.h"
#include "core/fs.h"
#include "jobs/games/games.h"
#include "logfile/logfile.h"
#include "bounded.h"
#include "shell/user_home.h"

namespace tesk_app::settings {
namespace {
namespace fs = std::filesystem;
using tesk_bake::job::Preset;

class SettingsFile : public testing::UserHome {
 protected:
  fs::path folder() const { return config / "tesk"; }
  fs::path file() const { return folder() / "settings.toml"; }
  bool exists(const fs::path& p) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }
};

// The start-up cases: what the load gives, whether the file is moved aside (holding
// the user's bytes), and whether the start then counts as a first start (which is when
// the window writes the file).
TEST_F(SettingsFile, StartUpTable) {
  Settings valid_record;
  valid_record.author = "someone";
  valid_record.jobs = 3;
  const std::string valid = write(valid_record);
  // An empty file is a complete record, since a missing key takes its default, so it is neither
  // moved nor a first start. Unknown keys are let through, but one bad value rejects the whole
  // file. The memory_gib rows sit on both sides of the largest 32-bit value, 4294967295.
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    Loaded loaded;
    bool defaults;
    bool first_start;
  } cases[] = {
      {"no file", std::nullopt, Loaded::NoFile, true, true},
      {"version 2", "version = 2\nauthor = \"x\"\n", Loaded::MovedAside, true, true},
      {"empty", "", Loaded::Read, true, false},
      {"valid", valid, Loaded::Read, false, false},
      {"[[[", "[[[", Loaded::MovedAside, true, true},
      {"not UTF-8", "author = \"\xff\xfe\"\n", Loaded::MovedAside, true, true},
      {"jobs -1", "jobs = -1\n", Loaded::MovedAside, true, true},
      {"preset slow", "preset = \"slow\"\n", Loaded::MovedAside, true, true},
      {"mode steam", "[games.q3]\nmode = \"steam\"\n", Loaded::MovedAside, true, true},
      {"unknown key", "theme = \"dark\"\nauthor = \"me\"\n", Loaded::Read, false, false},
      {"memory_gib too large", "memory_gib = 4294967296\n", Loaded::MovedAside, true, true},
      {"memory_gib largest", "memory_gib = 4294967295\n", Loaded::Read, false, false},
      {"wrong type", "symbols = \"yes\"\n", Loaded::MovedAside, true, true},
      {"non-ASCII key", "\xc3\xa9t\xc3\xa9 = 1\n", Loaded::MovedAside, true, true},
      {"view word refused", "[ui.view]\ncolliders = \"Both\"\n", Loaded::MovedAside, true, true},
      {"view word", "[ui.view]\ncolliders = \"both\"\n", Loaded::Read, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A kept copy from the row before would push the next one to settings.toml.unread.2 and fail
    // the check on the plain name.
    fs::remove_all(folder());
    if (c.bytes) put(file(), *c.bytes);
    const Load got = load_from(logfile::config_folder());
    EXPECT_EQ(got.loaded, c.loaded);
    EXPECT_EQ(got.settings == Settings{}, c.defaults);
    // This has to follow the load, which moves a refused file away and so turns the start into a
    // first one.
    EXPECT_EQ(first_start(logfile::config_folder()), c.first_start);
    const bool aside = c.loaded == Loaded::MovedAside;
    EXPECT_EQ(exists(folder() / "settings.toml.unread"), aside);
    if (aside) {
      EXPECT_EQ(get(folder() / "settings.toml.unread"), *c.bytes);
    } else if (c.bytes) {
      EXPECT_EQ(get(file()), *c.bytes);  // a good file is left as it is
    }
  }
}

TEST_F(SettingsFile, LoadWithoutFolderGivesDefaults) {
  EXPECT_EQ(load_from(std::nullopt).loaded, Loaded::NoFolder);
  EXPECT_TRUE(first_start(std::nullopt));
  // With either variable left set, a config folder could still be found. HOME is then unset for
  // both sides of the comparison, so both records derive the same output_dir.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(Settings::load(), Settings{});
}

// A file that exists but cannot be read is moved aside too, or the next save would
// replace it unseen; an earlier kept copy is never replaced: the next takes a number.
TEST_F(SettingsFile, UnreadableFileIsMovedAside) {
  put(folder() / "settings.toml.unread", "older");
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);  // opening must not wait for a writer
  const Load fifo = load_from(folder());
  EXPECT_EQ(fifo.loaded, Loaded::MovedAside);
  EXPECT_EQ(get(folder() / "settings.toml.unread"), "older");
  struct stat st{};
  // lstat and the FIFO type show that the entry itself was renamed, not its content copied; 2 is
  // the first free number because the plain name is taken.
  ASSERT_EQ(::lstat((folder() / "settings.toml.unread.2").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(exists(file()));
  EXPECT_EQ(unread_note(fifo), "settings.toml could not be read (not a UTF-8 text file of at most 16 MiB); it was "
                               "kept as settings.toml.unread.2, and the defaults are in use");

  // Past the size a settings file can have.
  put(file(), std::string(17u << 20, '#'));
  // 17 MiB of # is one valid TOML comment, so only the 16 MiB limit can refuse it.
  EXPECT_EQ(load_from(folder()).loaded, Loaded::MovedAside);
  EXPECT_TRUE(first_start(folder()));
  EXPECT_TRUE(exists(folder() / "settings.toml.unread.3"));

  // A word in the wrong case: the reader's reason is in the note.
  put(file(), "[ui.view]\ncolliders = \"Edges\"\n");
  const Load word = load_from(folder());
  ASSERT_TRUE(unread_note(word));
  // The numbers go up because the earlier copies stay: "older" has the plain name, the FIFO has 2
  // and the large file 3.
  EXPECT_EQ(word.kept, "settings.toml.unread.4");
  EXPECT_EQ(get(folder() / "settings.toml.unread.4"), "[ui.view]\ncolliders = \"Edges\"\n");
  EXPECT_EQ(unread_note(word), "settings.toml could not be read (ui.view.colliders: unknown variant \"Edges\", "
                              "expected one of \"off\", \"edges\", \"solids\" or \"both\"); it was kept as "
                              "settings.toml.unread.4, and the defaults are in use");
  put(file(), "version = 2\n");
  EXPECT_EQ(unread_note(load_from(folder())),
            "settings.toml could not be read (version 2, where this program reads version 1); it was kept as "
            "settings.toml.unread.5, and the defaults are in use");
  EXPECT_EQ(get(folder() / "settings.toml.unread"), "older");

  // A folder where no file can be moved: said, the file left where it was.
  put(file(), "[[[");
  // Without write permission on the folder the file can still be read, but not renamed.
  ASSERT_EQ(::chmod(folder().c_str(), 0500), 0);
  const Load stuck = load_from(folder());
  // The permission returns before the result is checked, so a failed check does not leave behind a
  // folder that the clean-up cannot empty.
  ASSERT_EQ(::chmod(folder().c_str(), 0700), 0);
  // Root is not held back by permission bits, so the move would succeed there and these checks
  // would fail.
  if (::geteuid() != 0) {
    EXPECT_EQ(stuck.kept, std::nullopt);
    EXPECT_NE(unread_note(stuck)->find("it could not be kept aside (Permission denied)"), std::string::npos)
        << *unread_note(stuck);
    EXPECT_TRUE(exists(file()));
  }
  EXPECT_EQ(unread_note(Load{}), std::nullopt);
}

// Missing keys take their defaults at every level.
TEST_F(SettingsFile, PartialTablesTakeDefaults) {
  const Settings s = read("[games.urt]\npath = \"/games/urt\"\n[ui]\nqueue = true\n");
  ASSERT_EQ(s.games.size(), 1u);
  EXPECT_EQ(s.games.at("urt"), (GameSetting{Mode::Auto, "/games/urt", {}}));
  EXPECT_EQ(s.ui, (UiPrefs{true, true, true, true, {}}));
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.stills, (std::vector<std::string>{"thumb", "wide", "uhd"}));
  // The preset also reads in its table form.
  EXPECT_EQ(read("preset = { fast = [] }\n").preset, Preset::Fast);
}

TEST_F(SettingsFile, GameInsertsADefaultEntry) {
  Settings s;
  s.game("q3").path = "/q3";
  EXPECT_EQ(s.game("q3").path, "/q3");
  // A lookup through game() inserts, so merely comparing css makes the second entry.
  EXPECT_EQ(s.game("css"), GameSetting{});
  EXPECT_EQ(s.games.size(), 2u);
}

// A record whose values are hard to write: quotes, a tab, a backslash, non-ASCII text, and game
// ids that are not valid bare TOML keys. The round trip, tomllib and fault tests share it, and the
// tomllib test spells out its author, jobs and game ids in the expected output, so a change here
// has to be made there too.
Settings everything_set() {
  Settings s;
  s.output_dir = "/out/levels \"quoted\"";
  s.author = "A. Person\twith a tab, é and \\";
  s.preset = Preset::Fast;
  s.jobs = 12;
  s.memory_gib = 4294967295u;
  s.symbols = false;
  s.stills = {"thumb"};
  s.library = {"/levels/a", "/levels/b"};
  s.games["q3"] = {Mode::Manual, "/games/q3", {"/mods/one", "/mods/two"}};
  s.games["urt"] = {Mode::Auto, "/games/urt", {}};
  s.games["odd id/with space"] = {Mode::Auto, "", {"x"}};
  s.games["\xc3\xa9t\xc3\xa9"] = {Mode::Manual, "", {}};
  s.recent = {"/levels/a/dm4.tesk", "/levels/b/ctf.krin"};
  s.ui.library = false;
  s.ui.properties = false;
  s.ui.queue = true;
  s.ui.status = false;
  auto& v = s.ui.view;
  v.mode = 3;
  v.exposure = 2.5f;
  v.wire = true;
  v.colliders = view::debug::Colliders::Both;
  v.pick = view::debug::PickTarget::Props;
  v.filter = "grate \"x\"";
  v.show = 0x5;
  v.hud = true;
  return s;
}

TEST_F(SettingsFile, RoundTripKeepsEveryField) {
  Settings s = everything_set();
  // As after the Settings window was open: an entry for every game of the catalogue.
  for (const auto& g : tesk_bake::games::catalogue()) s.game(g.id).extra.push_back("/extra/" + std::string(g.id));
  // The 21 is the union of the four ids from everything_set and those of the catalogue, so it
  // changes when the catalogue grows.
  ASSERT_EQ(s.games.size(), 21u);
  ASSERT_EQ(save_note(s, logfile::config_folder()), std::nullopt);
  const Load back = load_from(logfile::config_folder());
  EXPECT_EQ(back.loaded, Loaded::Read);
  EXPECT_EQ(back.settings, s);
  EXPECT_FALSE(exists(folder() / "settings.toml.partial"));

  // Other keys of a loaded file are gone after the next save.
  put(file(), "theme = \"dark\"\n" + get(file()));
  // theme stands in front of the first table header, so it is a top-level key; the load skips it,
  // and the record has nowhere to keep it for the save.
  ASSERT_EQ(save_note(load_from(folder()).settings, folder()), std::nullopt);
  EXPECT_EQ(get(file()).find("theme"), std::string::npos);
}

TEST_F(SettingsFile, BytesThatAreNotUtf8ComeBackReplaced) {
  Settings s;
  // The literal is split because b, a and d are hex digits and would be read as part of the \xfe
  // escape.
  s.library = {"/levels/\xff\xfe" "bad"};
  ASSERT_EQ(save_note(s, folder()), std::nullopt);
  const Settings back = load_from(folder()).settings;
  ASSERT_EQ(back.library.size(), 1u);
  // Each bad byte becomes its own U+FFFD, three bytes in UTF-8, so the file stays valid text but
  // the path no longer names the same folder.
  EXPECT_EQ(back.library[0], "/levels/\xef\xbf\xbd\xef\xbf\xbd" "bad");
}

// Python's tomllib reads what the writer produces, with the keys in written order.
TEST_F(SettingsFile, TomllibReadsTheFileInOrder) {
  const std::string code =
      "import sys, tomllib, json\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "print(json.dumps({'top': list(d), 'games': {k: list(v) for k, v in d['games'].items()},"
      " 'ui': list(d['ui']), 'view': list(d['ui']['view']), 'author': d['author'], 'jobs': d['jobs'], 'ids': list(d['games'])}))\n";
  // One key list serves both passes: the view table is written in full even when it holds only
  // defaults.
  const std::string view_keys =
      "\"mode\", \"exposure\", \"surfaces\", \"props\", \"translucent\", \"sky\", \"wire\", \"colliders\", "
      "\"color_by\", \"xray\", \"isolate\", \"hide_sky\", \"radius\", \"filter\", \"show\", \"labels\", \"pick\", \"hud\"";
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "defaults" : "every field set");
    const Settings s = empty ? Settings{} : everything_set();
    ASSERT_EQ(save_note(s, folder()), std::nullopt);
    const std::optional<std::string> out = python(code, {file().string()});
    ASSERT_TRUE(out) << get(file());
    std::string games = "{}";
    std::string ids = "[]";
    if (!empty) {
      // Ids come in byte order, which puts the accented one, starting with 0xC3, after urt; JSON
      // shows it escaped.
      games =
          "{\"odd id/with space\": [\"mode\", \"path\", \"extra\"], \"q3\": [\"mode\", \"path\", \"extra\"], "
          "\"urt\": [\"mode\", \"path\", \"extra\"], \"\\u00e9t\\u00e9\": [\"mode\", \"path\", \"extra\"]}";
      ids = "[\"odd id/with space\", \"q3\", \"urt\", \"\\u00e9t\\u00e9\"]";
    }
    const std::string author = empty ? "\"\"" : "\"A. Person\\twith a tab, \\u00e9 and \\\\\"";
    EXPECT_EQ(*out,
              "{\"top\": [\"version\", \"output_dir\", \"author\", \"preset\", \"jobs\", \"memory_gib\", \"symbols\", "
              "\"stills\", \"library\", \"recent\", \"games\", \"ui\"], \"games\": " +
                  games + ", \"ui\": [\"library\", \"properties\", \"queue\", \"status\", \"view\"], \"view\": [" + view_keys +
                  "], \"author\": " + author +
                  ", \"jobs\": " + (empty ? "0" : "12") + ", \"ids\": " + ids + "}\n");
  }
}

TEST_F(SettingsFile, OutputFolderFollowsTheUserFolders) {
  EXPECT_EQ(default_output_dir(), (home / "tesk").string());
  put(config / "user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
  EXPECT_EQ(default_output_dir(), (home / "Docs" / "tesk").string());
  EXPECT_EQ(Settings{}.output_dir, (home / "Docs" / "tesk").string());
  unsetenv("HOME");
  // user-dirs.dirs is still in place, but without HOME the result is a bare relative name.
  EXPECT_EQ(default_output_dir(), "tesk");
}

TEST(SettingsDocuments, UserDirsLines) {
  const fs::path home = "/home/u";
  // A value counts when it is quoted, closed and, after a leading $HOME is replaced, absolute.
  // Escaped quotes are unescaped, and the last matching line wins, so $HOME/a followed by $HOME/b
  // gives /home/u/b.
  const struct {
    const char* text;
    std::optional<fs::path> docs;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", fs::path("/home/u/Documents")},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"", fs::path("/srv/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", fs::path("/home/u")},
      {"  XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", fs::path("/home/u/My \"Docs\"")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", fs::path("/home/u/b")},
      {"# XDG_DOCUMENTS_DIR=\"$HOME/commented\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/unclosed\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(documents_in(c.text, home), c.docs) << c.text;
}

// Save failures come back as the status note, verbatim, and leave the old file.
TEST_F(SettingsFile, SaveFailuresAreTheNote) {
  // A regular file where the config base folder must be.
  put(config, "not a folder");
  EXPECT_EQ(save_note(Settings{}, logfile::config_folder()),
            "The settings were not saved: make " + folder().string() + ": Not a directory");
  fs::remove(config);

  EXPECT_EQ(save_note(Settings{}, std::nullopt), "The settings were not saved: this platform names no config folder");

  // "settings.toml" a folder that is not empty: the rename fails, the partial file stays
  // with the new text.
  fs::create_directories(file() / "inside");
  Settings s;
  s.author = "new";
  // A rename cannot put a file over a folder. The note names settings.toml here, whereas a fault
  // while writing names the partial file, so the text tells which half of the save failed.
  EXPECT_EQ(save_note(s, folder()),
            "The settings were not saved: write " + file().string() + ": Is a directory");
  EXPECT_EQ(get(folder() / "settings.toml.partial"), write(s));
  // The folder has to go, or the rename of the next save would fail in the same way.
  fs::remove_all(file());

  // The next save replaces the partial file left behind.
  ASSERT_EQ(save_note(s, folder()), std::nullopt);
  EXPECT_EQ(get(file()), write(s));
  EXPECT_FALSE(exists(folder() / "settings.toml.partial"));
}

// A fault at each step of the write: the note names the partial file, "settings.toml"
// keeps its old content; the same record then saves and reads back new.
TEST_F(SettingsFile, FaultAtEachStepKeepsTheOldFile) {
  Settings old_record;
  old_record.author = "old";
  ASSERT_EQ(save_note(old_record, folder()), std::nullopt);
  Settings s = everything_set();
  // Both steps come before the rename, so the live file has not been touched when they fail.
  for (const char* step : {"write", "sync"}) {
    SCOPED_TRACE(step);
    tesk::fs::detail::set_fault_hook([&](std::string_view at) { return at == step ? EIO : 0; });
    const auto note = save_note(s, folder());
    // This comes before the assertion, which returns from the test on failure and would leave the
    // hook installed with a reference to a step that is gone.
    tesk::fs::detail::set_fault_hook(nullptr);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "The settings were not saved: write " + (folder() / "settings.toml.partial").string() +
                         ": Input/output error");
    EXPECT_EQ(load_from(folder()).settings, old_record);
  }
  ASSERT_EQ(save_note(s, folder()), std::nullopt);
  EXPECT_EQ(load_from(folder()).settings, s);
}

// The partial name is never followed: a link there is replaced, its target untouched.
TEST_F(SettingsFile, PartialLinkIsNotFollowed) {
  fs::create_directories(folder());
  put(root / "victim", "keep me");
  // Opening this name plainly for writing would follow the link and overwrite victim.
  fs::create_symlink(root / "victim", folder() / "settings.toml.partial");
  ASSERT_EQ(save_note(Settings{}, folder()), std::nullopt);
  EXPECT_EQ(get(root / "victim"), "keep me");
  EXPECT_EQ(load_from(folder()).loaded, Loaded::Read);
}

TEST(SettingsRead, BadTextIsAnError) {
  // Apart from the last, these are well-formed TOML with a value of the wrong type or out of
  // range; the last repeats a key.
  for (const char* bad : {"version = \"1\"", "stills = [1]", "games = 3", "[games]\nq3 = 1", "ui = []",
                          "[games.q3]\nextra = \"one\"", "version = 4294967296", "jobs = 1.5", "recent = \"a\"",
                          "a = 1\na = 2"})
    EXPECT_THROW(read(bad), tesk::Error) << bad;
}

// Hostile text ends in an error (or a record) within bounds: deep nesting of every
// kind TOML has, and long runs of values.
TEST(SettingsRead, HostileTextIsBounded) {
  auto repeat = [](std::string_view part, size_t n) {
    std::string s;
    s.reserve(part.size() * n);
    for (size_t i = 0; i < n; ++i) s += part;
    return s;
  };
  // At 50000 levels the reader has to stop before recursion exhausts the stack, while the rows
  // named as within the limit go deep without reaching it. In the row of dotted keys in inline
  // tables each brace brings four key parts, so 4000 repeats nest 16000 deep, which a count of
  // braces alone would miss.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"dotted header", "[" + repeat("a.", 50000) + "a]\n"},
      {"dotted key", repeat("a.", 50000) + "a = 1\n"},
      {"dotted header within the limit", "[" + repeat("a.", 4000) + "a]\n"},
      {"dotted key within the limit", repeat("a.", 4000) + "a = 1\n"},
      {"dotted keys in nested inline tables", "a = " + repeat("{b.c.d.e = ", 4000) + "\n"},
      {"nested arrays", "stills = " + repeat("[", 50000) + "\n"},
      {"nested arrays within the limit", "stills = " + repeat("[", 4000) + repeat("]", 4000) + "\n"},
      {"nested inline tables", "ui = " + repeat("{a = ", 50000) + "\n"},
      {"nested inline tables within the limit", "ui = " + repeat("{a = ", 4000) + "1" + repeat("}", 4000) + "\n"},
      {"many games", repeat("[games.\"x\"]\n", 1) + [&] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "[games.g" + std::to_string(i) + "]\nextra = [\"a\", \"b\"]\n";
         return s;
       }()},
      {"long array", "recent = [" + repeat("\"x\", ", 100000) + "]\n"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    // A record and a tesk::Error both end in the same empty string; another type of exception is
    // not caught here.
    TESK_EXPECT_BOUNDED(c.name, 20, size_t(1) << 30, [text]() -> std::string {
      try {
        (void)read(text);
      } catch (const tesk::Error&) {
      }
      return "";
    });
  }
}

}  // namespace
}  // namespace tesk_app::settings
