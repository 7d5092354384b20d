// The "edit" request's refusals, in process: each ends in "failed" and "bye" with
// status 1, and leaves the source level as it was and no output behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "jobs/run/run.h"
#include "level/level.h"
#include "worker/server.h"

namespace {
using namespace tesk_app::worker;
using protocol::Request;
using protocol::Wire;
namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the before-and-after comparison. A file that cannot be
// opened reads as an empty string, not as an error.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Answer {
  std::vector<Wire> events;
  int status = -1;
};

// The sink writes into the local `out`, so the previous sink goes back before the function
// returns. A line that does not parse fails the test and is left out of `events`.
Answer answer_of(const Request& r) {
  Answer out;
  const server::LineSink before = server::set_line_sink([&](std::string_view l) {
    auto w = Wire::deserialize(l);
    EXPECT_TRUE(w) << l;
    if (w) out.events.push_back(std::move(*w));
  });
  const std::string line = r.serialize() + "\n";
  out.status = server::answer([&] { return line; }, server::Services::real(), [] {});
  server::set_line_sink(before);
  return out;
}

TEST(WorkerEdit, RefusalsLeaveTheSourceAndNoOutput) {
  const fs::path dir = fs::temp_directory_path() / fmt::format("tesk-edit-test-{}", ::getpid());
  // Clears what a run under the same process id left when a failed ASSERT returned before the last
  // remove_all.
  fs::remove_all(dir);
  fs::create_directories(dir / "a-folder");
  const fs::path level = dir / "a.tesk";
  {
    tesk::BakedLevel l = tesk::BakedLevel::make_default();
    l.name = "dm1";
    l.bounds = {-256, 0, -256, 256, 128, 256};
    l.spawns = {tesk::Spawn{}};
    tesk_bake::job::save_via_temp(level.string(), l);
  }
  std::ofstream(dir / "junk.tesk") << "not a level at all";
  // A second path to the same file: the cases use it once as output and once as source, where
  // comparing path text alone would see two different maps.
  fs::create_symlink(level, dir / "link.tesk");
  const std::string level_bytes = read_all(level);

  const struct {
    fs::path path, out;
    std::string message;  // the failure's message begins with this
  } cases[] = {
      {dir / "missing.tesk", dir / "out.tesk", (dir / "missing.tesk").string() + ": "},
      {dir / "junk.tesk", dir / "out.tesk", (dir / "junk.tesk").string() + ": "},
      {level, level, "an edited level is a different map: write it to a new file"},
      {level, dir / "link.tesk", "an edited level is a different map: write it to a new file"},
      {dir / "link.tesk", level, "an edited level is a different map: write it to a new file"},
      {level, dir / "a-folder", "move " + (dir / "a-folder").string() + " into place: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " -> " + c.out.string());
    Request::Edit e{c.path.string(), c.out.string(), {}, true};
    e.meta.title = "Edited";
    const Answer r = answer_of(Request{e});
    EXPECT_EQ(r.status, 1);
    // Stops here on any other count, since the lines below index both events.
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[1].name(), "bye");
    const auto* f = std::get_if<Wire::Failed>(&r.events[0].v);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->failure.kind, protocol::FailureKind::Refused);
    // rfind from position 0 can match only at the start: 0 means the message begins with the text,
    // npos that it does not.
    EXPECT_EQ(f->failure.message.rfind(c.message, 0), 0u) << f->failure.message;
    EXPECT_FALSE(f->failure.chain.empty());
    EXPECT_EQ(read_all(level), level_bytes);
    EXPECT_FALSE(fs::exists(dir / "out.tesk"));
    EXPECT_TRUE(fs::is_directory(dir / "a-folder"));
    // Looks at the link itself. A file moved over it would leave the level's bytes unchanged, so
    // the comparison above would miss that.
    EXPECT_TRUE(fs::is_symlink(dir / "link.tesk"));
    // Only a failed move into place leaves its finished temporary file, by design.
    const fs::path kept = c.out.string() + fmt::format(".{}.tmp", ::getpid());
    // With process id 42 the last case may keep "a-folder.42.tmp"; any other .tmp entry fails.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path() == kept && c.out == dir / "a-folder") continue;
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    // The cases share the folder, so a leftover would fail a later one. Removing a missing file is
    // no error.
    fs::remove(kept);
  }
  fs::remove_all(dir);
}

}  // namespace
