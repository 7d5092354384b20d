// Item titles and inspector blocks on debug data of levels built in code, through the
// headless toolkit harness.
#include "viewport/inspector/inspector.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imgui_harness.h"
#include "text/text.h"
#include "view_level.h"
#include "worlds.h"

namespace {

using namespace tesk_app::view;
using data::Item;
using data::ItemKind;
using inspector::InspectorAction;
using tesk_trace::fixtures::box;

Item I(ItemKind k, uint32_t n) { return Item::of(k, n); }

// A small level with one of most things: collider 0 has `arts` batches of one triangle
// inside its box, a breakable, a door and a material; the others stand apart.
tesk::BakedLevel level(size_t arts) {
  tesk::BakedLevel l;
  tesk::Material m;
  m.name = "concrete";
  l.materials = {m};
  // Collider 0 spans x 0 to 64, y 0 to 32, z 0 to 16. The second box starts at x = 1000, so the
  // triangles added below lie inside the first one only.
  auto c = box({0, 0, 0}, {64, 32, 16}, tesk::COLLIDER_NODRAW);
  // These three are indices into `breakables`, `doors` and `materials`, all filled in this
  // function. The collider test expects them back as the links B0 and D0 and the name "concrete",
  // so entry 0 of each list has to exist.
  c.breakable = 0;
  c.door = 0;
  c.material = 0;
  l.colliders = {c, box({1000, 0, 0}, {1010, 10, 10})};
  for (size_t i = 0; i < arts; ++i) {
    // Taken before the three corners are pushed, so it is the index of the first of them: for i =
    // 2 it is 6 and the triangle is 6, 7, 8.
    const uint32_t v = uint32_t(l.vertices.size());
    for (int k = 0; k < 3; ++k) {
      tesk::Vertex x;
      // x runs from 4i to 4i + 2 at y = z = 8. With the largest count used here, 11, the last
      // triangle ends at x = 42, still inside the 64-wide box; beyond 16 triangles the corners
      // would leave it.
      x.pos = {float(i) * 4 + float(k), 8, 8};
      l.vertices.push_back(x);
    }
    tesk::Batch b;
    // Must be read before the indices are inserted, or the batch would start at the end of its own
    // triangle.
    b.first_index = uint32_t(l.indices.size());
    b.index_count = 3;
    b.bounds = {{0, 8, 8}, {64, 8, 8}};
    l.indices.insert(l.indices.end(), {v, v + 1, v + 2});
    l.batches.push_back(b);
  }
  l.breakables.resize(5);
  tesk::BakedDoor d;
  d.kind = tesk::DoorSlide{{0, 0, 1}, 64};
  d.speed = 100, d.wait = 2;
  d.lo = {0, 0, 0}, d.hi = {8, 64, 32};
  l.doors = {d};
  tesk::BakedTrigger t;
  t.kind = tesk::TriggerTeleport{0};
  t.lo = {0, 0, 0}, t.hi = {10, 10, 10};
  // Both triggers lead to destination 0, which is why the teleport block lists two "from" rows, G0
  // and G1.
  l.triggers = {t, t};
  l.teleport_dests = {tesk::BakedTeleportDest{{1, 2, 3}, 90}};
  tesk::Spawn s;
  s.pos = {100, 0, 200};
  s.yaw = 90;
  s.team = "blue";
  s.gametypes = 0x12;
  l.spawns = {s};
  tesk::Entity e;
  e.classname = "light";
  // The key "targetname" is there twice on purpose: the title takes the first value, "lamp1",
  // while the rows show both in their order here.
  e.keys = {{"origin", "1 2 3"}, {"targetname", "lamp1"}, {"targetname", "second"}};
  l.entities = {e};
  tesk::PunctualLight spot;
  spot.pos = {0, 100, 0};
  spot.color = {1, 0.5f, 0.25f};
  spot.intensity = 300;
  spot.radius = 512;
  // The last number is the cosine of the cone's outer half angle: acos(0.5) is 60°, so the block
  // shows the full cone as 120°.
  spot.shape.value = tesk::LightShape::Spot{{0, -1, 0}, 0.8f, 0.5f};
  // The second light keeps its default shape, which the rows test expects to read "point".
  l.punctual_lights = {spot, tesk::PunctualLight{}};
  tesk::BakedCamera cam;
  cam.name = "overview";
  cam.purpose = tesk::CameraPurpose::Overview;
  cam.pos = {1, 2, 3};
  cam.yaw = 45, cam.pitch = -10, cam.fov_x = 90;
  l.cameras = {cam};
  tesk::BakedSite site;
  site.name = "A";
  site.kind = tesk::SiteKind::Bombsite;
  site.lo = {0, 0, 0}, site.hi = {10, 10, 10};
  l.sites = {site};
  tesk::BakedHurtVolume h;
  h.name = "lava";
  h.kind = tesk::HurtDamage{10, 0.5f};
  l.hurt_volumes = {h};
  tesk::ReflectionProbe probe;
  probe.pos = {5, 6, 7};
  probe.influence = {{0, 0, 0}, {10, 20, 30}};
  probe.cubemap = 2;
  l.probes = {probe};
  return l;
}

// The rows of the last frame as (label, value) pairs: each weak label and the entry after it.
std::vector<std::pair<std::string, std::string>> rows_in(const std::vector<imgui_harness::Drawn>& log) {
  // The bound `i + 1 < log.size()` keeps the look at the next entry in range. It also holds for an
  // empty log, where `size() - 1` would wrap around, and it drops a weak label that has nothing
  // after it.
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t i = 0; i + 1 < log.size(); ++i)
    if (log[i].kind == widgets::Kind::Weak) out.emplace_back(log[i].label, log[i + 1].label);
  return out;
}

// One inspector block with a harness and data of its own. A test sets `item` and perhaps
// `position` or the findings, draws through `frame()` or hands `body()` to the harness's click and
// hover, then reads what `show` left in `action`.
struct Block {
  imgui_harness::Harness h;
  data::DebugData d;
  tesk_diag::Findings findings;
  // While this is false `show` gets a null pointer for the findings, which is how the tests stand
  // for checks that have not finished. That differs from an empty list.
  bool with_findings = false;
  std::optional<InspectorAction> action;
  std::optional<pick::Hit> hit;
  Item item;
  // The block's place among the open ones, counted from 0. It sets the ImGui id scope and also
  // whether the block starts open.
  size_t position = 0;

  explicit Block(const tesk::BakedLevel& l) : d(view_fixture::debug_of(l)) {}
  // The callback holds `this` and reads the members on each draw, so changes to `item` or
  // `findings` show in the next frame. The block must stay alive and in place as long as the
  // callback is used.
  std::function<void()> body() {
    return [this] {
      ImGui::PushID(int(position));
      inspector::show(d, with_findings ? &findings : nullptr, item, position, action, hit);
      ImGui::PopID();
    };
  }
  const std::vector<imgui_harness::Drawn>& frame() { return h.frame(body()); }
};

TEST(Inspector, Titles) {
  // One triangle is needed here: without a batch there would be no surface 0 to title.
  const auto d = view_fixture::debug_of(level(1));
  tesk_diag::Findings f;
  f.findings.emplace_back("collider.tiny", tesk_diag::Severity::Warn, "small");
  const std::pair<Item, const char*> cases[] = {
      {I(ItemKind::Collider, 0), "C0  collider · brush concrete nodraw"},
      {I(ItemKind::Surface, 0), "S0  surface · concrete"},
      {I(ItemKind::Material, 0), "M0  material · concrete"},
      {I(ItemKind::Door, 0), "D0  door"},
      {I(ItemKind::Trigger, 0), "G0  trigger · teleport"},
      {I(ItemKind::Spawn, 0), "W0  spawn · Deathmatch blue"},
      {I(ItemKind::Entity, 0), "E0  entity · light \"lamp1\""},
      {I(ItemKind::Site, 0), "site0  site · bombsite A"},
      {I(ItemKind::Hurt, 0), "hurt0  hurt volume · lava"},
      {I(ItemKind::Camera, 0), "camera0  camera · overview"},
      {I(ItemKind::Problem, 0), "problem0  problem · collider.tiny"},
      // Past the tables: the tag and two spaces.
      {I(ItemKind::Collider, 99), "C99  "},
      {I(ItemKind::Camera, 5), "camera5  "},
  };
  for (const auto& [item, want] : cases) EXPECT_EQ(inspector::title(d, &f, item), want) << item.tag();
  // Without findings a problem gets the same bare form as an item past the tables.
  EXPECT_EQ(inspector::title(d, nullptr, I(ItemKind::Problem, 0)), "problem0  ");
}

TEST(Inspector, RowsByKind) {
  using R = std::vector<std::pair<std::string, std::string>>;
  // Each list is compared whole, so a row that is added, dropped or moved in the inspector fails
  // its case. An index past the table gives no rows at all.
  const std::pair<Item, R> cases[] = {
      {I(ItemKind::Door, 0),
       {{"kind", "Slide { dir: [0.0, 0.0, 1.0], distance: 64.0 }"},
        {"speed / wait", "100 / 2s"},
        {"opened by", "Proximity"},
        {"bounds", tesk_diag::text::fmt_aabb({0, 0, 0}, {8, 64, 32})}}},
      {I(ItemKind::Teleport, 0), {{"at", "1,2,3"}, {"yaw", "90.0"}, {"from", "G0"}, {"from", "G1"}}},
      {I(ItemKind::Spawn, 0),
       {{"at", "100,0,200"}, {"yaw", "90.0"}, {"kind", "Deathmatch"}, {"team", "blue"}, {"match types", "0x12"}}},
      {I(ItemKind::Entity, 0),
       {{"classname", "light"}, {"origin", "1 2 3"}, {"targetname", "lamp1"}, {"targetname", "second"}}},
      {I(ItemKind::Light, 0),
       {{"at", "0,100,0"},
        {"colour", "1.00 0.50 0.25"},
        {"intensity", "300"},
        {"radius", "512"},
        {"shape", "spot, 120\u00b0"},
        {"baked", "no, drawn live"},
        {"falloff", tesk::to_string(tesk::Falloff{})}}},
      {I(ItemKind::Camera, 0), {{"purpose", "overview"}, {"at", "1,2,3"}, {"yaw / pitch", "45.0 / -10.0"}, {"fov", "90\u00b0"}}},
      {I(ItemKind::Hurt, 0), {{"name", "lava"}, {"does", "10 every 0.5s"}, {"bounds", tesk_diag::text::fmt_aabb({}, {})}}},
      {I(ItemKind::Probe, 0), {{"at", "5,6,7"}, {"influence", tesk_diag::text::fmt_aabb({0, 0, 0}, {10, 20, 30})}, {"cubemap", "2"}}},
      {I(ItemKind::Collider, 99), {}},
  };
  for (const auto& [item, want] : cases) {
    // A fresh block for each case keeps the toolkit's state, such as which headers are open, from
    // carrying over.
    Block b(level(0));
    b.item = item;
    EXPECT_EQ(rows_in(b.frame()), want) << item.tag();
  }
  // A point light.
  Block b(level(0));
  b.item = I(ItemKind::Light, 1);
  const auto rows = rows_in(b.frame());
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"shape", "point"}), rows.end());
}

// Materials merged because they render alike: the block names the others the sidecar
// baked into it, at most ALSO_NAMED of them, and none without a sidecar.
TEST(Inspector, MaterialRowsNameTheMergedMaterials) {
  using Pair = std::pair<std::string, std::string>;
  // `baked` is the index of the level material that the named one ended up in; `nullopt` means it
  // is in none.
  const auto sym = [](std::string name, std::optional<uint32_t> baked) {
    tesk::symbols::MaterialSym m;
    m.name = std::move(name);
    m.baked = baked;
    return m;
  };
  struct Case {
    std::vector<tesk::symbols::MaterialSym> syms;
    bool sidecar;
    std::optional<std::string> also;
  };
  // Eleven names go into material 0. The block's own, "concrete", is left out, which leaves ten:
  // eight are listed and the rest become "and 2 more".
  std::vector<tesk::symbols::MaterialSym> many = {sym("concrete", 0)};
  for (int i = 0; i < 10; ++i) many.push_back(sym("m" + std::to_string(i), 0));
  // In the first case only "heldout/wall01" qualifies: "unused" has no baked material and "far"
  // went into material 3. In the second, a name that differs from the block's own only in case is
  // not listed as another name.
  const std::vector<Case> cases = {
      {{sym("concrete", 0), sym("heldout/wall01", 0), sym("unused", std::nullopt), sym("far", 3)}, true, "heldout/wall01"},
      {{sym("Concrete", 0)}, true, std::nullopt},
      {many, true, "m0, m1, m2, m3, m4, m5, m6, m7 and 2 more"},
      {{}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Block b(level(0));
    if (c.sidecar) {
      b.d.symbols.emplace();
      b.d.symbols->materials = c.syms;
    }
    b.item = I(ItemKind::Material, 0);
    const auto rows = rows_in(b.frame());
    // Stops the test before `rows[1]` could read past the end.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Pair{"name", "concrete"}));
    if (c.also) EXPECT_EQ(rows[1], (Pair{"also named", *c.also}));
    else EXPECT_NE(rows[1].first, "also named");
  }
}

TEST(Inspector, ColliderRowsArtAndLinks) {
  // Eleven batches show that the links stop at eight; zero batches must give the one "none" row
  // instead. The first pair spells out its type because the bare braces of the second take theirs
  // from it.
  for (const auto& [arts, links] : {std::pair<size_t, size_t>{11, 8}, {0, 0}}) {
    Block b(level(arts));
    b.item = I(ItemKind::Collider, 0);
    const auto rows = rows_in(b.frame());
    size_t art = 0;
    bool none = false;
    for (const auto& [k, v] : rows) {
      if (k != "art inside") continue;
      if (v == "none: nothing is drawn here") none = true;
      else ++art;
    }
    EXPECT_EQ(art, links) << arts;
    EXPECT_EQ(none, arts == 0) << arts;
    // The checks below go by position, up to `rows[7]`, so a row put in ahead of them shifts the
    // numbers.
    ASSERT_GE(rows.size(), 8u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"shape", "6 planes"}));
    EXPECT_EQ(rows[5], (std::pair<std::string, std::string>{"material", "concrete"}));
    EXPECT_EQ(rows[6], (std::pair<std::string, std::string>{"breakable", "B0"}));
    EXPECT_EQ(rows[7], (std::pair<std::string, std::string>{"door", "D0"}));
  }
}

TEST(Inspector, ClicksCopyAndSelect) {
  Block b(level(1));
  b.item = I(ItemKind::Collider, 0);
  auto body = b.body();
  b.frame();
  // A link selects its target; a value copies exactly its text, with the hover text.
  ASSERT_TRUE(b.h.click("B0", body));
  EXPECT_EQ(b.action, (InspectorAction{InspectorAction::Select, I(ItemKind::Breakable, 0)}));
  // Built with the same formatter as the row, so the test follows a change of format and checks
  // only that the copied text equals the shown text.
  const std::string size = tesk_diag::text::fmt_size({0, 0, 0}, {64, 32, 16});
  ASSERT_TRUE(b.h.hover(size, body));
  EXPECT_TRUE(b.h.find(size)->tooltip);
  ASSERT_TRUE(b.h.click(size, body));
  EXPECT_EQ(b.h.clipboard, size);
  ASSERT_TRUE(b.h.click("Frame", body));
  // `action` still holds the earlier Select until this click, so the comparison also shows that
  // Frame replaces it, with the block's own item.
  EXPECT_EQ(b.action, (InspectorAction{InspectorAction::Frame, b.item}));
}

TEST(Inspector, ProblemsAndOpenState) {
  Block b(level(0));
  b.item = I(ItemKind::Collider, 0);
  b.with_findings = true;
  // Five more than the 40 lines a block draws, so the heading's full count and the number of lines
  // can be told apart.
  for (int i = 0; i < 45; ++i) {
    tesk_diag::Finding f("collider.tiny", tesk_diag::Severity::Warn, "small " + std::to_string(i));
    // This reference ties the finding to collider 0. The "other.check" finding below has none, so
    // it must stay out of the count of 45.
    f.item(tesk_diag::Ref::of(tesk_diag::RefKind::Collider, 0));
    b.findings.findings.push_back(f);
  }
  b.findings.findings.emplace_back("other.check", tesk_diag::Severity::Info, "not this one");
  auto body = b.body();
  const auto& log = b.frame();
  size_t lines = 0;
  // `rfind` with position 0 tests for a prefix, and the bool adds 0 or 1. The heading does not
  // start with the code, so it is not counted.
  for (const auto& e : log) lines += e.label.rfind("collider.tiny ", 0) == 0;
  ASSERT_TRUE(b.h.find("Problems · 45"));
  EXPECT_EQ(b.h.find("Problems · 45")->kind, widgets::Kind::Strong);
  EXPECT_EQ(lines, 40u);
  ASSERT_TRUE(b.h.click("collider.tiny small 3", body));
  // The number in the item is the finding's index in the whole findings list, here the same as its
  // place in the block because the collider's findings come first.
  EXPECT_EQ(b.action, (InspectorAction{InspectorAction::Select, I(ItemKind::Problem, 3)}));
  // A problem while the checks run: the bare title, no rows.
  Block p(level(0));
  p.item = I(ItemKind::Problem, 0);
  p.frame();
  EXPECT_TRUE(p.h.find("problem0  "));
  EXPECT_FALSE(p.h.find("check"));
  // The fourth block starts closed.
  Block fourth(level(0));
  fourth.item = I(ItemKind::Door, 0);
  fourth.position = 3;
  fourth.frame();
  EXPECT_TRUE(fourth.h.find("D0  door"));
  // The title is drawn even when closed, so the absent Frame button is what shows that the
  // contents were skipped.
  EXPECT_FALSE(fourth.h.find("Frame"));
}

}  // namespace
