// A level with every section populated, through the writer, keying and stripping, and
// back through the strict reader: inline, keyed with its own store, thin beside one.
#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/pool.h"
#include "embed/embed.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "embed/write.h"

namespace tesk {
namespace {

using file::LevelFile;
using levelfix::error_of;
using levelfix::Form;

// Every blob the sample names: texture and sky images, then its own blobs.
std::vector<std::vector<uint8_t>> all_blobs(const BakedLevel& l) {
  std::vector<std::vector<uint8_t>> out;
  for (const BakedImage& t : l.textures) out.push_back(t.bytes);
  for (const BakedSky& s : l.skies) out.push_back(s.cube.bytes);
  for (const BakedBlob& b : l.blobs) out.push_back(*b.bytes);
  return out;
}

TEST(EndToEnd, EveryFormReadsBackStrictly) {
  const BakedLevel want = levelfix::sample();
  levelfix::TempDir dir;

  // Inline: the textures carry their bytes (the skies have no inline writer).
  const std::string inline_path = dir.write("inline/a.tesk", levelfix::assemble(levelfix::sections_of(want, Form::Inline).parts));
  {
    LevelFile lf = LevelFile::read(inline_path);
    EXPECT_EQ(lf.sections.at(4).version, 0);  // textures
    EXPECT_EQ(file::level(lf), levelfix::as_read(want, Form::Inline, true));
  }

  // Keyed with its own store, straight from the writer.
  const std::string keyed_path = dir.file("keyed.tesk");
  file::write(keyed_path, want);
  LevelFile keyed = LevelFile::read(keyed_path);
  EXPECT_TRUE(file::is_keyed(keyed));
  EXPECT_TRUE(file::assets_section(keyed));
  EXPECT_EQ(file::level(keyed), want);
  EXPECT_EQ(file::level(file::read_resolved(keyed_path)), want);

  // Keying the inline file gives a level the strict reader reads the same way.
  {
    LevelFile in = LevelFile::read(inline_path);
    embed::KeyedPlan plan = embed::plan(in);
    const std::string rekeyed = dir.file("rekeyed.tesk");
    embed::write(in, plan, [](const krin::Key&) { return true; }, rekeyed);
    EXPECT_EQ(file::level(LevelFile::read(rekeyed)), levelfix::as_read(want, Form::Inline, true));
  }

  // Thin: the keyed level without its store, beside a store file holding every blob.
  const std::string thin_path = dir.file("thin/a.tesk");
  std::filesystem::create_directories(dir.file("thin"));
  const uint64_t id = embed::strip(keyed, thin_path);
  EXPECT_EQ(id, keyed.identity());
  EXPECT_EQ(error_of([&] { file::level(LevelFile::read(thin_path)); }).substr(0, 30), "`.tesk` textures section needs");
  dir.write("thin/blobs.krin", levelfix::store_of(all_blobs(want)));
  LevelFile thin = file::read_resolved(thin_path);
  ASSERT_TRUE(thin.stores);
  EXPECT_FALSE(file::assets_section(thin));
  EXPECT_EQ(file::level(thin), want);
}

TEST(EndToEnd, WrittenBytesDoNotDependOnThreads) {
  BakedLevel l = levelfix::sample();
  // Enough geometry for a section of several chunks, so packing really runs in parallel.
  for (uint32_t i = 0; l.vertices.size() < 110000; ++i) {
    l.vertices.push_back(levelfix::vertex(float(i % 97), float(i % 13), float(i / 97)));
  }
  levelfix::TempDir dir;
  std::vector<uint8_t> first;
  for (size_t threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    pool::set_threads(threads);
    const std::string path = dir.file(fmt::format("t{}.tesk", threads));
    file::write(path, l);
    std::vector<uint8_t> bytes = fs::read_file(path);
    if (first.empty()) {
      first = bytes;
    } else {
      EXPECT_EQ(bytes, first);
    }
    EXPECT_EQ(file::level(LevelFile::read(path)), l);
  }
  pool::set_threads(0);
}

}  // namespace
}  // namespace tesk
