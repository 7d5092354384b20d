#include "menus/replay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "menus/log.h"

namespace tesk_app::ui::menu {

namespace {

// The header fields of a draw command, as the toolkit compares them (no padding).
constexpr size_t BAR_HEADER_BYTES = offsetof(ImDrawCmdHeader, VtxOffset) + sizeof(unsigned int);
// Vertices a replay may add to a command; the toolkit starts a new one near 2^16.
constexpr unsigned BAR_ROOM = 60000;

// The layout state the bar's items move on.
struct BarLayout {
  ImVec2 cursor, prev_line_pos, max, ideal_max, curr_line, prev_line;
  float curr_base = 0, prev_base = 0;
};

BarLayout bar_layout_of(const ImGuiWindowTempData& dc) {
  return {dc.CursorPos, dc.CursorPosPrevLine, dc.CursorMaxPos, dc.IdealMaxPos, dc.CurrLineSize, dc.PrevLineSize,
          dc.CurrLineTextBaseOffset, dc.PrevLineTextBaseOffset};
}

void bar_put(ImGuiWindowTempData& dc, const BarLayout& l) {
  dc.CursorPos = l.cursor, dc.CursorPosPrevLine = l.prev_line_pos, dc.CursorMaxPos = l.max;
  dc.IdealMaxPos = l.ideal_max, dc.CurrLineSize = l.curr_line, dc.PrevLineSize = l.prev_line;
  dc.CurrLineTextBaseOffset = l.curr_base, dc.PrevLineTextBaseOffset = l.prev_base;
}

// The bytes of everything the closed bar's drawing reads; equal bytes, equal values.
struct BarKey {
  std::vector<unsigned char> bytes;
  template <class T>
  void add(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    bytes.insert(bytes.end(), p, p + sizeof(T));
  }
};

void bar_key_of(BarKey& k, const ImGuiContext& g, const ImGuiWindow& w, const std::optional<std::string>& name) {
  k.bytes.clear();
  k.add(&g), k.add(&w), k.add(w.ID), k.add(w.Pos), k.add(w.Size), k.add(w.IDStack.back());
  k.add(w.Scroll), k.add(bar_layout_of(w.DC)), k.add(w.DC.Indent), k.add(w.DC.ColumnsOffset), k.add(w.DC.GroupOffset);
  k.add(w.DC.LayoutType), k.add(w.DC.NavLayerCurrent), k.add(w.DC.MenuBarOffset);
  k.add(g.Style);
  const ImFont* font = g.Font;
  k.add(font), k.add(g.FontSize), k.add(font->Glyphs.Data), k.add(font->Glyphs.Size);
  const ImFontAtlas* atlas = font->ContainerAtlas;
  k.add(atlas->TexID), k.add(atlas->TexWidth), k.add(atlas->TexHeight), k.add(atlas->TexUvWhitePixel);
  k.add(g.CurrentItemFlags), k.add(g.DisabledStackSize);
  const ImDrawList& dl = *w.DrawList;
  k.bytes.insert(k.bytes.end(), reinterpret_cast<const unsigned char*>(&dl._CmdHeader),
                 reinterpret_cast<const unsigned char*>(&dl._CmdHeader) + BAR_HEADER_BYTES);
  k.add(dl.Flags), k.add(dl._Splitter._Current), k.add(dl._Splitter._Count);
  k.add(name.has_value());
  if (name) k.bytes.insert(k.bytes.end(), name->begin(), name->end());
}

// Frames in which nothing reaches the bar: what it draws then follows from the key alone.
bool bar_idle(const ImGuiContext& g, const ImGuiWindow& w) {
  const ImDrawList& dl = *w.DrawList;
  const ImDrawCmd& last = dl.CmdBuffer.back();
  const ImRect r = w.Rect();
  const ImVec2 m = g.IO.MousePos;
  return g.OpenPopupStack.Size == 0 && g.BeginPopupStack.Size == 0 && g.HoveredWindow != &w &&
         !(m.x >= r.Min.x && m.y >= r.Min.y && m.x < r.Max.x && m.y < r.Max.y) &&
         (g.ActiveId == 0 || g.ActiveIdWindow != &w) &&
         (g.ActiveIdPreviousFrame == 0 || g.ActiveIdPreviousFrameWindow != &w) && g.NavWindow != &w &&
         g.NavWindowingTarget == nullptr && !g.DragDropActive && !g.LogEnabled && g.NextWindowData.Flags == 0 &&
         g.NextItemData.Flags == 0 && !w.SkipItems && w.DC.MenuBarAppending && dl._VtxCurrentIdx < BAR_ROOM &&
         last.UserCallback == nullptr && std::memcmp(&dl._CmdHeader, &last, BAR_HEADER_BYTES) == 0;
}

// What one idle bar left behind.
struct BarCapture {
  BarKey key;
  int stamp = 0;  // also kept in the window's storage: a new window or context has none
  std::vector<ImDrawVert> vertices;
  std::vector<unsigned> indices;  // from the first vertex of the bar
  BarLayout after;
  ImGuiLastItemData last_item;
  short nav_layers = 0;
  std::vector<ImGuiID> menus;  // the menu ids the toolkit notes as submitted
  std::vector<Logged> log;
};

BarCapture g_bar_capture;
BarKey g_bar_key;
int g_bar_stamps = 0;

ImGuiID bar_stamp_key(const ImGuiWindow& w) { return ImHashStr("##tesk-bar-replay", 0, w.ID); }

void bar_play(ImGuiContext& g, ImGuiWindow& w, const BarCapture& c) {
  ImDrawList& dl = *w.DrawList;
  const int nv = int(c.vertices.size()), ni = int(c.indices.size());
  dl.PrimReserve(ni, nv);
  const unsigned base = dl._VtxCurrentIdx;
  std::memcpy(dl._VtxWritePtr, c.vertices.data(), c.vertices.size() * sizeof(ImDrawVert));
  for (int i = 0; i < ni; ++i) dl._IdxWritePtr[i] = ImDrawIdx(base + c.indices[size_t(i)]);
  dl._VtxWritePtr += nv;
  dl._IdxWritePtr += ni;
  dl._VtxCurrentIdx += unsigned(nv);
  bar_put(w.DC, c.after);
  g.LastItemData = c.last_item;
  w.DC.NavLayersActiveMaskNext |= c.nav_layers;
  for (ImGuiID id : c.menus) g.MenusIdSubmittedThisFrame.push_back(id);
  auto& log = item_log();
  log.insert(log.end(), c.log.begin(), c.log.end());
}

}  // namespace

void bar_contents(const std::optional<std::string>& name, void (*draw)(void*), void* ctx) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow& w = *g.CurrentWindow;
  const bool quiet = replay && bar_idle(g, w);
  if (quiet) {
    bar_key_of(g_bar_key, g, w, name);
    if (g_bar_capture.stamp != 0 && w.StateStorage.GetInt(bar_stamp_key(w)) == g_bar_capture.stamp &&
        g_bar_key.bytes == g_bar_capture.key.bytes) {
      bar_play(g, w, g_bar_capture);
      ++replays;
      return;
    }
  }
  ImDrawList& dl = *w.DrawList;
  const int vtx0 = dl.VtxBuffer.Size, idx0 = dl.IdxBuffer.Size, cmds0 = dl.CmdBuffer.Size;
  const unsigned base0 = dl._VtxCurrentIdx, elems0 = dl.CmdBuffer.back().ElemCount;
  const short layers0 = w.DC.NavLayersActiveMaskNext;
  const int menus0 = g.MenusIdSubmittedThisFrame.Size;
  const size_t log0 = item_log().size();
  draw(ctx);
  if (!quiet) return;
  g_bar_capture.stamp = 0;
  // Kept only when every vertex went into the one command the bar began in, with
  // nothing else changed that a copy would miss.
  const int nv = dl.VtxBuffer.Size - vtx0, ni = dl.IdxBuffer.Size - idx0;
  if (&w != g.CurrentWindow || dl.CmdBuffer.Size != cmds0 || dl._VtxCurrentIdx != base0 + unsigned(nv) ||
      dl.CmdBuffer.back().ElemCount != elems0 + unsigned(ni) || !bar_idle(g, w) || g_bar_key.bytes.empty())
    return;
  BarCapture& c = g_bar_capture;
  c.indices.resize(size_t(ni));
  for (int i = 0; i < ni; ++i) {
    const unsigned v = dl.IdxBuffer[idx0 + i];
    if (v < base0 || v >= base0 + unsigned(nv)) return;
    c.indices[size_t(i)] = v - base0;
  }
  c.vertices.assign(dl.VtxBuffer.Data + vtx0, dl.VtxBuffer.Data + vtx0 + nv);
  c.after = bar_layout_of(w.DC);
  c.last_item = g.LastItemData;
  c.nav_layers = short(w.DC.NavLayersActiveMaskNext & ~layers0);
  c.menus.assign(g.MenusIdSubmittedThisFrame.Data + menus0, g.MenusIdSubmittedThisFrame.Data + g.MenusIdSubmittedThisFrame.Size);
  c.log.assign(item_log().begin() + std::ptrdiff_t(log0), item_log().end());
  c.key.bytes = g_bar_key.bytes;
  c.stamp = ++g_bar_stamps;
  w.StateStorage.SetInt(bar_stamp_key(w), c.stamp);
}

}  // namespace tesk_app::ui::menu
