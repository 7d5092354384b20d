/*
 * Turns one kind of level element at a time into rows, filters them and draws them as a table
 * whose rows select and frame items. Each frame `show` lets the combo and the filter box edit the
 * Outliner, then `refresh` compares that state with what the stored rows were made for and, on a
 * change, runs `build` and then `filter`. The clipped table draws the stored rows; a click changes
 * the viewport's selection and a double click also moves the camera through `frame_box`. Filter
 * words are prepared once and row texts are folded into reused buffers, so the search can compare
 * 16 bytes at a time.
 */
#include "panels/outliner/outliner.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "codec/sites.h"
#include "gametypes/gametypes.h"
#include "shell/ui/helpers.h"
#include "text/text.h"
#include "text/filter.h"
#include "text/unicode.h"

namespace tesk_app::ui::outliner {

namespace {

using view::Item;
using view::data::ItemKind;

// These tables are indexed by the numeric value of the matching enum, so their order has to follow
// the enum's.
constexpr const char* COLLIDER_KIND_WORDS[6] = {"brush", "detail", "patch", "prop", "mesh", "volume"};
constexpr const char* DOOR_TRIGGER_NAMES[3] = {"Proximity", "Use", "Automation"};
constexpr const char* BREAKABLE_NAMES[7] = {"Glass", "Other", "Wood", "Metal", "Stone", "Tile", "Flesh"};

// The table's length is deduced from the argument; an index past its end, from an unknown enum
// value, gives "?" instead of a read outside the table.
template <size_t N>
const char* outliner_word(const char* const (&table)[N], size_t i) {
  return i < N ? table[i] : "?";
}

// Whole units only: 12.6, -3.2, 0 reads "13,-3,0".
std::string outliner_point(float x, float y, float z) { return fmt::format("{:.0f},{:.0f},{:.0f}", x, y, z); }

}  // namespace

std::vector<TaggedRow> build(const view::DebugData& d, const tesk_diag::Findings* found, OutlinerKind kind) {
  const auto& r = d.retained;
  // The references some finding names, for the "problem" tag.
  std::set<std::pair<uint8_t, uint32_t>> named;
  // Without findings the set stays empty and no row gets the "problem" tag.
  if (found)
    for (const auto& f : found->findings)
      for (const auto& ref : f.items) named.emplace(uint8_t(ref.kind), ref.number);
  std::vector<TaggedRow> out;
  // Shared by all cases: makes the item from kind and element index, so a row still names its
  // element after filtering has dropped others.
  auto add = [&](ItemKind k, uint32_t i, std::string name, std::string detail, std::vector<std::string> tags = {}) {
    TaggedRow t{{Item::of(k, i), std::move(name), std::move(detail)}, std::move(tags)};
    // Looks up the item's own number, not the loop index, because that is what the findings'
    // references hold.
    if (k != ItemKind::Site && named.count({uint8_t(k), t.row.item.number()})) t.tags.push_back("problem");
    out.push_back(std::move(t));
  };
  switch (kind) {
    case OutlinerKind::Colliders:
      for (uint32_t i = 0; i < r.colliders.size(); ++i) {
        const auto& c = r.colliders[i];
        std::string detail;
        // Symbols give the better description when present. Otherwise the collider's source text
        // is used, if it has a source and the index is in range; failing that the detail stays
        // empty.
        if (d.symbols) detail = d.symbols->describe_collider(i);
        else if (c.source && *c.source < r.collider_sources.size()) detail = r.collider_sources[*c.source];
        std::vector<std::string> tags;
        // These words are what an is: filter word is compared with, and the tooltip in `show`
        // lists them, so a new tag needs a mention there too.
        if (c.flags & tesk::COLLIDER_LADDER) tags.push_back("ladder");
        if (c.flags & tesk::COLLIDER_WATER) tags.push_back("water");
        if (c.flags & tesk::COLLIDER_SKY) tags.push_back("sky");
        if (c.flags & tesk::COLLIDER_NODRAW) tags.push_back("clip");
        if (c.breakable) tags.push_back("breakable");
        if (c.door) tags.push_back("door");
        // Judged by the stored shape, not by `c.kind`, so is:mesh can also find a row whose name
        // starts with another kind word.
        if (std::holds_alternative<tesk::BakedMesh>(c.shape) || std::holds_alternative<tesk::ColliderInstance>(c.shape))
          tags.push_back("mesh");
        add(ItemKind::Collider, i,
            fmt::format("{} {}", outliner_word(COLLIDER_KIND_WORDS, size_t(c.kind)), tesk_diag::text::flags_words(c.flags)),
            std::move(detail), std::move(tags));
      }
      break;
    case OutlinerKind::Surfaces: {
      // One bound on the lit walks of all batches: a hostile level whose batches each
      // claim the whole index list costs no more than one honest walk. The lit test is
      // the checks' own, so the filter and the Problems tab agree.
      uint64_t budget = tesk_diag::view::walk_budget(r.indices.size());
      const tesk_diag::view::MeshView mesh = r.mesh();
      for (uint32_t i = 0; i < r.batches.size(); ++i) {
        const auto& b = r.batches[i];
        const bool known = b.material < r.materials.size();
        // Added in 64 bits so that a large first index plus count cannot wrap, then cut to the
        // indices that exist. A batch starting past the end walks nothing.
        const uint64_t end = std::min<uint64_t>(uint64_t(b.first_index) + b.index_count, r.indices.size());
        const uint64_t walk = end > b.first_index ? end - b.first_index : 0;
        // A batch over the remaining budget is not walked and counts as unlit. With a budget of
        // 100 and walks of 60, 60 and 10, the first leaves 40, the second is refused and uses up
        // those 40, and the third is refused too.
        const bool within = walk <= budget;
        // Taking off at most what is left keeps the unsigned budget from wrapping round to a huge
        // value.
        budget -= std::min(walk, budget);
        const bool lit = within && mesh.batch_is_lit(b);
        std::vector<std::string> tags{lit ? "lit" : "unlit"};
        if (known && r.materials[b.material].kind.blend != tesk::BlendMode::Opaque) tags.push_back("blended");
        add(ItemKind::Surface, i, known ? r.materials[b.material].name : "?", fmt::format("{} tris", b.index_count / 3),
            std::move(tags));
      }
      break;
    }
    case OutlinerKind::Materials: {
      // Batch counts in one pass, not one pass per material.
      std::vector<uint64_t> uses(r.materials.size());
      for (const auto& b : r.batches)
        if (b.material < uses.size()) ++uses[b.material];
      for (uint32_t i = 0; i < r.materials.size(); ++i)
        add(ItemKind::Material, i, r.materials[i].name,
            fmt::format("{} surfaces · {}", uses[i], tesk_diag::text::kind_of(r.materials[i].kind)));
      break;
    }
    case OutlinerKind::Spawns:
      for (uint32_t i = 0; i < r.spawns.size(); ++i) {
        const auto& s = r.spawns[i];
        add(ItemKind::Spawn, i, fmt::format("{} {}", tesk::spawn_kind_name(s.kind), s.team.value_or("")),
            outliner_point(s.pos.x, s.pos.y, s.pos.z));
      }
      break;
    case OutlinerKind::Triggers:
      for (uint32_t i = 0; i < r.triggers.size(); ++i) {
        const auto& t = r.triggers[i];
        // Null for every kind other than a teleport, and all of those read "push".
        const auto* tp = std::get_if<tesk::TriggerTeleport>(&t.kind);
        add(ItemKind::Trigger, i, tp ? fmt::format("teleport to P{}", tp->dest) : std::string("push"),
            tesk_diag::text::fmt_size(t.lo, t.hi));
      }
      break;
    case OutlinerKind::Doors:
      for (uint32_t i = 0; i < r.doors.size(); ++i)
        add(ItemKind::Door, i, outliner_word(DOOR_TRIGGER_NAMES, size_t(r.doors[i].trigger)),
            tesk_diag::text::fmt_size(r.doors[i].lo, r.doors[i].hi));
      break;
    case OutlinerKind::Breakables:
      for (uint32_t i = 0; i < r.breakables.size(); ++i)
        add(ItemKind::Breakable, i, outliner_word(BREAKABLE_NAMES, size_t(r.breakables[i].kind)),
            fmt::format("health {}", r.breakables[i].health));
      break;
    case OutlinerKind::Entities:
      for (uint32_t i = 0; i < r.entities.size(); ++i) {
        std::string target;
        // The first "targetname" key wins; an entity without one has an empty detail.
        for (const auto& [k, v] : r.entities[i].keys)
          if (k == "targetname") {
            target = v;
            break;
          }
        add(ItemKind::Entity, i, r.entities[i].classname, std::move(target));
      }
      break;
    case OutlinerKind::Lights:
      for (uint32_t i = 0; i < r.lights.size(); ++i) {
        const auto& l = r.lights[i];
        add(ItemKind::Light, i, fmt::format("{:.0f} radius {:.0f}", l.intensity, l.radius),
            outliner_point(l.pos[0], l.pos[1], l.pos[2]));
      }
      break;
    case OutlinerKind::Props:
      for (uint32_t i = 0; i < r.props.props.size(); ++i) {
        const auto& p = r.props.props[i];
        // A model index outside the model list leaves the name empty; the row is still listed.
        add(ItemKind::Prop, i, p.model < r.props.models.size() ? r.props.models[p.model].name : std::string(),
            outliner_point(p.pos[0], p.pos[1], p.pos[2]));
      }
      break;
    case OutlinerKind::Sites:
      for (uint32_t i = 0; i < r.sites.size(); ++i) {
        const auto& s = r.sites[i];
        add(ItemKind::Site, i, fmt::format("{} {}", tesk::site_kind_word(s.kind), s.name), s.team.value_or(""));
      }
      break;
  }
  return out;
}

namespace {

// A filter word as the row loop uses it, worked out once per filter: an is: word's tag,
// or a needle with its first byte in every lane and, when it fits, itself in one block.
struct OutlinerWord {
  // A view, not a copy: the text it points to has to outlive the word, so `filter` keeps `given`
  // in scope for the whole row loop.
  std::string_view needle;
  bool negative = false;
  std::optional<std::string_view> tag;  // the tag an is: word wants
  bool digit_end = false;               // only a needle ending in a digit can be a tag
  __m128i first{}, block{};
  uint32_t block_mask = 0;  // the needle's bytes in `block`; 0 when it is longer
};

OutlinerWord outliner_word_of(const text::FilterWord& w) {
  OutlinerWord o;
  o.needle = w.needle;
  o.negative = w.negative;
  // The rest of the word is compared whole with the tags. A bare "is:" gives an empty tag, which
  // no row from `build` carries.
  if (o.needle.size() >= 3 && o.needle.compare(0, 3, "is:") == 0) {
    o.tag = o.needle.substr(3);
    return o;
  }
  o.digit_end = !o.needle.empty() && o.needle.back() >= '0' && o.needle.back() <= '9';
  if (!o.needle.empty()) o.first = _mm_set1_epi8(o.needle[0]);
  // Copied into a zeroed block first, so the load never reads past the needle's end. The mask has
  // one bit per needle byte: "door" gives 0xf. A longer needle keeps mask 0, which sends
  // `contains` to memcmp.
  if (o.needle.size() <= 16) {
    alignas(16) char b[16] = {};
    std::memcpy(b, o.needle.data(), o.needle.size());
    o.block = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    o.block_mask = o.needle.size() == 16 ? 0xffffu : (1u << o.needle.size()) - 1;
  }
  return o;
}

// A row text lower-cased into a buffer reused from row to row: plain ASCII (most names)
// by folding 16 bytes at a time, anything else through the Unicode lower-casing. The
// buffer runs 16 bytes past the text, so the searches read it a block at a time.
struct Folded {
  // Points into the caller's buffer, so it holds only until that buffer is used for another text.
  std::string_view lowered;
  Folded(std::string_view s, std::vector<char>& buf) {
    const size_t n = s.size();
    // The buffer only grows. The 16 spare bytes also let the last, partly filled block below be
    // loaded and stored whole.
    if (buf.size() < n + 16) buf.resize(n + 16);
    if (n) std::memcpy(buf.data(), s.data(), n);
    // Bytes strictly between these two bounds are capitals, and adding 32 makes them small: 'A' is
    // 65, 'a' is 97.
    const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1), gap = _mm_set1_epi8(32);
    uint32_t high = 0;
    for (size_t i = 0; i < n; i += 16) {
      auto* at = reinterpret_cast<__m128i*>(buf.data() + i);
      const __m128i v = _mm_loadu_si128(at);
      // Signed compares: bytes from 0x80 up are negative, so never a capital.
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
      _mm_storeu_si128(at, _mm_add_epi8(v, _mm_and_si128(upper, gap)));
      uint32_t m = uint32_t(_mm_movemask_epi8(v));
      // For a 20-byte text the second block keeps 4 bits. Without this, leftovers of a longer
      // earlier text could send a plain ASCII row down the slower path.
      if (n - i < 16) m &= (1u << (n - i)) - 1;  // the spare bytes past the text
      high |= m;
    }
    if (high) {
      // Starts again from the source text, since the buffer is already partly folded. Lower-casing
      // can change the length in bytes, so the room is checked again.
      const std::string l = text::lower(s);
      if (buf.size() < l.size() + 16) buf.resize(l.size() + 16);
      std::memcpy(buf.data(), l.data(), l.size());
      lowered = std::string_view(buf.data(), l.size());
    } else {
      lowered = std::string_view(buf.data(), n);
    }
  }
  // Whether the text holds the word's needle: the places of its first byte found 16 at
  // a time, each checked in one block compare when the needle fits one.
  bool contains(const OutlinerWord& w) const {
    const size_t n = lowered.size(), m = w.needle.size();
    if (m == 0) return true;
    // Must come before the subtraction below, which would wrap for a needle longer than the text.
    if (m > n) return false;
    const size_t last = n - m;  // the last place a match can start
    for (size_t i = 0; i <= last; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lowered.data() + i));
      uint32_t at = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, w.first)));
      // Drops places where the needle would run past the text, and with them any stale bytes. With
      // 10 bytes of text and a needle of 4, `last` is 6 and the mask is 127, places 0 to 6. From
      // 15 up all 16 lanes are valid starts.
      if (last - i < 15) at &= (2u << (last - i)) - 1;
      // Each turn clears the lowest set bit, so candidates are tried from left to right.
      for (; at; at &= at - 1) {
        const char* p = lowered.data() + i + size_t(__builtin_ctz(at));
        if (w.block_mask) {
          // p + 16 stays inside the buffer: p is at most m bytes before the text's end.
          const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
          if ((uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(got, w.block))) & w.block_mask) == w.block_mask) return true;
        } else if (std::memcmp(p, w.needle.data(), m) == 0) {
          return true;
        }
      }
    }
    return false;
  }
  bool equals(std::string_view needle) const { return lowered == needle; }
};

}  // namespace

std::string rows_text(size_t n) { return n == 1 ? "1 row" : fmt::format("{} rows", n); }

// Takes the rows by value and moves the passing ones out, in their order. An empty word list lets
// every row through.
std::vector<Row> filter(std::vector<TaggedRow> rows, std::string_view text) {
  const std::vector<text::FilterWord> given = text::filter_words(text);
  std::vector<OutlinerWord> words;
  words.reserve(given.size());
  for (const auto& w : given) words.push_back(outliner_word_of(w));
  std::vector<Row> out;
  out.reserve(rows.size());
  // One buffer per text, because the folded name, detail and tag of a row can all be in use at
  // once and each is a view into its buffer.
  std::vector<char> name_buf, detail_buf, tag_buf;
  for (auto& t : rows) {
    bool pass = true;
    std::optional<Folded> name, detail, tag;  // folded when a word first needs them
    for (const auto& w : words) {
      bool match;
      if (w.tag) {
        // Whole equality, so is:lad does not find "ladder".
        match = std::find(t.tags.begin(), t.tags.end(), *w.tag) != t.tags.end();
      } else {
        if (!name) name.emplace(t.row.name, name_buf);
        match = name->contains(w);
        if (!match) {
          if (!detail) detail.emplace(t.row.detail, detail_buf);
          match = detail->contains(w);
        }
        // The item's tag is compared whole, unlike name and detail, so a needle ending in 1 does
        // not also bring up tags that go on to 10 or 12.
        if (!match && w.digit_end) {
          if (!tag) tag.emplace(t.row.item.tag(), tag_buf);
          match = tag->equals(w.needle);
        }
      }
      // Rejects in both senses at once: a plain word that did not match (false, false) and a
      // negated word that did (true, true).
      if (match == w.negative) {
        pass = false;
        break;
      }
    }
    if (pass) out.push_back(std::move(t.row));
  }
  return out;
}

bool refresh(Outliner& o, const view::Viewport& v) {
  // Without data the old rows and their record stay as they are.
  if (!v.data) return false;
  // The data pointer serves only as an identity, and findings count only as present or absent; a
  // different set of findings on the same data does not cause a rebuild.
  const MadeFor now{o.filter, v.data.get(), o.kind, v.findings != nullptr};
  if (o.made_for && o.made_for->filter == now.filter && o.made_for->data == now.data && o.made_for->kind == now.kind &&
      o.made_for->findings == now.findings)
    return false;
  o.rows = filter(build(*v.data, v.findings.get(), o.kind), o.filter);
  // Recorded along with the new rows, so the next call with the same state returns early.
  o.made_for = now;
  ++o.builds;
  return true;
}

void frame_box(view::Camera& c, tesk::Vec3 min, tesk::Vec3 max) {
  const double cx = (double(min.x) + max.x) * 0.5, cy = (double(min.y) + max.y) * 0.5, cz = (double(min.z) + max.z) * 0.5;
  const double dx = double(max.x) - min.x, dy = double(max.y) - min.y, dz = double(max.z) - min.z;
  // Half the box's diagonal, with a floor so that a tiny or flat box does not pull the camera
  // right up to it. A 100-unit cube gives about 86.6 and a distance of about 190.5; a single point
  // gives 64 and 140.8.
  const double r = std::max(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz), 64.0);
  const double pi = 3.14159265358979323846;
  const double yaw = c.yaw * pi / 180, pitch = c.pitch * pi / 180;
  // The unit view direction from the angles in radians. At yaw 0 and pitch 0 it is (0, 0, -1), so
  // the camera ends up on the +z side of the centre.
  const double d[3] = {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
  c.position = {cx - 2.2 * r * d[0], cy - 2.2 * r * d[1], cz - 2.2 * r * d[2]};
  // Any motion left over would carry the camera off the box it has just framed.
  c.velocity = {0, 0, 0};
}

void show(Outliner& o, view::Viewport& v, shell::Frame&) {
  const view::SharedData data = v.data;  // held for the frame
  if (!data) return;
  ImGui::SetNextItemWidth(std::max(120.0f, ImGui::CalcTextSize("Breakables").x + 40));
  if (ImGui::BeginCombo("##outliner-kind", KIND_LABELS[size_t(o.kind)])) {
    // The bound has to match the number of labels and of OutlinerKind values, as `k` is cast
    // straight to the enum.
    for (size_t k = 0; k < 11; ++k)
      if (ImGui::Selectable(KIND_LABELS[k], size_t(o.kind) == k)) o.kind = OutlinerKind(k);
    ImGui::EndCombo();
  }
  // The width left beside the combo. At 300 wide with a combo of 140 and spacing of 8 it is 152,
  // so the filter box shares the line; at 120 or less it takes a line of its own.
  const float rest = ImGui::GetContentRegionAvail().x - ImGui::GetItemRectSize().x - ImGui::GetStyle().ItemSpacing.x;
  if (rest > 120) ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  ImGui::InputTextWithHint("##outliner-filter", "Words, is:…, -word", &o.filter);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", o.kind == OutlinerKind::Colliders
                                ? "is:ladder is:water is:sky is:clip is:breakable is:door is:mesh is:problem"
                                : o.kind == OutlinerKind::Surfaces ? "is:lit is:unlit is:blended is:problem"
                                                                   : "is:problem");
  // Comes after both inputs, so the count and the table below already show this frame's kind and
  // filter.
  refresh(o, v);
  weak(rows_text(o.rows.size()));
  // The click is only noted inside the table and acted on after it, since choosing an item changes
  // the selection that the row loop is reading.
  std::optional<std::pair<Item, bool>> clicked;
  if (ImGui::BeginTable("outliner", 3, ImGuiTableFlags_ScrollY | ImGuiTableFlags_Resizable, ImVec2(0, 0))) {
    ImGui::TableSetupColumn("tag", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoClip, 64);
    ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("detail", ImGuiTableColumnFlags_WidthStretch);
    ImGuiListClipper clip;
    clip.Begin(int(o.rows.size()));
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
        const Row& row = o.rows[size_t(i)];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const bool sel = std::find(v.selection.begin(), v.selection.end(), row.item) != v.selection.end();
        // Sits in the first column but spans them all, so a click anywhere on the row counts.
        // AllowDoubleClick makes it report the second press as well.
        if (ImGui::Selectable(row.item.tag().c_str(), sel,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick))
          clicked = {row.item, ImGui::IsMouseDoubleClicked(0)};
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.detail.c_str());
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  if (clicked) {
    const ImGuiIO& io = ImGui::GetIO();
    // Ctrl is tested first, so with both keys held the click toggles.
    const auto mode = io.KeyCtrl ? view::SelectMode::Toggle : io.KeyShift ? view::SelectMode::Add : view::SelectMode::Replace;
    v.choose(clicked->first, mode);
    // An item without bounds is still selected; only the camera move is left out.
    if (clicked->second)
      if (auto box = data->bounds(clicked->first, v.findings.get())) frame_box(v.camera, box->lo, box->hi);
  }
}

}  // namespace tesk_app::ui::outliner
