/*
 * Checks the text that command_line builds from a source, a map, an output path, a preset and an
 * option patch. A table compares whole command lines with fixed strings, which pins the order of
 * the parts, the quoting and the number formats. A second test hands text built from random words
 * to a real shell, and shell_words collects the words that come back through a pipe. That round
 * trip checks the quoting without repeating its rules here. It is skipped where /bin/dash cannot
 * be run.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "jobs/job/job.h"

namespace {

using namespace tesk_bake::job;

Source cod4(std::string path) { return Source{Source::Cod4{std::move(path)}}; }

TEST(JobCommandLine, PartsOfTheText) {
  // Rows are filled by position, so the field order here must match the table. The name is used
  // only to label a failure.
  struct Case {
    const char* name;
    Source source;
    const char* map;
    const char* out;
    Preset preset;
    OptionsPatch patch;
    const char* want;
  };
  // 14.1f tells the two number widths apart. The eye height and the pose print the shortest text
  // for a float, 14.1, while player_half is widened to double first and prints 14.100000381469727.
  // 15 and -0.5 are exact and look the same either way.
  OptionsPatch half;
  half.player_half = std::array<float, 3>{14.1f, 15, -0.5f};
  half.player_eye = 14.1f;
  half.shots_pose = std::array<float, 6>{14.1f, 15, 0, 0, 0, 90};
  // Each of these fields is set, yet to the value that needs no flag, so the command line must
  // come out as if the patch were empty.
  OptionsPatch switches_off;
  switches_off.reflex_props = true;
  switches_off.textures_legacy = false;
  switches_off.no_post = false;
  switches_off.no_common = false;
  // The opposite value of each switch does need a flag. Turning reflex_props off gives the
  // negative form, --no-reflex-props.
  OptionsPatch switches_on;
  switches_on.no_common = true;
  switches_on.ground_cover = true;
  switches_on.no_post = true;
  switches_on.reflex_props = false;
  switches_on.textures_legacy = true;
  // An empty list is not the same as an unset one: it is written as --shots none, while an unset
  // list writes nothing.
  OptionsPatch no_shots;
  no_shots.shots = std::vector<std::string>{};
  OptionsPatch two_shots;
  two_shots.shots = std::vector<std::string>{"thumb", "uhd"};
  // Set in reverse of the text's order: the text keeps its own.
  OptionsPatch mixed;
  // 1e21 must be written out in full digits, with no exponent.
  mixed.region = std::array<double, 3>{1.5, -2, 1e21};
  mixed.swbf2_mode = "ctf";
  mixed.collision_spread = 0.125f;
  mixed.reflex_prop_tris = 7;
  // Zero is a value like any other once it is set, so --minimap 0 has to appear.
  mixed.minimap = 0;
  mixed.overbright = 1;
  mixed.game = "URT";
  // Unlike no_post and no_common, a false here is written, as --no-ground-cover.
  mixed.ground_cover = false;

  // A word made only of plain characters stays bare. An empty word becomes a pair of single
  // quotes, and anything else is wrapped in them. A quote inside closes the string, adds an
  // escaped quote and opens it again, so it's becomes 'it'\''s'.
  const Case cases[] = {
      {"cod4 default", cod4("/g/cod4"), "mp_crash", "/o/crash.tesk", Preset::Default, {},
       "tesk bake --cod4 /g/cod4 --map mp_crash --out /o/crash.tesk"},
      {"two archives in order", Source{Source::Pk3{{"/a/pak0.pk3", "/b/pak1.pk3"}}}, "q3dm1", "o.tesk",
       Preset::Fast, {}, "tesk bake --pk3 /a/pak0.pk3 --pk3 /b/pak1.pk3 --map q3dm1 --out o.tesk --fast"},
      {"steam without paths", Source{Source::Source2{{}, true}}, "de_dust2", "d.tesk", Preset::Default, {},
       "tesk bake --steam --map de_dust2 --out d.tesk"},
      {"source2 paths then steam", Source{Source::Source2{{"/x"}, true}}, "m", "o", Preset::Default, {},
       "tesk bake --source2 /x --steam --map m --out o"},
      {"source1 and reflex", Source{Source::Reflex{{"/r"}}}, "m", "o", Preset::Default, {},
       "tesk bake --reflex /r --map m --out o"},
      {"valorant without mapping", Source{Source::Valorant{"/v", std::nullopt}}, "m", "o", Preset::Default, {},
       "tesk bake --valorant /v --map m --out o"},
      {"valorant with mapping and empty path", Source{Source::Valorant{"", "/u.usmap"}}, "m", "o",
       Preset::Default, {}, "tesk bake --valorant '' --usmap /u.usmap --map m --out o"},
      {"empty map and output", Source{Source::Mw2{""}}, "", "", Preset::Default, {},
       "tesk bake --mw2 '' --map '' --out ''"},
      {"quotes and spaces", Source{Source::Halo2{"/my maps/it's"}}, "a b", "o", Preset::Default, {},
       "tesk bake --halo2 '/my maps/it'\\''s' --map 'a b' --out o"},
      {"plain punctuation unquoted", Source{Source::Apex{"/a-b_c.d/e:f,g=h+i@j%k"}}, "m", "o", Preset::Default,
       {}, "tesk bake --apex /a-b_c.d/e:f,g=h+i@j%k --map m --out o"},
      {"other punctuation quoted", Source{Source::Bo1{"a$b"}}, "m*", "o", Preset::Default, {},
       "tesk bake --bo1 'a$b' --map 'm*' --out o"},
      {"non-ASCII quoted", Source{Source::Bo3{"/é"}}, "m", "o", Preset::Default, {},
       "tesk bake --bo3 '/é' --map m --out o"},
      {"float widths", Source{Source::Ow2{"/o"}}, "m", "o", Preset::Default, half,
       "tesk bake --ow2 /o --map m --out o --player-eye 14.1 --player-half 14.100000381469727,15,-0.5 "
       "--shots-pose 14.1,15,0,0,0,90"},
      {"switches at their defaults say nothing", Source{Source::Swbf2{"/s"}}, "m", "o", Preset::Default,
       switches_off, "tesk bake --swbf2 /s --map m --out o"},
      {"switches", Source{Source::Swbf2{"/s"}}, "m", "o", Preset::Default, switches_on,
       "tesk bake --swbf2 /s --map m --out o --textures-legacy --no-reflex-props --ground-cover --no-post "
       "--no-common"},
      {"empty shots list", Source{Source::Source1{{"/s"}}}, "m", "o", Preset::Default, no_shots,
       "tesk bake --source /s --map m --out o --shots none"},
      {"shots list", Source{Source::Source1{{"/s"}}}, "m", "o", Preset::Default, two_shots,
       "tesk bake --source /s --map m --out o --shots thumb,uhd"},
      {"fixed order", cod4("/c"), "m", "o", Preset::Fast, mixed,
       "tesk bake --cod4 /c --map m --out o --fast --game URT --overbright 1 --minimap 0 --reflex-prop-tris 7 "
       "--collision-spread 0.125 --swbf2-mode ctf --no-ground-cover --region 1.5,-2,1000000000000000000000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(command_line(c.source, c.map, c.out, c.preset, c.patch), c.want) << c.name;
}

// dash reads the text back: every word, whatever it holds, comes back exactly.
std::vector<std::string> shell_words(const std::string& text) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the write end of the pipe the child's standard output, which the shell inherits
    // through execl.
    dup2(fds[1], 1);
    close(fds[0]);
    // The shell's printf repeats its format for each remaining argument, so every word is followed
    // by a zero byte. No argument can contain that byte, which makes it a clear separator even for
    // words with spaces or newlines.
    std::string script = "printf '%s\\0' " + text;
    execl("/bin/dash", "dash", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. Leaving with _exit keeps the child from running on into the
    // tests and from flushing output buffers copied from the parent; the status 127 then fails the
    // check below.
    _exit(127);
  }
  // The parent must drop its own write end, or the read loop would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waits only after the pipe is drained: a child blocked on a full pipe would never exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> words;
  size_t at = 0;
  // Cuts at each zero byte and keeps empty words: the bytes a, 0, 0, b, 0 give a, an empty word
  // and b.
  for (size_t z; (z = out.find('\0', at)) != std::string::npos; at = z + 1) words.push_back(out.substr(at, z - at));
  return words;
}

TEST(JobCommandLine, ShellReadsRandomWordsBack) {
  if (access("/bin/dash", X_OK) != 0) GTEST_SKIP() << "no /bin/dash";
  // Mixes characters the shell treats specially with plain and non-ASCII ones. Some pieces imitate
  // the quoting itself, and the last is a backslash and an n, not a newline.
  const std::vector<std::string> pieces = {"a", "Z", "0", " ", "  ", "'", "\"", "\\", "$", "`", "*", "?", "~",
                                           "#", "!", ";", "&", "|", "<", ">", "(", ")", "{", "}", "[", "\t",
                                           "\n", "é", "ß", "日本", "%", "@", "+", "=", ":", ",", ".", "/", "-",
                                           "''", "'\\''", "$(x)", "\\n"};
  // The fixed seed gives the same words on every run. Taking remainders of the raw generator
  // output also keeps them equal across standard libraries, which the library distributions do not
  // promise.
  std::mt19937 rng(27);
  auto word = [&] {
    std::string w;
    size_t n = rng() % 6;  // 0 gives the empty word
    for (size_t i = 0; i < n; ++i) w += pieces[rng() % pieces.size()];
    return w;
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> paths{word(), word()};
    std::string map = word(), out = word();
    OptionsPatch p;
    p.game = word();
    p.sky_out = word();
    p.swbf2_mode = word();
    std::string text = command_line(Source{Source::Pk3{paths}}, map, out, Preset::Default, p);
    // These are the bare words, with no quoting, in the order the text must have them.
    std::vector<std::string> want{"tesk", "bake", "--pk3", paths[0], "--pk3", paths[1], "--map", map, "--out", out,
                                  "--game", *p.game, "--sky-out", *p.sky_out, "--swbf2-mode", *p.swbf2_mode};
    ASSERT_EQ(shell_words(text), want) << text;
  }
}

}  // namespace
