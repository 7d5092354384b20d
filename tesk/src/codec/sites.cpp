/*
 * Converts objective boxes to and from a FlatBuffers payload, keeping unset optional fields
 * distinct from zero or empty ones. The decoder accepts a box only if its bounds are finite and
 * ordered on each axis, whereas an unknown kind is tolerated and read as `Other`. `KIND_WORDS` is
 * indexed by the kind's numeric value, so a new kind needs its word at the same position and the
 * limit of 8 raised in both lookups.
 */
#include "codec/sites.h"

#include <cmath>

#include "codec/fb_read.h"
#include "core/error.h"
#include "core/text.h"
#include "sites_bfbs_generated.h"
#include "sites_generated.h"

namespace tesk {

namespace {
constexpr std::string_view KIND_WORDS[8] = {"other", "bombsite", "hostage", "capture",
                                            "flag",  "buyzone",  "rescue",  "place"};
}

std::string_view site_kind_word(SiteKind k) {
  auto i = static_cast<uint8_t>(k);
  return i < 8 ? KIND_WORDS[i] : KIND_WORDS[0];
}

SiteKind site_kind_from(uint8_t code) { return code < 8 ? static_cast<SiteKind>(code) : SiteKind::Other; }

}  // namespace tesk

namespace tesk::codec {

// flatbuffers::Optional is std::optional under C++17 and later.
static_assert(std::is_same_v<flatbuffers::Optional<uint32_t>, std::optional<uint32_t>>);

std::vector<uint8_t> sites_encode(std::span<const BakedSite> sites) {
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<fb::Site>> items;
  items.reserve(sites.size());
  for (const BakedSite& s : sites) {
    auto name = b.CreateString(s.name);
    // A zero offset leaves the field out of the table, so no team reads back as none, while an
    // empty team string is still written and reads back as present.
    flatbuffers::Offset<flatbuffers::String> team = s.team ? b.CreateString(*s.team) : 0;
    fb::Vec3 lo(s.lo[0], s.lo[1], s.lo[2]), hi(s.hi[0], s.hi[1], s.hi[2]);
    items.push_back(fb::CreateSite(b, name, static_cast<uint8_t>(s.kind), &lo, &hi, team, s.gametypes,
                                   s.variants, s.variants_not));
  }
  b.Finish(fb::CreateSites(b, b.CreateVector(items)));
  return detail::finished(b);
}

std::vector<BakedSite> sites_decode(std::span<const uint8_t> bytes) {
  detail::Payload p(bytes);
  const auto* list = p.root<fb::Sites, fb::SitesBinarySchema>()->sites();
  std::vector<BakedSite> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const fb::Site* t : *list) {
    BakedSite s;
    s.name = detail::text_of(t->name());
    if (s.name.size() > SITE_NAME_CAP) fail("a site name of {} bytes", s.name.size());
    if (const fb::Vec3* lo = t->lo()) s.lo = {lo->x(), lo->y(), lo->z()};
    if (const fb::Vec3* hi = t->hi()) s.hi = {hi->x(), hi->y(), hi->z()};
    // This has to precede the order check: comparisons with NaN are false, so a NaN bound would
    // pass `lo > hi` unnoticed.
    for (int a = 0; a < 3; ++a)
      if (!std::isfinite(s.lo[a]) || !std::isfinite(s.hi[a]))
        fail("site {} has a non-finite bound", text::quoted(s.name));
    // Equal bounds pass, so a flat box is valid; lo 2 with hi 1 on any axis fails.
    for (int a = 0; a < 3; ++a)
      if (s.lo[a] > s.hi[a]) fail("site {} has its bounds crossed", text::quoted(s.name));
    s.kind = site_kind_from(t->kind());
    if (t->team()) s.team = t->team()->str();
    s.gametypes = t->gametypes();
    s.variants = t->variants();
    s.variants_not = t->variants_not();
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tesk::codec
