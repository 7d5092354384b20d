// The viewport's frame: channel draining, the status screens, the level frame with its
// fly camera, and the drawing into the offscreen image.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gpu/vk.h"
#include "logfile/logfile.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"
#include "ui/ui.h"
#include "viewport/core/viewport.h"
#include "viewport/markers/markers.h"
#include "viewport/markers/names.h"
#include "viewport/toolbar/toolbar.h"

namespace tesk_app::view {

namespace {

constexpr double LONGEST_DT = 0.1;  // one step of camera motion
constexpr double LONGEST_CATCH_UP = 1;  // a hidden window's pause does not fly the camera far
constexpr double LOOK_RATE = 0.25;
constexpr double PITCH_LIMIT = 89;
constexpr double WHEEL_STEP = 1.25;
constexpr double SPEED_MIN = 0.125, SPEED_MAX = 8;
constexpr double FLY = 700, BOOST = 2200;
constexpr double SMOOTHING = 14;
constexpr double RESTING = 1;
constexpr size_t FRAME_TIMES = 180;
// A click: released within this many points of its press and this many seconds after it
// (on the frames' clock, so a quick click still fits between two slow frames).
constexpr float CLICK_SLOP = 4;
constexpr double CLICK_SECONDS = 0.5;

// The window system's key codes of the fly keys.
constexpr int KEY_W = 87, KEY_A = 65, KEY_S = 83, KEY_D = 68, KEY_Q = 81, KEY_E = 69;

double length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

uint32_t pixels_of(float points, float ppp) {
  const double px = std::round(double(points) * double(ppp));
  if (!(px >= 1)) return 1;  // NaN too
  return px >= 4294967295.0 ? UINT32_MAX : uint32_t(px);
}

// A turning arc of the toolkit's default size.
void spinner(double now) {
  const float size = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float r = size * 0.4f;
  const ImVec2 c(at.x + size / 2, at.y + size / 2);
  const float start = float(std::fmod(now * 6.0, 2 * M_PI));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PathArcTo(c, r, start, start + float(M_PI) * 1.5f, 16);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(1.5f, size / 8));
}

// The error or waiting screen: one frame 32% down the panel, centred, margin 16.
void screen(const Rect& rect, const std::string* error, double now) {
  const float margin = 16;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
  ImGui::BeginChild("##viewport-screen", ImVec2(std::max(1.0f, rect.w()), std::max(1.0f, rect.h())), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground);
  const float down = std::round(rect.h() * 0.32f * 32) / 32;
  const char* text = error ? error->c_str() : WAITING;
  const ImVec2 t = ImGui::CalcTextSize(text);
  const float spin = error ? 0 : ImGui::GetTextLineHeight() + style.ItemSpacing.x;
  const ImVec2 inner(t.x + spin, std::max(t.y, ImGui::GetTextLineHeight()));
  const ImVec2 outer(inner.x + 2 * margin, inner.y + 2 * margin);
  const ImVec2 at(rect.x0 + std::max(0.0f, (rect.w() - outer.x) / 2), rect.y0 + down);
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + outer.x, at.y + outer.y),
                                            ImGui::GetColorU32(ImGuiCol_PopupBg), style.FrameRounding);
  ImGui::SetCursorScreenPos(ImVec2(at.x + margin, at.y + margin));
  if (error) {
    ImGui::TextColored(ImVec4(ui::ERROR_RGB[0] / 255.f, ui::ERROR_RGB[1] / 255.f, ui::ERROR_RGB[2] / 255.f, 1), "%s",
                       text);
  } else {
    spinner(now);
    ImGui::SameLine();
    ImGui::TextUnformatted(text);
  }
  ImGui::EndChild();
}

}  // namespace

void Viewport::drain(std::function<void()> wake) {
  if (scene_rx) {
    if (auto m = scene_rx->try_recv()) {
      scene_rx.reset();
      if (auto* e = std::get_if<std::string>(&*m)) {
        error = std::move(*e);
        data_rx.reset();  // no debug data for a level not drawn
      } else {
        auto old = std::move(loaded);
        loaded = std::move(std::get<std::unique_ptr<Loaded>>(*m));
        reset_camera();
        old.reset();
      }
    }
  }
  if (data_rx) {
    if (auto m = data_rx->try_recv()) {
      data_rx.reset();
      if (auto* e = std::get_if<std::string>(&*m)) {
        data_error = std::move(*e);
      } else {
        data = SharedData(std::move(std::get<std::unique_ptr<DebugData>>(*m)));
        check(data, wake);
      }
    }
  }
  if (check_rx) {
    if (auto m = check_rx->try_recv()) {
      check_rx.reset();
      findings = std::make_shared<const tesk_diag::Findings>(std::move(*m));
    }
  }
}

FlyResult Viewport::fly(const FlyInput& in) {
  // 1. Frame delta: the measured one for the figures, moved through in steps of at most
  // LONGEST_DT so that smoothing stays stable on a slow frame.
  double dt = in.now - last_frame;
  if (!(dt > 0)) dt = 0;
  last_frame = in.now;
  // 2. Look.
  if (in.dragged) {
    camera.yaw = std::fmod(std::fmod(camera.yaw - double(in.drag[0]) * LOOK_RATE, 360.0) + 360.0, 360.0);
    camera.pitch = std::clamp(camera.pitch - double(in.drag[1]) * LOOK_RATE, -PITCH_LIMIT, PITCH_LIMIT);
  }
  // 3. Wheel: one step a frame.
  if (in.hovered && in.wheel != 0) {
    camera.speed = in.wheel > 0 ? std::min(camera.speed * WHEEL_STEP, SPEED_MAX)
                                : std::max(camera.speed / WHEEL_STEP, SPEED_MIN);
  }
  // 4. Keys.
  double r = 0, f = 0, u = 0;
  if (in.keys) {
    r = double(in.d) - double(in.a);
    f = double(in.w) - double(in.s);
    u = double(in.e) - double(in.q);
  }
  const double y = camera.yaw * M_PI / 180, p = camera.pitch * M_PI / 180;
  const std::array<double, 3> forward{-std::sin(y) * std::cos(p), std::sin(p), -std::cos(y) * std::cos(p)};
  const std::array<double, 3> right{std::cos(y), 0, -std::sin(y)};
  std::array<double, 3> wish{};
  for (size_t i = 0; i < 3; ++i) wish[i] = right[i] * r + forward[i] * f + (i == 1 ? u : 0);
  // 5. Target velocity: diagonals are no faster.
  std::array<double, 3> target{0, 0, 0};
  const double len = length(wish);
  if (len > 1e-6) {
    const double v = (in.shift ? BOOST : FLY) * camera.speed / len;
    for (size_t i = 0; i < 3; ++i) target[i] = wish[i] * v;
  }
  // 6. Smoothing, step by step through the elapsed time.
  for (double left = std::min(dt, LONGEST_CATCH_UP); left > 0;) {
    const double step = std::min(left, LONGEST_DT);
    left = left - step < 1e-9 ? 0 : left - step;
    const double k = 1 - std::exp(-SMOOTHING * step);
    for (size_t i = 0; i < 3; ++i) {
      camera.velocity[i] += (target[i] - camera.velocity[i]) * k;
      camera.position[i] += camera.velocity[i] * step;
    }
  }
  // 7-9.
  FlyResult out;
  out.active = in.dragged || r != 0 || f != 0 || u != 0;
  const bool moving = length(camera.velocity) > RESTING;
  out.repaint = out.active || moving || colliders.pending != nullptr;
  if (out.active || moving) {
    frame_time = frame_time == 0 ? float(dt) : 0.9f * frame_time + 0.1f * float(dt);
    frame_times.push_back(float(dt * 1000));
    if (frame_times.size() > FRAME_TIMES) frame_times.pop_front();
  }
  return out;
}

std::optional<Ask> Viewport::show(shell::Frame& f, const std::optional<shell::RenderState>& render, Rect rect,
                                  std::function<void()> wake) {
  drain(wake);
  if (error) {
    if (path) screen(rect, &*error, f.now);
    return std::nullopt;
  }
  if (scene_rx) {
    screen(rect, nullptr, f.now);
    f.requests.repaint(0.05);  // the spinner turns
    return std::nullopt;
  }
  if (!loaded) return std::nullopt;

  // 1. The interactive area; it takes the keyboard on a click or the start of a drag and
  // loses it when another widget becomes active.
  ImGuiIO& io = ImGui::GetIO();
  ImGui::SetCursorScreenPos(ImVec2(rect.x0, rect.y0));
  ImGui::InvisibleButton("##viewport", ImVec2(std::max(1.0f, rect.w()), std::max(1.0f, rect.h())),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  widget = ImGui::GetItemID();
  const bool active = ImGui::IsItemActive();
  if (ImGui::IsItemActivated()) focused = true;
  const ImGuiID holder = GImGui->ActiveId;
  if (holder != 0 && holder != widget) focused = false;
  // Which buttons were clicked rather than dragged; the right one is also taken while its
  // menu is open, so a right click elsewhere moves the menu there.
  const bool known = ImGui::IsMousePosValid();
  const std::array<float, 2> p{io.MousePos.x, io.MousePos.y};
  std::array<bool, 2> clicked{};
  for (int b = 0; b < 2; ++b) {
    auto& press = presses[size_t(b)];
    const bool on_area =
        ImGui::IsItemHovered(b == 0 ? ImGuiHoveredFlags_None : ImGuiHoveredFlags_AllowWhenBlockedByPopup);
    if (known && on_area && ImGui::IsMouseClicked(b)) {
      press = Press{p, f.now, 0};
      continue;
    }
    if (!press) continue;
    if (known) press->farthest = std::max(press->farthest, std::hypot(p[0] - press->at[0], p[1] - press->at[1]));
    if (io.MouseDown[b]) continue;
    clicked[size_t(b)] = known && press->farthest <= CLICK_SLOP && f.now - press->when <= CLICK_SECONDS;
    press.reset();
  }

  // 2. Camera input.
  FlyInput in;
  in.now = f.now;
  in.dragged = active && (io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2]);
  in.drag = {io.MouseDelta.x, io.MouseDelta.y};
  if (!(std::isfinite(in.drag[0]) && std::isfinite(in.drag[1]))) in.drag = {0, 0};
  in.hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) || active;
  in.wheel = io.MouseWheel;
  in.keys = focused || (in.hovered && (holder == 0 || holder == widget));
  auto down = [&](int k) { return io.KeysDown[k]; };
  in.w = down(KEY_W), in.a = down(KEY_A), in.s = down(KEY_S), in.d = down(KEY_D), in.q = down(KEY_Q),
  in.e = down(KEY_E);
  in.shift = io.KeyShift;
  const FlyResult step = fly(in);
  if (step.repaint) f.requests.repaint(0);

  // 3. Projection.
  const double aspect = double(std::max(rect.w(), 1.0f)) / double(std::max(rect.h(), 1.0f));
  Projection pr;
  pr.view_proj = camera.view_proj(aspect);
  pr.inv_view_proj = tesk_render::camera::invert(pr.view_proj);
  pr.rect = {rect.x0, rect.y0, rect.x1, rect.y1};
  pr.eye = {float(camera.position[0]), float(camera.position[1]), float(camera.position[2])};
  projection = pr;

  // 4. Hover and clicks, only with debug data.
  std::optional<Ask> selected;
  if (data) {
    std::optional<std::array<float, 2>> at;
    if (in.hovered && ImGui::IsMousePosValid()) at = std::array<float, 2>{io.MousePos.x, io.MousePos.y};
    hover_step(at, step.active, in.dragged);
    if (clicked[0] && primary_click(p, select_mode(io.KeyCtrl, io.KeyShift))) selected = Ask{Ask::Selected, {}};
    if (clicked[1] && secondary_click(p)) selected = Ask{Ask::Selected, {}};
  }

  // 5. The right-click menu, on a right click, never at the end of a drag.
  if (clicked[1]) ImGui::OpenPopup("##viewport-menu");
  if (ImGui::BeginPopup("##viewport-menu")) {
    context_menu();
    ImGui::EndPopup();
  }

  // 6. Drawing, timed.
  const std::array<uint32_t, 2> size{pixels_of(rect.w(), f.pixels_per_point), pixels_of(rect.h(), f.pixels_per_point)};
  const auto t0 = std::chrono::steady_clock::now();
  const auto handle = draw(render, size, wake);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  encode_ms = ms > 0 ? ms : 0;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (handle)
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(*handle)), ImVec2(rect.x0, rect.y0),
                 ImVec2(rect.x1, rect.y1), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);

  // 7. Names beside markers.
  ImFont* small = io.Fonts->Fonts.Size > 2 ? io.Fonts->Fonts[2] : ImGui::GetFont();  // the shell's monospace 11
  if (view.labels && data) {
    const SharedData d = data;
    markers::paint_names(dl, small, markers::names_of(*d, findings.get(), view, pr.eye), pr.view_proj, pr.rect);
  }

  // 8. Focus outline and corner statistics.
  corner(dl, small, rect);

  // 9. The pose list of this frame.
  const auto list = poses();

  // 10. The toolbar strip over the top of the area.
  std::optional<Ask> slot;
  const char* busy = data_rx ? INDEXING : check_rx ? CHECKING : nullptr;
  ImGui::SetCursorScreenPos(ImVec2(rect.x0 + 8, rect.y0 + 8));
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_PopupBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 3));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.PopupRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.PopupBorderSize);
  if (ImGui::BeginChild("##viewport-toolbar", ImVec2(std::max(1.0f, rect.w() - 16), 40), true,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                            ImGuiWindowFlags_AlwaysUseWindowPadding)) {
    ImGui::SetCursorPosY(std::max(3.0f, (40 - ImGui::GetFrameHeight()) / 2));
    const bool lines = gpu && gpu->lines();
    toolbar(lines, list, slot, busy, f.now);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (busy) f.requests.repaint(0.05);  // the spinner turns

  // 11.
  if (slot) return slot;
  return selected;
}

void Viewport::keep_grid(const SharedData& d, const tesk_render::gpu::Gpu& g) {
  if (!grid.of.owner_before(d) && !d.owner_before(grid.of) && !grid.of.expired()) return;
  grid = KeptGrid{};
  grid.of = d;
  auto crosses = markers::grid_crosses_of(*d);
  if (!crosses) return;
  std::vector<std::vector<tesk_render::overlay::LineVertex>> parts(1);
  parts[0] = std::move(crosses->vertices);
  try {
    grid.mesh = tesk_render::overlay::LineMesh::create(g, parts, false);
  } catch (const std::exception& e) {
    logfile::line(fmt::format("ERROR tesk_app::view: the light grid mesh failed: {}", e.what()));
    return;
  }
  crosses->vertices = {};
  grid.crosses = std::move(*crosses);
}

std::optional<uint64_t> Viewport::draw(const std::optional<shell::RenderState>& render, std::array<uint32_t, 2> size,
                                       std::function<void()> wake) {
  namespace gpu = tesk_render::gpu;
  if (!render || !render->gpu || !render->textures) return std::nullopt;
  const gpu::Gpu& g = *render->gpu;
  // 2. The target, made again only on a change of size; its handle stays.
  if (!target || target->size != size) {
    Target t;
    t.size = size;
    t.texture = gpu::create_texture(
        g.device, {size[0], size[1], 1, 1, VK_FORMAT_R8G8B8A8_UNORM, gpu::TEX_BINDING | gpu::TEX_ATTACHMENT, false,
                   "viewport"});
    t.view = gpu::create_view(t.texture, VK_IMAGE_VIEW_TYPE_2D);
    if (!target) {
      t.handle = render->textures->add(t.view);
    } else {
      t.handle = target->handle;
      if (!render->textures->repoint(t.handle, t.view)) t.handle = render->textures->add(t.view);
    }
    ++textures;
    target = std::move(t);
  }
  // 3-7. The overlay from scratch: markers, then the outlines; the collider meshes.
  overlay.lines.clear();
  overlay.lines_through.clear();
  overlay.tris.clear();
  overlay.tris_through.clear();
  const tesk::Vec3 eye{float(camera.position[0]), float(camera.position[1]), float(camera.position[2])};
  const std::vector<uint32_t> chosen = selected_colliders();
  std::vector<tesk_render::overlay::MeshDraw> meshes;
  if (data && this->gpu) {
    const SharedData d = data;  // held for the whole step
    keep_grid(d, *this->gpu);
    markers::marker_pass(overlay, *d, findings.get(), view, eye, grid.mesh ? &grid.crosses : nullptr, &grid_ranges);
    markers::outlines(overlay, *d, findings.get(), selection, picked, hover);
    meshes = colliders.update(view, chosen, d, *this->gpu, eye, std::move(wake), spawn);
    // After the collider edges, as the crosses came after them in the overlay's lines.
    if (grid.mesh && !grid_ranges.ranges.empty())
      meshes.push_back({&*grid.mesh, std::nullopt, grid_ranges.through,
                        std::span<const tesk_render::overlay::Range>(grid_ranges.ranges)});
  }
  overlay_vertices = overlay.size();
  if (!loaded || !target) return std::nullopt;
  // 9. One encoder, one submission.
  const tesk_render::renderer::RenderView rv{view.mode, view.exposure, view.props, view.translucent, view.sky,
                                             view.surfaces};
  gpu::Encoder enc(g.device, "");
  const bool due = loaded->renderer.encode(enc, &loaded->scene, camera, rv, target->view, size);
  loaded->renderer.encode_overlay(enc, &loaded->scene, rv, overlay, meshes, view.wire, target->view);
  gpu::submit(g.device, enc);
  // 10.
  if (due) loaded->renderer.calibrate(loaded->scene);
  return target->handle;
}

}  // namespace tesk_app::view
