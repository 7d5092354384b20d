/*
 * Runs the level checks over a small room that gives no findings, edited one row at a time, and
 * compares the findings with an exact expected list. Each row of the table holds an edit and the
 * findings it must cause, in order, so a check that fires where it should not fails the row as
 * surely as one that stays silent. Further tests use the same table to prove that each check id is
 * exercised and that 1 and 8 threads agree. The rest cover notes, floor statistics and entity
 * parsing. Expected item numbers depend on what the base room already holds, so a change to the
 * room shifts them throughout the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <sstream>

#include "checks/ids.h"
#include "checks/room.h"
#include "checks/same.h"
#include "index/random_level.h"
#include "core/pool.h"

namespace tesk_diag::checks {
namespace {

using testing::add_batch;
using testing::add_floor;
using testing::box_collider;
using testing::Room;
using testing::volume;

// Short names keep the table's rows readable; they stand in the second column of each expected
// finding.
constexpr Severity E = Severity::Error, W = Severity::Warn, I = Severity::Info;

// One expected finding, in the order the table's braces fill it. An empty value demands that the
// finding has none, and an omitted position is compared as written, not ignored.
struct Want {
  std::string_view check;
  Severity severity;
  std::string message;
  std::string items;  // "C6 S2"
  std::optional<float> value;
  Vec3 at;
};

// Joins the references in the order the check listed them, so a row fixes their order as well as
// their set.
std::string items_text(const Finding& f) {
  std::string s;
  for (const Ref& r : f.items) s.append(s.empty() ? "" : " ").append(r.text());
  return s;
}

// Prints the fields that matches compares, so a failure shows which one is off.
std::string show(const Finding& f) {
  std::ostringstream o;
  o << f.check << " " << severity_text(f.severity) << " \"" << f.message << "\" [" << items_text(f) << "] value="
    << (f.value ? std::to_string(*f.value) : "none") << " at=" << f.at.x << "," << f.at.y << "," << f.at.z;
  return o.str();
}

// Compares with a tolerance of 0.001, scaled by the expected value once that exceeds 1: for 10000
// a difference of 10 still passes. Two NaNs count as equal, because a row with a spawn at no
// height expects one in its position.
bool close(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  // The plain equality comes first for the infinities: their difference is NaN, which would fail
  // the tolerance test.
  return a == b || std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(b));
}

bool matches(const Finding& f, const Want& w) {
  if (f.check != w.check || f.severity != w.severity || f.message != w.message || items_text(f) != w.items) return false;
  // Both must have a value or both lack one; only then are the numbers compared.
  if (f.value.has_value() != w.value.has_value() || (w.value && !close(*f.value, *w.value))) return false;
  return close(f.at.x, w.at.x) && close(f.at.y, w.at.y) && close(f.at.z, w.at.z);
}

// Compares position by position, so the order of the findings is part of what a row requires.
void expect_findings(const Findings& got, const std::vector<Want>& want, const std::string& row) {
  // The size is settled first, and a mismatch stops the loop before it can index past the shorter
  // list.
  bool same = got.findings.size() == want.size();
  for (size_t i = 0; same && i < want.size(); ++i) same = matches(got.findings[i], want[i]);
  if (same) return;
  std::string text;
  for (const Finding& f : got.findings) text += "  " + show(f) + "\n";
  // A non-fatal failure, so the loop over the table goes on and reports the other broken rows in
  // the same run. The row's name leads the message.
  ADD_FAILURE() << row << ": got " << got.findings.size() << " findings, want " << want.size() << ":\n" << text;
}

// The base of the whole table: if the untouched room gave a finding, the rows below would all have
// to list it.
TEST(DiagChecks, CleanRoomGivesNothing) {
  const Findings f = Room().run();
  expect_findings(f, {}, "base");
  EXPECT_TRUE(f.notes.empty());
  EXPECT_TRUE(f.dropped.empty());
  // The floor check records its statistic even when it finds nothing, so a reader can tell a count
  // of zero from a check that did not run.
  ASSERT_TRUE(f.stats.count(SURFACE_FLOOR_NO_COLLIDER));
  EXPECT_EQ(f.stats.at(SURFACE_FLOOR_NO_COLLIDER), (Stat{0, 0.0}));
}


// One table entry: a name for failure messages, a change made to a fresh room, and the complete
// list of findings that change must give. An empty list states that the edit is within tolerance.
struct Row {
  const char* name;
  std::function<void(Room&)> edit;
  std::vector<Want> want;
};

// Builds symbols in which the listed colliders have a named source and the others keep their
// default. The collider count must cover the largest number listed, so a link for C6 needs at
// least 7.
tesk::symbols::Symbols linked(size_t colliders, std::initializer_list<std::pair<size_t, std::string>> rows) {
  tesk::symbols::Symbols s;
  s.colliders.resize(colliders);
  for (const auto& [c, name] : rows) {
    // Taken before the push, the current size is the index the new source will get; the string
    // index below works the same way.
    s.colliders[c].source = uint32_t(s.sources.size());
    tesk::symbols::Source src;
    src.name = uint32_t(s.strings.size());
    s.strings.push_back(name);
    s.sources.push_back(src);
  }
  return s;
}

tesk::Material material(std::string name) {
  tesk::Material m;
  m.name = std::move(name);
  return m;
}

tesk::BakedBreakable breakable(Vec3 lo, Vec3 hi, std::optional<uint32_t> door = std::nullopt) {
  tesk::BakedBreakable b;
  b.lo = lo;
  b.hi = hi;
  b.door = door;
  return b;
}

tesk::BakedDoor door(Vec3 lo, Vec3 hi, tesk::DoorTrigger trigger = tesk::DoorTrigger::Use) {
  tesk::BakedDoor d;
  d.kind = tesk::DoorSlide{{1, 0, 0}, 64};
  d.lo = lo;
  d.hi = hi;
  d.trigger = trigger;
  return d;
}

// Kind and team both matter to the checks: a Team spawn or one with a team name is reported more
// severely than a plain Deathmatch one when it is blocked.
tesk::Spawn spawn_at(Vec3 p, float yaw = 0, tesk::SpawnKind kind = tesk::SpawnKind::Deathmatch,
                     std::optional<std::string> team = std::nullopt) {
  tesk::Spawn s;
  s.pos = p;
  s.yaw = yaw;
  s.kind = kind;
  s.team = std::move(team);
  return s;
}

// With no planes given, the volume is described by its box alone; the slope row passes one to cut
// the box down.
tesk::BakedHurtVolume hurt(std::string name, bool kill, Vec3 lo, Vec3 hi, std::vector<tesk::Plane> planes = {}) {
  tesk::BakedHurtVolume v;
  v.name = std::move(name);
  if (kill)
    v.kind = tesk::HurtKill{};
  else
    v.kind = tesk::HurtDamage{10, 1};
  v.lo = lo;
  v.hi = hi;
  v.planes = std::move(planes);
  return v;
}

// Both corners lie inside the room and clear of its walls, so an added box triggers only the check
// its row is about. Its centre is MID and its volume 16 * 16 * 16 = 4096, the value several rows
// expect.
const Vec3 P{100, 100, 100}, Q{116, 116, 116};  // a 16-unit probe box away from everything
const Vec3 MID{108, 108, 108};
// The six surfaces of the base room, which share material M0 and draw two triangles each, 12 in
// all.
const std::string ALL_S = "S0 S1 S2 S3 S4 S5";

// Builds the table anew on each call. The base room has colliders C0 to C5, surfaces S0 to S5,
// material M0, texture T0, spawn W0 and two entities, so the first thing a row adds is C6, S6, M1,
// T1, W1 or E2.
std::vector<Row> rows() {
  return {
      // ---- colliders ----
      {"degenerate planes",
       [](Room& r) {
         auto c = volume(P, P + Vec3{8, 8, 8});
         // Three planes cannot close off a region of space, whatever box the collider states.
         std::get<tesk::ColliderPlanes>(c.shape).planes.resize(3);
         r.add(c);
       },
       {{COLLIDER_DEGENERATE, E, "8x8x8 with 3 planes cannot bound a volume", "C6", {}, {104, 104, 104}}}},
      {"degenerate mesh and model",
       [](Room& r) {
         auto m = volume(P, Q);
         // Two points with four indices: the message counts 4 / 3 = 1 whole triangle, and index 2
         // has no point behind it.
         m.shape = tesk::BakedMesh{{{0, 0, 0}, {1, 0, 0}}, {0, 1, 2, 0}};
         r.add(m);
         auto i = volume(P, Q);
         // Names a collision model the room does not have.
         i.shape = tesk::ColliderInstance{3};
         r.add(i);
         // Infinite on one axis only. The union of the geometry becomes infinite too, which brings
         // the bounds finding along with this one.
         auto inf = volume(P, {116, INFINITY, 116});
         r.add(inf);
       },
       {{COLLIDER_DEGENERATE, E, "16x16x16 with 1 triangles cannot bound a volume", "C6", {}, MID},
        {COLLIDER_DEGENERATE, E, "16x16x16 with collision model 3 cannot bound a volume", "C7", {}, MID},
        {COLLIDER_DEGENERATE, E, "16xinfx16 with 6 planes cannot bound a volume", "C8", {}, {108, INFINITY, 108}},
        {LEVEL_BOUNDS_MISMATCH, W, "the stored bounds are infu off the union of colliders and batches", "", INFINITY,
         {}}}},
      {"outside bounds",
       [](Room& r) { r.add(volume({300, 0, 0}, {316, 16, 16})); },
       {{COLLIDER_OUTSIDE_BOUNDS, W, "16x16x16 reaches outside the level bounds", "C6", {}, {308, 8, 8}}}},
      {"one unit past the bounds is inside",
       [](Room& r) { r.add(volume({200, 0, 0}, {273, 16, 16})); },
       {}},
      {"below the kill plane",
       [](Room& r) {
         // Raising the kill plane this high also trips the spawn distance check, as the room's
         // spawn stands at y 0, only 8 units above. The box tops out at -9, just under the plane.
         r.level.kill_y = -8;
         r.add(volume({100, -16, 100}, {116, -9, 116}));
       },
       {{LEVEL_KILL_Y_HIGH, E, "the kill plane at y -8 is within 64u of the lowest spawn at y 0", "", -8.0f, {}},
        {COLLIDER_BELOW_KILL, I, "16x7x16 sits entirely below the kill plane", "C6", {}, {108, -12.5f, 108}}}},
      {"tiny",
       [](Room& r) {
         // Half a unit on each side prints as 0x0x0 because the message rounds, while the position
         // keeps the exact centre of 100.25.
         r.add(volume(P, P + Vec3{0.5f, 0.5f, 0.5f}));
         r.add(volume(P, P + Vec3{2, 3, 3.9f}));
         // One side of exactly 4 is enough to escape the check, so this collider appears in no
         // finding.
         r.add(volume(P, P + Vec3{4, 2, 2}));
       },
       {{COLLIDER_TINY, W, "0x0x0 is thinner than a unit on every axis", "C6", {}, {100.25f, 100.25f, 100.25f}},
        {COLLIDER_TINY, I, "2x3x4 is smaller than 4u on every axis", "C7", {}, {101, 101.5f, 101.95f}}}},
      {"water without material",
       [](Room& r) {
         r.add(box_collider(P, Q, tesk::COLLIDER_WATER));
         // The same volume with a surface material named, raised by 20 units so the two boxes do
         // not coincide; it must stay silent.
         auto named = box_collider(P + Vec3{0, 20, 0}, Q + Vec3{0, 20, 0}, tesk::COLLIDER_WATER);
         named.material = 0;
         r.add(named);
       },
       {{WATER_NO_MATERIAL, I, "16x16x16 water volume names no surface material", "C6", {}, MID}}},
      {"huge",
       [](Room& r) { r.add(volume({-200, 150, -200}, {200, 230, 200})); },
       {{COLLIDER_HUGE, I, "400x80x400 covers an unusually large part of the level", "C6", 400.0f, {0, 190, 0}}}},
      {"ladder without art",
       [](Room& r) { r.add(box_collider(P, Q, tesk::COLLIDER_LADDER)); },
       {{LADDER_NO_ART, W, "16x16x16 ladder volume has nothing drawn near it", "C6", 4096.0f, MID}}},
      {"clip without art",
       [](Room& r) { r.add(box_collider(P, Q, tesk::COLLIDER_NODRAW)); },
       {{COLLIDER_CLIP_NO_ART, W, "16x16x16 clip volume has nothing drawn inside it: a wall the player cannot see", "C6",
         4096.0f, MID}}},
      {"clip named caulk",
       [](Room& r) {
         r.add(box_collider(P, Q, tesk::COLLIDER_NODRAW));
         // The caulk name turns the clip warning of the row before into an information finding.
         // The table has 7 entries so that C6 is covered.
         r.symbols = linked(7, {{6, "textures/common/caulk"}});
       },
       {{COLLIDER_CLIP, I, "16x16x16 is solid and never drawn by design", "C6", {}, MID}}},
      {"fat wall",
       [](Room& r) {
         // Moves the outer face of a wall from -272 to -312, 56 units beyond the art at -256. The
         // level bounds follow in the next line, or the row would report them as well.
         r.level.colliders[2].lo.x = -312;
         r.level.bounds[0] = -312;
         r.level.colliders[3].hi.x = 256 + 32;  // 32 units past the art: nothing
         r.level.bounds[3] = 288;
       },
       {{COLLIDER_FAT, I, "56x288x544 reaches 56u past the art inside it", "C2", 56.0f, {-284, 128, 0}}}},
      {"invisible",
       [](Room& r) { r.add(box_collider(P, Q)); },
       {{COLLIDER_INVISIBLE, W, "16x16x16 has no drawn art inside it: a wall the player cannot see", "C6", 4096.0f,
         MID}}},
      {"hollow clip shell",
       [](Room& r) {
         // Four walls around an empty middle, 256 by 128 by 64 in all. Each wall is reported by
         // itself, and the group once more with the volume of the whole box, 2097152.
         const uint32_t n = tesk::COLLIDER_NODRAW;
         r.add(box_collider({-128, 100, 100}, {128, 116, 164}, n));
         r.add(box_collider({-128, 212, 100}, {128, 228, 164}, n));
         r.add(box_collider({-128, 116, 100}, {-112, 212, 164}, n));
         r.add(box_collider({112, 116, 100}, {128, 212, 164}, n));
         r.symbols = linked(10, {{6, "clipbox"}});
         // Points the other three walls at the source made for C6. Sharing a source is what lets
         // the check see the four as one shell.
         for (size_t c = 7; c < 10; ++c) r.symbols->colliders[c].source = 0;
       },
       {{COLLIDER_CLIP_NO_ART, W, "256x16x64 clip volume has nothing drawn inside it: a wall the player cannot see", "C6",
         262144.0f, {0, 108, 132}},
        {COLLIDER_CLIP_NO_ART, W, "256x16x64 clip volume has nothing drawn inside it: a wall the player cannot see", "C7",
         262144.0f, {0, 220, 132}},
        {COLLIDER_CLIP_NO_ART, W, "16x96x64 clip volume has nothing drawn inside it: a wall the player cannot see", "C8",
         98304.0f, {-120, 164, 132}},
        {COLLIDER_CLIP_NO_ART, W, "16x96x64 clip volume has nothing drawn inside it: a wall the player cannot see", "C9",
         98304.0f, {120, 164, 132}},
        {COLLIDER_HOLLOW_CLIP, W,
         "256x128x64 clip volume is a 4-part shell with nothing drawn inside it: an invisible box the player walks into",
         "C6 C7 C8 C9", 2097152.0f, {0, 164, 132}}}},
      {"duplicates",
       [](Room& r) {
         r.add(volume(P, Q));
         // Shifted by 0.2 units and still taken as the same box, so small differences do not hide
         // a duplicate.
         r.add(volume(P + Vec3{0.2f, 0, 0}, Q + Vec3{0.2f, 0, 0}));
         auto mesh = volume(P, Q);
         // Fills the same box, but as a triangle mesh it does not join the group: the finding
         // counts 2 colliders, not 3.
         mesh.shape = tesk::BakedMesh{{{100, 100, 100}, {116, 100, 100}, {116, 116, 116}}, {0, 1, 2}};
         r.add(mesh);
       },
       {{COLLIDER_DUPLICATE, I, "2 colliders share the same box, plane count and flags at 108,108,108", "C6 C7", 2.0f,
         MID}}},

      // ---- batches and surfaces ----
      {"empty batch",
       [](Room& r) {
         tesk::Batch b;
         // Four indices do not divide into whole triangles. The position in the finding is the
         // centre of the stored bounds, 105 on each axis.
         b.index_count = 4;
         b.bounds = {{100, 100, 100}, {110, 110, 110}};
         r.level.batches.push_back(b);
       },
       {{BATCH_EMPTY, E, "batch of textures/base/floor draws 4 indices", "S6 M0", {}, {105, 105, 105}}}},
      {"stored bounds off the vertices",
       [](Room& r) {
         r.level.batches[1].bounds.hi.x += 1;  // 1 unit: nothing
         // Half a unit more than the tolerated offset on the line above. The message rounds 1.5 to
         // 2u, the value stays exact, and the centre moves by half the error, to 0.75.
         r.level.batches[0].bounds.hi.x += 1.5f;
       },
       {{BATCH_BOUNDS_MISMATCH, W, "batch of textures/base/floor stores bounds 2u off its vertices", "S0", 1.5f,
         {0.75f, 0, 0}}}},
      {"batch outside the bounds",
       [](Room& r) { testing::add_quad(r.level, {0, 0, 300}, {10, 0, 300}, {10, 10, 300}, {0, 10, 300}); },
       {{SURFACE_OUTSIDE_BOUNDS, W, "batch of textures/base/floor (10x10x0) reaches outside the level bounds", "S6", {},
         {5, 5, 300}}}},
      {"batch below the kill plane",
       [](Room& r) {
         r.level.kill_y = -8;
         // Spans y -15 to -9, wholly under the plane at -8, with its centre at -12.
         testing::add_quad(r.level, {0, -15, 0}, {10, -15, 0}, {10, -9, 0}, {0, -9, 0});
       },
       {{LEVEL_KILL_Y_HIGH, E, "the kill plane at y -8 is within 64u of the lowest spawn at y 0", "", -8.0f, {}},
        {SURFACE_BELOW_KILL, I, "batch of textures/base/floor is drawn entirely below the kill plane", "S6", {},
         {5, -12, 0}}}},
      {"unlit opaque batch",
       [](Room& r) {
         // The first four vertices belong to S0. Putting them on one coordinate takes batch_is_lit
         // past its test for differing coordinates to the one for a single point, which must find
         // the batch unlit.
         for (size_t v = 0; v < 4; ++v) r.level.vertices[v].lm_uv = {0.5f, 0.5f};
       },
       {{SURFACE_NO_LIGHTMAP, W, "2 triangles of textures/base/floor have no lightmap: the surface draws fullbright",
         "S0 M0", {}, {}}}},
      {"unlit foliage batch",
       [](Room& r) {
         auto m = material("textures/base/grate");
         // Two-sided with an alpha test is how the row marks foliage; for such a material the
         // missing lightmap is information, not a warning.
         m.kind.two_sided = true;
         m.kind.alpha_test = tesk::AlphaFunc::Ge128;
         r.level.materials.push_back(m);
         r.level.batches[0].material = 1;
         for (size_t v = 0; v < 4; ++v) r.level.vertices[v].lm_uv = {0.5f, 0.5f};
       },
       {{SURFACE_NO_LIGHTMAP, I, "2 triangles of textures/base/grate have no lightmap: the surface draws fullbright",
         "S0 M1", {}, {}}}},
      {"unlit sky batch: the sky draws it, not the lightmap",
       [](Room& r) {
         auto m = material("textures/skies/night");
         // The sky flag silences the lightmap finding, though the batch is as unlit as in the rows
         // above. It raises the skybox one instead, since the room has none.
         m.kind.sky = true;
         r.level.materials.push_back(m);
         r.level.batches[0].material = 1;
         for (size_t v = 0; v < 4; ++v) r.level.vertices[v].lm_uv = {0.5f, 0.5f};
       },
       {{MATERIAL_SKY_NO_SKYBOX, W, "textures/skies/night is a sky material but the level has no skybox", "M1", {}, {}}}},
      {"unlit batch without lightmaps",
       [](Room& r) {
         // Without a lightmap page nothing in the level could be lit, so a batch lacking
         // coordinates is not worth a finding.
         r.level.lightmaps.clear();
         for (size_t v = 0; v < 4; ++v) r.level.vertices[v].lm_uv = {0.5f, 0.5f};
       },
       {}},
      {"floor over nothing",
       [](Room& r) { add_floor(r.level, 100, 100, 200, 200, 40); },
       {{SURFACE_FLOOR_NO_COLLIDER, W,
         "10000 u^2 of walkable-height art (textures/base/floor) with nothing to stand on: the player falls through",
         "S6 M0", 10000.0f, {133.333f, 40, 166.667f}}}},
      {"translucent floor over nothing",
       [](Room& r) {
         // Alpha blending without depth writes makes the floor count as translucent, which lowers
         // the finding to information and changes its wording. The area stays 100 * 100 = 10000,
         // and the position is the centre of one of the two triangles, x (100 + 100 + 200) / 3 =
         // 133.333.
         auto m = material("textures/base/glass");
         m.kind.blend = tesk::BlendMode::Alpha;
         m.kind.depth_write = false;
         r.level.materials.push_back(m);
         add_floor(r.level, 100, 100, 200, 200, 40, 1);
       },
       {{SURFACE_FLOOR_NO_COLLIDER, I,
         "10000 u^2 of walkable-height translucent art (textures/base/glass) with nothing to stand on, usually "
         "intended",
         "S6 M1", 10000.0f, {133.333f, 40, 166.667f}}}},
      {"floor held by a collider ending just short of its column",
       [](Room& r) {
         // A floor triangle centred at x 128.33 over a ledge that stops at 127.5: the
         // ledge lies in the column before, within the 1-unit margin.
         add_floor(r.level, 126, 100, 129.5f, 140, 40);
         // The triangle's centre at 128.33 is 0.83 past the ledge, so a lookup confined to the
         // centre's own column would miss the support.
         r.add(volume({100, 20, 90}, {127.5f, 40, 150}));
       },
       {}},
      {"duplicate vertices and degenerate triangles",
       [](Room& r) {
         const Vec3 a{0, 100, 0}, b{10, 100, 0}, c{10, 110, 0};
         add_batch(r.level, {a, b, c, a, b, c}, 0, false);
         auto& vs = r.level.vertices;
         // Copies whole records, since duplicates are found by comparing bytes; equal positions
         // alone would not do. Three of the vertices 24 + 6 + 3 = 33 are then repeats, or 9.09
         // percent.
         for (size_t k = vs.size() - 3; k < vs.size(); ++k) vs[k] = vs[k - 3];
         // Two corners at the same point give a cross product of zero and so the one degenerate
         // triangle.
         add_batch(r.level, {a, a, c}, 0, false);
       },
       {{MESH_DEGENERATE_TRIANGLES, I, "1 triangles have no area", "", 1.0f, {}},
        {MESH_DUPLICATE_VERTICES, I, "3 of 33 referenced vertices are exact duplicates within their batch (9.1%)", "",
         9.0909f, {}}}},
      {"a batch repeating its vertices",
       [](Room& r) {
         std::vector<Vec3> pts;
         for (int t = 0; t < 150; ++t) {
           // Lays 150 small triangles in 15 columns and 10 rows, none touching another, so the
           // only repeats are those made below. They span x 0 to 144 and y 100 to 149, hence the
           // centre 72, 124.5.
           const float x = float(t % 15) * 10, y = 100 + float(t / 15) * 5;
           pts.insert(pts.end(), {{x, y, 0}, {x + 4, y, 0}, {x + 4, y + 4, 0}});
         }
         // Doubles the 450 points to 900. With the room's own 24 vertices that makes 924
         // referenced, and 450 / 924 = 48.7 percent.
         pts.insert(pts.end(), pts.begin(), pts.end());
         const uint32_t b = add_batch(r.level, pts, 0, false);
         const size_t first = r.level.indices[r.level.batches[b].first_index];
         // The second half of the vertices repeats the first, byte for byte.
         for (size_t k = 450; k < 900; ++k) r.level.vertices[first + k] = r.level.vertices[first + k - 450];
       },
       {{MESH_DUPLICATE_VERTICES, I, "batch of textures/base/floor repeats 450 vertices", "S6", 450.0f, {72, 124.5f, 0}},
        {MESH_DUPLICATE_VERTICES, I, "450 of 924 referenced vertices are exact duplicates within their batch (48.7%)",
         "", 48.7013f, {}}}},

      // ---- spawns and teleports ----
      {"spawn in a wall",
       [](Room& r) {
         r.level.spawns.push_back(spawn_at({-264, 0, 0}));
         // This spawn and the next are errors, one for its kind and one for its team name, while
         // the plain Deathmatch spawn above is only a warning. All three stand at x -264, within
         // the wall C2.
         r.level.spawns.push_back(spawn_at({-264, 0, 100}, 0, tesk::SpawnKind::Team));
         r.level.spawns.push_back(spawn_at({-264, 0, 200}, 0, tesk::SpawnKind::Deathmatch, "red"));
       },
       {{SPAWN_BLOCKED, E, "Team spawn at -264,0,100 starts inside a solid", "W2", {}, {-264, 0, 100}},
        {SPAWN_BLOCKED, E, "Deathmatch red spawn at -264,0,200 starts inside a solid", "W3", {}, {-264, 0, 200}},
        {SPAWN_BLOCKED, W, "Deathmatch spawn at -264,0,0 starts inside a solid", "W1", {}, {-264, 0, 0}},
        // The eye ray starts inside the wall too.
        {SPAWN_FACING_WALL, I, "Deathmatch spawn at -264,0,0 faces a wall 0u away", "W1 C2", 0.0f, {-264, 0, 0}},
        {SPAWN_FACING_WALL, I, "Team spawn at -264,0,100 faces a wall 0u away", "W2 C2", 0.0f, {-264, 0, 100}},
        {SPAWN_FACING_WALL, I, "Deathmatch red spawn at -264,0,200 faces a wall 0u away", "W3 C2", 0.0f,
         {-264, 0, 200}}}},
      {"spawn under a low ceiling",
       [](Room& r) {
         r.level.spawns.push_back(spawn_at({100, 0, 100}));
         // The underside at y 46 leaves room to crouch but not to stand, so the spawn is a warning
         // and not blocked.
         r.add(volume({84, 46, 84}, {116, 48, 116}));
       },
       {{SPAWN_LOW_CEILING, W, "Deathmatch spawn at 100,0,100 only fits a crouching player", "W1", {}, {100, 0, 100}}}},
      {"spawn over the void",
       [](Room& r) {
         // Far outside the room on x and z, so both spawns miss the floor and the bounds. Only the
         // missing floor is graded by the kind of spawn.
         r.level.spawns.push_back(spawn_at({1000, 0, 1000}));
         r.level.spawns.push_back(spawn_at({1000, 0, 2000}, 0, tesk::SpawnKind::Team));
       },
       {{SPAWN_NO_FLOOR, E, "Team spawn at 1000,0,2000 has no floor within 2000u below it", "W2", 2000.0f,
         {1000, 0, 2000}},
        {SPAWN_NO_FLOOR, W, "Deathmatch spawn at 1000,0,1000 has no floor within 2000u below it", "W1", 2000.0f,
         {1000, 0, 1000}},
        {SPAWN_OUTSIDE_BOUNDS, W, "Deathmatch spawn at 1000,0,1000 is outside the level bounds", "W1", {},
         {1000, 0, 1000}},
        {SPAWN_OUTSIDE_BOUNDS, W, "Team spawn at 1000,0,2000 is outside the level bounds", "W2", {}, {1000, 0, 2000}}}},
      {"spawn facing a wall",
       [](Room& r) {
         // The wall's inner face is at -256, so 23 units remain ahead of the spawn. Yaw 0 looks
         // along negative z to C4, and yaw 90 along negative x to C2.
         r.level.spawns.push_back(spawn_at({0, 0, -233}));
         r.level.spawns.push_back(spawn_at({-233, 0, 0}, 90));
         r.level.spawns.push_back(spawn_at({0, 0, -231}));  // 25 units: nothing
       },
       {{SPAWN_FACING_WALL, I, "Deathmatch spawn at -233,0,0 faces a wall 23u away", "W2 C2", 23.0f, {-233, 0, 0}},
        {SPAWN_FACING_WALL, I, "Deathmatch spawn at 0,0,-233 faces a wall 23u away", "W1 C4", 23.0f, {0, 0, -233}}}},
      {"teleport destinations",
       [](Room& r) {
         // One destination inside a wall, one over the void and one in the open. The first and
         // last are also unused, because the triggers below name only destination 1.
         r.level.teleport_dests = {{{-264, 0, 0}, 0}, {{1000, 0, 1000}, 0}, {{100, 0, 100}, 0}};
         tesk::BakedTrigger t;
         t.kind = tesk::TriggerTeleport{1};
         t.lo = {100, 0, -150};
         t.hi = {132, 64, -118};
         // Two triggers may share one destination without any finding.
         r.level.triggers = {t, t};
       },
       {{TELEPORT_DEST_IN_SOLID, E, "teleport destination at -264,0,0 is inside a solid", "P0", {}, {-264, 0, 0}},
        {TELEPORT_DEST_NO_FLOOR, W, "teleport destination at 1000,0,1000 has no floor below it", "P1", 2000.0f,
         {1000, 0, 1000}},
        {TELEPORT_DEST_UNUSED, I, "teleport destination at -264,0,0 is the target of no trigger", "P0", {}, {-264, 0, 0}},
        {TELEPORT_DEST_UNUSED, I, "teleport destination at 100,0,100 is the target of no trigger", "P2", {},
         {100, 0, 100}}}},

      // ---- breakables, doors, triggers ----
      {"breakable solid only",
       [](Room& r) {
         r.level.breakables.push_back(breakable(P, Q));
         auto c = volume(P, Q);
         // Ties the collider to breakable 0. Nothing drawn does the same, which is the gap this
         // row reports.
         c.breakable = 0;
         r.add(c);
       },
       {{BREAKABLE_NO_BATCH, W, "Glass breakable 16x16x16 is solid but nothing drawn belongs to it", "B0 C6", {}, MID}}},
      {"breakable drawn only",
       [](Room& r) {
         r.level.breakables.push_back(breakable(P, Q));
         const uint32_t b = add_batch(r.level, {{100, 100, 100}, {110, 100, 100}, {110, 110, 100}});
         // The reverse of the row before: a surface belongs to the breakable and no collider does.
         r.level.batches[b].breakable = 0;
       },
       {{BREAKABLE_NO_COLLIDER, W, "Glass breakable 16x16x16 is drawn but nothing solid belongs to it", "B0 S6", {},
         MID}}},
      {"breakable drawn apart from its solid",
       [](Room& r) {
         r.level.breakables.push_back(breakable(P, Q));
         auto c = volume({100, 100, 100}, {110, 110, 110});
         c.breakable = 0;
         r.add(c);
         // Drawn 0..10 against solid 6..16 on x agrees; the second breakable's 8..16 does not.
         const uint32_t b = add_batch(r.level, {{94, 100, 100}, {104, 100, 110}, {104, 110, 110}});
         r.level.batches[b].breakable = 0;
         r.level.breakables.push_back(breakable(P, Q));
         // Solid from 108 against drawn to 110, an overlap of 2 units on x, where the first pair
         // overlaps by 4. The finding names B1 with its own pieces, C7 and S7.
         auto c2 = volume({108, 100, 100}, {116, 110, 110});
         c2.breakable = 1;
         r.add(c2);
         const uint32_t b2 = add_batch(r.level, {{100, 100, 100}, {110, 100, 110}, {110, 110, 110}});
         r.level.batches[b2].breakable = 1;
       },
       {{BREAKABLE_MISMATCH, W, "Glass breakable 16x16x16 is drawn at 100..110 100..110 100..110 but solid at 108..116 "
                                "100..110 100..110",
         "B1 C7 S7", {}, MID}}},
      {"breakable naming a door that moves none of it",
       [](Room& r) {
         // Names door 0, but the collider below is given no door, so the door would open and leave
         // the breakable behind. The door itself moves nothing either, which brings its two
         // findings.
         r.level.breakables.push_back(breakable(P, Q, 0));
         r.level.doors.push_back(door({-10, 0, 200}, {10, 100, 210}));
         auto c = volume(P, Q);
         c.breakable = 0;
         r.add(c);
       },
       {{BREAKABLE_DOOR_UNMOVED, W, "Glass breakable 16x16x16 names door D0 but nothing belonging to it moves with that door",
         "B0 D0 C6", {}, MID},
        {BREAKABLE_NO_BATCH, W, "Glass breakable 16x16x16 is solid but nothing drawn belongs to it", "B0 C6", {}, MID},
        {DOOR_NO_BATCH, W, "door 20x100x10 moves nothing drawn", "D0", {}, {0, 50, 205}},
        {DOOR_NO_COLLIDER, W, "door 20x100x10 moves nothing solid", "D0", {}, {0, 50, 205}}}},
      {"breakable moved by a door it does not name",
       [](Room& r) {
         r.level.breakables.push_back(breakable(P, Q));
         r.level.doors.push_back(door({-10, 0, 200}, {10, 100, 210}));
         r.level.doors.push_back(door({-10, 0, 200}, {10, 100, 210}));
         r.level.doors.push_back(door({-10, 0, 200}, {10, 100, 210}));
         auto c = volume(P, Q);
         c.breakable = 0;
         // The solid and the drawn piece both ride door 2 while the breakable names none. Three
         // doors are made so that the number in the message cannot be 0 by accident.
         c.door = 2;
         r.add(c);
         const uint32_t b = add_batch(r.level, {{100, 100, 100}, {116, 100, 116}, {116, 116, 116}});
         r.level.batches[b].breakable = 0;
         r.level.batches[b].door = 2;
         // A second breakable naming door 0 while its pieces ride doors 1 then 2.
         r.level.breakables.push_back(breakable(P, Q, 0));
         auto c1 = volume(P, Q);
         c1.breakable = 1;
         c1.door = 1;
         r.add(c1);
         const uint32_t b1 = add_batch(r.level, {{100, 100, 100}, {116, 100, 116}, {116, 116, 116}});
         r.level.batches[b1].breakable = 1;
         // The message lists the doors of the drawn pieces before those of the solid ones, hence
         // D2, D1. Door 1 moves only C7 and door 0 nothing, which accounts for the door findings.
         r.level.batches[b1].door = 2;
       },
       {{BREAKABLE_DOOR_MISMATCH, W, "Glass breakable 16x16x16 names door D0 but its pieces are moved by D2, D1",
         "B1 D0 C7 S7", {}, MID},
        {BREAKABLE_DOOR_UNNAMED, W,
         "Glass breakable 16x16x16 is moved by door D2 but does not name it, so a reader spawns its debris at the "
         "closed pose",
         "B0 D2 C6 S6", {}, MID},
        {DOOR_NO_BATCH, W, "door 20x100x10 moves nothing drawn", "D0", {}, {0, 50, 205}},
        {DOOR_NO_BATCH, W, "door 20x100x10 moves nothing drawn", "D1 C7", {}, {0, 50, 205}},
        {DOOR_NO_COLLIDER, W, "door 20x100x10 moves nothing solid", "D0", {}, {0, 50, 205}},
        {COLLIDER_DUPLICATE, I, "2 colliders share the same box, plane count and flags at 108,108,108", "C6 C7", 2.0f,
         MID}}},
      {"breakable buried in a world brush",
       [](Room& r) {
         // Lies inside the floor slab C0, which spans y -16 to 0. The drawn piece and the collider
         // both belong to the breakable, so being buried is all there is to report.
         r.level.breakables.push_back(breakable({100, -10, 100}, {110, -5, 110}));
         auto c = volume({100, -10, 100}, {110, -5, 110});
         c.breakable = 0;
         r.add(c);
         const uint32_t b = add_batch(r.level, {{100, -10, 100}, {110, -10, 110}, {110, -5, 110}});
         r.level.batches[b].breakable = 0;
       },
       {{BREAKABLE_BURIED, W, "Glass breakable 10x5x10 sits entirely inside a solid world collider, so a shot never reaches it",
         "B0 C0 C6 S6", {}, {105, -7.5f, 105}}}},
      {"doors",
       [](Room& r) {
         r.level.doors.push_back(door({-10, 0, 200}, {10, 100, 210}, tesk::DoorTrigger::Proximity));
         auto swing = door({-10, 0, 200}, {10, 100, 210});
         // The box ends at x 10, so this hinge is 16.5 units outside it and is reported; the one
         // at 26 is exactly 16 away and passes.
         swing.kind = tesk::DoorSwing{{26.5f, 0, 205}, 90};
         r.level.doors.push_back(swing);
         swing.kind = tesk::DoorSwing{{26, 0, 205}, 90};
         r.level.doors.push_back(swing);
         for (uint32_t d = 0; d < 3; ++d) {
           // Each door gets a solid and a drawn piece so that none is reported as moving nothing.
           // The three equal boxes form a duplicate group as a side effect.
           auto c = volume({-10, 0, 200}, {10, 100, 210});
           c.door = d;
           r.add(c);
           const uint32_t b = add_batch(r.level, {{-10, 0, 200}, {10, 0, 210}, {10, 100, 210}});
           r.level.batches[b].door = d;
         }
       },
       {{DOOR_HINGE_OUTSIDE, W, "door 20x100x10 swings about a hinge outside its box", "D1", {}, {0, 50, 205}},
        {COLLIDER_DUPLICATE, I, "3 colliders share the same box, plane count and flags at 0,50,205", "C6 C7 C8", 3.0f,
         {0, 50, 205}},
        {DOOR_NO_TRIGGER_BOX, I, "door 20x100x10 opens on proximity but has no trigger box", "D0", {}, {0, 50, 205}}}},
      {"triggers",
       [](Room& r) {
         tesk::BakedTrigger t;
         // Just under the speed that counts as a push; the second trigger has exactly 0.001 and is
         // silent.
         t.kind = tesk::TriggerPush{{0, 0.0009f, 0}};
         t.lo = {0, 0, 0};
         // A flat box, zero units high. The same trigger therefore carries both findings, and the
         // second one is given a height.
         t.hi = {64, 0, 64};
         r.level.triggers.push_back(t);
         t.kind = tesk::TriggerPush{{0, 0.001f, 0}};
         t.hi = {64, 64, 64};
         r.level.triggers.push_back(t);
       },
       {{TRIGGER_EMPTY, W, "trigger 64x0x64 has no volume", "G0", {}, {32, 0, 32}},
        {TRIGGER_PUSH_ZERO, W, "push trigger 64x0x64 pushes with zero velocity", "G0", {}, {32, 0, 32}}}},

      // ---- materials, textures, entities ----
      {"unused material with a small texture",
       [](Room& r) {
         auto m = material("textures/base/small");
         // Texture 1 is the one pushed two lines below, since the room already has texture 0. At
         // 64 by 64 it is still small, whereas the 65 by 64 one further down is not.
         m.texture = 1;
         r.level.materials.push_back(m);
         r.level.textures.push_back(testing::texture(64, 64));
         auto sky = material("textures/base/glow");
         sky.texture = 2;
         // Additive blending exempts the material from the size check, even at 16 by 16. It is
         // still never drawn and is reported for that.
         sky.kind.blend = tesk::BlendMode::Additive;
         r.level.materials.push_back(sky);
         r.level.textures.push_back(testing::texture(16, 16));
         auto wide = material("textures/base/wide");
         wide.texture = 3;
         r.level.materials.push_back(wide);
         r.level.textures.push_back(testing::texture(65, 64));
       },
       {{MATERIAL_SMALL_TEXTURE, I, "textures/base/small draws 0 triangles with a small 64x64 texture", "M1", 0.0f, {}},
        {MATERIAL_UNUSED, I, "textures/base/small is never drawn", "M1", {}, {}},
        {MATERIAL_UNUSED, I, "textures/base/glow is never drawn", "M2", {}, {}},
        {MATERIAL_UNUSED, I, "textures/base/wide is never drawn", "M3", {}, {}}}},
      {"unresolved material",
       [](Room& r) {
         // The first two entries have no name before the note and must match nothing. The material
         // is found in spite of the letter case and the bracketed note, and it is reported once
         // for the whole list.
         r.symbols->report.unresolved = {"", " (no file)", "models/Textures/Base/Floor2 (x)",
                                         "Base/Floor (not found in any archive)"};
       },
       {{MATERIAL_UNRESOLVED, W,
         "textures/base/floor could not find its texture at bake time and draws a placeholder over 12 triangles",
         "M0 " + ALL_S, 12.0f, {}}}},
      {"empty unresolved entries mark nothing",
       [](Room& r) { r.symbols->report.unresolved = {"", " (no file)"}; },
       {}},
      {"surface parameters play ignores",
       [](Room& r) { r.level.materials[0].pbr.parms = tesk::PARM_WATER | tesk::PARM_LAVA | tesk::PARM_FLESH; },
       {{MATERIAL_PARM_UNSUPPORTED, I,
         "textures/base/floor carries lava flesh which the collider flag word cannot hold, so play ignores it",
         "M0 " + ALL_S, {}, {}}}},
      {"sky material without a skybox",
       [](Room& r) { r.level.materials[0].kind.sky = true; },
       {{MATERIAL_SKY_NO_SKYBOX, W, "textures/base/floor is a sky material but the level has no skybox", "M0", {}, {}}}},
      {"textures nothing names",
       [](Room& r) {
         // Together with the room's own texture there are now 101, T0 to T100.
         for (int k = 0; k < 100; ++k) r.level.textures.push_back(testing::texture(128, 128));
         tesk::PostProcess post;
         // The lookup table of a profile's post-processing counts as a use, so T1 is not reported
         // and T2 to T100 remain, 99 in all.
         post.lut = 1;
         r.level.profiles[0].post = post;
       },
       {{TEXTURE_UNUSED, I, "99 textures are referenced by no material", [] {
           // The finding names only the first 64 of them, T2 to T65, while its value holds the
           // full count.
           std::string s;
           for (int t = 2; t < 66; ++t) s += (t == 2 ? "T" : " T") + std::to_string(t);
           return s;
         }(), 99.0f, {}}}},
      {"entities kept as text",
       [](Room& r) {
         // The three weapon_rocket entities fold into one finding. Its position comes from E5, as
         // E2 has no origin and the two numbers of E4 are not a point.
         r.level.entities.push_back({"weapon_rocket", {}});
         r.level.entities.push_back({"Light_Spot", {}});
         r.level.entities.push_back({"weapon_rocket", {{"origin", "10 20"}}});
         r.level.entities.push_back({"weapon_rocket", {{"origin", "10 x 20 30"}}});
         // Silent along with Light_Spot above, so a class name is recognised by how it begins and
         // without regard to case.
         r.level.entities.push_back({"lightning", {}});
       },
       {{ENTITY_UNHANDLED, I, "3 weapon_rocket entities are kept as text and do nothing in play", "E2 E4 E5", 3.0f,
         {10, 30, -20}}}},
      {"targets nothing carries",
       [](Room& r) {
         // Holds two targets that differ only in case. The name below satisfies Door1 alone, so
         // names are compared exactly and door1 is reported. The origin 1 2 3 becomes the position
         // 1, 3, -2.
         r.level.entities.push_back({"func_door", {{"target", "door1"}, {"origin", "1 2 3"}, {"target", "Door1"}}});
         r.level.entities.push_back({"func_door", {{"targetname", "Door1"}}});
       },
       {{ENTITY_TARGET_MISSING, W, "func_door targets `door1` and nothing has that targetname", "E2", {}, {1, 3, -2}}}},
      {"dropped entities",
       [](Room& r) { r.symbols->report.dropped_entities = {{"misc_gamemodel", 4}, {"func_rotating", 1}}; },
       {{ENTITY_DROPPED, I, "the bake dropped 4 misc_gamemodel entities", "", 4.0f, {}},
        {ENTITY_DROPPED, I, "the bake dropped 1 func_rotating entities", "", 1.0f, {}}}},

      // ---- the level and its sections ----
      {"references out of range",
       [](Room& r) {
         // Each number set in this row lies past the end of its list, and each must give its own
         // finding instead of being followed.
         tesk::Batch b;
         b.material = 1;
         b.breakable = 5;
         b.door = 5;
         // The room's 12 triangles use indices 0 to 35, so this batch begins right at the end of
         // the list.
         b.first_index = 36;
         b.index_count = 3;
         r.level.batches.push_back(b);
         auto c = volume(P, Q);
         c.breakable = 5;
         c.door = 5;
         c.source = 7;
         r.add(c);
         tesk::BakedTrigger t;
         t.kind = tesk::TriggerTeleport{7};
         t.lo = {100, 0, 100};
         t.hi = {132, 64, 132};
         r.level.triggers.push_back(t);
         // With its only user pointing elsewhere, texture T0 is left unused, which explains the
         // last finding.
         r.level.materials[0].texture = 5;
       },
       {{LEVEL_INVALID, E, "collider 6 names a breakable that does not exist", "C6", {}, {}},
        {LEVEL_INVALID, E, "collider 6 names a door that does not exist", "C6", {}, {}},
        {LEVEL_INVALID, E, "collider 6 names a source string that does not exist", "C6", {}, {}},
        {LEVEL_INVALID, E, "batch 6 wants material 1 of 1", "S6", {}, {}},
        {LEVEL_INVALID, E, "batch 6 names a breakable that does not exist", "S6", {}, {}},
        {LEVEL_INVALID, E, "batch 6 names a door that does not exist", "S6", {}, {}},
        {LEVEL_INVALID, E, "batch 6 draws indices past the end of the index buffer", "S6", {}, {}},
        {LEVEL_INVALID, E, "material textures/base/floor wants texture 5 of 1", "M0", {}, {}},
        {LEVEL_INVALID, E, "trigger 0 teleports to destination 7 of 0", "G0", {}, {}},
        {TEXTURE_UNUSED, I, "1 textures are referenced by no material", "T0", 1.0f, {}}}},
      {"no textures at all",
       [](Room& r) {
         r.level.textures.clear();
         // The same number past the end as in the row above, but a level with no textures at all
         // is accepted as one that does without them.
         r.level.materials[0].texture = 5;
       },
       {}},
      {"no spawns",
       [](Room& r) {
         r.level.spawns.clear();
         // High enough to put the floor slab and its surface under the plane. With no spawn there
         // is no lowest one to measure from, so the distance finding must not appear, and neither
         // may one about the hurt volume.
         r.level.kill_y = 100;
         r.level.hurt_volumes.push_back(hurt("lava", true, {-50, -20, -50}, {50, 10, 50}));
       },
       {{LEVEL_NO_SPAWNS, E, "the level has no spawn points", "", {}, {}},
        {COLLIDER_BELOW_KILL, I, "512x16x512 sits entirely below the kill plane", "C0", {}, {0, -8, 0}},
        {SURFACE_BELOW_KILL, I, "batch of textures/base/floor is drawn entirely below the kill plane", "S0", {}, {}}}},
      {"kill plane near the lowest spawn",
       [](Room& r) {
         // Half a unit inside the 64-unit limit. The message rounds it to -64, the value does not;
         // the next row sets the plane at exactly 64 below and expects nothing.
         r.level.kill_y = -63.5f;
         // The height that is not a number must not take part in finding the lowest spawn, which
         // the message still gives as y 0.
         r.level.spawns.push_back(spawn_at({50, NAN, 50}));
       },
       {{LEVEL_KILL_Y_HIGH, E, "the kill plane at y -64 is within 64u of the lowest spawn at y 0", "", -63.5f, {}},
        // A spawn at no height: no trace meets anything, and it is never outside.
        {SPAWN_NO_FLOOR, W, "Deathmatch spawn at 50,nan,50 has no floor within 2000u below it", "W1", 2000.0f,
         {50, NAN, 50}}}},
      {"kill plane 64 below",
       [](Room& r) { r.level.kill_y = -64; },
       {}},
      {"spawns in hurt volumes",
       [](Room& r) {
         r.level.hurt_volumes.push_back(hurt("lava", true, {-50, -20, -50}, {50, -10, 50}));
         r.level.spawns[0].pos.y = -10;  // standing 10 units above the volume's floor...
         r.level.spawns[0].pos.y = 0;
         // With its top at 10 the volume spans -20 to 10 and holds the spawn at y 0. The finding
         // sits at the centre of the volume, y -5.
         r.level.hurt_volumes.back().hi.y = 10;
         r.level.hurt_volumes.push_back(hurt("slime", false, {-50, -20, -50}, {50, 10, 50}));
         // A slanted volume whose box overlaps the body but whose slope keeps it out.
         r.level.hurt_volumes.push_back(
             hurt("slope", false, {-50, -20, -50}, {50, 10, 50}, {{{0.7071f, 0.7071f, 0}, -40}}));
       },
       {{LEVEL_SPAWN_IN_HURT_VOLUME, E, "the spawn at 0,0,0 stands inside the kill volume `lava`", "", {}, {0, -5, 0}},
        {LEVEL_SPAWN_IN_HURT_VOLUME, W, "the spawn at 0,0,0 stands inside the damage volume `slime`", "", {},
         {0, -5, 0}}}},
      {"stored bounds off the geometry",
       [](Room& r) {
         r.level.bounds[4] += 64;  // 64: nothing on its own
         // One unit over the tolerance, on another axis than the 64 above. The largest offset is
         // reported, not the sum.
         r.level.bounds[3] += 65;
       },
       {{LEVEL_BOUNDS_MISMATCH, W, "the stored bounds are 65u off the union of colliders and batches", "", 65.0f, {}}}},
      {"no sources and no sidecar",
       [](Room& r) {
         r.level.collider_sources.clear();
         // Both ways to a source name have to go, the strings in the level and the symbols, before
         // the finding applies.
         for (auto& c : r.level.colliders) c.source.reset();
         r.symbols.reset();
       },
       {{LEVEL_NO_SOURCES, I,
         "collider_sources is empty and no symbols sidecar was found: `src` and `sym` read `-` for every collider", "",
         {}, {}}}},
      {"sections",
       [](Room& r) {
         // Makes section rows by hand, as the room has no file to read them from.
         auto row = [](std::string name, uint16_t version, uint16_t want, view::SectionState state) {
           view::SectionInfo s;
           s.name = std::move(name);
           s.version = version;
           s.want = want;
           s.state = state;
           return s;
         };
         for (const char* n : {"meta", "geometry", "lightmaps", "entities", "lighting", "sites"})
           r.sections.push_back(row(n, 1, 1, view::SectionState::Ok));
         // The seventh row, so X6. Only the state marks it as stale; the versions 9 and 8 serve
         // the message.
         r.sections.push_back(row("sim", 9, 8, view::SectionState::Stale));
         auto tex = row("textures", 1, 1, view::SectionState::Ok);
         // Ten distinct references of which 7 are embedded and 3 are found nowhere.
         tex.blobs = view::BlobCounts{10, 1000, 7, 3};
         r.sections.push_back(tex);
         r.sections.push_back(row("skies", 0, 0, view::SectionState::Absent));
         // An absent section has no stored version. Its row still gives the finding an item, X8,
         // whereas the minimap has no row at all and is reported without one.
         r.sections.back().version.reset();
         // An extension that is absent is no fault of the level, so this row must add nothing.
         r.sections.push_back(row("tesk.shots", 0, 0, view::SectionState::Absent));
       },
       {{SECTION_BLOBS_MISSING, W,
         "section textures names 3 of its 10 images by key and neither its tesk.assets nor any blob file at hand holds "
         "them",
         "X7", {}, {}},
        {SECTION_STALE, W, "section sim is v9 where this build reads v8", "X6", {}, {}},
        {SECTION_MISSING, I, "the level has no minimap section", "", {}, {}},
        {SECTION_MISSING, I, "the level has no skies section", "X8", {}, {}}}},
  };
}

TEST(DiagChecks, EachRowShowsItsFindingsAndNothingElse) {
  for (const Row& row : rows()) {
    // A new room for each row, so that no edit carries over into the next.
    Room r;
    row.edit(r);
    expect_findings(r.run(), row.want, row.name);
  }
}

// Guards the table itself: a check added to ALL_CHECKS without a row that triggers it fails here
// by name.
TEST(DiagChecks, TableCoversEveryCheckIdAndSeverity) {
  // Keeps views of the check ids after the table is gone, which holds because the rows refer to
  // the id constants and not to text of their own.
  std::set<std::pair<std::string_view, Severity>> seen;
  for (const Row& row : rows())
    for (const Want& w : row.want) seen.insert({w.check, w.severity});
  for (const CheckId& c : ALL_CHECKS) {
    bool any = false;
    for (Severity s : {E, W, I}) any |= seen.count({c.id, s}) > 0;
    EXPECT_TRUE(any) << c.id;
  }
  // Checks that grade by circumstance need a row for each grade; the loop above is content with a
  // single one.
  for (auto [id, sev] : std::initializer_list<std::pair<std::string_view, Severity>>{
           {COLLIDER_TINY, W}, {COLLIDER_TINY, I}, {SURFACE_NO_LIGHTMAP, W}, {SURFACE_NO_LIGHTMAP, I},
           {SURFACE_FLOOR_NO_COLLIDER, W}, {SURFACE_FLOOR_NO_COLLIDER, I}, {SPAWN_BLOCKED, E}, {SPAWN_BLOCKED, W},
           {SPAWN_NO_FLOOR, E}, {SPAWN_NO_FLOOR, W}, {LEVEL_SPAWN_IN_HURT_VOLUME, E}, {LEVEL_SPAWN_IN_HURT_VOLUME, W}})
    EXPECT_TRUE(seen.count({id, sev})) << id << " " << severity_text(sev);
}

// A check that lacks its input must say so in a note and give no finding, as silence would read as
// a pass.
TEST(DiagChecks, NotesOfChecksThatCannotRun) {
  Room r;
  r.symbols.reset();
  // Drops the statistics after the level has been turned into a Retained, the state from_baked
  // leaves when the walk passes its budget.
  r.retained_edit = [](view::Retained& v) { v.mesh_stats.reset(); };
  const Findings f = r.run();
  expect_findings(f, {}, "notes");
  // Fatal, because the lines below index both notes.
  ASSERT_EQ(f.notes.size(), 2u);
  EXPECT_EQ(f.notes[0], (std::pair<std::string_view, std::string>{
                            COLLIDER_HOLLOW_CLIP, "the .quib sidecar is missing, so clip volumes cannot be grouped"}));
  EXPECT_EQ(f.notes[1],
            (std::pair<std::string_view, std::string>{MESH_DUPLICATE_VERTICES, "vertex attributes were not retained"}));
}

TEST(DiagChecks, FloorStatisticsCountClustersAndSumTheArea) {
  Room r;
  add_floor(r.level, 100, 100, 200, 200, 40);   // one cell
  // Two floors of 10000 square units each, far enough apart not to merge into one cluster.
  add_floor(r.level, -200, 100, -100, 200, 40);  // another, the same area
  // Limits the findings listed for a check to one. The statistic must still cover both floors,
  // 20000 in all, and the other must show up as dropped.
  r.options.cap = 1;
  const Findings f = r.run();
  EXPECT_EQ(f.stats.at(SURFACE_FLOOR_NO_COLLIDER), (Stat{2, 20000.0}));
  EXPECT_EQ(f.dropped.at(SURFACE_FLOOR_NO_COLLIDER), 1u);
  // Equal areas: the lower cell x first.
  ASSERT_EQ(f.findings.size(), 1u);
  // The cell is what identifies the floor that was kept: the one at negative x, although it was
  // added second.
  EXPECT_EQ(f.findings[0].cell, (std::array<int32_t, 2>{-1, 0}));
  // A play box that leaves the floors out counts nothing.
  r.options.play_bounds = Aabb{{-50, -50, -50}, {50, 50, 50}};
  // The floors begin at 100 or end at -100 on x, outside the box of 50 units each way. The entry
  // must still be there with zeros, since at throws for a missing key.
  EXPECT_EQ(r.run().stats.at(SURFACE_FLOOR_NO_COLLIDER), (Stat{0, 0.0}));
}

TEST(DiagChecks, EntityOrigins) {
  using KV = std::vector<std::pair<std::string, std::string>>;
  // Exactly three numbers must remain once words that are not numbers are skipped: the x is passed
  // over, yet four numbers give none. The key is compared with its case, the first of two origins
  // wins, and the coordinates turn from x, y, z into x, z, -y. One case mixes a plus sign, a tab
  // and non-ASCII separators.
  const struct {
    KV pairs;
    std::optional<Vec3> want;
  } cases[] = {
      {{{"origin", "10 20 30"}}, Vec3{10, 30, -20}},
      {{{"origin", "10 20"}}, std::nullopt},
      {{{"origin", "10 x 20 30 40"}}, std::nullopt},
      {{{"origin", "10 x 20 30"}}, Vec3{10, 30, -20}},
      {{{"origin", "\xe3\x80\x80+1\xc2\xa0 2\t3 "}}, Vec3{1, 3, -2}},
      {{{"Origin", "1 2 3"}}, std::nullopt},
      {{{"origin", "1 2 3"}, {"origin", "4 5 6"}}, Vec3{1, 3, -2}},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entity::origin_of(c.pairs), c.want) << (c.pairs.empty() ? "" : c.pairs[0].second);
  EXPECT_TRUE(entity::handled("Light_Spot"));
  // The class name is matched without regard to case and may go on past the known part.
  EXPECT_TRUE(entity::handled("INFO_PLAYER_start"));
  EXPECT_FALSE(entity::handled("weapon_rocket"));
  // Shorter than any known beginning, so a name that is itself only the start of one does not
  // count.
  EXPECT_FALSE(entity::handled("lig"));
}


// Every table level, and a random one full of awkward boxes, at 1 and at 8 threads.
TEST(DiagChecks, SameFindingsAtEveryThreadCount) {
  // Runs the same room twice and compares the full results. The pool setting is global to the
  // process, so it is put back to 0 before the comparison for the sake of later tests.
  auto both = [](const Room& r, const std::string& what) {
    tesk::pool::set_threads(1);
    const Findings one = r.run();
    tesk::pool::set_threads(8);
    const Findings eight = r.run();
    tesk::pool::set_threads(0);
    testing::expect_same_run(one, eight, what);
  };
  for (const Row& row : rows()) {
    Room r;
    row.edit(r);
    both(r, row.name);
  }
  Room r;
  tesk::BakedLevel rnd = testing::random_level(7, 3000, 3000, 40);
  for (size_t i = 0; i < rnd.colliders.size(); ++i) {
    // Rebuilds each shape from its own box, so that shape and bounds agree whatever the generator
    // made.
    rnd.colliders[i].shape = box_collider(rnd.colliders[i].lo, rnd.colliders[i].hi).shape;
    // Spreads the flag bits over the colliders by multiplication, which gives the same mix on each
    // run; the mask limits which flags can occur.
    rnd.colliders[i].flags = uint32_t(i * 2654435761u) & 0x5f;
  }
  rnd.materials = {material("a"), material("b")};
  // Forty spawns at scattered but fixed places, with heights from 0 to 180 in steps of 30, so the
  // spawn checks have work to divide among threads as well.
  for (int k = 0; k < 40; ++k) rnd.spawns.push_back(spawn_at({float(k * 97 % 3000), float(k % 7) * 30, float(k * 31 % 2000)}));
  r.level = rnd;
  both(r, "random");
}

}  // namespace
}  // namespace tesk_diag::checks
