// The Library panel's body: the filter and refresh row, the count and bundle row, and
// the card list with only the rows in view laid out.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "core/path.h"
#include "core/text.h"
#include "panels/library/library.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"
#include "text/unicode.h"

namespace tesk_app::ui::library {

namespace fs = std::filesystem;

namespace {

// A card is its picture with 4 units above and below: 4 + 54 + 4 = 62. The hit box, the background
// and the clipper's step in `show` all rely on this one height.
constexpr float ROW_H = 62;
// The box is 16:9, the same ratio as `wide` in `library_row`, so a cropped picture fills it
// without stretching.
constexpr float PIC_W = 96, PIC_H = 54;
constexpr const char* NO_PICTURE = "no picture";

std::string library_display(const fs::path& p) { return tesk::text::lossy_utf8(p.native()); }

// Halves all four channels, alpha included, and rounds each to a whole 8-bit step: 255 gives
// 127.5, so 128.
ImU32 library_half(ImU32 c) {
  ImVec4 v = ImGui::ColorConvertU32ToFloat4(c);
  auto h = [](float x) { return std::round(x * 255.0f * 0.5f) / 255.0f; };
  return ImGui::ColorConvertFloat4ToU32(ImVec4(h(v.x), h(v.y), h(v.z), h(v.w)));
}

// One line of the text column at `y`, cut to `width` with an ellipsis; the full text as
// tooltip when cut. Returns the next line's y.
float library_line(ImDrawList* dl, ImVec2 at, float width, const std::string& text, ImU32 colour) {
  const float lh = ImGui::GetTextLineHeight();
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  // RenderTextEllipsis takes no colour argument and draws in the current text style, so the colour
  // has to be pushed around it.
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::RenderTextEllipsis(dl, at, ImVec2(at.x + width, at.y + lh), at.x + width, at.x + width, text.c_str(),
                            text.c_str() + text.size(), &size);
  ImGui::PopStyleColor();
  // The line goes straight to the draw list and is no ImGui item, so hovering is tested on its
  // rectangle.
  if (size.x > width && ImGui::IsMouseHoveringRect(at, ImVec2(at.x + width, at.y + lh)))
    ImGui::SetTooltip("%s", text.c_str());
  return at.y + lh + 2;
}

// The title line a card shows.
const std::string& library_title(const Card& c) { return c.title.empty() ? c.name : c.title; }

// `shared`: another card shows the same title, so the file name goes under it.
void library_row(Library& lib, Card& c, const Context& ctx, shell::Frame& f, Asks& asks, bool shared) {
  // Read before the button below moves the cursor; everything on the card is placed from this
  // corner.
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const std::string id = "##card" + library_display(c.path);
  const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(w, ROW_H));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 p1(p0.x + w, p0.y + ROW_H);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Both the pointer and the value behind it may be empty, so each is tested before the paths are
  // compared.
  const bool open = ctx.inspected && *ctx.inspected && tesk::same_path(**ctx.inspected, c.path);
  if (open) dl->AddRectFilled(p0, p1, library_half(ImGui::GetColorU32(ImGuiCol_Header)), 3);
  else if (hovered) dl->AddRectFilled(p0, p1, ImGui::GetColorU32(ImGuiCol_FrameBgHovered), 3);
  // Taken before this frame's click is handled, so a change of choice shows in the outline from
  // the next frame.
  const bool chosen = lib.chosen.count(c.path) > 0;
  if (chosen) dl->AddRect(p0, p1, ImGui::GetColorU32(ImGuiCol_HeaderActive), 3);

  const ImVec2 a(p0.x + 4, p0.y + 4), b(p0.x + 4 + PIC_W, p0.y + 4 + PIC_H);
  // A picture can still give texture 0; such a card falls back to the words, as one without a
  // picture does.
  uint64_t tex = c.picture ? c.picture->texture(f) : 0;
  if (!c.picture || tex == 0) {
    // No still and no minimap: said in words, not a black card.
    dl->AddRectFilled(a, b, IM_COL32(12, 13, 16, 255), 2);
    const ImVec2 t = ImGui::CalcTextSize(NO_PICTURE);
    dl->AddText(ImVec2(std::round(a.x + (PIC_W - t.x) / 2), std::round(a.y + (PIC_H - t.y) / 2)),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), NO_PICTURE);
  } else {
    const float aspect = float(c.picture->pixels.width) / float(std::max<uint32_t>(c.picture->pixels.height, 1));
    const float wide = 16.0f / 9.0f;
    // Crops the longer side evenly about the middle. A 4:3 picture has aspect / wide = 0.75, so v
    // runs from 0.125 to 0.875; a 2:1 picture keeps its full height and u runs from about 0.056 to
    // 0.944.
    ImVec2 uv0(0, 0), uv1(1, 1);
    if (aspect > wide) uv0.x = 0.5f - wide / aspect / 2, uv1.x = 0.5f + wide / aspect / 2;
    else uv0.y = 0.5f - aspect / wide / 2, uv1.y = 0.5f + aspect / wide / 2;
    dl->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex)), a, b, uv0, uv1);
  }

  // The path as hover text; a cut line's own tooltip, set below, replaces it.
  if (hovered) ImGui::SetTooltip("%s", library_display(c.path).c_str());
  const float tx = b.x + 8, tw = std::max(1.0f, p1.x - 4 - tx);
  float y = a.y;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text), dim = ImGui::GetColorU32(ImGuiCol_TextDisabled);
  const std::vector<std::string> lines = card_lines(c, shared);
  for (size_t i = 0; i < lines.size(); ++i) {
    // `card_lines` puts an error last and always after the title, so the last line of a failed
    // card is the error.
    const bool last_error = c.error && i + 1 == lines.size();
    const ImU32 colour = i == 0 ? text : last_error ? IM_COL32(ERROR_RGB[0], ERROR_RGB[1], ERROR_RGB[2], 255) : dim;
    y = library_line(dl, ImVec2(tx, y), tw, lines[i], colour);
  }
  if (clicked) {
    const ImGuiIO& io = ImGui::GetIO();
    // Shift or Ctrl turns the click into a toggle of the bundle choice; a plain click only records
    // the path in `asks` for the caller to open.
    if (io.KeyShift || io.KeyCtrl) {
      if (chosen) lib.chosen.erase(c.path);
      else lib.chosen.insert(c.path);
    } else {
      asks.open = c.path;
    }
  }
  // Belongs to the card's invisible button, which is still the window's last item because the card
  // is painted through the draw list. Another item submitted in between would take over the right
  // click.
  if (ImGui::BeginPopupContextItem(id.c_str())) {
    if (ImGui::Button("Open")) asks.open = c.path, ImGui::CloseCurrentPopup();
    if (!chosen) {
      if (ImGui::Button("Choose for a bundle")) lib.chosen.insert(c.path), ImGui::CloseCurrentPopup();
    } else if (ImGui::Button("Unchoose")) {
      lib.chosen.erase(c.path), ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button("Show in folder")) {
      // A bare file name has no parent folder; the button then just closes the menu.
      if (c.path.has_parent_path() && ctx.show_folder) ctx.show_folder(c.path.parent_path());
      ImGui::CloseCurrentPopup();
    }
    if (ImGui::Button("Copy path")) {
      ImGui::SetClipboardText(library_display(c.path).c_str());
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace

// Gives two or three lines: the title, at most one line with a file name or name, then the error
// or the kind and size. An error takes the place of the size line, and `library_row` counts on it
// being last.
std::vector<std::string> card_lines(const Card& c, bool shared) {
  std::vector<std::string> out{library_title(c)};
  if (shared) out.push_back(tesk::text::lossy_utf8(c.path.filename().native()));
  if (c.error) {
    out.push_back(*c.error);
  } else {
    // The name is left out when it already is the title line, or when the file name stands there
    // for a shared title.
    if (!shared && !c.title.empty() && c.title != c.name) out.push_back(c.name);
    // Megabytes of 1048576 bytes, to one decimal: 1572864 bytes reads "1.5 MB".
    out.push_back(fmt::format("{} · {:.1f} MB", c.kind, double(c.bytes) / 1048576.0));
  }
  return out;
}

std::vector<bool> shared_titles(std::span<const Card> cards) {
  // The keys are views into the cards' own strings, which works because `library_title` returns a
  // reference. A copy returned there would leave them dangling.
  std::map<std::string_view, uint32_t> titles;
  for (const Card& c : cards) ++titles[library_title(c)];
  std::vector<bool> out;
  out.reserve(cards.size());
  // A second pass, since a title's count is known only after all cards are seen: titles A, B, A
  // give true, false, true.
  for (const Card& c : cards) out.push_back(titles[library_title(c)] > 1);
  return out;
}

std::string count_text(size_t shown, size_t all) {
  // The noun follows the total, not the part shown: "1 level", but "1 of 5 levels".
  const char* noun = all == 1 ? "level" : "levels";
  if (shown == all) return fmt::format("{} {}", all, noun);
  return fmt::format("{} of {} {}", shown, all, noun);
}

Asks show(Library& lib, const Context& ctx, shell::Frame& f) {
  Asks asks;
  // Row 1: the filter, then "⟳" or the spinner.
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - 34));
  ImGui::InputTextWithHint("##library-filter", "Filter", &lib.filter);
  ImGui::SameLine();
  // While a scan is running the spinner stands in for the button, so no second refresh can be
  // asked for.
  if (lib.scan) {
    spinner(f, 16);
  } else {
    if (ImGui::Button("\u27F3")) asks.refresh = true;
    if (ImGui::IsItemHovered()) {
      std::string list;
      for (const auto& d : ctx.folders) {
        if (!list.empty()) list += ", ";
        list += library_display(d);
      }
      ImGui::SetTooltip("%s", fmt::format("Look again in {}", list).c_str());
    }
  }
  // Worked out after the filter box, so the list follows a keystroke in the same frame.
  const std::string needle = text::lower(lib.filter);
  // Indices into `lib.cards`, not copies, so a row can change the real card and look up its entry
  // in `shared`.
  std::vector<size_t> shown;
  shown.reserve(lib.cards.size());
  for (size_t i = 0; i < lib.cards.size(); ++i)
    if (passes(lib.cards[i], needle)) shown.push_back(i);
  // Row 2: the count (of all, while a filter hides some) and the bundle choice.
  weak(count_text(shown.size(), lib.cards.size()));
  if (!lib.chosen.empty()) {
    ImGui::SameLine();
    weak(fmt::format("· {} chosen", lib.chosen.size()));
    ImGui::SameLine();
    if (ImGui::SmallButton("Bundle…")) asks.bundles = true;
    ImGui::SameLine();
    // Empties the whole choice, including cards the filter hides at the moment.
    if (ImGui::SmallButton("Clear")) lib.chosen.clear();
  }
  ImGui::Separator();
  if (lib.cards.empty() && !lib.scan)
    ImGui::TextWrapped("No levels here yet. Bake one, or add a folder of levels in Settings.");

  // Computed over all cards rather than those shown, so a card's lines do not change as the filter
  // narrows the list.
  const std::vector<bool> shared = shared_titles(lib.cards);
  if (ImGui::BeginChild("##library-cards", ImVec2(0, 0))) {
    ImGuiListClipper clip;
    // The step must equal what a row adds to the cursor, the button's height plus the style's
    // spacing; otherwise rows drift from their place as the list scrolls.
    clip.Begin(int(shown.size()), ROW_H + ImGui::GetStyle().ItemSpacing.y);
    while (clip.Step())
      for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) {
        ImGui::PushID(r);
        const size_t i = shown[size_t(r)];
        library_row(lib, lib.cards[i], ctx, f, asks, shared[i]);
        ImGui::PopID();
      }
  }
  // ImGui wants EndChild whatever BeginChild returned, hence its place outside the `if`.
  ImGui::EndChild();
  return asks;
}

}  // namespace tesk_app::ui::library
