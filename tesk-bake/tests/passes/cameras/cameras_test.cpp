/*
 * Checks how camera lists are read from TOML: parse turns text into rows or throws a tesk::Error,
 * and load does the same for a file and puts its path in front of the error. Accepted texts are
 * compared row by row, refused ones by message through error_of. The last test leaves the camera
 * code aside and compares toml++ itself with Python's tomllib: it writes texts to numbered files,
 * runs a script over them in a child process and matches the answers by position.
 */
#include "passes/cameras/cameras.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "readers/tomlkit/toml.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the environment of the test.
extern char** environ;

namespace {

using tesk::BakedCamera;
using tesk::CameraPurpose;
using tesk_bake::cameras::load;
using tesk_bake::cameras::parse;

// Gives an empty string when the text is accepted, which then fails against the message a case
// expects. Exceptions of other types are not caught here and fail the test by themselves.
std::string error_of(std::string_view text) {
  try {
    parse(text);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

TEST(CameraList, ReadsRows) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<BakedCamera> want;
  } cases[] = {
      {"no camera key", "title = \"x\"\n", {}},
      {"defaults for roll and fov_x, integer pos",
       "[[camera]]\nname = \"a\"\npos = [0, 64, 0]\nyaw = 90\npitch = -10.5\n",
       {{"a", CameraPurpose::Other, {0, 64, 0}, 90, -10.5f, 0, 100}}},
      {"every purpose, fov_x at both ends",
       "[[camera]]\nname=\"t\"\npurpose=\"thumbnail\"\npos=[1.5,2,3]\nyaw=1\npitch=2\nroll=3\nfov_x=1\n"
       "[[camera]]\nname=\"o\"\npurpose=\"overview\"\npos=[0,0,0]\nyaw=0\npitch=0\nfov_x=179\n"
       "[[camera]]\nname=\"m\"\npurpose=\"menu\"\npos=[0,0,0]\nyaw=0\npitch=0\n"
       "[[camera]]\nname=\"x\"\npurpose=\"other\"\npos=[0,0,0]\nyaw=0\npitch=0\nextra=true\n",
       {{"t", CameraPurpose::Thumbnail, {1.5f, 2, 3}, 1, 2, 3, 1},
        {"o", CameraPurpose::Overview, {0, 0, 0}, 0, 0, 0, 179},
        {"m", CameraPurpose::Menu, {0, 0, 0}, 0, 0, 0, 100},
        {"x", CameraPurpose::Other, {0, 0, 0}, 0, 0, 0, 100}}},
      {"a name of one space, two rows of one name",
       "[[camera]]\nname=\" \"\npos=[0,0,0]\nyaw=0\npitch=0\n[[camera]]\nname=\" \"\npos=[0,0,0]\nyaw=0\npitch=0\n",
       {{" ", CameraPurpose::Other, {}, 0, 0, 0, 100}, {" ", CameraPurpose::Other, {}, 0, 0, 0, 100}}},
      {"rows as arrays",
       "camera = [[\"a\", \"menu\", [1, 2, 3], 4, 5], [\"b\", \"other\", [0, 0, 0], 0, 0, 7, 90]]\n",
       {{"a", CameraPurpose::Menu, {1, 2, 3}, 4, 5, 0, 100}, {"b", CameraPurpose::Other, {}, 0, 0, 7, 90}}},
      {"names beyond ASCII, in tables and arrays",
       "[[camera]] # caméra\nname = \"Café ☕\"\npos = [0, 0, 0]\nyaw = 0\npitch = 0\n"
       "[[camera]]\nname = \"\"\"Ω\\\n  x\"\"\"\npos = [0, 0, 0]\nyaw = 0\npitch = 0\n"
       "camera2 = [[\"a\", \"é\"]]\n",
       {{"Café ☕", CameraPurpose::Other, {}, 0, 0, 0, 100}, {"Ωx", CameraPurpose::Other, {}, 0, 0, 0, 100}}},
      {"a name of 256 bytes",
       "[[camera]]\nname=\"" + std::string(256, 'n') + "\"\npos=[0,0,0]\nyaw=0\npitch=0\n",
       {{std::string(256, 'n'), CameraPurpose::Other, {}, 0, 0, 0, 100}}},
  };
  // Missing keys take defaults: purpose other, roll 0 and fov_x 100. Keys that are not known, such
  // as extra or camera2, are passed over, and rows keep their order even when names repeat. A row
  // written as an array lists name, purpose, pos, yaw, pitch, roll and fov_x, and may leave off
  // the last two. The backslash at the end of a line in the triple-quoted name removes the line
  // break and the spaces after it, which gives "Ωx".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse(c.text), c.want);
  }
}

TEST(CameraList, RefusesRows) {
  // The keys a row needs besides its name, all valid, so that a case fails only for what it adds.
  // Text put after it still belongs to the same table, as with roll=inf.
  const std::string row = "pos=[0,0,0]\nyaw=0\npitch=0\n";
  struct Case {
    std::string text;
    std::string want;  // the whole message, or its start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"[[camera]]\nname=\"\"\n" + row, "camera 1 has no name"},
      {"[[camera]]\nname=\"a\"\n" + row + "[[camera]]\nname=\"\"\n" + row, "camera 2 has no name"},
      // The first failing row wins, even with a later row failing another check first.
      {"[[camera]]\nname=\"a\"\npurpose=\"Thumbnail\"\n" + row + "[[camera]]\nname=\"\"\n" + row,
       "camera \"a\": purpose \"Thumbnail\" is not one of other, thumbnail, overview, menu"},
      {"[[camera]]\nname=\"a\\\"b\"\npurpose=\"side\\n\"\n" + row,
       "camera \"a\\\"b\": purpose \"side\\n\" is not one of other, thumbnail, overview, menu"},
      {"[[camera]]\nname=\"a\"\npos=[0,nan,0]\nyaw=0\npitch=0\n", "camera \"a\" has a value that is not a number"},
      {"[[camera]]\nname=\"a\"\n" + row + "roll=inf\n", "camera \"a\" has a value that is not a number"},
      {"[[camera]]\nname=\"a\"\n" + row + "fov_x=-inf\n", "camera \"a\" has a value that is not a number"},
      // A double past f32 range becomes infinite.
      {"[[camera]]\nname=\"a\"\npos=[0,0,0]\nyaw=1e300\npitch=0\n", "camera \"a\" has a value that is not a number"},
      {"[[camera]]\nname=\"a\"\n" + row + "fov_x=180\n", "camera \"a\": fov_x 180 is out of range"},
      {"[[camera]]\nname=\"a\"\n" + row + "fov_x=0.5\n", "camera \"a\": fov_x 0.5 is out of range"},
      {"[[camera]]\nname=\"a\"\n" + row + "fov_x=179.01\n", "camera \"a\": fov_x 179.01 is out of range"},
      // The purpose check comes before the number checks.
      {"[[camera]]\nname=\"a\"\npurpose=\"x\"\npos=[0,0,0]\nyaw=nan\npitch=0\n",
       "camera \"a\": purpose \"x\" is not one of other, thumbnail, overview, menu"},
      {"[[camera]]\nname=\"" + std::string(257, 'n') + "\"\n" + row, "a camera name of 257 bytes"},
      {"[[camera]]\n" + row, "missing field `name`", true},
      {"[[camera]]\nname=\"a\"\nyaw=0\npitch=0\n", "missing field `pos`", true},
      {"[[camera]]\nname=\"a\"\npos=[0,0,0]\npitch=0\n", "missing field `yaw`", true},
      {"[[camera]]\nname=\"a\"\npos=[0,0,0]\nyaw=0\n", "missing field `pitch`", true},
      {"[[camera]]\nname=\"a\"\npos=[0,0]\nyaw=0\npitch=0\n", "invalid length 2, expected an array of 3 numbers", true},
      {"[[camera]]\nname=\"a\"\npos=[0,0,\"z\"]\nyaw=0\npitch=0\n", "invalid type: string, expected a number for `pos`",
       true},
      {"[[camera]]\nname=\"a\"\npos=[0,0,0]\nyaw=\"north\"\npitch=0\n",
       "invalid type: string, expected a number for `yaw`", true},
      {"[[camera]]\nname=1\n" + row, "invalid type: integer, expected a string for `name`", true},
      {"camera = [[\"a\", [0, 0, 0], 1, 2]]\n", "invalid length 4, expected struct Row with 7 elements", true},
      {"camera = [[\"a\", \"other\", [0, 0, 0], 1, 2, 3, 4, 5]]\n", "invalid length 8, expected struct Row with 7 elements",
       true},
      {"camera = [7]\n", "invalid type: integer, expected a table or an array", true},
      {"camera = 7\n", "invalid type: integer, expected an array of camera rows", true},
  };
  // A row without a name is called by its number, counted from 1, and other rows by their quoted
  // name. Purposes are case-sensitive. The fov_x range includes both ends: 1 and 179 are accepted
  // by the test above, 0.5 and 179.01 are refused here. Likewise a name may have 256 bytes but not
  // 257, and an array row may have 5 to 7 elements, so 4 and 8 fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got = error_of(c.text);
    // Messages about missing fields, types and lengths are pinned only at their start; got is
    // printed in full when they differ.
    if (c.prefix)
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
    else
      EXPECT_EQ(got, c.want);
  }
  // Text beyond ASCII where the reader would look at it as white space is refused.
  for (const char* bad : {"a = 1é\n", "\"é\" = 1\n", "[\"é\"]\n", "x = { \"é\" = 1 }\n", "x = {a = 1, \"é\" = 1}\n",
                          "x = \"\"\"\\é\"\"\"\n", "x = \"\"\"a\\\n é\"\"\"\n", "a.\"é\".b = 1\n", "é\n", "a = 0[\"\xc3\xa9\""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(error_of(bad).substr(0, 56), "a character that is not ASCII outside a string value at ");
  }
  // Syntax errors and keys given twice fail with the reader's own words and a place.
  for (const char* bad : {"[[camera]\n", "[[camera]]\nname=\"a\"\nname=\"b\"\n", "camera = [\n", "= 1\n", "[[[cc",
                          "[=1\n", "[[ #\n", "[ {}]\n"}) {
    SCOPED_TRACE(bad);
    std::string got = error_of(bad);
    // Only the place is looked for, because the rest of the wording belongs to the TOML library.
    EXPECT_NE(got.find(" at line "), std::string::npos) << got;
  }
}

TEST(CameraList, LoadPutsThePathOutermost) {
  // The process id keeps test runs that happen at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("tesk_cameras_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto good = (dir / "good.toml").string(), bad = (dir / "bad.toml").string();
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before load opens it.
  std::ofstream(good) << "[[camera]]\nname=\"a\"\npos=[0,0,0]\nyaw=0\npitch=0\n";
  std::ofstream(bad) << "[[camera]]\nname=\"\"\npos=[0,0,0]\nyaw=0\npitch=0\n";
  EXPECT_EQ(load(good).size(), 1u);
  // An empty root means that the text of the cause is not compared, as for the file that does not
  // exist.
  for (const auto& [path, root] : std::vector<std::pair<std::string, std::string>>{
           {bad, "camera 1 has no name"}, {(dir / "missing.toml").string(), ""}}) {
    try {
      load(path);
      // Reached only when load returns instead of throwing.
      ADD_FAILURE() << path;
    } catch (const tesk::Error& e) {
      // The chain goes from the outside in: the path first, then the cause. Its length is asserted
      // before the second entry is read.
      ASSERT_EQ(e.chain().size(), 2u) << e.message();
      EXPECT_EQ(e.chain()[0], path);
      if (!root.empty()) {
        EXPECT_EQ(e.chain()[1], root);
      }
    }
  }
  std::filesystem::remove_all(dir);
}

// toml++ and Python's tomllib agree on which texts are TOML at all.
TEST(CameraList, ReaderAgreesWithTomllib) {
  // Good and bad texts are mixed without saying which is which, as only the agreement of the two
  // readers counts.
  std::vector<std::string> corpus = {
      "",
      "a = 1\n",
      "[[camera]]\nname = \"a\"\npos = [0, 0, 0]\nyaw = 0\npitch = 0\n",
      "camera = [[\"a\", \"menu\", [1, 2, 3], 4, 5]]\n",
      "a = 1\na = 2\n",
      "[t]\nx = 1\n[t]\ny = 2\n",
      "x = nan\ny = -inf\nz = +inf\n",
      "x = 0x10\ny = 0o7\nz = 0b1\n",
      "x = 01\n",
      "x = 1__0\n",
      "x = 1_000\n",
      "s = 'lit\\eral'\n",
      "s = \"\\q\"\n",
      "s = \"\"\"\nmulti\nline\"\"\"\n",
      "s = \"unterminated\n",
      "k = \n",
      "[[camera]\n",
      "a.b.c = 1\na.b.d = 2\n",
      "a.b = 1\na.b.c = 2\n",
      "inline = { a = 1, b = 2 }\n",
      "inline = { a = 1, }\n",
      "arr = [1, 2, 3,]\n",
      "arr = [1, \"mixed\"]\n",
      "d = 1979-05-27T07:32:00Z\n",
      "d = 1979-13-27\n",
      "t = 25:00:00\n",
      "\"quoted key\" = 1\n",
      "bare key = 1\n",
      "x = 9223372036854775807\n",
      "x = true\ny = True\n",
      "# comment only\n",
      "x = 1 # trailing\n",
      "[a]\n[a.b]\n[a]\n",
      "[[a]]\n[a]\n",
      "x = \"\\u00e9\"\n",
      "x = \"\\uD800\"\n",
      std::string("x = \"\xff\"\n"),
      "x = \"tab\there\"\n",
      "x = 1.\n",
      "x = .5\n",
      "x = 5e+22\n",
  };
  // Where the two differ on purpose: TOML 1.0 refuses numbers it cannot hold as i64 or
  // a finite f64, which toml++ follows and tomllib (arbitrary integers, inf) does not.
  const size_t agreed = corpus.size();
  // 9223372036854775808 is 2^63, one more than the largest i64, while the value just below it
  // stays in the agreed part. 1e400 is past the largest f64, about 1.8e308. Both are added after
  // agreed was taken, so the loop at the end can tell them apart by index.
  corpus.push_back("x = 9223372036854775808\n");
  corpus.push_back("x = 1e400\n");
  auto dir = std::filesystem::temp_directory_path() / ("tesk_tomllib_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The program comes first, then the script, then one file for each text in the order of the
  // corpus. The answers are matched by that order alone.
  std::vector<std::string> args = {"/usr/bin/python3", std::string(TESK_CAMERAS_TESTS) + "/tomllib_valid.py"};
  std::vector<int> ours;
  for (size_t i = 0; i < corpus.size(); ++i) {
    auto p = (dir / (std::to_string(i) + ".toml")).string();
    // Binary mode writes the bytes as they are, so both readers see the same input, even for the
    // text with the byte 0xff.
    std::ofstream(p, std::ios::binary) << corpus[i];
    args.push_back(p);
    bool ok = true;
    try {
      (void)toml::parse(corpus[i]);
    } catch (const toml::parse_error&) {
      ok = false;
    }
    ours.push_back(ok);
  }
  auto out = (dir / "out.txt").string();
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here until
  // the child has been started.
  for (auto& a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptor 1 is the standard output of the child. Sending it to a file means that nothing has
  // to be read while the child runs.
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  // posix_spawn returns an error number directly, and 0 when the child was started.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  // The output is complete only once the child has ended, so the file is opened after this. The
  // status must show a normal exit with code 0, or the answers would mean nothing.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(out);
  for (size_t i = 0; i < corpus.size(); ++i) {
    // If the script wrote too few answers, reading at the end of the file leaves -1, which equals
    // neither 0 nor 1 and fails the comparison.
    int theirs = -1;
    in >> theirs;
    // The agreed texts need equal answers. For the last two, toml++ must refuse and tomllib
    // accept, so the test also fails if that known difference goes away.
    if (i < agreed)
      EXPECT_EQ(ours[i], theirs) << "file " << i << ": " << corpus[i];
    else
      EXPECT_TRUE(ours[i] == 0 && theirs == 1) << "file " << i << ": " << corpus[i];
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
