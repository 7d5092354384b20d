// The viewport's frame bookkeeping without a GPU: the ray through a panel point, hover
// and click picking, the right-click menu and its reports, the Camera menu, the toolbar
// row and the corner statistics' texts, on debug data of levels built in code.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>

#include "imgui_harness.h"
#include "view_level.h"
#include "viewport/core/viewport.h"
#include "worlds.h"

namespace {

using namespace tesk_app;
using view::Item;
using view::SelectMode;
using view::Viewport;
using view::data::ItemKind;
using tesk_trace::fixtures::box;

Item C(uint32_t n) { return Item::of(ItemKind::Collider, n); }

// A level with one wall across +x at 100 and one door; the camera at (0, 50, 0) looks
// along +x, so a click in the middle of the panel hits collider 0 and one in a corner
// hits nothing.
struct Fixture {
  Viewport v = Viewport::create(std::nullopt, {}, 0);
  static constexpr std::array<float, 2> MIDDLE{160, 120}, CORNER{1, 1};

  Fixture() {
    tesk::BakedLevel l;
    l.colliders = {box({100, 0, -10}, {120, 100, 10}), box({-500, 0, -10}, {-480, 100, 10})};
    tesk::BakedDoor d;
    d.lo = {0, 0, 300};
    d.hi = {10, 10, 310};
    l.doors = {d};
    v.data = std::make_shared<const view::DebugData>(view_fixture::debug_of(l));
    v.view.colliders = view::debug::Colliders::Edges;
    v.colliders.mask = std::make_shared<const std::vector<bool>>(2, true);
    v.camera.position = {0, 50, 0};
    v.camera.yaw = -90;
    v.camera.fov = 90;
    project();
  }
  void project() {
    view::Projection p;
    p.view_proj = v.camera.view_proj(320.0 / 240.0);
    p.inv_view_proj = tesk_render::camera::invert(p.view_proj);
    p.rect = {0, 0, 320, 240};
    p.eye = {float(v.camera.position[0]), float(v.camera.position[1]), float(v.camera.position[2])};
    v.projection = p;
  }
};

TEST(ViewportPicking, TheRayThroughAPanelPoint) {
  Fixture fx;
  for (const auto [yaw, pitch] : {std::pair{-90.0, 0.0}, {30.0, 10.0}, {200.0, -45.0}}) {
    fx.v.camera.yaw = yaw, fx.v.camera.pitch = pitch;
    fx.project();
    const auto r = view::ray_through(*fx.v.projection, 160, 120);
    const auto f = fx.v.camera.forward();
    EXPECT_NEAR(r.direction.x, f[0], 1e-4) << yaw;
    EXPECT_NEAR(r.direction.y, f[1], 1e-4) << yaw;
    EXPECT_NEAR(r.direction.z, f[2], 1e-4) << yaw;
    EXPECT_EQ(r.origin, (tesk::Vec3{0, 50, 0}));
  }
  // A panel of no width: the direction cannot be normalised and is zero.
  auto p = *fx.v.projection;
  p.rect = {10, 10, 10, 240};
  EXPECT_EQ(view::ray_through(p, 10, 120).direction, (tesk::Vec3{0, 0, 0}));
}

TEST(ViewportPicking, ClickModes) {
  EXPECT_EQ(view::select_mode(false, false), SelectMode::Replace);
  EXPECT_EQ(view::select_mode(false, true), SelectMode::Add);
  EXPECT_EQ(view::select_mode(true, false), SelectMode::Toggle);
  EXPECT_EQ(view::select_mode(true, true), SelectMode::Toggle);

  const Item door = Item::of(ItemKind::Door, 0);
  struct Case {
    const char* what;
    std::vector<Item> before;
    bool hit;
    SelectMode mode;
    std::vector<Item> after;
    bool asks;
    bool picked;  // `picked` afterwards (it starts set)
  };
  const Case cases[] = {
      {"replace, hit", {door}, true, SelectMode::Replace, {C(0)}, true, true},
      {"replace, miss", {door}, false, SelectMode::Replace, {}, false, false},
      {"add, miss", {door}, false, SelectMode::Add, {door}, false, true},
      {"toggle, miss", {door}, false, SelectMode::Toggle, {door}, false, true},
      {"add, hit", {door}, true, SelectMode::Add, {door, C(0)}, true, true},
      {"add, hit on a selected one", {C(0), door}, true, SelectMode::Add, {C(0), door}, true, true},
      {"toggle, hit on a selected one", {door, C(0)}, true, SelectMode::Toggle, {door}, true, true},
  };
  for (const auto& c : cases) {
    Fixture fx;
    fx.v.selection = c.before;
    fx.v.picked = view::pick::Hit{std::nullopt, door, 1, {}};
    EXPECT_EQ(fx.v.primary_click(c.hit ? Fixture::MIDDLE : Fixture::CORNER, c.mode), c.asks) << c.what;
    EXPECT_EQ(fx.v.selection, c.after) << c.what;
    ASSERT_EQ(fx.v.picked.has_value(), c.picked) << c.what;
    if (c.hit) EXPECT_EQ(fx.v.picked->item, C(0)) << c.what;
  }
}

TEST(ViewportPicking, SecondaryClicks) {
  const std::vector<Item> three{C(1), Item::of(ItemKind::Door, 0), C(7)};
  {
    Fixture fx;  // an unselected hit among three selected: that one alone
    fx.v.selection = three;
    EXPECT_TRUE(fx.v.secondary_click(Fixture::MIDDLE));
    EXPECT_EQ(fx.v.selection, std::vector<Item>{C(0)});
    EXPECT_EQ(fx.v.picked->item, C(0));
  }
  for (const bool hit : {true, false}) {
    Fixture fx;  // on a selected one, or on nothing: no change
    fx.v.selection = {C(1), C(0), C(7)};
    EXPECT_FALSE(fx.v.secondary_click(hit ? Fixture::MIDDLE : Fixture::CORNER));
    EXPECT_EQ(fx.v.selection, (std::vector<Item>{C(1), C(0), C(7)}));
    EXPECT_FALSE(fx.v.picked);
  }
  Fixture fx;  // without debug data nothing is picked
  fx.v.data.reset();
  EXPECT_FALSE(fx.v.primary_click(Fixture::MIDDLE, SelectMode::Replace));
  EXPECT_FALSE(fx.v.secondary_click(Fixture::MIDDLE));
}

TEST(ViewportPicking, HoverOnlyWhenThePointerOrTheCameraMoves) {
  Fixture fx;
  auto& v = fx.v;
  const view::pick::Hit mark{std::nullopt, Item::of(ItemKind::Door, 9), 1, {}};
  v.hover_step(Fixture::MIDDLE, false, false);
  ASSERT_TRUE(v.hover);
  EXPECT_EQ(v.hover->item, C(0));
  // A resting pointer does not pick again (the marked hover stays).
  v.hover = mark;
  v.hover_step(Fixture::MIDDLE, false, false);
  EXPECT_EQ(v.hover, mark);
  // The camera moved by input: picked again; while dragging: kept.
  v.hover_step(Fixture::MIDDLE, true, true);
  EXPECT_EQ(v.hover, mark);
  v.hover_step(Fixture::MIDDLE, true, false);
  EXPECT_EQ(v.hover->item, C(0));
  // Leaving clears it once; a pointer outside costs no further pick.
  v.hover_step(std::nullopt, false, false);
  EXPECT_FALSE(v.hover);
  v.hover = mark;
  v.hover_step(std::nullopt, false, false);
  EXPECT_EQ(v.hover, mark);
  // `forget` drops both picks.
  v.picked = mark;
  v.forget();
  EXPECT_FALSE(v.hover || v.picked);
}

// The report `dump` writes, called directly with the viewport's inputs.
std::string oracle(const Viewport& v, const tesk_diag::dump::Scope& scope) {
  const auto& d = *v.data;
  const tesk_diag::Findings none;
  const auto f = v.camera.forward();
  const tesk_diag::dump::Context ctx{
      tesk::Vec3{float(v.camera.position[0]), float(v.camera.position[1]), float(v.camera.position[2])},
      tesk::Vec3{float(f[0]), float(f[1]), float(f[2])}, d.header, v.findings ? *v.findings : none, d.index};
  return tesk_diag::dump::dump(scope, d.retained.level(), d.retained.mesh(), nullptr, ctx, {12, 24, 180000});
}

std::vector<std::string> labels(const std::vector<imgui_harness::Drawn>& log) {
  std::vector<std::string> out;
  for (const auto& d : log) out.push_back(d.label);
  return out;
}

TEST(ViewportMenu, EntriesByState) {
  imgui_harness::Harness h;
  Fixture fx;
  auto& v = fx.v;
  auto body = [&] { v.context_menu(); };
  using L = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<Item> selection;
    bool picked;
    L want;
  };
  const Item site = Item::of(ItemKind::Site, 0), cam = Item::of(ItemKind::Camera, 0);
  const Case cases[] = {
      {"nothing selected", {}, false, {"Nothing is selected.", "Copy what is near"}},
      {"six items",
       {C(1), C(2), Item::of(ItemKind::Surface, 7), site, cam, C(3)},
       true,
       {"C1 C2 S7 site0 selected", "Frame it", "Show only these colliders", "Copy what it is", "Clear the selection",
        "", "Copy the point", "Copy what is near"}},
      {"sites and cameras",
       {site, cam},
       false,
       {"site0 camera0 selected", "Frame it", "Copy what it is", "Clear the selection", "", "Copy what is near"}},
  };
  for (const auto& c : cases) {
    v.selection = c.selection;
    if (c.picked) v.picked = view::pick::Hit{std::nullopt, C(1), 1, {1, 2.25f, -3}};
    else v.picked.reset();
    EXPECT_EQ(labels(h.frame(body)), c.want) << c.what;
  }
  // Without debug data the one dimmed line.
  v.data.reset();
  EXPECT_EQ(labels(h.frame(body)), L{"Still indexing the level."});
}

TEST(ViewportMenu, ActionsAndReports) {
  imgui_harness::Harness h;
  Fixture fx;
  auto& v = fx.v;
  auto body = [&] { v.context_menu(); };
  // Only sites and cameras: the report of an empty selection.
  v.selection = {Item::of(ItemKind::Site, 0), Item::of(ItemKind::Camera, 0)};
  h.frame(body);
  ASSERT_TRUE(h.click("Copy what it is", body));
  EXPECT_EQ(h.clipboard, oracle(v, tesk_diag::dump::Selection{}));
  // A door and a collider: the toggle isolates and turns collision on.
  v.view.colliders = view::debug::Colliders::Off;
  v.selection = {Item::of(ItemKind::Door, 0), C(0)};
  h.frame(body);
  ASSERT_TRUE(h.click("Show only these colliders", body));
  EXPECT_TRUE(v.view.isolate);
  EXPECT_EQ(v.view.colliders, view::debug::Colliders::Edges);
  EXPECT_EQ(v.selected_colliders(), std::vector<uint32_t>{0});
  h.frame(body);
  ASSERT_TRUE(h.click("Show every collider", body));
  EXPECT_FALSE(v.view.isolate);
  EXPECT_EQ(v.view.colliders, view::debug::Colliders::Edges);
  // The selection's report, in selection order, with the element references only.
  ASSERT_TRUE(h.click("Copy what it is", body));
  EXPECT_EQ(h.clipboard, oracle(v, tesk_diag::dump::Selection{{*Item::of(ItemKind::Door, 0).ref(), *C(0).ref()}}));
  EXPECT_EQ(h.clipboard, v.dump_selection());
  // The point, then clearing drops it.
  v.picked = view::pick::Hit{std::nullopt, C(0), 1, {1, 2.25f, -3}};
  h.frame(body);
  ASSERT_TRUE(h.click("Copy the point", body));
  EXPECT_EQ(h.clipboard, "1.0 2.2 -3.0");
  ASSERT_TRUE(h.click("Clear the selection", body));
  EXPECT_TRUE(v.selection.empty());
  EXPECT_FALSE(v.picked);
  h.frame(body);
  EXPECT_FALSE(h.find("Copy the point"));
  // Near the eye, with the automatic radius, while the checks run (no findings).
  ASSERT_TRUE(h.click("Copy what is near", body));
  EXPECT_EQ(h.clipboard, oracle(v, tesk_diag::dump::Near{true, {0, 50, 0}, std::nullopt}));
  EXPECT_NE(h.clipboard.find("near"), std::string::npos);
}

TEST(ViewportMenu, CameraMenu) {
  imgui_harness::Harness h;
  Fixture fx;
  auto& v = fx.v;
  v.camera.position = {12, 64.3, -3};
  v.camera.yaw = 90, v.camera.pitch = -10, v.camera.roll = 5, v.camera.fov = 100;
  std::optional<view::Ask> slot;
  auto body = [&] { v.camera_menu(slot); };
  h.frame(body);
  ASSERT_TRUE(h.hover("Copy pose", body));
  EXPECT_TRUE(h.find("Copy pose")->tooltip);
  ASSERT_TRUE(h.click("Copy pose", body));
  EXPECT_EQ(h.clipboard, "12.0,64.3,-3.0,90.00,-10.00,100");
  EXPECT_FALSE(slot);
  const tesk_render::camera::Pose pose{12, 64.3f, -3, 90, -10, 5, 100};
  ASSERT_TRUE(h.click("Add a camera here", body));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->kind, view::Ask::AddCamera);
  EXPECT_EQ(slot->pose, pose);  // the roll kept; the shell leaves it out of a stills request
  ASSERT_TRUE(h.click("Render stills from here", body));
  EXPECT_EQ(slot->kind, view::Ask::RenderStills);
  EXPECT_EQ(slot->pose, pose);
}

TEST(ViewportToolbar, RowByState) {
  imgui_harness::Harness h;
  Fixture fx;
  auto& v = fx.v;
  std::optional<view::Ask> slot;
  std::vector<view::NamedPose> poses;
  const char* busy = view::INDEXING;
  auto body = [&] { v.toolbar(true, poses, slot, busy, 0); };
  using L = std::vector<std::string>;
  v.view.mode = 12;
  EXPECT_EQ(labels(h.frame(body)), (L{"?", "Draw", "Collision", "Markers", "Camera", view::INDEXING}));
  v.view.mode = 3;
  busy = nullptr;
  poses = {{"camera 0", {}}, {"spawn 0", {}}, {"spawn 1", {}}};
  v.pose = 7;  // shown as the last pose, not clamped
  EXPECT_EQ(labels(h.frame(body)), (L{"Normals", "Draw", "Collision", "Markers", "spawn 1", "Camera"}));
  EXPECT_EQ(v.pose, 7u);
  EXPECT_STREQ(view::mode_label(0), "Lit");
  EXPECT_STREQ(view::mode_label(11), "UV checker");
}

TEST(ViewportViewMenu, GreyedWithoutALevel) {
  imgui_harness::Harness h;
  Fixture fx;
  const auto& log = h.frame([&] { fx.v.view_menu(true, 3, 10); });
  using L = std::vector<std::string>;
  EXPECT_EQ(labels(log), (L{"Render mode", "Draw", "Collision", "Markers", "Go to"}));
  for (const auto& d : log) EXPECT_FALSE(d.enabled) << d.label;
  ASSERT_EQ(view::RENDER_MODES.size(), 12u);
  for (uint32_t i = 0; i < view::RENDER_MODES.size(); ++i) EXPECT_EQ(view::RENDER_MODES[i].number, i);
}

TEST(ViewportCorner, Texts) {
  struct Tris {
    uint64_t n;
    const char* text;
  };
  for (const auto& c : {Tris{999, "999 tris"}, Tris{1000, "1.0k tris"}, Tris{2500000, "2.50M tris"}})
    EXPECT_EQ(view::tris_text(c.n), c.text);
  using C = std::array<uint8_t, 3>;
  const C green{110, 200, 120}, amber{240, 190, 70}, red{240, 90, 80};
  EXPECT_EQ(view::bar_colour(16.8f), green);
  EXPECT_EQ(view::bar_colour(16.9f), amber);
  EXPECT_EQ(view::bar_colour(33.4f), amber);
  EXPECT_EQ(view::bar_colour(40), red);
  EXPECT_FLOAT_EQ(view::graph_scale({}), 33.3f);
  EXPECT_FLOAT_EQ(view::graph_scale({10, 100, 20}), 100);
  EXPECT_NEAR(16.7f / view::graph_scale({100, 100}) * 48, 8.016f, 1e-4);
  // No level on the GPU: no lines.
  Fixture fx;
  fx.v.view.hud = true;
  EXPECT_TRUE(fx.v.corner_lines().empty());
}

}  // namespace

namespace {

// Forgetting the level's data closes the running collider build's channel, so its batch
// is refused and released on the build thread, not kept for a cache that is gone.
TEST(ViewportForget, ClosesTheRunningColliderBuild) {
  Fixture fx;
  auto ch = std::make_shared<tesk::Unbounded<tesk_app::view::colliders::Batch>>();
  fx.v.colliders.pending = ch;
  fx.v.forget();
  EXPECT_FALSE(fx.v.colliders.pending);
  EXPECT_FALSE(ch->send({}));
  EXPECT_EQ(fx.v.colliders.mask->size(), 0u);
}

}  // namespace
