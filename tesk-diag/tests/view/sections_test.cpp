/*
 * Writes small level files from a sample level and checks the rows that SectionInfo::of_file
 * reports for their sections. The first test walks the three storage forms and some hand-made
 * texture references to pin down the blob counts. The second covers versions and the caller's
 * wanted extensions, and the third holds the library's version table to fixed numbers. The helpers
 * look up a row or a part by name, so a test can alter one section before the parts are assembled
 * and written.
 */
#include "view/sections.h"

#include <gtest/gtest.h>

#include "level/blobs.h"
#include "level/fixture.h"

namespace tesk_diag::view {
namespace {

namespace levelfix = tesk::levelfix;
using levelfix::Form;
using tesk::file::LevelFile;

// The result points into rows, so a temporary vector passed here lives just to the end of the
// calling expression. A missing name records a failure without stopping the test, and the static
// empty row keeps the reference valid.
const SectionInfo& row(const std::vector<SectionInfo>& rows, std::string_view name) {
  for (const SectionInfo& r : rows)
    if (r.name == name) return r;
  static const SectionInfo none{};
  ADD_FAILURE() << "no row " << name;
  return none;
}

uint64_t raw_sum(const tesk::BakedLevel& l) {
  uint64_t n = 0;
  for (const auto& t : l.textures) n += t.bytes.size();
  return n;
}

// Gives null when the tag is absent, and the callers dereference at once, so the tag must exist in
// the form they built. Appending to s.parts may invalidate the pointer.
levelfix::Part* part(levelfix::Sections& s, std::string_view tag) {
  for (auto& p : s.parts)
    if (p.tag == tag) return &p;
  return nullptr;
}

TEST(DiagSections, RowsOfWrittenFiles) {
  const tesk::BakedLevel l = levelfix::sample();
  ASSERT_EQ(l.textures.size(), 2u);
  levelfix::TempDir dir;

  // Inline textures carry no blob counts; the keyed skies of the same file do.
  {
    levelfix::Sections s = levelfix::sections_of(l, Form::Inline);
    const auto rows = SectionInfo::of_file(LevelFile::read(dir.write("inline.tesk", levelfix::assemble(s.parts))), {});
    // Stops the test on a size mismatch, because the loop below indexes s.parts by the row number.
    ASSERT_EQ(rows.size(), s.parts.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].name, s.parts[i].tag);  // table order
    EXPECT_FALSE(row(rows, "textures").blobs);
    EXPECT_EQ(row(rows, "textures").version, 0);
    EXPECT_EQ(row(rows, "textures").want, 1);
    // Version 0 is behind the wanted 1 and still Ok, so a core section need not match the wanted
    // version exactly.
    EXPECT_EQ(row(rows, "textures").state, SectionState::Ok);
    // The four counts are distinct blobs, their raw bytes, how many are embedded and how many are
    // missing.
    EXPECT_EQ(row(rows, "skies").blobs, (BlobCounts{1, l.skies[0].cube.bytes.size(), 1, 0}));
    EXPECT_EQ(row(rows, "sim").want, 8);
    // Relies on meta being the first part that sections_of builds.
    EXPECT_EQ(row(rows, "meta").raw, s.parts[0].raw.size());
    EXPECT_GT(row(rows, "meta").stored, 0u);
    EXPECT_FALSE(row(rows, "tesk.assets").want);
  }
  // Keyed with its own store: every blob is embedded.
  {
    levelfix::Sections s = levelfix::sections_of(l, Form::Embedded);
    const auto rows = SectionInfo::of_file(LevelFile::read(dir.write("keyed.tesk", levelfix::assemble(s.parts))), {});
    EXPECT_EQ(row(rows, "textures").blobs, (BlobCounts{2, raw_sum(l), 2, 0}));
  }
  // Thin: nothing embedded; missing until the store beside it is opened.
  {
    levelfix::Sections s = levelfix::sections_of(l, Form::Thin);
    const std::string path = dir.write("thin/a.tesk", levelfix::assemble(s.parts));
    EXPECT_EQ(row(SectionInfo::of_file(LevelFile::read(path), {}), "textures").blobs,
              (BlobCounts{2, raw_sum(l), 0, 2}));
    dir.write("thin/blobs.krin", s.outside);
    // With the store opened, the two blobs are neither embedded nor missing: they are found
    // outside the file.
    EXPECT_EQ(row(SectionInfo::of_file(tesk::file::read_resolved(path), {}), "textures").blobs,
              (BlobCounts{2, raw_sum(l), 0, 0}));
  }
  // The same blob named twice counts once; a ref of the wrong raw size is neither
  // embedded nor found, since the embedded store answers first; inline slots count 0.
  {
    levelfix::Sections s = levelfix::sections_of(l, Form::Embedded);
    std::vector<tesk::ImageRef> refs = {levelfix::ref_of(l.textures[0]), levelfix::ref_of(l.textures[0]),
                                        levelfix::ref_of(l.textures[1])};
    // Only the recorded size changes, which makes this reference one byte too large for the blob
    // the store holds.
    refs[2].blob->size += 1;
    tesk::ImageRef no_blob = refs[0];
    no_blob.blob.reset();
    refs.push_back(no_blob);
    part(s, "textures")->raw = tesk::codec::image_refs_encode(refs);
    const auto rows = SectionInfo::of_file(LevelFile::read(dir.write("odd.tesk", levelfix::assemble(s.parts))), {});
    // Raw bytes come from the references, not from the store, so the altered size adds its extra 1
    // here.
    const uint64_t bytes = l.textures[0].bytes.size() + l.textures[1].bytes.size() + 1;
    EXPECT_EQ(row(rows, "textures").blobs, (BlobCounts{2, bytes, 1, 1}));

    part(s, "textures")->raw = tesk::codec::image_refs_encode(std::vector<tesk::ImageRef>{no_blob, no_blob});
    const auto rows2 = SectionInfo::of_file(LevelFile::read(dir.write("slots.tesk", levelfix::assemble(s.parts))), {});
    // Counts of zero are still present counts, unlike the inline form above, where blobs is empty.
    EXPECT_EQ(row(rows2, "textures").blobs, (BlobCounts{0, 0, 0, 0}));
  }
}

TEST(DiagSections, VersionsAndWantedExtensions) {
  const tesk::BakedLevel l = levelfix::sample();
  levelfix::TempDir dir;
  levelfix::Sections s = levelfix::sections_of(l, Form::Embedded);
  // One past the version the reader knows, so a section that is too new is reported as Stale as
  // well.
  part(s, "sim")->version = 9;
  s.parts.push_back({"tesk.shots", 1, 0, {1, 2, 3}});
  s.parts.push_back({"x.unknown", 4, 0, {1}});
  const LevelFile lf = LevelFile::read(dir.write("v.tesk", levelfix::assemble(s.parts)));
  // Repeated names are deliberate. The file holds tesk.shots at version 1, so the first pair (0)
  // makes it stale although the last pair would match.
  const std::vector<std::pair<std::string, uint16_t>> wanted = {
      {"tesk.shots", 0}, {"tesk.other", 2}, {"tesk.other", 3}, {"x.unknown", 4}, {"tesk.shots", 1}};
  const auto rows = SectionInfo::of_file(lf, wanted);
  // tesk.other is asked for twice but adds a single row, placed after the rows of the file and
  // carrying the first wanted version, 2.
  ASSERT_EQ(rows.size(), s.parts.size() + 1);
  EXPECT_EQ(row(rows, "sim").state, SectionState::Stale);
  EXPECT_EQ(row(rows, "sim").want, 8);
  EXPECT_EQ(row(rows, "sim").version, 9);
  EXPECT_EQ(row(rows, "geometry").state, SectionState::Ok);
  EXPECT_EQ(row(rows, "tesk.shots").state, SectionState::Stale);  // the first pair decides
  EXPECT_EQ(row(rows, "tesk.shots").want, 0);
  EXPECT_EQ(row(rows, "x.unknown").state, SectionState::Ok);
  const SectionInfo& absent = rows.back();
  EXPECT_EQ(absent.name, "tesk.other");
  EXPECT_EQ(absent.state, SectionState::Absent);
  EXPECT_EQ(absent.want, 2);
  EXPECT_FALSE(absent.version);
  EXPECT_EQ(absent.stored + absent.raw, 0u);
  EXPECT_EQ(state_text(absent.state), "absent");
  // No wanted list: an unknown extension is ok with no version wanted.
  EXPECT_FALSE(row(SectionInfo::of_file(lf, {}), "tesk.shots").want);
  EXPECT_EQ(row(SectionInfo::of_file(lf, {}), "tesk.shots").state, SectionState::Ok);
}

// Raising a section's version in the library means changing its row here too. Each row checks that
// the newest version is accepted and the next one refused, for example 8 and 9 for Sim.
TEST(DiagSections, CoreTableMatchesTheReaders) {
  // The written and read versions come from the level library's own table.
  struct Row {
    tesk::file::SectionKind kind;
    uint16_t newest, want;
  };
  using K = tesk::file::SectionKind;
  const Row rows[] = {{K::Meta, 0, 0},     {K::Variants, 0, 0},  {K::Sim, 8, 8},     {K::Geometry, 3, 3},
                      {K::Textures, 1, 1}, {K::Lightmaps, 0, 0}, {K::Skies, 1, 1},   {K::Minimap, 1, 1},
                      {K::Lighting, 2, 2}, {K::Entities, 0, 0},  {K::Cubemaps, 0, 0}, {K::Acoustics, 0, 0},
                      {K::Props, 3, 3},    {K::Cameras, 0, 0},   {K::Sites, 2, 2}};
  for (const Row& r : rows) {
    EXPECT_EQ(tesk::file::written_version(r.kind), r.want);
    EXPECT_TRUE(tesk::file::accepts(r.kind, r.newest));
    EXPECT_FALSE(tesk::file::accepts(r.kind, r.newest + 1));
  }
}

}  // namespace
}  // namespace tesk_diag::view
