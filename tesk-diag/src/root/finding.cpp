/*
 * Implements element references, findings, and the sinks that collect and cap them. A check builds
 * a finding and pushes it into a sink; sinks can be folded together, and the ordering defined at
 * the end makes a run's list repeatable. Sink maps are keyed by views of the check id, so that
 * text must outlive the sink.
 */
#include "root/finding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/text.h"

namespace tesk_diag {
namespace {

struct KindRow {
  RefKind kind;
  char letter;
  std::string_view name;
};

// Rows must stay in the order of the RefKind values, because kind_letter and kind_name index by
// value. Letters must be distinct and upper-case, since Ref::parse upper-cases its input before
// searching.
constexpr std::array<KindRow, REF_KINDS> KINDS = {{
    {RefKind::Collider, 'C', "collider"},
    {RefKind::Surface, 'S', "surface"},
    {RefKind::Material, 'M', "material"},
    {RefKind::Texture, 'T', "texture"},
    {RefKind::Breakable, 'B', "breakable"},
    {RefKind::Door, 'D', "door"},
    {RefKind::Trigger, 'G', "trigger"},
    {RefKind::Teleport, 'P', "teleport"},
    {RefKind::Spawn, 'W', "spawn"},
    {RefKind::Entity, 'E', "entity"},
    {RefKind::Light, 'L', "light"},
    {RefKind::Section, 'X', "section"},
    {RefKind::Prop, 'R', "prop"},
}};

bool white_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point starting at `s[i]` and its length; (0xFFFFFFFF, 1) for a byte that
// starts no well-formed sequence.
std::pair<uint32_t, size_t> decode_at(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  // The lead byte gives the length, and a continuation byte in its place gives 0. For E3 80 80, n
  // is 3, the mask 0x0f keeps 3, and two shifts by 6 make 0x3000, a space that `trim` removes.
  size_t n = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0xffffffffu, 1};
  uint32_t c = b0 & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xc0) != 0x80) return {0xffffffffu, 1};
    c = (c << 6) | (b & 0x3f);
  }
  return {c, n};
}

// Start of the UTF-8 sequence that ends just before `end`.
size_t start_before(std::string_view s, size_t end) {
  size_t i = end - 1;
  // Steps back over at most three continuation bytes, the longest tail of a sequence; `end` must
  // be above 0.
  for (size_t k = 0; k < 3 && i > 0 && (static_cast<uint8_t>(s[i]) & 0xc0) == 0x80; ++k) --i;
  return i;
}

std::string_view trim(std::string_view s) {
  size_t a = 0;
  while (a < s.size()) {
    auto [c, n] = decode_at(s, a);
    if (!white_space(c)) break;
    a += n;
  }
  size_t b = s.size();
  while (b > a) {
    const size_t i = start_before(s, b);
    auto [c, n] = decode_at(s, i);
    // The decoded sequence must end exactly at `b`. For the bytes 20 80 the step back lands on the
    // space, whose length 1 does not reach the end, so both bytes stay.
    if (i + n != b || !white_space(c)) break;
    b = i;
  }
  return s.substr(a, b - a);
}

// IEEE 754 total order as an unsigned key.
uint32_t total_key(float f) {
  // Plain `<` is not a consistent order once a NaN appears, and std::stable_sort needs one.
  const auto u = std::bit_cast<uint32_t>(f);
  return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

}  // namespace

char kind_letter(RefKind k) { return KINDS[static_cast<size_t>(k)].letter; }
std::string_view kind_name(RefKind k) { return KINDS[static_cast<size_t>(k)].name; }
char Ref::letter() const { return kind_letter(kind); }
std::string_view Ref::kind_name() const { return tesk_diag::kind_name(kind); }
std::string Ref::text() const {
  std::string out(1, letter());
  out += std::to_string(number);
  return out;
}

std::optional<Ref> Ref::from_kind(std::string_view name, uint32_t number) {
  for (const KindRow& k : KINDS)
    if (k.name == name) return Ref::of(k.kind, number);
  return std::nullopt;
}

std::optional<Ref> Ref::parse(std::string_view text) {
  const std::string_view s = trim(text);
  if (s.empty()) return std::nullopt;
  char l = s[0];
  if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 'a' + 'A');
  const KindRow* row = nullptr;
  for (const KindRow& k : KINDS)
    if (k.letter == l) row = &k;
  if (!row) return std::nullopt;
  std::string_view rest = s.substr(1);
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so v is at most 0xffffffff before the next step and 64 bits cannot
    // overflow, however many digits follow.
    if (v > 0xffffffffull) return std::nullopt;
  }
  // Going through from_kind reaches Ref::of, which cuts section numbers to 16 bits: "X65537"
  // parses as section 1.
  return from_kind(row->name, static_cast<uint32_t>(v));
}

std::string_view severity_text(Severity s) {
  switch (s) {
    case Severity::Error: return "ERROR";
    case Severity::Warn: return "WARN";
    case Severity::Info: return "INFO";
  }
  return "INFO";
}

std::array<int32_t, 2> ground_cell(Vec3 p) {
  // Floor, not truncation, so cells keep their width across zero: x = 255 is in cell 0 and x = -1
  // in cell -1. Truncation would put both in cell 0.
  return {tesk::text::saturate_i32(std::floor(double(p.x) / 256.0)),
          tesk::text::saturate_i32(std::floor(double(p.z) / 256.0))};
}

Finding& Finding::at_point(Vec3 p) & {
  at = p;
  cell = ground_cell(p);
  return *this;
}

Finding& Finding::with_extent(Vec3 min, Vec3 max) & {
  extent = Aabb{min, max};
  // The origin doubles as "no point set". A point set earlier is therefore kept, and calling
  // at_point afterwards replaces the centre.
  if (at.x == 0 && at.y == 0 && at.z == 0) at_point((min + max) * 0.5f);
  return *this;
}

// Counts and stats cover dropped findings as well. With cap 2, three pushes of one id leave counts
// 3, dropped 1 and two findings. A finding without a value adds to the count but nothing to the
// sum.
void Sink::push(Finding f) {
  const std::string_view c = f.check;
  const uint64_t n = ++counts[c];
  Stat& s = stats[c];
  s.count += 1;
  s.sum += f.value ? double(*f.value) : 0.0;
  if (n > cap)
    dropped[c] += 1;
  else
    findings.push_back(std::move(f));
}

// Recounts the kept findings against this sink's cap, then adds what `other` had already dropped.
// With cap 2, one finding here, and two kept plus three dropped there, the result is two kept,
// dropped 4, counts 6. Stats are added directly because they already include the dropped ones;
// going through `push` would count findings twice.
void Sink::merge(Sink&& other) {
  for (Finding& f : other.findings) {
    const std::string_view c = f.check;
    if (++counts[c] > cap)
      dropped[c] += 1;
    else
      findings.push_back(std::move(f));
  }
  for (const auto& [c, n] : other.dropped) {
    dropped[c] += n;
    counts[c] += n;
  }
  for (const auto& [c, s] : other.stats) {
    stats[c].count += s.count;
    stats[c].sum += s.sum;
  }
  for (auto& n : other.notes) notes.push_back(std::move(n));
  other.findings.clear();
  other.notes.clear();
  other.counts.clear();
  other.dropped.clear();
  other.stats.clear();
}

std::vector<Finding> Findings::by_ref(const Ref& ref) const {
  std::vector<Finding> out;
  for (const Finding& f : findings)
    if (std::find(f.items.begin(), f.items.end(), ref) != f.items.end()) out.push_back(f);
  return out;
}

// Later keys matter only when all earlier ones tie. Error has the lowest value and so comes first.
bool finding_before(const Finding& a, const Finding& b) {
  if (a.severity != b.severity) return a.severity < b.severity;
  if (a.check != b.check) return a.check < b.check;  // bytewise, a prefix first
  // Descending by value; a finding without one sorts as -infinity.
  constexpr float NONE = -std::numeric_limits<float>::infinity();
  const uint32_t va = total_key(a.value.value_or(NONE)), vb = total_key(b.value.value_or(NONE));
  if (va != vb) return va > vb;
  for (int i = 0; i < 3; ++i) {
    const uint32_t ka = total_key(a.at[i]), kb = total_key(b.at[i]);
    if (ka != kb) return ka < kb;
  }
  return std::lexicographical_compare(a.items.begin(), a.items.end(), b.items.begin(), b.items.end());
}

void sort_findings(std::vector<Finding>& findings) { std::stable_sort(findings.begin(), findings.end(), finding_before); }

}  // namespace tesk_diag
