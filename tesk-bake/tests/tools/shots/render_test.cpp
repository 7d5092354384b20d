// The external still renderer: which command runs, its exact arguments, the child's
// failures and the scratch folder, with renderers written here as Python scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "embed/embed.h"
#include "embed/write.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/run/still.h"
#include "level/level.h"
#include "renderers.h"
#include "tools/shots/render.h"

namespace tesk_bake::shots {
namespace {

namespace fsys = std::filesystem;
using namespace testing;
using tesk::ShotPreset;

// Compared as a whole, so a change to the wording in the renderer lookup has to be made here too.
const std::string MISSING =
    "no web/tools/render-shots.ts near the working directory, the binary or the source; set TESK_SHOTS_RENDERER "
    "to the script, TESK_WEB_DIR to the web tree, or TESK_SHOTS_CMD to the whole command";
// These words come before the script path; anything after the path goes to the script.
const std::vector<std::string> DENO_ARGS = {"run", "--quiet", "--allow-read", "--allow-write", "--allow-env"};

// Turns an expected failure into text that can be compared. Only tesk::Error is caught; any other
// exception goes on to the test framework and fails the test there.
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  // A call that unexpectedly succeeds yields this text, which matches no expected message and so
  // fails the comparison.
  return "(no error)";
}

// Puts a script where the lookup searches for one. It holds only a remark, because these tests
// care whether it is found, not what it does.
void plant(const fsys::path& dir) { write_text(dir / "web/tools/render-shots.ts", "// planted\n"); }

TEST(Render, WithoutARendererFails) {
  // No command and no web tree anywhere this process looks.
  for (const char* v : {"TESK_SHOTS_CMD", "TESK_SHOTS_RENDERER", "TESK_WEB_DIR"}) ::unsetenv(v);
  EXPECT_THROW(render("x.tesk", tesk::BakedLevel{}, Pose{}, Options{}), tesk::Error);
}

TEST(ShotsCommand, Resolution) {
  // Folders made here must not be group-writable, whatever the caller's umask.
  const mode_t old_mask = ::umask(022);
  TempDir t;
  write_text(t / "webdir/tools/render-shots.ts", "// planted\n");
  plant(t / "exe_dir/bin");
  plant(t / "exe_up");
  fsys::create_directories(t / "exe_up/a/b");
  plant(t / "src");
  // A folder others may write (like /tmp), holding web trees below and above it.
  fsys::create_directories(t / "open/bin");
  // The script sits in the folder open to others itself. For the executable open/bin/tesk the walk
  // looks in open/bin, finds nothing and must stop before taking this one.
  plant(t / "open");
  ::chmod((t / "open").c_str(), 0777);
  plant(t / "work");
  fsys::create_directories(t / "work/sub");
  plant(t / "work/sub");
  fsys::create_directories(t / "folder");

  const auto deno = [&](const fsys::path& p) {
    std::vector<std::string> a = DENO_ARGS;
    a.push_back(p.string());
    return Command{"deno", a};
  };
  const auto script = [&](const std::string& rel) { return deno(t / rel / "web/tools/render-shots.ts"); };
  // Either want holds the expected command or error the expected message. Together the cases fix
  // the order of the lookup: the whole command, the named renderer, the web tree, the folders from
  // the executable upwards, and last the source tree. A renderer setting that leads nowhere ends
  // the search, while a web tree without the script lets it go on.
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> exe;  // relative to t
    bool source = false;
    std::optional<Command> want;
    std::string error;
  } cases[] = {
      {"whole command, extra words in order", {{"TESK_SHOTS_CMD", "node render.js --fast"}}, {}, true,
       Command{"node", {"render.js", "--fast"}}, ""},
      {"runs of Unicode whitespace", {{"TESK_SHOTS_CMD", "\t a\xe2\x80\x83\xe2\x80\x83 b\n"}}, {}, false,
       Command{"a", {"b"}}, ""},
      {"blanks only", {{"TESK_SHOTS_CMD", " \t\n "}}, {}, false, {}, "TESK_SHOTS_CMD is empty"},
      {"not Unicode counts as unset", {{"TESK_SHOTS_CMD", "node \xff"}}, {}, true, script("src"), ""},
      {"the command wins over a renderer", {{"TESK_SHOTS_CMD", "x"}, {"TESK_SHOTS_RENDERER", "/nope"}}, {}, false,
       Command{"x", {}}, ""},
      {"renderer naming a script", {{"TESK_SHOTS_RENDERER", (t / "src/web/tools/render-shots.ts").string()}}, {},
       false, script("src"), ""},
      {"renderer naming a folder searches no further",
       {{"TESK_SHOTS_RENDERER", (t / "folder").string()}, {"TESK_WEB_DIR", (t / "webdir").string()}}, "exe_dir/bin/tesk",
       true, {}, MISSING},
      {"the web tree", {{"TESK_WEB_DIR", (t / "webdir").string()}}, "exe_dir/bin/tesk", true,
       deno(t / "webdir/tools/render-shots.ts"), ""},
      {"a web tree without the script falls through", {{"TESK_WEB_DIR", (t / "folder").string()}},
       "exe_dir/bin/tesk", true, script("exe_dir/bin"), ""},
      {"beside the executable", {}, "exe_dir/bin/tesk", true, script("exe_dir/bin"), ""},
      {"above the executable", {}, "exe_up/a/b/tesk", true, script("exe_up"), ""},
      {"the source tree last", {}, "folder/tesk", true, script("src"), ""},
      {"the walk stops below a folder others may write", {}, "open/bin/tesk", false, {}, MISSING},
      {"nothing anywhere", {}, {}, false, {}, MISSING},
  };
  for (const Case& c : cases) {
    Env env;
    env.clear_renderer();
    // Set after the clearing, so each case sees its own variables and nothing from the caller.
    for (const auto& [k, v] : c.env) env.set(k, v);
    // Scripts in the working folder and its parent are never candidates.
    Cwd cwd(t / "work/sub");
    Places places;
    // Only the path matters; the test creates no such program. For exe_up/a/b/tesk the search
    // passes exe_up/a/b and exe_up/a before it finds the script under exe_up.
    if (c.exe) places.exe = t.path / *c.exe;
    if (c.source) places.source_root = t / "src";
    if (c.want) {
      // An unexpected error is recorded with the name of its case, so the remaining cases still
      // run.
      try {
        EXPECT_EQ(resolve_command(places), *c.want) << c.what;
      } catch (const tesk::Error& e) {
        ADD_FAILURE() << c.what << ": " << e.message();
      }
    } else {
      EXPECT_EQ(message_of([&] { resolve_command(places); }), c.error) << c.what;
    }
  }
  ::umask(old_mask);
}

TEST(ShotsCommand, TextsOfTheCommandLine) {
  EXPECT_EQ(sizes_text({ShotPreset::Thumb, ShotPreset::Wide, ShotPreset::Uhd}),
            "thumb:512x288,wide:1920x816,uhd:3840x2160");
  EXPECT_EQ(sizes_text({ShotPreset::Other}), "");
  // Sizes keep the order asked for, and Other, which has no fixed size, is left out without
  // leaving an empty entry.
  EXPECT_EQ(sizes_text({ShotPreset::Uhd, ShotPreset::Other, ShotPreset::Thumb}), "uhd:3840x2160,thumb:512x288");
  Pose p;
  // The values probe number formatting: negative zero keeps its sign, 1e10 is written out without
  // an exponent, and 0.1f gives 0.1 rather than the longer decimal form of the nearest float.
  p.pos = {90, -0.0f, 0.5f};
  p.yaw = 1e10f;
  p.pitch = 0.1f;
  p.roll = -2.25f;
  p.fov_x = 100;
  EXPECT_EQ(pose_text(p), "90,-0,0.5,10000000000,0.1,-2.25,100");
  const Command c{"node", {"r.js", "--fast"}};
  // Fixes the order of the words: the command's own arguments, then level, stores, output folder,
  // sizes and pose. A default pose is all zeros with a field of view of 100.
  EXPECT_EQ(command_line(c, "/l/dm1.tesk", {"--krin", "/l/shared.krin"}, "/tmp/s", {ShotPreset::Thumb}, Pose{}),
            (std::vector<std::string>{"node", "r.js", "--fast", "--level", "/l/dm1.tesk", "--krin", "/l/shared.krin",
                                      "--out", "/tmp/s", "--sizes", "thumb:512x288", "--pose", "0,0,0,0,0,0,100"}));
}

TEST(ShotsLines, ErrorOutputLines) {
  // Lines are trimmed and empty ones dropped, so the third input gives a, b and last, the final
  // one even without a line end. A carriage return inside a line stays. One invalid UTF-8 byte
  // anywhere discards the whole output, including good lines before it.
  struct Case {
    std::string in;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"loading\nboom\n", {"loading", "boom"}},
      {"  a \r\n\r\n\n\tb\r\nlast", {"a", "b", "last"}},
      {"x\r\ry\r\n", {"x\r\ry"}},
      {"\xe2\x80\x83wide\xe2\x80\x83\n", {"wide"}},
      {"fine\nnot \xff utf-8\n", {}},
      {"cut \xe2\x80", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_lines(c.in), c.lines) << tesk::text::quoted(c.in);
}

// One folder for a run: the renderer script, a fake deno on PATH, a private TMPDIR
// holding a planted "tesk-shots-{pid}", and levels in fat and thin form.
struct Rig {
  // Members are initialised in the order they are declared, and the paths below are built from t,
  // so it has to stay first; likewise tmp before planted.
  TempDir t;
  Env env;
  fsys::path script = t / "renderer.py";
  fsys::path record = t / "record.txt";
  fsys::path tmp = t / "tmp";
  // Has the same beginning as a real scratch folder, but without the dash and ending that follow
  // the process id there. A run that reused or removed folders by this shorter name would destroy
  // keep.rgba.
  fsys::path planted = tmp / ("tesk-shots-" + std::to_string(::getpid()));
  std::string fat, thin;
  tesk::BakedLevel level;

  Rig() {
    write_text(script, RENDERER_PY, true);
    write_text(t / "bin/deno", RENDERER_PY, true);
    write_text(planted / "keep.rgba", "mine");
    env.clear_renderer();
    env.set("TMPDIR", tmp.string());
    env.set("TESK_TEST_RECORD", record.string());
    env.set("TESK_TEST_MODE", "ok");
    const char* path = ::getenv("PATH");
    // The folder with the fake deno goes in front, so it is found before an installed one; the old
    // PATH stays behind it for other programs.
    env.set("PATH", (t / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    level.name = "dm1";
    tesk::BakedImage im;
    im.width = 2;
    im.height = 2;
    im.encoding = tesk::ImageEncoding::Rgba8;
    // 2 x 2 pixels at 4 bytes each make 16 bytes.
    im.bytes.assign(16, 7);
    // Only this copy gets the texture. It gives strip an image to take out, so that the thin file
    // really depends on a store.
    tesk::BakedLevel keyed = level;
    keyed.textures.push_back(im);
    fat = (t / "fat/dm1.tesk").string();
    thin = (t / "thin/dm1.tesk").string();
    fsys::create_directories(t / "fat");
    fsys::create_directories(t / "thin");
    tesk::file::write(fat, keyed);
    tesk::embed::strip(tesk::file::LevelFile::read(fat), thin);
    // Store files beside both: only the thin level needs them.
    for (const char* d : {"fat", "thin"})
      for (const char* f : {"shared.krin", "b.krin"}) write_text(t / d / f, "");
  }
  // The extra text is appended as it is, so it must begin with a blank to become a word of its
  // own.
  void cmd(const std::string& extra = "") { env.set("TESK_SHOTS_CMD", PYTHON + " " + script.string() + extra); }
  std::vector<std::string> recorded() const { return read_record(record); }
  // No scratch folder of ours is left; the planted one is as it was.
  void check_clean(const char* what) const {
    // Lists everything in the private TMPDIR apart from the planted folder, so a scratch folder
    // left behind under any name is noticed.
    std::vector<std::string> left;
    for (const auto& e : fsys::directory_iterator(tmp))
      if (e.path() != planted) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << what << ": " << (left.empty() ? "" : left.front());
    EXPECT_EQ(read_text(planted / "keep.rgba"), "mine") << what;
  }
};

// One still keeps the runs short, and 60 seconds leaves room for a slow machine; tests about the
// deadline set their own.
Options thumb_only() {
  Options o;
  o.presets = {ShotPreset::Thumb};
  o.timeout = std::chrono::seconds(60);
  return o;
}

TEST(ShotsRender, NoPresetsRunsNothing) {
  Rig b;
  b.env.set("TESK_SHOTS_CMD", "");  // would fail if it were read
  Options o;
  o.presets.clear();
  const auto [shots, stats] = render_with(b.thin, b.level, Pose{}, o, Places{});
  EXPECT_TRUE(shots.empty());
  EXPECT_TRUE(stats.empty());
  // The script writes this record when it runs, so its absence shows that no renderer was started.
  EXPECT_FALSE(fsys::exists(b.record));
  b.check_clean("no presets");
}

TEST(ShotsRender, ExactArgumentsAndFrames) {
  Rig b;
  b.cmd(" --fast");
  Pose pose;
  pose.pos = {1.5f, -0.0f, 2};
  pose.yaw = 90;
  pose.pitch = 0.5f;
  // The camera number is not part of the pose text; it must come back on each still instead.
  pose.camera = 3;
  struct Case {
    const char* what;
    std::string level;
    std::vector<ShotPreset> presets;
    std::vector<std::string> krin;
    std::string sizes;
    size_t stills;
  } cases[] = {
      {"thin level, default presets", b.thin, Options{}.presets,
       {"--krin", (b.t / "thin/shared.krin").string(), "--krin", (b.t / "thin/b.krin").string()},
       "thumb:512x288,wide:1920x816,uhd:3840x2160", 3},
      {"fat level", b.fat, {ShotPreset::Thumb}, {}, "thumb:512x288", 1},
      {"no level at all", (b.t / "none.tesk").string(), {ShotPreset::Thumb}, {}, "thumb:512x288", 1},
      {"only Other", b.fat, {ShotPreset::Other}, {}, "", 0},
  };
  for (const Case& c : cases) {
    // Removes the record of the previous case, so old arguments cannot pass for new ones.
    fsys::remove(b.record);
    Options o = thumb_only();
    o.presets = c.presets;
    const auto [shots, stats] = render_with(c.level, b.level, pose, o, Places{});
    const std::vector<std::string> got = b.recorded();
    ASSERT_GE(got.size(), 6u) << c.what;
    std::vector<std::string> want = {"--fast", "--level", c.level};
    want.insert(want.end(), c.krin.begin(), c.krin.end());
    // The scratch folder's name differs from run to run, so it is taken from the recorded
    // arguments and checked on its own below. For the fat level, want holds three words so far,
    // which puts --out at index 3 and the folder at 4.
    const std::string out = got[want.size() + 1];
    want.insert(want.end(), {"--out", out, "--sizes", c.sizes, "--pose", "1.5,-0,2,90,0.5,0,100"});
    EXPECT_EQ(got, want) << c.what;
    EXPECT_EQ(fsys::path(out).parent_path(), b.tmp) << c.what;
    EXPECT_TRUE(fsys::path(out).filename().string().starts_with("tesk-shots-" + std::to_string(::getpid()) + "-"))
        << out;
    // With only Other the renderer still runs, with an empty size list, and the call returns no
    // stills rather than an error.
    ASSERT_EQ(shots.size(), c.stills) << c.what;
    ASSERT_EQ(stats.size(), c.stills) << c.what;
    for (size_t i = 0; i < shots.size(); ++i) {
      EXPECT_EQ(shots[i].preset, c.presets[i]);
      EXPECT_EQ(shots[i].camera, 3);
      // The size can be read without a check because a preset that has none produces no still, so
      // the loop does not reach it.
      EXPECT_EQ(stats[i].width, preset_size(c.presets[i])->first);
      EXPECT_EQ(shots[i].image.encoding, tesk::ImageEncoding::Jpeg);
    }
    b.check_clean(c.what);
  }
}

TEST(ShotsRender, TheScriptRoadRunsDeno) {
  Rig b;
  const fsys::path web = b.t / "web";
  plant(b.t.path);
  // With no whole command set, the lookup goes on to the web tree and picks deno, which on this
  // PATH is the fake one.
  b.env.set("TESK_WEB_DIR", web.string());
  render_with(b.fat, b.level, Pose{}, thumb_only(), Places{});
  const std::vector<std::string> got = b.recorded();
  std::vector<std::string> head = DENO_ARGS;
  head.push_back((web / "tools/render-shots.ts").string());
  head.insert(head.end(), {"--level", b.fat, "--out"});
  ASSERT_GT(got.size(), head.size());
  // Only the part up to --out is compared, because the scratch folder's changing name comes next.
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + ptrdiff_t(head.size())), head);
  b.check_clean("deno");
}

TEST(ShotsRender, PlantedScriptsNeverRun) {
  Rig b;
  fsys::create_directories(b.t / "work/sub");
  plant(b.t / "work/sub");
  plant(b.t / "work");
  Cwd cwd(b.t / "work/sub");
  // Empty places leave neither an executable nor a source tree to search from, so the scripts in
  // the working folder and its parent are the only ones around, and they must not count.
  EXPECT_EQ(message_of([&] { render_with(b.fat, b.level, Pose{}, thumb_only(), Places{}); }), MISSING);
  EXPECT_FALSE(fsys::exists(b.record)) << "the fake deno ran";
  b.check_clean("planted");
}

TEST(ShotsRender, RendererFailures) {
  Rig b;
  plant(b.t.path);
  b.env.set("TESK_WEB_DIR", (b.t / "web").string());
  // The messages name a file inside the scratch folder, whose ending is not known beforehand. The
  // cases therefore give the text before and after it.
  const std::string scratch_prefix = (b.tmp / ("tesk-shots-" + std::to_string(::getpid()) + "-")).string();
  // A thumb still needs 512 x 288 x 4 = 589824 bytes; "short" is one byte under that and "huge"
  // far over. When the renderer exits with a failure, its last line of error output follows the
  // status. Output that is empty or not UTF-8 adds nothing, so "silent" and "garbage" give the
  // same message.
  struct Case {
    const char* mode;
    int timeout;
    std::string prefix, suffix;  // of the message
  } cases[] = {
      {"fail", 60, "deno exited with exit status: 3: boom", ""},
      {"silent", 60, "deno exited with exit status: 3", ""},
      {"flood", 60, "deno exited with exit status: 3: last words", ""},
      {"garbage", 60, "deno exited with exit status: 3", ""},
      {"huge", 60, scratch_prefix, "/thumb.rgba is 10000000000 bytes where 512x288 needs 589824"},
      {"fifo", 60, "read " + scratch_prefix, "/thumb.rgba: not a regular file"},
      {"kill", 60, "deno exited with signal: 9 (SIGKILL)", ""},
      {"none", 60, "read " + scratch_prefix, "/thumb.rgba: No such file or directory"},
      {"short", 60, scratch_prefix, "/thumb.rgba is 589823 bytes where 512x288 needs 589824"},
      {"sleep", 1, "the renderer took longer than 1s", ""},
  };
  for (const Case& c : cases) {
    b.env.set("TESK_TEST_MODE", c.mode);
    Options o = thumb_only();
    o.timeout = std::chrono::seconds(c.timeout);
    const std::string m = message_of([&] { render_with(b.fat, b.level, Pose{}, o, Places{}); });
    EXPECT_TRUE(m.starts_with(c.prefix) && m.ends_with(c.suffix)) << c.mode << ": " << m;
    // Without a suffix nothing in the message varies, so it must match completely; "silent" would
    // otherwise also accept extra text after the status.
    if (c.suffix.empty()) {
      EXPECT_EQ(m, c.prefix) << c.mode;
    }
    b.check_clean(c.mode);
  }
  // The sleeper's own child went with its process group.
  const pid_t grandchild = std::stoi(read_text(b.record.string() + ".pid"));
  EXPECT_TRUE(gone(grandchild));
}

TEST(ShotsRender, LeftoversDoNotHoldTheCall) {
  Rig b;
  b.cmd();
  // "chatter" never lets the error output go quiet: the reader gives up at the deadline.
  for (const char* mode : {"leave", "escape", "chatter"}) {
    b.env.set("TESK_TEST_MODE", mode);
    // Drops the process id left by the previous mode, so the one read below belongs to this run.
    fsys::remove(b.record.string() + ".pid");
    Options o = thumb_only();
    // Short enough that waiting out "chatter" does not hold up the suite, yet long enough for the
    // still itself to be made.
    o.timeout = std::chrono::seconds(5);
    const auto [shots, stats] = render_with(b.fat, b.level, Pose{}, o, Places{});
    EXPECT_EQ(shots.size(), 1u) << mode;
    const pid_t left = std::stoi(read_text(b.record.string() + ".pid"));
    // Only "leave" keeps its leftover in the renderer's process group, where ending the group
    // reaches it. For the other modes the test has to kill the process itself, or it would outlive
    // the run.
    if (std::string(mode) == "leave") {
      EXPECT_TRUE(gone(left)) << "the leftover in the renderer's group was not killed";
    } else {
      ::kill(left, SIGKILL);  // out of reach of the group: only the reader let go of it
    }
    b.check_clean(mode);
  }
}

TEST(ShotsRender, StartFailures) {
  Rig b;
  // The message names the program alone; the extra word x must not appear in it.
  b.env.set("TESK_SHOTS_CMD", (b.t / "no-such-program").string() + " x");
  EXPECT_EQ(message_of([&] { render_with(b.fat, b.level, Pose{}, thumb_only(), Places{}); }),
            "run " + (b.t / "no-such-program").string() + ": No such file or directory");
  b.check_clean("spawn");
  // No temporary folder to make the scratch folder in.
  b.cmd();
  // A plain file used as TMPDIR makes creating a folder inside it fail, whatever rights the user
  // has.
  write_text(b.t / "file", "");
  b.env.set("TMPDIR", (b.t / "file").string());
  const std::string m = message_of([&] { render_with(b.fat, b.level, Pose{}, thumb_only(), Places{}); });
  EXPECT_TRUE(m.starts_with("make " + (b.t / "file/tesk-shots-").string())) << m;
  // The scratch folder comes before the child process: if it cannot be made, the renderer does not
  // start.
  EXPECT_FALSE(fsys::exists(b.record));
}

TEST(ShotsRender, AFailedWaitStillCleansUp) {
  // With SIGCHLD ignored the kernel reaps the renderer itself, so asking after it
  // fails: the call ends with that error, the folder gone.
  Rig b;
  b.cmd();
  struct sigaction ign {}, old {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ign, &old);
  // message_of catches the expected error, so the next line is reached and the old signal handling
  // comes back. Otherwise later tests in this process could not wait for their children either.
  const std::string m = message_of([&] { render_with(b.fat, b.level, Pose{}, thumb_only(), Places{}); });
  ::sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(m, "No child processes");
  b.check_clean("wait");
}

}  // namespace
}  // namespace tesk_bake::shots
