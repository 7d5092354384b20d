/*
 * Builds the rows of a level's section table and judges whether this build can read each one. A
 * pass over the file's table fills sizes, versions and state, and a second pass appends absent
 * rows for wanted names the table lacks. Texture and sky rows also go through keyed_refs, which
 * collects their distinct blob references, and count_blobs, which looks those up in the level's
 * own index and in the reachable stores. Errors thrown by those lookups are absorbed, so a damaged
 * section still gets its row.
 */
#include "view/sections.h"

#include <algorithm>

#include "core/error.h"
#include "file/format.h"
#include "file/level_file.h"
#include "krin/format.h"
#include "level/blobs.h"

namespace tesk_diag::view {
namespace {

namespace file = tesk::file;
namespace krin = tesk::krin;

// None marks a name outside the core kinds, which of_file then judges against the wanted list.
std::optional<file::SectionKind> core_kind(std::string_view name) {
  for (file::SectionKind k : file::SECTION_KINDS)
    if (file::kind_name(k) == name) return k;
  return std::nullopt;
}

// The blobs the image slots of a keyed section name; none for inline images or when
// the section cannot be read.
std::optional<std::vector<krin::BlobRef>> keyed_refs(const file::LevelFile& lf, bool skies) {
  std::vector<krin::BlobRef> refs;
  try {
    if (skies) {
      const auto list = file::sky_refs(lf);
      if (!list) return std::nullopt;
      for (const tesk::SkyRef& s : *list)
        if (s.cube.blob) refs.push_back(*s.cube.blob);
    } else {
      const auto list = file::texture_refs(lf);
      if (!list) return std::nullopt;
      for (const tesk::ImageRef& r : *list)
        if (r.blob) refs.push_back(*r.blob);
    }
  } catch (const tesk::Error&) {
    // An unreadable section leaves the row without blob counts, which differs from counts of zero.
    return std::nullopt;
  }
  // Sorting puts equal references side by side, as unique drops only neighbours: A, B, A becomes
  // A, B.
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

BlobCounts count_blobs(const file::LevelFile& lf, const std::vector<krin::BlobRef>& refs) {
  BlobCounts c;
  c.refs = refs.size();
  std::shared_ptr<const krin::KrinIndex> index;
  try {
    // On failure the index stays null, so embedded remains 0 while the other counts go on.
    index = file::assets_index(lf);
  } catch (const tesk::Error&) {
  }
  for (const krin::BlobRef& r : refs) {
    c.bytes += r.size;
    if (index) {
      const auto at = index->position(r.key);
      if (at && *at < index->entries.size() && index->entries[*at].raw == r.size) ++c.embedded;
    }
    bool found = false;
    try {
      const auto st = file::stat(lf, r.key);
      // A blob of another raw size counts as missing, and so does one whose lookup throws.
      found = st && st->raw == r.size;
    } catch (const tesk::Error&) {
    }
    if (!found) ++c.missing;
  }
  return c;
}

}  // namespace

std::string_view state_text(SectionState s) {
  switch (s) {
    case SectionState::Ok: return "ok";
    case SectionState::Stale: return "stale";
    case SectionState::Absent: return "absent";
  }
  return "ok";
}

std::vector<SectionInfo> SectionInfo::of_file(const file::LevelFile& lf,
                                              std::span<const std::pair<std::string, uint16_t>> wanted) {
  std::vector<SectionInfo> rows;
  rows.reserve(lf.sections.size() + wanted.size());
  for (const file::Section& s : lf.sections) {
    SectionInfo row;
    row.name = std::string(s.tag.as_str());
    row.stored = s.stored;
    row.raw = s.raw;
    row.version = s.version;
    if (const auto kind = core_kind(row.name)) {
      row.want = file::written_version(*kind);
      row.state = file::accepts(*kind, s.version) ? SectionState::Ok : SectionState::Stale;
      if (*kind == file::SectionKind::Textures || *kind == file::SectionKind::Skies) {
        if (const auto refs = keyed_refs(lf, *kind == file::SectionKind::Skies)) row.blobs = count_blobs(lf, *refs);
      }
    } else {
      // The first wanted entry of a name decides; an extension nobody listed has no wanted version
      // and stays Ok.
      for (const auto& [name, version] : wanted)
        if (name == row.name) {
          row.want = version;
          break;
        }
      row.state = row.want && *row.want != s.version ? SectionState::Stale : SectionState::Ok;
    }
    rows.push_back(std::move(row));
  }
  // Marks where the absent rows begin, so the two searches below cover table rows and then absent
  // rows, which keeps a name wanted twice from gaining two rows.
  const size_t table_rows = rows.size();
  for (const auto& want : wanted) {
    const std::string& name = want.first;
    const auto named = [&](const SectionInfo& r) { return r.name == name; };
    if (std::any_of(rows.begin(), rows.begin() + table_rows, named)) continue;
    if (std::any_of(rows.begin() + table_rows, rows.end(), named)) continue;
    SectionInfo row;
    row.name = name;
    row.want = want.second;
    row.state = SectionState::Absent;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace tesk_diag::view
