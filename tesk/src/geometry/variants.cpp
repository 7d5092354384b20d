/*
 * Checks a level's variants and groups, and turns them into section bytes and back through
 * FlatBuffers. Encoding writes what it is given, while decoding verifies the buffer, copies both
 * lists out and then runs the validation, so a broken list can be encoded but is refused on
 * reading. Variants and groups refer to each other by position, which makes list order part of the
 * data.
 */
#include "geometry/variants.h"

#include "codec/fb_read.h"
#include "core/error.h"
#include "core/text.h"
#include "variants_bfbs_generated.h"
#include "variants_generated.h"
#include "geometry/fb_optional.h"

namespace tesk {

void Variants::validate() const {
  if (variants.size() > MAX_VARIANTS) {
    fail("a level names {} variants, over the {} a mask holds", variants.size(), MAX_VARIANTS);
  }
  // Each name is compared with the earlier ones, so the later of two equal names triggers the
  // failure. The count check above keeps this to at most 32 * 31 / 2 = 496 comparisons.
  for (size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    if (v.name.empty()) fail("variant {} has no name", i);
    for (size_t j = 0; j < i; ++j) {
      if (variants[j].name == v.name) fail("two variants are called {}", text::quoted(v.name));
    }
    if (v.group && *v.group >= groups.size()) {
      fail("variant {} is in a group the level does not have", text::quoted(v.name));
    }
  }
  for (size_t j = 0; j < groups.size(); ++j) {
    const VariantGroup& g = groups[j];
    if (!g.default_variant) continue;
    uint32_t d = *g.default_variant;
    // The range test comes first because it guards the index. If group 1 defaults to 3,
    // variants[3].group must hold 1; a variant without a group compares unequal and fails too.
    if (d >= variants.size() || variants[d].group != std::optional<uint32_t>(static_cast<uint32_t>(j))) {
      fail("group {} defaults to a variant that is not one of its own", text::quoted(g.name));
    }
  }
}

}  // namespace tesk

namespace tesk::codec {

namespace {

using detail::text_of;

}  // namespace

std::vector<uint8_t> variants_encode(const Variants& v) {
  flatbuffers::FlatBufferBuilder fbb;
  std::vector<flatbuffers::Offset<fb::Variant>> vs;
  vs.reserve(v.variants.size());
  for (const Variant& x : v.variants) {
    auto name = fbb.CreateString(x.name);
    // Offset 0 leaves the field out of the table. Strings and vectors are finished before
    // CreateVariant because a FlatBufferBuilder cannot build them while a table is open.
    flatbuffers::Offset<flatbuffers::String> label = x.label.empty() ? 0 : fbb.CreateString(x.label);
    flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> modes = 0;
    if (!x.modes.empty()) {
      std::vector<flatbuffers::Offset<flatbuffers::String>> ms;
      ms.reserve(x.modes.size());
      for (const std::string& m : x.modes) ms.push_back(fbb.CreateString(m));
      modes = fbb.CreateVector(ms);
    }
    vs.push_back(fb::CreateVariant(fbb, name, label, opt(x.group), x.lighting, modes));
  }
  std::vector<flatbuffers::Offset<fb::VariantGroup>> gs;
  gs.reserve(v.groups.size());
  for (const VariantGroup& g : v.groups) {
    auto name = fbb.CreateString(g.name);
    flatbuffers::Offset<flatbuffers::String> label = g.label.empty() ? 0 : fbb.CreateString(g.label);
    gs.push_back(fb::CreateVariantGroup(fbb, name, label, opt(g.default_variant)));
  }
  auto vv = fbb.CreateVector(vs);
  auto gv = fbb.CreateVector(gs);
  fbb.Finish(fb::CreateVariants(fbb, vv, gv));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

Variants variants_decode(std::span<const uint8_t> bytes) {
  const detail::Payload held(bytes);
  const fb::Variants* root = held.root<fb::Variants, fb::VariantsBinarySchema>();
  Variants out;
  if (const auto* vs = root->variants()) {
    out.variants.reserve(vs->size());
    for (const fb::Variant* t : *vs) {
      Variant x;
      x.name = text_of(t->name());
      // Exactly 64 bytes still passes. Neither validate nor the encoder tests the length, so an
      // overlong name first fails here.
      if (x.name.size() > MAX_VARIANT_NAME) fail("a variant name of {} bytes", x.name.size());
      x.label = text_of(t->label());
      x.group = opt(t->group());
      x.lighting = t->lighting();
      if (const auto* ms = t->modes()) {
        x.modes.reserve(ms->size());
        for (const flatbuffers::String* m : *ms) x.modes.push_back(text_of(m));
      }
      out.variants.push_back(std::move(x));
    }
  }
  if (const auto* gs = root->groups()) {
    out.groups.reserve(gs->size());
    for (const fb::VariantGroup* t : *gs) {
      VariantGroup g;
      g.name = text_of(t->name());
      if (g.name.size() > MAX_VARIANT_NAME) fail("a variant group name of {} bytes", g.name.size());
      g.label = text_of(t->label());
      g.default_variant = opt(t->default_variant());
      out.groups.push_back(std::move(g));
    }
  }
  // Runs once both lists are filled, since variants point at groups and group defaults point back
  // at variants.
  out.validate();
  return out;
}

}  // namespace tesk::codec
