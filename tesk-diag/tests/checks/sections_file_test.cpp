// Section findings of a level file the test container builder writes: a "sim" section
// of version 9, a keyed textures section of which 3 of 10 images no store holds, and no
// minimap.
#include <gtest/gtest.h>

#include "checks/ids.h"
#include "checks/room.h"
#include "file/level_file.h"
#include "level/fixture.h"

namespace tesk_diag::checks {
namespace {

namespace levelfix = tesk::levelfix;

TEST(DiagSectionChecks, FindingsOfAWrittenFile) {
  testing::Room r;
  r.level.textures.clear();
  for (uint32_t t = 0; t < 10; ++t) r.level.textures.push_back(levelfix::rgba(t + 1));
  ASSERT_FALSE(r.level.minimap);
  levelfix::Sections s = levelfix::sections_of(r.level, levelfix::Form::Embedded);
  std::vector<tesk::ImageRef> refs;
  for (const auto& t : r.level.textures) refs.push_back(levelfix::ref_of(t));
  // A ref whose raw size no store holds is found nowhere.
  for (size_t k = 0; k < 3; ++k) refs[k].blob->size += 1;
  size_t sim = 0, textures = 0;
  for (size_t i = 0; i < s.parts.size(); ++i) {
    if (s.parts[i].tag == "sim") {
      s.parts[i].version = 9;
      sim = i;
    }
    if (s.parts[i].tag == "textures") {
      s.parts[i].raw = tesk::codec::image_refs_encode(refs);
      textures = i;
    }
  }
  levelfix::TempDir dir;
  const auto lf = tesk::file::LevelFile::read(dir.write("sections.tesk", levelfix::assemble(s.parts)));
  r.sections = view::SectionInfo::of_file(lf, {});
  const Findings f = r.run();
  std::vector<std::string> got;
  for (const Finding& x : f.findings)
    if (x.check.substr(0, 8) == "section.") {
      std::string items;
      for (const Ref& i : x.items) items += " " + i.text();
      got.push_back(std::string(x.check) + " " + std::string(severity_text(x.severity)) + " " + x.message + items);
    }
  const std::vector<std::string> want = {
      "section.blobs_missing WARN section textures names 3 of its 10 images by key and neither its tesk.assets nor "
      "any blob file at hand holds them X" + std::to_string(textures),
      "section.stale WARN section sim is v9 where this build reads v8 X" + std::to_string(sim),
      "section.missing INFO the level has no minimap section",
  };
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tesk_diag::checks
