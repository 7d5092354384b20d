#include "menus/replay.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "menus/log.h"

namespace tesk_app::ui::menu {

namespace {

// The header fields of a draw command, as the toolkit compares them (no padding).
constexpr size_t BAR_HEADER_BYTES = offsetof(ImDrawCmdHeader, VtxOffset) + sizeof(unsigned int);
// Vertices a list may hold before a bar; the toolkit starts a new command near 2^16.
constexpr unsigned BAR_ROOM = 60000;

// The window's layout state the bar moves on, before and after it.
struct BarLayout {
  ImVec2 cursor, prev_line_pos, max, ideal_max, curr_line, prev_line;
  float curr_base, prev_base, indent, group;
  ImVec2 menu_bar_offset;
  ImGuiLayoutType layout_type;
  ImGuiNavLayer nav_layer;
  bool appending;
};

BarLayout bar_layout_of(const ImGuiWindowTempData& dc) {
  BarLayout l;
  std::memset(static_cast<void*>(&l), 0, sizeof l);  // compared as bytes, padding included
  l.cursor = dc.CursorPos, l.prev_line_pos = dc.CursorPosPrevLine, l.max = dc.CursorMaxPos;
  l.ideal_max = dc.IdealMaxPos, l.curr_line = dc.CurrLineSize, l.prev_line = dc.PrevLineSize;
  l.curr_base = dc.CurrLineTextBaseOffset, l.prev_base = dc.PrevLineTextBaseOffset;
  l.indent = dc.Indent.x, l.group = dc.GroupOffset.x, l.menu_bar_offset = dc.MenuBarOffset;
  l.layout_type = dc.LayoutType, l.nav_layer = dc.NavLayerCurrent, l.appending = dc.MenuBarAppending;
  return l;
}

void bar_put(ImGuiWindowTempData& dc, const BarLayout& l) {
  dc.CursorPos = l.cursor, dc.CursorPosPrevLine = l.prev_line_pos, dc.CursorMaxPos = l.max;
  dc.IdealMaxPos = l.ideal_max, dc.CurrLineSize = l.curr_line, dc.PrevLineSize = l.prev_line;
  dc.CurrLineTextBaseOffset = l.curr_base, dc.PrevLineTextBaseOffset = l.prev_base;
  dc.Indent.x = l.indent, dc.GroupOffset.x = l.group, dc.MenuBarOffset = l.menu_bar_offset;
  dc.LayoutType = l.layout_type, dc.NavLayerCurrent = l.nav_layer, dc.MenuBarAppending = l.appending;
}

// Everything the bar's begin, drawing and end read but the style and the file name;
// equal bytes, equal values.
struct BarKey {
  const ImGuiContext* g;
  const ImGuiWindow* w;
  const ImGuiWindow* parent;
  ImGuiID id, id_top;
  ImGuiWindowFlags flags;
  ImVec2 pos, size, size_full, scroll, padding;
  ImRect content, outer_clip, clip;
  float rounding, border, font_scale, columns, item_width, wrap_pos;
  BarLayout layout;
  const ImFont* font;
  float font_size, font_base_size;
  const ImFontGlyph* glyphs;
  int glyph_count;
  ImTextureID atlas;
  int atlas_width, atlas_height;
  ImVec2 white;
  ImGuiItemFlags item_flags;
  int disabled;
  unsigned char header[BAR_HEADER_BYTES];
  ImDrawListFlags list_flags;
  float fringe;
  int channel, channels, clip_depth;
  bool named;
  size_t name_size;
};

void bar_key_of(BarKey& k, const ImGuiContext& g, const ImGuiWindow& w, const std::optional<std::string>& name) {
  std::memset(static_cast<void*>(&k), 0, sizeof k);
  k.g = &g, k.w = &w, k.parent = w.ParentWindow, k.id = w.ID, k.id_top = w.IDStack.back(), k.flags = w.Flags;
  k.pos = w.Pos, k.size = w.Size, k.size_full = w.SizeFull, k.scroll = w.Scroll, k.padding = w.WindowPadding;
  k.content = w.ContentRegionRect, k.outer_clip = w.OuterRectClipped, k.clip = w.ClipRect;
  k.rounding = w.WindowRounding, k.border = w.WindowBorderSize, k.font_scale = w.FontWindowScale;
  k.columns = w.DC.ColumnsOffset.x, k.item_width = w.DC.ItemWidth, k.wrap_pos = w.DC.TextWrapPos;
  k.layout = bar_layout_of(w.DC);
  const ImFont* font = g.Font;
  k.font = font, k.font_size = g.FontSize, k.font_base_size = g.FontBaseSize;
  k.glyphs = font->Glyphs.Data, k.glyph_count = font->Glyphs.Size;
  const ImFontAtlas* atlas = font->ContainerAtlas;
  k.atlas = atlas->TexID, k.atlas_width = atlas->TexWidth, k.atlas_height = atlas->TexHeight;
  k.white = atlas->TexUvWhitePixel;
  k.item_flags = g.CurrentItemFlags, k.disabled = g.DisabledStackSize;
  const ImDrawList& dl = *w.DrawList;
  std::memcpy(k.header, &dl._CmdHeader, BAR_HEADER_BYTES);
  k.list_flags = dl.Flags, k.fringe = dl._FringeScale;
  k.channel = dl._Splitter._Current, k.channels = dl._Splitter._Count, k.clip_depth = dl._ClipRectStack.Size;
  k.named = name.has_value();
  k.name_size = name ? name->size() : 0;
}

// Frames in which nothing reaches the bar: what it draws then follows from the key
// alone. Asked before the bar begins and again after it ends; the window's draw list
// ends in an empty command of the current header, which the bar's clip takes over.
bool bar_idle(const ImGuiContext& g, const ImGuiWindow& w) {
  const ImDrawList& dl = *w.DrawList;
  const ImDrawCmd& last = dl.CmdBuffer.back();
  const ImRect r = w.Rect();
  const ImVec2 m = g.IO.MousePos;
  return g.OpenPopupStack.Size == 0 && g.BeginPopupStack.Size == 0 && g.HoveredWindow != &w &&
         !(m.x >= r.Min.x && m.y >= r.Min.y && m.x < r.Max.x && m.y < r.Max.y) &&
         (g.ActiveId == 0 || g.ActiveIdWindow != &w) &&
         (g.ActiveIdPreviousFrame == 0 || g.ActiveIdPreviousFrameWindow != &w) && g.NavWindow != &w &&
         g.NavWindowingTarget == nullptr && !g.NavMoveScoringItems && !g.DragDropActive && !g.LogEnabled &&
         g.NextWindowData.Flags == 0 && g.NextItemData.Flags == 0 && !w.SkipItems &&
         (w.Flags & ImGuiWindowFlags_MenuBar) && !w.DC.MenuBarAppending && dl._VtxCurrentIdx < BAR_ROOM &&
         last.UserCallback == nullptr && last.ElemCount == 0 && last.IdxOffset == unsigned(dl.IdxBuffer.Size) &&
         std::memcmp(&dl._CmdHeader, &last, BAR_HEADER_BYTES) == 0;
}

// What one idle bar left behind.
struct BarCapture {
  BarKey key;
  ImGuiStyle style;
  std::string name;
  int stamp = 0;  // also kept in the window's storage: a new window or context has none
  ImGuiID stamp_id = 0;
  std::vector<ImDrawVert> vertices;
  std::vector<ImDrawIdx> indices;  // as drawn
  unsigned base = 0;  // the list's vertex count the bar started at
  ImVec4 clip;  // the bar's command's clip rectangle
  ImVec4 bounds;  // of the vertices
  bool inside = false;  // the bounds within `clip`
  BarLayout after;
  ImGuiLastItemData last_item;
  short nav_layers = 0;
  std::vector<ImGuiID> menus;  // the menu ids the toolkit notes as submitted
  std::vector<Logged> log;
};

BarCapture g_bar_capture;
int g_bar_stamps = 0;

bool holds(const BarCapture& c, const BarKey& k, const ImGuiContext& g, const ImGuiWindow& w,
           const std::optional<std::string>& name) {
  return c.stamp != 0 && std::memcmp(&k, &c.key, sizeof k) == 0 &&
         std::memcmp(&g.Style, &c.style, sizeof(ImGuiStyle)) == 0 && (!name || *name == c.name) &&
         w.StateStorage.GetInt(c.stamp_id) == c.stamp;
}

bool within(const ImVec4& inner, const ImVec4& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.z <= outer.z && inner.w <= outer.w;
}

void bar_play(ImGuiContext& g, ImGuiWindow& w, const BarCapture& c) {
  ImDrawList& dl = *w.DrawList;
  const int nv = int(c.vertices.size()), ni = int(c.indices.size());
  const int cmds = dl.CmdBuffer.Size, v0 = dl.VtxBuffer.Size, i0 = dl.IdxBuffer.Size;
  // The command before takes the vertices when it draws from the same texture and
  // vertex offset and ends where the indices start, and its clip rectangle, like the
  // bar's, cuts none of them: the pixels are the same, with one draw call fewer.
  ImDrawCmd* before = cmds >= 2 ? &dl.CmdBuffer[cmds - 2] : nullptr;
  const bool merge = c.inside && before && before->UserCallback == nullptr &&
                     before->TextureId == dl._CmdHeader.TextureId && before->VtxOffset == dl._CmdHeader.VtxOffset &&
                     before->IdxOffset + before->ElemCount == unsigned(i0) && within(c.bounds, before->ClipRect);
  dl.VtxBuffer.resize(v0 + nv);
  std::memcpy(dl.VtxBuffer.Data + v0, c.vertices.data(), c.vertices.size() * sizeof(ImDrawVert));
  dl.IdxBuffer.resize(i0 + ni);
  std::memcpy(dl.IdxBuffer.Data + i0, c.indices.data(), c.indices.size() * sizeof(ImDrawIdx));
  dl._VtxWritePtr = dl.VtxBuffer.Data + dl.VtxBuffer.Size;
  dl._IdxWritePtr = dl.IdxBuffer.Data + dl.IdxBuffer.Size;
  dl._VtxCurrentIdx += unsigned(nv);
  ImDrawCmd& last = dl.CmdBuffer.back();
  if (merge) {
    before->ElemCount += unsigned(ni);
    last.IdxOffset += unsigned(ni);
    ++merged;
  } else {
    // As the toolkit leaves it: the bar's command with its clip, then an empty one.
    last.ClipRect = c.clip;
    last.ElemCount = unsigned(ni);
    dl.AddDrawCmd();
  }
  bar_put(w.DC, c.after);
  w.WriteAccessed = true;
  g.LastItemData = c.last_item;
  w.DC.NavLayersActiveMaskNext |= c.nav_layers;
  for (ImGuiID id : c.menus) g.MenusIdSubmittedThisFrame.push_back(id);
  append_later(c.log);  // the capture's log changes only after the log was read
}

}  // namespace

void menu_bar(const std::optional<std::string>& name, void (*draw)(void*), void* ctx) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow& w = *g.CurrentWindow;
  BarCapture& c = g_bar_capture;
  BarKey key;
  const bool quiet = replay && bar_idle(g, w);
  if (quiet) {
    bar_key_of(key, g, w, name);
    // The indices are copied as they are: the bar starts at the same vertex (which the
    // window's own vertices before it, following from the key, make so).
    if (holds(c, key, g, w, name) && w.DrawList->_VtxCurrentIdx == c.base) {
      bar_play(g, w, c);
      ++replays;
      return;
    }
  }
  ImDrawList& dl = *w.DrawList;
  const int vtx0 = dl.VtxBuffer.Size, idx0 = dl.IdxBuffer.Size, cmds0 = dl.CmdBuffer.Size;
  const unsigned base0 = dl._VtxCurrentIdx;
  const short layers0 = w.DC.NavLayersActiveMaskNext;
  const int menus0 = g.MenusIdSubmittedThisFrame.Size, ids0 = w.IDStack.Size, groups0 = g.GroupStack.Size;
  const ImRect clip0 = w.ClipRect;
  const size_t log0 = item_log().size();
  if (!ImGui::BeginMenuBar()) return;
  draw(ctx);
  ImGui::EndMenuBar();
  if (!quiet) return;
  c.stamp = 0;
  // Kept only in the shape the copy makes: every vertex in the one command that took
  // the bar's clip, an empty command of the header before after it, and nothing else
  // changed that a copy would miss.
  const int nv = dl.VtxBuffer.Size - vtx0, ni = dl.IdxBuffer.Size - idx0;
  if (&w != g.CurrentWindow || nv <= 0 || dl.CmdBuffer.Size != cmds0 + 1 || !bar_idle(g, w) ||
      dl._VtxCurrentIdx != base0 + unsigned(nv) || w.IDStack.Size != ids0 || g.GroupStack.Size != groups0 ||
      std::memcmp(&w.ClipRect, &clip0, sizeof clip0) != 0 || std::memcmp(&dl._CmdHeader, key.header, BAR_HEADER_BYTES) != 0)
    return;
  const ImDrawCmd& bar = dl.CmdBuffer[cmds0 - 1];
  if (bar.UserCallback != nullptr || bar.IdxOffset != unsigned(idx0) || bar.ElemCount != unsigned(ni) ||
      bar.TextureId != dl._CmdHeader.TextureId || bar.VtxOffset != dl._CmdHeader.VtxOffset)
    return;
  for (int i = 0; i < ni; ++i) {
    const unsigned v = dl.IdxBuffer[idx0 + i];
    if (v < base0 || v >= base0 + unsigned(nv)) return;
  }
  c.indices.assign(dl.IdxBuffer.Data + idx0, dl.IdxBuffer.Data + idx0 + ni);
  c.base = base0;
  c.vertices.assign(dl.VtxBuffer.Data + vtx0, dl.VtxBuffer.Data + vtx0 + nv);
  ImVec4 b(c.vertices[0].pos.x, c.vertices[0].pos.y, c.vertices[0].pos.x, c.vertices[0].pos.y);
  for (const ImDrawVert& v : c.vertices)
    b = ImVec4(ImMin(b.x, v.pos.x), ImMin(b.y, v.pos.y), ImMax(b.z, v.pos.x), ImMax(b.w, v.pos.y));
  c.bounds = b;
  c.clip = bar.ClipRect;
  c.inside = within(b, bar.ClipRect);
  c.after = bar_layout_of(w.DC);
  c.last_item = g.LastItemData;
  c.nav_layers = short(w.DC.NavLayersActiveMaskNext & ~layers0);
  c.menus.assign(g.MenusIdSubmittedThisFrame.Data + menus0, g.MenusIdSubmittedThisFrame.Data + g.MenusIdSubmittedThisFrame.Size);
  c.log.assign(item_log().begin() + std::ptrdiff_t(log0), item_log().end());
  c.key = key;
  c.style = g.Style;
  c.name = name ? *name : std::string();
  c.stamp = ++g_bar_stamps;
  c.stamp_id = ImHashStr("##tesk-bar-replay", 0, w.ID);
  w.StateStorage.SetInt(c.stamp_id, c.stamp);
}

}  // namespace tesk_app::ui::menu
