// The whole problems report of the sample level, written to a file with its sidecar
// and held in memory, and the line of every element, against texts written by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/pool.h"
#include "dump/sample.h"
#include "file/level_file.h"
#include "level/build.h"
#include "level/fixture.h"
#include "symbols/sidecar.h"

namespace tesk_diag::dump {
namespace {

namespace levelfix = tesk::levelfix;

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, because an empty one matches at every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// This is a std::string and not a bare literal, because the expected report joins it with + to
// other pieces. It opens and closes with a line break, which gives the blank lines around the
// legend, and a change to the legend's wording has to be repeated here.
const std::string LEGEND =
    "\n"
    "## Legend\n"
    "C# collider  S# surface (draw batch)  M# material  T# texture  B# breakable  D# door  G# trigger  P# teleport dest  W# spawn  E# entity  L# light  X# section  R# prop\n"
    "aabb x0..x1 y0..y1 z0..z1 (u)   size WxHxD   at = centre for boxes, position for points\n"
    "shape: planes<n> = convex given as n half-spaces (axial and bevel planes included); hull f<faces>/p<points> = vertex hull expanded on load\n"
    "prop: m<model> and its name; E# the entity that placed it, or static; placed = the posed model's level box, model = its own; tilt = degrees its +Y leans from the level's up (90 = on its side); up/forward = its +Y/+X in the level; collider = the instance collider its placement made, or -\n"
    "flags: ladder, concrete|metal|wood (footstep surface), sky, nodraw (never drawn), shootthrough (a bullet passes), playerthrough (the player passes), projectilethrough (a grenade passes), water (swimmable); raw hex in brackets\n"
    "owner: B#/D# the breakable or door the piece belongs to, or -\n"
    "modes: the match types the map reserved this piece for; absent means every match type\n"
    "team: the side a door is reserved for (Urban Terror's `only`), - when it is open to everyone; on a door line modes is - rather than absent\n"
    "src: level.collider_sources string, the class of collider it was made from, or -\n"
    "sym: <kind> <index>[/sub] [model m] [ent E#]  <label>  [<engine flags>]  part <n>, from the .quib sidecar, or -\n"
    "art: draw batches with vertices inside the collider box (+16u) with their materials; FAT+n = the box reaches n u past that art on its worst axis\n"
    "maps: the material's extra textures -- n normal, o packed occlusion/roughness/metal, e emissive, b second albedo layer, B the second layer's normal or orm, m a vertex-and-height mask weighing the layers, s specular with its gloss in alpha, d detail, g a glow factor\n"
    "lightmap: yes when a batch's vertices spread over a lightmap allocation, NONE when they all sit on one texel and it draws fullbright, - with no lightmaps in the level\n"
    "under: for a surface, the highest collider top within 12u below its lowest walkable triangle, or NONE\n"
    "kind: opaque|alpha|additive|multiply sort<n> [nodepth] [test:gt0|lt128|ge128] [2side] [offset] [envmap] [nomips] [sky]\n"
    "parms: metalsteps nolightmap water slick lava slime flesh dust alphashadow, from the source shader; metalsteps and water reach play\n"
    "water: fog=r,g,b start..end reflect=amount refract=amount scroll=ax,ay/bx,by for a water material, or -\n"
    "falloff: begin..end colours and the scale and bias of an effect card's view-angle fade, or -\n"
    "run: the .quib triangle run the batch starts in (source face and pre-merge material), or -\n"
    "verdicts: the ids of the problems found on that element, upper-cased, or ok\n"
    "severity: ERROR = play is wrong here, WARN = probably a bake or level bug, INFO = worth knowing\n"
    "\"... and N more\" ends any capped list; the selection scope never caps its own items\n"
    "\n";

// The problems of the sample as a file: its 2x2 textures are small.
const std::string FILE_PROBLEMS =
    "## Problems: 6 findings (1 ERROR, 2 WARN, 3 INFO)\n"
    "### level.invalid  ERROR  1\n"
    "  at 0,0,0  M1  material textures/liquids/pool wants texture 9 of 1\n"
    "### collider.outside_bounds  WARN  1\n"
    "  at -100,0,-100  C8  64x64x64 reaches outside the level bounds\n"
    "### door.no_batch  WARN  1\n"
    "  at -168,64,204  D0 C7  door 64x128x8 moves nothing drawn\n"
    "### material.small_texture  INFO  2\n"
    "  12.0  at 0,0,0  M0 S0 S1 S2 S3 S4 S5  textures/base/floor draws 12 triangles with a small 2x2 texture\n"
    "  2.0  at 100,32,16  M2 S7  glass draws 2 triangles with a small 2x2 texture\n"
    "### section.missing  INFO  1\n"
    "  at 0,0,0    the level has no minimap section\n"
    "\n";

// The sample written to a file, its sidecar saved beside it, both read back as the
// viewport reads them.
struct OnDisk {
  // The directory is a member and not a local of the constructor, so it lives as long as the path
  // that points into it.
  levelfix::TempDir dir;
  std::string path;
  testing::Room room;
  // This value comes from the file that was read back. It goes into the report header and is then
  // the text that report() masks.
  uint64_t identity = 0;
  std::string status;
  uint32_t container = 0;

  // The steps have to run in this order: the level file is written, the sidecar is saved for its
  // path, and then both are read. The room used by the tests is filled from the reading side
  // alone, so anything lost on the way through the file shows in the report.
  OnDisk() {
    const testing::Room made = testing::sample_room();
    path = dir.write("room.tesk", levelfix::assemble(levelfix::sections_of(made.level, levelfix::Form::Embedded).parts));
    // The sample is const, so the sidecar is copied before it is handed on. The dereference relies
    // on sample_room leaving symbols set, which it does because it fills them itself.
    tesk::symbols::Symbols sym = *made.symbols;
    tesk::symbols::save_for(path, sym);
    const auto lf = tesk::file::LevelFile::read(path);
    identity = lf.identity();
    container = lf.header.version;
    room.level = tesk::file::level_at_hand(lf);
    // The section table of the report comes from here, so it describes the container that was
    // written and not the level in memory.
    room.sections = view::SectionInfo::of_file(lf, {});
    tesk::symbols::Loaded loaded = tesk::symbols::load_for(path);
    // The status is kept as text for the "symbols:" line, and it is also what the first test
    // prints when no sidecar came back.
    status = loaded.status.text();
    room.symbols = std::move(loaded.symbols);
  }

  // The directory and the hash are not known when the expected text is written, so they are
  // swapped for {file} and {hash}. What remains can be compared byte for byte.
  std::string report(const testing::Inputs& in) const {
    std::string got = replace_all(in.report(Problems{}), path, "{file}");
    // The hash is matched as sixteen lower-case hex digits with leading zeros, so 0x1a2b would be
    // looked for as 0000000000001a2b. If the header printed it in another form, nothing would be
    // replaced and the comparison would fail.
    return replace_all(got, fmt::format("{:016x}", identity), "{hash}");
  }
  // Inputs has already set the origin and the build flags, so this adds what depends on the file.
  // It runs after the context is built and before report() is called, which means the context must
  // see later changes to the header.
  void fill(view::Header& h) const {
    h.hash = identity;
    h.file = path;
    h.id = "room";
    h.symbols = status;
    h.container = container;
    // Two notes are given so that the report has to write one "note:" line for each, in this
    // order.
    h.notes = {"first note", "second note"};
  }
};

TEST(DiagDumpReport, ProblemsReportOfAFileWithItsSidecar) {
  const OnDisk disk;
  // Without a sidecar the run would go on with null symbols and fail on a long text, so the test
  // stops here and shows the load status.
  ASSERT_TRUE(disk.room.symbols) << disk.status;
  testing::Inputs in(disk.room);
  disk.fill(in.header);
  // The counts can be checked by hand: eight batches of two triangles and four vertices give 16
  // and 32, and the nine colliders are C0 to C8. The six findings are two for small textures and
  // one for each of the other four checks.
  const std::string want =
      "# tesk level dump: room  scope=problems\n"
      "map: room  id=room  origin=file  file={file}\n"
      "hash: {hash}  container v0  kind=q3  generator=\"tesk-bake 0.12.0\"  author=\"someone\"  created=1700000000\n"
      "bounds: -272..272 -16..272 -272..272  size 544x288x544  kill_y=-1000  hurt_volumes=1 kill, 1 damage\n"
      "counts: colliders 9  batches 8  tris 16  verts 32  materials 3  textures 1  breakables 1  doors 1  triggers 2  teleport_dests 1  spawns 2  sites 0  entities 3  lights 2  props 2 (1 models)\n"
      "sections:    ver  want  packed_kb  raw_kb  state\n"
      "meta         0    0     0          0       ok\n"
      "variants     0    0     0          0       ok\n"
      "sim          8    8     0          2       ok\n"
      "geometry     3    3     0          2       ok\n"
      "textures     1    1     0          0       ok keyed, 1 images, 1 inside\n"
      "lightmaps    0    0     0          0       ok\n"
      "skies        1    1     0          0       ok keyed, 0 images, 0 inside\n"
      "lighting     2    2     0          0       ok\n"
      "entities     0    0     0          0       ok\n"
      "cubemaps     0    0     0          0       ok\n"
      "acoustics    0    0     0          0       ok\n"
      "props        3    3     0          0       ok\n"
      "cameras      0    0     0          0       ok\n"
      "sites        2    2     0          0       ok\n"
      "tesk.assets  0    -     4          4       ok\n"
      "symbols: matches\n"
      "build: offline=on\n"
      "units: 1 u = 1/32 m, Y up, coordinates x,y,z  |  player box stand 30x56x30 crouch 30x40x30 step 18 skin 0.125 eye 50\n"
      "mesh stats: 32 referenced vertices, 0 duplicates, 0 degenerate triangles\n"
      "index built in 0 ms, checks ran in 0 ms\n"
      "note: first note\n"
      "note: second note\n"
      + LEGEND + FILE_PROBLEMS;
  EXPECT_EQ(disk.report(in), want);
}

TEST(DiagDumpReport, SameBytesAtOneAndEightCheckThreads) {
  const OnDisk disk;
  // The checks run inside the Inputs constructor, so the thread count has to be set before each of
  // the two objects is made. Setting it later would leave both analysed in the same way.
  tesk::pool::set_threads(1);
  testing::Inputs one(disk.room);
  tesk::pool::set_threads(8);
  testing::Inputs eight(disk.room);
  // The setting is global and outlives both objects, so it is changed from 8 before the test ends.
  tesk::pool::set_threads(0);
  disk.fill(one.header);
  disk.fill(eight.header);
  // Both sides share one room and equal headers, and Inputs zeroes the build and check times. A
  // difference can then come from the order or content of the findings.
  EXPECT_EQ(disk.report(one), disk.report(eight));
}

}  // namespace
}  // namespace tesk_diag::dump
