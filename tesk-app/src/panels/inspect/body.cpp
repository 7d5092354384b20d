// The Inspect view's drawing: the status row, the Level and Probe tab bodies and the
// blob-store body, inside the Properties panel's "inspect" scroll area.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "panels/inspect/inspect.h"
#include "panels/sections.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"

namespace tesk_app::ui::inspect {

namespace {

// Turns the open file's report and the Inspect record into ImGui widgets, drawn anew on each call.
// `panel` is the way in: it hands a blob-store report to `krin` and a level to `level` or `probe`,
// while `status_row` is called on its own. The bodies show results that are already there; the
// probe buttons are what starts new work, through `start_probe`. The helpers in the unnamed
// namespace give both report kinds the same rows, sizes and closing text block.
constexpr const char* PURPOSE_NAMES[4] = {"other", "thumbnail", "overview", "menu"};

// One MB is 1048576 bytes here, so 1572864 bytes read "1.5 MB" and anything under about 52000
// bytes reads "0.0 MB".
std::string inspect_mb(uint64_t bytes) { return fmt::format("{:.1f} MB", double(bytes) / 1048576.0); }

// Needs an open table of two columns. The value is printed unformatted, so a "%" in an author or a
// tag shows as it is.
void inspect_row(const char* key, const std::string& value) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  weak(key);
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(value.c_str());
}

// `level` and `krin` both end up here with the same header label; one `panel` call draws just one
// of them, so the two do not share an ID within it.
void inspect_lines_block(const std::vector<std::string>& lines) {
  if (ImGui::CollapsingHeader("As the inspection report prints it")) {
    for (const auto& l : lines) mono(l);
  }
}

}  // namespace

void status_row(Inspect& in, shell::Frame& f) {
  if (!in.status) return;
  // The status text outlives the worker: once `stills` is empty the row goes on without the
  // spinner, which is how a start failure is shown.
  if (in.stills) {
    spinner(f, 14);
    ImGui::SameLine();
  }
  ImGui::TextUnformatted(in.status->c_str());
}

void level(Opened::Level& l, const Facts& facts, shell::Frame& f) {
  const auto& r = *l.report;
  heading(r.title.empty() ? r.name : r.title);
  // BeginTable returns false when nothing of the table would show, and EndTable may be called only
  // after it returned true, so it sits inside the block.
  if (ImGui::BeginTable("overview", 2, ImGuiTableFlags_RowBg)) {
    inspect_row("name", r.name);
    inspect_row("engine", std::string(tesk::map_kind_name(r.map_kind)));
    // Padded to 16 hex digits, so 0xab reads 00000000000000ab and identities line up when
    // compared.
    inspect_row("identity", fmt::format("{:016x}", r.identity));
    inspect_row("size", inspect_mb(r.file_bytes));
    if (!r.author.empty()) inspect_row("author", r.author);
    if (!r.description.empty()) inspect_row("description", r.description);
    if (r.meta_version != 0) inspect_row("version", std::to_string(r.meta_version));
    if (!r.generator.empty()) inspect_row("made with", r.generator);
    for (const auto& [k, v] : r.tags) inspect_row(fmt::format("tag {}", k).c_str(), v);
    if (r.origin)
      inspect_row("from", fmt::format("{} ({}) {:016x}", r.origin->source, tesk::map_kind_name(r.origin->kind),
                                      r.origin->hash));
    // The counts are picked by position and printed in another order than they are stored: spawns
    // are c[5] yet come second. A change to the stored order has to be followed here by hand.
    const auto& c = r.counts;  // colliders, breakables, doors, triggers, hurt volumes, spawns
    inspect_row("sim", fmt::format("{} colliders, {} spawns, {} triggers, {} doors, {} breakables, {} hurt volumes",
                                   c[0], c[5], c[3], c[2], c[1], c[4]));
    if (r.symbols.matches)
      inspect_row("symbols", fmt::format("{} sources, {} materials, baked by {}", r.symbols.sources,
                                         r.symbols.materials, r.symbols.baker));
    else inspect_row("symbols", r.symbols.status);
    ImGui::EndTable();
  }

  ImGui::Dummy(ImVec2(0, 6));
  // An images value of neither kind tested here draws no line at all.
  if (const auto* k = std::get_if<tesk_bake::inspect::KeyedImages>(&r.images)) {
    ImGui::TextWrapped("%s", fmt::format("Images: {} by key, {} inside the level, {} from blob files beside it.",
                                         k->named, k->inside, k->at_hand)
                                 .c_str());
    if (k->blob_files) weak(fmt::format("blob files: {}", *k->blob_files));
    if (k->missing > 0)
      coloured(WARNING_RGB, fmt::format("{} images ({}) are nowhere at hand; they draw grey until their blob file is "
                                        "beside the level.",
                                        k->missing, inspect_mb(k->missing_bytes)));
  } else if (std::holds_alternative<tesk_bake::inspect::InlineImages>(r.images)) {
    ImGui::TextWrapped("Images are inline, as a level baked before keys.");
  }

  ImGui::Dummy(ImVec2(0, 6));
  inspect_lines_block(r.lines());

  ImGui::Dummy(ImVec2(0, 6));
  // Empty facts leave out the header too, so no empty cost section appears.
  if (!facts.empty() && ImGui::CollapsingHeader("What it costs to draw##cost", ImGuiTreeNodeFlags_DefaultOpen)) {
    if (ImGui::BeginTable("cost", 2, ImGuiTableFlags_RowBg)) {
      for (const auto& [key, value] : facts) inspect_row(key.c_str(), value);
      ImGui::EndTable();
    }
  }

  if (ImGui::CollapsingHeader(fmt::format("Sections · {}##sections", r.sections.size()).c_str()))
    queue::sections(r.sections);

  if (ImGui::CollapsingHeader(fmt::format("Pictures · {}##pictures", l.pictures.size()).c_str(),
                              ImGuiTreeNodeFlags_DefaultOpen)) {
    if (l.pictures.empty()) ImGui::TextUnformatted("No stills and no minimap.");
    for (auto& p : l.pictures) {
      weak(fmt::format("{} · {}×{}", p.name, p.pixels.width, p.pixels.height));
      const float pw = float(p.pixels.width);
      // The width is the least of the free width, the picture's own and 720, so small pictures are
      // not enlarged. With 900 free, a 1920×1080 picture is drawn 720 wide and 1080 × 720 / 1920 =
      // 405 high.
      const float w = std::min({ImGui::GetContentRegionAvail().x, pw, 720.0f});
      // The divisor is held at 1 or more, so a picture of width 0 gives height 0 and no division
      // by zero.
      const float h = float(p.pixels.height) * w / std::max(pw, 1.0f);
      show(p, f, std::max(w, 0.0f), std::max(h, 0.0f));
      ImGui::Dummy(ImVec2(0, 6));
    }
  }

  if (ImGui::CollapsingHeader(fmt::format("Cameras · {}##cameras", r.cameras.size()).c_str())) {
    if (r.cameras.empty()) {
      ImGui::TextUnformatted("The level carries no authored cameras.");
    } else if (ImGui::BeginTable("cameras", 5, ImGuiTableFlags_RowBg)) {
      ImGui::TableNextRow();
      for (const char* h : {"name", "purpose", "position", "yaw / pitch / roll", "fov"}) {
        ImGui::TableNextColumn();
        weak(h);
      }
      for (const auto& c : r.cameras) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(c.name.c_str());
        ImGui::TableNextColumn();
        const auto pur = size_t(c.purpose);
        // A purpose past the table's end reads "other" and does not index out of it; a fifth
        // purpose needs both a name above and a new bound here.
        ImGui::TextUnformatted(pur < 4 ? PURPOSE_NAMES[pur] : "other");
        ImGui::TableNextColumn();
        mono(fmt::format("{:.0f} {:.0f} {:.0f}", c.pos.x, c.pos.y, c.pos.z));
        ImGui::TableNextColumn();
        mono(fmt::format("{:.1f} {:.1f} {:.1f}", c.yaw, c.pitch, c.roll));
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(fmt::format("{:.0f}°", c.fov_x).c_str());
      }
      ImGui::EndTable();
    }
  }
}

void probe(Inspect& in, const Starter& start, shell::Frame& f) {
  if (in.probe) {
    spinner(f, 14);
    ImGui::SameLine();
    ImGui::TextUnformatted("Probing…");
  } else {
    // `start_probe` clears the old verdict and lines before the code below reads them, so they
    // vanish in the frame of the click, and a start failure shows in that same frame.
    if (ImGui::Button("Probe the spawns")) in.start_probe(start, false);
    ImGui::SameLine();
    if (ImGui::Button("Probe, with every problem")) in.start_probe(start, true);
    // IsItemHovered asks about the last item drawn, so this has to follow the second button
    // directly.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adds the full problem listing to the spawn summary");
  }
  // Three states: unset means no verdict yet and draws nothing, false is a pass, true a failure.
  if (in.probe_failed) {
    ImGui::SameLine();
    if (!*in.probe_failed) ImGui::TextUnformatted("every spawn stands and moves");
    else coloured(ERROR_RGB, "a spawn is stuck or cannot move");
  }
  if (!in.probe_lines.empty()) {
    if (ImGui::SmallButton("Copy")) {
      std::string all;
      // The newline goes before each line but the first, so lines "a" and "b" are copied as "a\nb"
      // with none at the end.
      for (size_t i = 0; i < in.probe_lines.size(); ++i) {
        if (i) all += "\n";
        all += in.probe_lines[i];
      }
      ImGui::SetClipboardText(all.c_str());
    }
    for (const auto& l : in.probe_lines) mono(l);
  }
}

void krin(const tesk_bake::inspect::KrinReport& r) {
  heading(fmt::format("{} blob file", r.appendable ? "Appendable" : "Sealed"));
  ImGui::TextUnformatted(fmt::format("{} blobs, {} packed of {} raw, {} on disk", r.blobs, inspect_mb(r.packed),
                                     inspect_mb(r.raw), inspect_mb(r.on_disk))
                             .c_str());
  if (r.unreferenced > 0) weak(fmt::format("{} not referenced by its index", inspect_mb(r.unreferenced)));
  ImGui::Dummy(ImVec2(0, 6));
  if (ImGui::BeginTable("kinds", 3, ImGuiTableFlags_RowBg)) {
    for (const auto& k : r.kinds) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(k.name.c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(fmt::format("{} blobs", k.count).c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(inspect_mb(k.packed).c_str());
    }
    ImGui::EndTable();
  }
  ImGui::Dummy(ImVec2(0, 6));
  inspect_lines_block(r.lines());
}

void panel(Opened& opened, Tab tab, const Facts& facts, Inspect& in, const Starter& start, shell::Frame& f) {
  if (auto* k = std::get_if<Opened::Krin>(&opened.v)) {
    krin(k->report);
    return;
  }
  // The blob-store case has returned above, which leaves Level as the one alternative. A third
  // alternative in `Opened` would make this `std::get` throw.
  auto& l = std::get<Opened::Level>(opened.v);
  // For a level, the tabs other than these two draw nothing here.
  if (tab == Tab::Level) level(l, facts, f);
  else if (tab == Tab::Probe) probe(in, start, f);
}

}  // namespace tesk_app::ui::inspect
