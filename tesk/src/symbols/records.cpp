/*
 * Moves counted maps, name lists, texts and materials between plain C++ values and FlatBuffers
 * tables. The writers add children to the caller's builder and return an offset for the caller to
 * place in a table of its own. The readers copy the text out, so their results do not depend on
 * the buffer. Both map readers gather pairs in file order and leave sorting and duplicates to one
 * shared helper.
 */
#include "symbols/records.h"

#include <algorithm>
#include <utility>

namespace tesk::symbols {

namespace fbs = flatbuffers;

namespace {

// Builds an ordered map in one pass from pairs in file order: a stable sort by key,
// then the last pair of each run of equal keys is kept.
template <typename V>
std::map<std::string, V> ordered_last_wins(std::vector<std::pair<std::string, V>> pairs) {
  // Stability lets the last entry win: (b,1), (a,2), (b,3) sorts to (a,2), (b,1), (b,3), and the
  // loop skips (b,1), giving a=2 and b=3.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<std::string, V> out;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    // Keys arrive in rising order, so the end hint fits each time. Later rounds look only at i + 1
    // onwards, never at the moved pair.
    out.emplace_hint(out.end(), std::move(pairs[i].first), std::move(pairs[i].second));
  }
  return out;
}

}  // namespace

fbs::Offset<fbs::Vector<fbs::Offset<sfb::Count>>> counts_out(fbs::FlatBufferBuilder& fbb,
                                                             const std::map<std::string, uint32_t>& counts) {
  std::vector<fbs::Offset<sfb::Count>> offsets;
  offsets.reserve(counts.size());
  for (const auto& [name, count] : counts) {
    // FlatBuffers forbids creating a string while a table is open, so the key is finished first.
    auto key = fbb.CreateString(name);
    offsets.push_back(sfb::CreateCount(fbb, key, count));
  }
  return fbb.CreateVector(offsets);
}

std::map<std::string, uint32_t> counts_in(const fbs::Vector<fbs::Offset<sfb::Count>>* v) {
  if (!v) return {};
  std::vector<std::pair<std::string, uint32_t>> pairs;
  pairs.reserve(v->size());
  for (const sfb::Count* c : *v) pairs.emplace_back(text_of(c->name()), c->count());
  return ordered_last_wins(std::move(pairs));
}

std::map<std::string, std::vector<std::string>> names_in(const fbs::Vector<fbs::Offset<sfb::Names>>* v) {
  if (!v) return {};
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
  pairs.reserve(v->size());
  for (const sfb::Names* n : *v) {
    std::vector<std::string> list;
    // An entry without a list still yields its key, with an empty list. A repeated key replaces
    // the earlier list; the two are not merged.
    if (const auto* names = n->names()) {
      list.reserve(names->size());
      for (const fbs::String* s : *names) list.push_back(s->str());
    }
    pairs.emplace_back(text_of(n->name()), std::move(list));
  }
  return ordered_last_wins(std::move(pairs));
}

fbs::Offset<fbs::Vector<fbs::Offset<fbs::String>>> strings_out(fbs::FlatBufferBuilder& fbb,
                                                               const std::vector<std::string>& texts) {
  std::vector<fbs::Offset<fbs::String>> offsets;
  offsets.reserve(texts.size());
  for (const auto& t : texts) offsets.push_back(fbb.CreateString(t));
  return fbb.CreateVector(offsets);
}

MaterialSym material_in(const sfb::Material& m) {
  MaterialSym out;
  out.name = text_of(m.name());
  out.shader = text_of(m.shader());
  out.script = text_of(m.script());
  out.albedo = text_of(m.albedo());
  out.normal = text_of(m.normal());
  out.orm = text_of(m.orm());
  out.emissive = text_of(m.emissive());
  out.albedo_b = text_of(m.albedo_b());
  out.props = text_of(m.props());
  out.surface_parms = m.surface_parms();
  out.surface_flags = m.surface_flags();
  out.contents_flags = m.contents_flags();
  out.flags_label = text_of(m.flags_label());
  // An absent index stays empty, which keeps it distinct from material 0.
  if (auto baked = m.baked()) out.baked = *baked;
  out.skipped = text_of(m.skipped());
  return out;
}

}  // namespace tesk::symbols
