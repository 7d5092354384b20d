// The worker's stills in process: presets paired with frames in order, the GPU slot made
// once (also when there is no GPU), the panic guard, the "shots" request, and a level
// keyed against a store in the output folder drawn while it lies in the scratch folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codec/shots.h"
#include "core/error.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "level/build.h"
#include "level/fixture.h"
#include "scene/report/options.h"
#include "stills/stills.h"
#include "worker/server.h"
#include "worker/stills.h"

// POSIX leaves this declaration to the program. NoGpuFailsTheSameEveryTime walks the array to
// build its child's environment.
extern char** environ;

namespace {
using namespace tesk_app::worker;
using protocol::Request;
using protocol::Wire;
namespace shots = tesk_bake::shots;
namespace stdfs = std::filesystem;
using tesk::ShotPreset;

struct Folder {
  // The process id keeps test processes that run at the same time apart. Within one process the
  // path is the same for each Folder, so two must not be alive together: the first destructor
  // would delete the other's files.
  stdfs::path path = stdfs::temp_directory_path() / fmt::format("tesk-worker-stills-{}", ::getpid());
  Folder() { stdfs::create_directories(path); }
  ~Folder() { stdfs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

tesk::BakedImage image(uint32_t side, uint32_t seed) {
  tesk::BakedImage im;
  im.width = im.height = side;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.bytes = tesk::levelfix::pattern(size_t(side) * side * 4, seed);
  // Starting at byte 3 and stepping by 4 hits the alpha of each pixel, so the wall is opaque
  // whatever the pattern put there. For side 8 that is 64 of the 256 bytes.
  for (size_t i = 3; i < im.bytes.size(); i += 4) im.bytes[i] = 255;
  return im;
}

// A textured wall across the view of a camera at the origin looking along -z.
tesk::BakedLevel wall() {
  tesk::BakedLevel l;
  l.name = "wall";
  l.meta.kind = tesk::MapKind::Native;
  l.materials.resize(1);
  l.textures = {image(8, 3)};
  // At 90 degrees of horizontal view a camera at the origin sees 100 units to each side at this
  // distance, so a wall reaching 300 each way fills the frame.
  const float z = -100;
  const float c[4][4] = {{-300, -300, 0, 1}, {300, -300, 1, 1}, {300, 300, 1, 0}, {-300, 300, 0, 0}};
  for (const auto& k : c) {
    tesk::Vertex v;
    v.pos = {k[0], k[1], z};
    v.normal = {0, 0, 1};
    // Coordinates run from 0 to 3, which lays three widths of the small image across the wall and
    // gives the still some detail to compare.
    v.uv = {k[2] * 3, k[3] * 3};
    v.color = {255, 255, 255, 255};
    l.vertices.push_back(v);
  }
  // Two triangles share the diagonal from corner 0 to corner 2. The corners run counter-clockwise
  // seen from +z, the side the normal points to and the camera stands on.
  l.indices = {0, 1, 2, 0, 2, 3};
  tesk::Batch b;
  b.material = 0;
  b.index_count = 6;
  l.batches = {b};
  // Lowest corner first, then highest. Both carry the same z because the wall has no thickness.
  l.bounds = {-300, -300, z, 300, 300, z};
  return l;
}

// Only the field of view is set; position and direction keep their defaults, and wall() is placed
// to suit that view.
shots::Pose facing() {
  shots::Pose p;
  p.fov_x = 90;
  return p;
}

shots::Options with(std::vector<ShotPreset> presets) {
  shots::Options o;
  o.presets = std::move(presets);
  return o;
}

// Turns success into a fixed text so that a test can compare either outcome as a string. Only
// tesk::Error is caught; an exception of another type passes through and fails the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// Captures emitted lines while it lives.
struct Lines {
  std::vector<std::string> lines;
  server::LineSink before;
  Lines() {
    // The sink holds `this`, so the object must stay where it was built. The previous sink is kept
    // and put back by the destructor, which must run before the vector is gone.
    before = server::set_line_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Lines() { server::set_line_sink(before); }
};

// NoGpuFailsTheSameEveryTime sets this variable for the process it spawns. The tests that need a
// device skip when it is set, and ChildWithoutGpu skips when it is not.
bool child() { return std::getenv("TESK_STILLS_CHILD") != nullptr; }

TEST(WorkerStills, FramesPairWithPresetsInOrder) {
  if (child()) GTEST_SKIP() << "in the child of NoGpuFailsTheSameEveryTime";
  Folder f;
  const std::string path = f.file("wall.tesk");
  tesk::file::write(path, wall());
  const auto [made, rows] =
      stills::render(path, {}, "wall", facing(), with({ShotPreset::Wide, ShotPreset::Thumb, ShotPreset::Wide}));
  ASSERT_EQ(rows.size(), 3u);
  // The leading 0 stands where the byte count goes and is not compared: the encoded size is
  // checked against the image itself below.
  const shots::Stats want[] = {{0, 1920, 816, ShotPreset::Wide}, {0, 512, 288, ShotPreset::Thumb},
                               {0, 1920, 816, ShotPreset::Wide}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].width, want[i].width);
    EXPECT_EQ(rows[i].height, want[i].height);
    EXPECT_EQ(rows[i].preset, want[i].preset);
    EXPECT_EQ(rows[i].bytes, made[i].image.bytes.size());
  }
  EXPECT_EQ(made[0].image.bytes, made[2].image.bytes) << "the same pose and size draw the same still";

  // Only "other": no size, no frame, nothing encoded; the request refuses that.
  const auto none = stills::render(path, {}, "wall", facing(), with({ShotPreset::Other}));
  EXPECT_TRUE(none.first.empty() && none.second.empty());
  tesk_bake::bake::report::Options o;
  o.shots = with({ShotPreset::Other});
  Lines lines;
  // The empty result that render() returns quietly becomes an error in answer(), and no answer
  // line is emitted for it.
  EXPECT_EQ(error_of([&] { stills::answer(path, o); }), "the renderer produced nothing");
  EXPECT_TRUE(lines.lines.empty());
  // The count covers the whole process, so it is still 1 after several renders here and after
  // other tests that drew in the same process.
  EXPECT_EQ(stills::detail::device_attempts(), 1u);
}

TEST(WorkerStills, PanicInsideTheRendererIsAnError) {
  if (child()) GTEST_SKIP() << "in the child of NoGpuFailsTheSameEveryTime";
  Folder f;
  const std::string path = f.file("wall.tesk");
  tesk::file::write(path, wall());
  // The hook throws from inside the renderer when it reaches a frame. The caller must get a
  // tesk::Error with the general message below, not the text of the Fault.
  auto before = tesk_render::stills::detail::set_watch([](const tesk_render::stills::detail::Step& s) {
    if (s.kind == tesk_render::stills::detail::Step::Frame) throw tesk::Fault("broken invariant", "renderer.cpp", 7);
  });
  EXPECT_EQ(error_of([&] { stills::render(path, {}, "wall", facing(), with({ShotPreset::Thumb})); }),
            "the renderer broke on this level");
  // The earlier watch has to return before the next render, or that one would throw at its frame
  // too.
  tesk_render::stills::detail::set_watch(before);
  // Errors of the renderer come through unchanged, and the slot still holds the device.
  EXPECT_EQ(error_of([&] { stills::render(f.file("missing.tesk"), {}, "x", facing(), with({ShotPreset::Thumb})); })
                .find("missing.tesk") != std::string::npos,
            true);
  EXPECT_EQ(stills::render(path, {}, "wall", facing(), with({ShotPreset::Thumb})).second.size(), 1u);
  EXPECT_EQ(stills::detail::device_attempts(), 1u);
}

TEST(WorkerStills, ShotsRequestStoresAndAnswers) {
  if (child()) GTEST_SKIP() << "in the child of NoGpuFailsTheSameEveryTime";
  Folder f;
  const std::string path = f.file("wall.tesk");
  tesk::file::write(path, wall());
  // Read before the request stores its stills in the file. The answer must report this same value,
  // so adding stills may not change the identity it gives.
  const uint64_t identity = tesk::file::LevelFile::read_header(path).identity;

  struct Case {
    std::vector<std::string> presets;
    std::string error;  // empty: answered
  } cases[] = {
      {{"none"}, "no stills were asked for"},
      {{"other"}, "--shots \"other\" is not one of thumb, wide, uhd or none"},
      {{"thumb"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Lines lines;
    // The same view as facing(): zeros, then the 90 degree field of view.
    Request::Shots r{path, c.presets, std::array<float, 6>{0, 0, 0, 0, 0, 90}};
    const std::string error = error_of([&] { server::handle(Request{r}); });
    if (!c.error.empty()) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_TRUE(lines.lines.empty());
      continue;
    }
    EXPECT_EQ(error, "(no error)");
    ASSERT_EQ(lines.lines.size(), 1u);
    auto w = Wire::deserialize(lines.lines[0]);
    ASSERT_TRUE(w);
    const auto& done = std::get<Wire::Rendered>(w->v);
    ASSERT_EQ(done.shots.size(), 1u);
    EXPECT_EQ(done.shots[0].preset, "thumb");
    EXPECT_EQ(done.shots[0].width, 512u);
    EXPECT_EQ(done.shots[0].height, 288u);
    EXPECT_EQ(done.camera, -1);
    EXPECT_EQ(done.identity, identity);
    const auto stored = tesk::file::LevelFile::read(path).ext_bytes("tesk.shots");
    ASSERT_TRUE(stored);
    const auto kept = tesk::codec::shots_decode(*stored);
    ASSERT_EQ(kept.size(), 1u);
    // The size told in the answer is that of the image decoded from the file, which ties the reply
    // to what was stored.
    EXPECT_EQ(kept[0].image.bytes.size(), done.shots[0].bytes);
  }
}

// A level whose images lie only in a store of the output folder, drawn from the scratch
// folder inside it, gives the same stills as its twin that carries them.
TEST(WorkerStills, KeyedLevelInTheScratchFolderFindsTheOutputFoldersStore) {
  if (child()) GTEST_SKIP() << "in the child of NoGpuFailsTheSameEveryTime";
  using namespace tesk::levelfix;
  Folder f;
  const tesk::BakedLevel l = wall();
  const std::string fat = f.file("fat.tesk");
  tesk::fs::write_file(fat, assemble(sections_of(l, Form::Inline).parts));
  // thin.parts is the level without its images, and thin.outside holds the bytes for the separate
  // store.
  const Sections thin = sections_of(l, Form::Thin);
  const stdfs::path scratch = f.path / ".tesk-partial-1";
  stdfs::create_directories(scratch);
  const std::string level = (scratch / "thin.tesk").string();
  tesk::fs::write_file(level, assemble(thin.parts));
  // The store lies in the output folder, one level above the level file, so it is found only when
  // that folder is handed to render().
  tesk::fs::write_file(f.file("shared.krin"), thin.outside);

  const auto o = with({ShotPreset::Thumb});
  const auto twin = stills::render(fat, {}, "wall", facing(), o);
  const auto found = stills::render(level, {f.path}, "wall", facing(), o);
  // The control: with no folder given, the level still draws but looks different. This shows that
  // the match above comes from the store.
  const auto lost = stills::render(level, {}, "wall", facing(), o);
  ASSERT_EQ(twin.first.size(), 1u);
  ASSERT_EQ(found.first.size(), 1u);
  ASSERT_EQ(lost.first.size(), 1u);
  EXPECT_EQ(found.first[0].image.bytes, twin.first[0].image.bytes);
  EXPECT_NE(lost.first[0].image.bytes, twin.first[0].image.bytes) << "without the store the texture is a placeholder";
}

// Run in a child with the variables below: no device, the same text twice, one attempt.
TEST(WorkerStills, ChildWithoutGpu) {
  if (!child()) GTEST_SKIP() << "run by NoGpuFailsTheSameEveryTime";
  Folder f;
  const std::string path = f.file("wall.tesk");
  tesk::file::write(path, wall());
  const std::string first = error_of([&] { stills::render(path, {}, "wall", facing(), with({ShotPreset::Thumb})); });
  // The second call must repeat the first failure word for word without trying for a device again,
  // hence one attempt after two calls.
  const std::string second = error_of([&] { stills::render(path, {}, "wall", facing(), with({ShotPreset::Thumb})); });
  EXPECT_EQ(first.rfind("no GPU adapter", 0), 0u) << first;
  EXPECT_EQ(second, first);
  EXPECT_EQ(stills::detail::device_attempts(), 1u);
  // The parent reads this line through a pipe and looks for the prefix followed by its expected
  // text.
  std::printf("stills error: %s\n", first.c_str());
}

TEST(WorkerStills, NoGpuFailsTheSameEveryTime) {
  if (child()) GTEST_SKIP() << "in the child";
  // Both texts begin with "no GPU adapter", which the child checks for itself; the parent then
  // checks the longer text of each case.
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string text;
  } cases[] = {
      {"no driver", {"VK_ICD_FILENAMES=/nonexistent/tesk_icd.json"}, "no GPU adapter"},
      {"no adapter of that name", {"TESK_GPU_ADAPTER=no-such-adapter-here"}, "no GPU adapter is called no-such-adapter-here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env{"TESK_STILLS_CHILD=1"};
    for (const auto& e : c.env) env.push_back(e);
    // Inherited variables are added unless the key is already present. An inherited
    // TESK_GPU_ADAPTER=llvmpipe is dropped in the second case but kept in the first, so no key
    // appears twice with two values.
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::string key = kv.substr(0, kv.find('='));
      bool replaced = false;
      for (const auto& mine : env) replaced |= mine.substr(0, mine.find('=')) == key;
      if (!replaced) env.push_back(kv);
    }
    // Pointers are taken only once env is complete, since a later push_back could move the
    // strings. The list must end in a null pointer.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = stdfs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=WorkerStills.ChildWithoutGpu";
    char* argv[] = {self.data(), filter.data(), nullptr};
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the write end of the pipe, and its copy of the read end
    // is closed.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's own write end must be closed by now, or read() would never report the end.
    // Reading everything before waitpid() keeps a child with much output from blocking on a full
    // pipe.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // A skipped test also exits with 0, so the status alone does not prove that the child ran its
    // checks; the printed line does.
    EXPECT_NE(text.find("stills error: " + c.text), std::string::npos) << text;
  }
}

}  // namespace
