#include "engines/source/io/io.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "core/text.h"

namespace tesk_bake::source::io {
namespace {

using tesk::text::eq_ascii_nocase;
using tesk::text::lower_ascii;

using q3::entities::RawEntity;

constexpr uint32_t NONE = UINT32_MAX;

// `s` lowered into `out`, which holds s.size() bytes.
void lower_into(char* out, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) out[i] = lower_ascii(s[i]);
}

// `entities::trim`, answered at once when both ends are printable ASCII: no white space
// can then open or close the text.
std::string_view trimmed(std::string_view s) {
  auto plain = [](char c) { return uint8_t(c) > 0x20 && uint8_t(c) < 0x80; };
  if (!s.empty() && plain(s.front()) && plain(s.back())) return s;
  return q3::entities::trim(s);
}

// The classes round logic tells apart (exact bytes, as the engine compares them). The
// logic classes come first: an input's pass mask holds bit (class - kRelay) for each
// class that passes it on as its own outputs.
enum Class : uint8_t {
  kOther,
  kRelay,
  kCase,
  kTimer,
  kBranch,
  kCounter,
  kCompare,
  kMulticompare,
  kSeed,  // live at round start
  kDoor,
  kDoorRotating,
  kBrushLike,  // func_brush, func_movelinear
  kWallToggle,
  kProp,  // prop_dynamic*
};

static_assert(std::endian::native == std::endian::little, "Packed reads bytes as little-endian words");

// A name of up to 32 bytes as four zero-padded words, so a table of fixed names is
// compared without a call per row.
struct Packed {
  size_t size = 0;
  uint64_t w[4] = {};
  bool operator==(const Packed&) const = default;
};

constexpr Packed pack(std::string_view s) {
  Packed p;
  p.size = s.size();
  for (size_t i = 0; i < s.size() && i < 32; ++i) p.w[i / 8] |= uint64_t(uint8_t(s[i])) << (8 * (i % 8));
  return p;
}

// `s` as `pack` builds it, ASCII-lowered when `fold`. Over 32 bytes the words stay zero,
// which matches no row (none is that long).
Packed pack_text(std::string_view s, bool fold) {
  Packed p;
  p.size = s.size();
  if (s.empty() || s.size() > 32) return p;
  char b[32] = {};
  if (fold)
    lower_into(b, s);
  else
    std::memcpy(b, s.data(), s.size());
  std::memcpy(p.w, b, sizeof b);
  return p;
}

Class class_code(std::string_view cls) {
  struct Row {
    Packed name;
    Class code;
  };
  static constexpr Row rows[] = {
      {pack("logic_relay"), kRelay},
      {pack("logic_case"), kCase},
      {pack("logic_timer"), kTimer},
      {pack("logic_branch"), kBranch},
      {pack("math_counter"), kCounter},
      {pack("logic_compare"), kCompare},
      {pack("logic_multicompare"), kMulticompare},
      {pack("func_door"), kDoor},
      {pack("func_door_rotating"), kDoorRotating},
      {pack("func_brush"), kBrushLike},
      {pack("func_movelinear"), kBrushLike},
      {pack("func_wall_toggle"), kWallToggle},
      {pack("logic_auto"), kSeed},
      {pack("path_track"), kSeed},
      {pack("tf_logic_koth"), kSeed},
      {pack("item_teamflag"), kSeed},
      {pack("tf_logic_arena"), kSeed},
      {pack("func_tracktrain"), kSeed},
      {pack("team_round_timer"), kSeed},
      {pack("func_capturezone"), kSeed},
      {pack("team_control_point"), kSeed},
      {pack("tf_logic_competitive"), kSeed},
      {pack("trigger_capture_area"), kSeed},
      {pack("team_control_point_round"), kSeed},
      {pack("team_control_point_master"), kSeed},
  };
  const Packed p = pack_text(cls, false);
  for (const Row& r : rows)
    if (r.name == p) return r.code;
  return cls.starts_with("prop_dynamic") ? kProp : kOther;
}

uint8_t pass_bit(Class c) { return c >= kRelay && c <= kMulticompare ? uint8_t(1u << (c - kRelay)) : 0; }

// What an input does where it arrives. `id` is 0 for an input no rule knows (it does
// nothing, so its output is dropped), else one value per distinct lowered input.
struct Input {
  uint16_t id = 0;
  uint8_t pass = 0;   // logic classes that pass it on
  uint8_t order = 0;  // flag bits it sets
  int16_t user = -1;  // c of "fireuser<c>"
};

Input input_of(std::string_view raw) {
  constexpr uint8_t R = 1 << (kRelay - kRelay), CA = 1 << (kCase - kRelay), T = 1 << (kTimer - kRelay),
                    B = 1 << (kBranch - kRelay), M = 1 << (kCounter - kRelay), CO = 1 << (kCompare - kRelay),
                    MC = 1 << (kMulticompare - kRelay);
  struct Row {
    Packed text;
    uint8_t pass, order;
  };
  static constexpr Row rows[] = {
      {pack("trigger"), R, 0},        {pack("pickrandomshuffle"), CA, 0}, {pack("pickrandom"), CA, 0},
      {pack("invalue"), CA, 0},       {pack("enable"), T, 0},             {pack("toggle"), T, 2},
      {pack("firetimer"), T, 0},      {pack("setvaluetest"), B, 0},       {pack("toggletest"), B, 0},
      {pack("test"), B, 0},           {pack("subtract"), M, 0},           {pack("setvalue"), M, 0},
      {pack("multiply"), M, 0},       {pack("divide"), M, 0},             {pack("add"), M, 0},
      {pack("setvaluecompare"), CO, 0}, {pack("compare"), CO, 0},       {pack("comparevalues"), MC, 0},
      {pack("open"), 0, 1},           {pack("kill"), 0, 4},               {pack("killhierarchy"), 0, 4},
      {pack("disable"), 0, 8},        {pack("turnoff"), 0, 16},           {pack("disablecollision"), 0, 32},
  };
  constexpr Packed fireuser = pack("fireuser");
  const Packed s = pack_text(raw, true);
  if (s.size == 9 && (s.w[0] == fireuser.w[0])) {
    const uint8_t c = uint8_t(s.w[1]);
    return {uint16_t(256 + c), 0, 0, int16_t(c)};
  }
  for (size_t r = 0; r < std::size(rows); ++r)
    if (rows[r].text == s) return {uint16_t(r + 1), rows[r].pass, rows[r].order, -1};
  return {};
}

// What made an entity fire: every "on*" output, "onuser<c>" only, or the door's open outputs.
enum class Fired : uint8_t { Any = 0, User = 1, Opened = 2 };
struct Item {
  uint32_t entity;
  uint16_t how;  // tag << 8 | payload
};

uint16_t fired(Fired f, char payload = 0) { return uint16_t(uint16_t(f) << 8 | uint8_t(payload)); }

// One "on*" key of an entity: its value, and which items fire it.
struct Out {
  std::string_view value;
  Fired key = Fired::Any;  // User for "onuser<c>", Opened for the door's open outputs
  char user = 0;           // c of "onuser<c>", as written
};

Fired key_kind(std::string_view key, char& user) {
  if (key.size() == 7 && eq_ascii_nocase(key.substr(0, 6), "onuser")) {
    user = key[6];
    return Fired::User;
  }
  if (eq_ascii_nocase(key, "onopen") || eq_ascii_nocase(key, "onfullyopen")) return Fired::Opened;
  return Fired::Any;
}

// Whether an item of kind `how` fires output `o` (every output's key begins "on").
bool fires(uint16_t how, const Out& o) {
  switch (Fired(how >> 8)) {
    case Fired::Any: return true;
    case Fired::User: return o.key == Fired::User && o.user == char(how & 0xFF);
    case Fired::Opened: return o.key == Fired::Opened;
  }
  return false;
}

uint8_t fate_of(uint8_t flags, Class cls) {
  if (flags & 4) return kRemoved;
  switch (cls) {
    case kDoor: return flags & 1 ? kDoorOpen : kUnchanged;
    case kDoorRotating: return flags & 3 ? kSwingOnApproach : kUnchanged;
    case kBrushLike: return flags & 8 ? kRemoved : kUnchanged;
    case kWallToggle: return flags & 10 ? kRemoved : kUnchanged;
    case kProp:
      if ((flags & 8) || (flags & 48) == 48) return kRemoved;
      if (flags & 16) return kPropOff;
      if (flags & 32) return kPropNoCollision;
      return kUnchanged;
    default: return kUnchanged;
  }
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  return h;
}

uint64_t hash_of(std::string_view s) {
  uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = mix(h ^ w);
  }
  uint64_t w = 0;
  if (i < s.size()) std::memcpy(&w, s.data() + i, s.size() - i);
  return mix(h ^ w ^ 0x7f4a7c159e3779b9ull);
}

// The distinct lowered target names, each a group of entities in entity order.
struct Names {
  std::string text;           // the names end to end
  std::vector<uint32_t> at;   // group g's name is text[at[g], at[g + 1])
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> slots;  // open addressing: group + 1, 0 for none
  size_t mask = 0;

  explicit Names(size_t most) {
    size_t cap = 16;
    while (cap < 2 * most) cap *= 2;
    slots.assign(cap, 0);
    mask = cap - 1;
    at.push_back(0);
  }
  uint32_t size() const { return uint32_t(hashes.size()); }
  std::string_view name(uint32_t g) const { return std::string_view(text).substr(at[g], at[g + 1] - at[g]); }
  uint32_t find(std::string_view lowered, uint64_t h) const {
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint32_t s = slots[i];
      if (s == 0) return NONE;
      if (hashes[s - 1] == h && name(s - 1) == lowered) return s - 1;
    }
  }
  // The group of `raw` lowered, made when new (at most `most` are).
  uint32_t add(std::string_view raw) {
    const size_t start = text.size();
    text.resize(start + raw.size());
    lower_into(text.data() + start, raw);
    const std::string_view lowered = std::string_view(text).substr(start);
    const uint64_t h = hash_of(lowered);
    size_t i = h & mask;
    for (; slots[i] != 0; i = (i + 1) & mask)
      if (hashes[slots[i] - 1] == h && name(slots[i] - 1) == lowered) {
        text.resize(start);
        return slots[i] - 1;
      }
    slots[i] = size() + 1;
    hashes.push_back(h);
    at.push_back(uint32_t(text.size()));
    return size() - 1;
  }
};

// Members of each group, in entity order: group g's are list[first[g], first[g + 1]).
struct Lists {
  std::vector<uint32_t> first, list;
  Lists(uint32_t groups, const std::vector<uint32_t>& group_of) : first(size_t(groups) + 1, 0) {
    for (uint32_t g : group_of)
      if (g != NONE) ++first[g + 1];
    for (uint32_t g = 0; g < groups; ++g) first[g + 1] += first[g];
    list.resize(first[groups]);
    std::vector<uint32_t> fill(first.begin(), first.end() - 1);
    for (uint32_t i = 0; i < uint32_t(group_of.size()); ++i)
      if (group_of[i] != NONE) list[fill[group_of[i]]++] = i;
  }
  const uint32_t* begin(uint32_t g) const { return list.data() + first[g]; }
  const uint32_t* end(uint32_t g) const { return list.data() + first[g + 1]; }
  uint32_t count(uint32_t g) const { return first[g + 1] - first[g]; }
};

// A set of (a, b) pairs, open addressing.
class Seen {
 public:
  bool insert(uint64_t a, uint64_t b) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    const uint64_t h = mix(a * 0x9e3779b97f4a7c15ull ^ mix(b + 1));
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      if (!used_[i]) {
        used_[i] = 1;
        keys_[i] = {a, b};
        ++count_;
        return true;
      }
      if (keys_[i].first == a && keys_[i].second == b) return false;
    }
  }

 private:
  void grow() {
    std::vector<std::pair<uint64_t, uint64_t>> old;
    old.reserve(count_);
    for (size_t i = 0; i < keys_.size(); ++i)
      if (used_[i]) old.push_back(keys_[i]);
    const size_t cap = std::max<size_t>(64, keys_.size() * 2);
    keys_.assign(cap, {});
    used_.assign(cap, 0);
    mask_ = cap - 1;
    count_ = 0;
    for (const auto& [a, b] : old) insert(a, b);
  }
  std::vector<std::pair<uint64_t, uint64_t>> keys_;
  std::vector<uint8_t> used_;
  size_t count_ = 0, mask_ = 0;
};

// Tags of `Seen` keys, in the second half.
constexpr uint64_t kUserQueued = 1ull << 32, kGroupSent = 2ull << 32, kRangeSent = 3ull << 32;

// One key's value as `RawEntity::get` finds it among keys seen in key order: the exact
// key, else the first equal to it ignoring case.
struct Pick {
  std::string_view value;
  uint8_t how = 0;  // 0 none, 1 any case, 2 exact
  template <size_t N>
  void see(std::string_view key, std::string_view v, const char (&want)[N]) {
    if (how == 2 || key.size() != N - 1) return;
    if (std::memcmp(key.data(), want, N - 1) == 0)
      *this = {v, 2};
    else if (how == 0 && eq_ascii_nocase(key, want))
      *this = {v, 1};
  }
};

}  // namespace

std::vector<std::string_view> output_parts(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == ',' || text[i] == '\x1b') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  out.push_back(text.substr(start));
  return out;
}

bool target_matches(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
  if (pattern.ends_with('*')) {
    const std::string_view head = pattern.substr(0, pattern.size() - 1);
    return name.size() >= head.size() && eq_ascii_nocase(name.substr(0, head.size()), head);
  }
  return eq_ascii_nocase(pattern, name);
}

// The same closure as `detail::round_fates_plain`, with no string map: one walk over each
// entity's keys picks its class (a number), name (a group in a flat table) and parent
// and lists its outputs with the items that fire them; an output is read when it fires,
// its input turned into an effect record (inputs without an effect stop there). Sends
// and queued items are deduplicated on numbers. A door queues its open outputs the
// moment it opens rather than after the queue drains: the closure is the same.
std::vector<uint8_t> round_fates(const std::vector<RawEntity>& entities) {
  const uint32_t n = uint32_t(entities.size());
  std::vector<uint8_t> classes(n), door_like(n);
  Names names(n);
  std::vector<uint32_t> group_of(n, NONE);
  std::string parent_text;
  std::vector<uint32_t> parent_at(size_t(n) + 1, 0);
  std::vector<Out> outs;
  std::vector<uint32_t> outs_at(size_t(n) + 1, 0);
  auto take = [&](std::string_view key, std::string_view value) {
    Out o;
    o.value = value;
    o.key = key_kind(key, o.user);
    outs.push_back(o);
  };
  auto is_output = [](std::string_view key) {
    return key.size() >= 2 && lower_ascii(key[0]) == 'o' && lower_ascii(key[1]) == 'n';
  };
  for (uint32_t i = 0; i < n; ++i) {
    const RawEntity& e = entities[i];
    Pick cls, name, parent;
    for (const auto& [key, value] : e.keys) {
      if (is_output(key)) {
        take(key, value);
      } else if (key.size() == 9) {
        cls.see(key, value, "classname");
      } else if (key.size() == 10) {
        name.see(key, value, "targetname");
        parent.see(key, value, "parentname");
      }
    }
    for (const auto& [key, value] : e.repeats)
      if (is_output(key)) take(key, value);
    outs_at[i + 1] = uint32_t(outs.size());
    classes[i] = class_code(cls.value);
    door_like[i] = cls.value.starts_with("func_door");
    if (const std::string_view t = trimmed(name.value); !t.empty()) group_of[i] = names.add(t);
    const std::string_view p = trimmed(parent.value.substr(0, parent.value.find(',')));
    parent_text.resize(parent_at[i] + p.size());
    lower_into(parent_text.data() + parent_at[i], p);
    parent_at[i + 1] = uint32_t(parent_text.size());
  }
  // A parent no entity is named after is never killed, so only named parents count.
  std::vector<uint32_t> parent_of(n, NONE);
  for (uint32_t i = 0; i < n; ++i) {
    const std::string_view p = std::string_view(parent_text).substr(parent_at[i], parent_at[i + 1] - parent_at[i]);
    if (!p.empty()) parent_of[i] = names.find(p, hash_of(p));
  }
  const Lists members(names.size(), group_of);

  // Wildcards are prefix ranges over the names in byte order, sorted on first use.
  std::vector<uint32_t> sorted;
  auto sort_names = [&] {
    std::vector<std::pair<uint64_t, uint32_t>> keyed(names.size());
    for (uint32_t g = 0; g < names.size(); ++g) {
      const std::string_view s = names.name(g);
      uint64_t k = 0;  // the first 8 bytes, big-endian: the byte order of the whole name
      for (size_t b = 0; b < 8; ++b) k = k << 8 | (b < s.size() ? uint8_t(s[b]) : 0u);
      keyed[g] = {k, g};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
      if (x.first != y.first) return x.first < y.first;
      return names.name(x.second) < names.name(y.second);
    });
    sorted.resize(keyed.size());
    for (size_t k = 0; k < keyed.size(); ++k) sorted[k] = keyed[k].second;
  };

  // Each work item is queued at most once: processing is order-free, so a pending copy
  // adds nothing and the list stays bounded by the distinct items.
  std::vector<Item> work;
  std::vector<uint8_t> queued(n, 0);  // bit 0 Any, bit 1 Opened
  Seen seen;
  auto queue = [&](uint32_t t, uint16_t how) {
    const Fired f = Fired(how >> 8);
    if (f == Fired::User) {
      if (!seen.insert(t, kUserQueued | (how & 0xFF))) return;
    } else {
      const uint8_t bit = f == Fired::Any ? 1 : 2;
      if (queued[t] & bit) return;
      queued[t] |= bit;
    }
    work.push_back({t, how});
  };
  for (uint32_t i = 0; i < n; ++i)
    if (classes[i] == kSeed) queue(i, fired(Fired::Any));

  std::vector<uint8_t> flags(n, 0);
  auto send = [&](uint32_t t, const Input& in) {
    if (in.pass & pass_bit(Class(classes[t]))) queue(t, fired(Fired::Any));
    if (in.user >= 0) queue(t, fired(Fired::User, char(in.user)));
    flags[t] |= in.order;
    if ((flags[t] & 3) && door_like[t]) queue(t, fired(Fired::Opened));
  };
  std::string key;
  auto output = [&](uint32_t self, std::string_view value) {
    // The first two fields, cut as `output_parts` cuts them.
    size_t a = 0;
    while (a < value.size() && value[a] != ',' && value[a] != '\x1b') ++a;
    if (a == value.size()) return;
    size_t b = a + 1;
    while (b < value.size() && value[b] != ',' && value[b] != '\x1b') ++b;
    const std::string_view target = trimmed(value.substr(0, a));
    if (target.empty()) return;
    const Input in = input_of(trimmed(value.substr(a + 1, b - a - 1)));
    if (in.id == 0) return;
    if (eq_ascii_nocase(target, "!self")) return send(self, in);
    if (target[0] == '!') return;
    key.resize(target.size());
    lower_into(key.data(), target);
    // A wildcard or a name many entities share may cover a large part of the map: each
    // such (targets, input) is swept once.
    if (key.back() == '*') {
      if (sorted.size() != names.size()) sort_names();
      const std::string_view head = std::string_view(key).substr(0, key.size() - 1);
      const auto lo = std::lower_bound(sorted.begin(), sorted.end(), head,
                                       [&](uint32_t g, std::string_view h) { return names.name(g) < h; });
      const auto hi =
          std::partition_point(lo, sorted.end(), [&](uint32_t g) { return names.name(g).starts_with(head); });
      if (lo == hi || !seen.insert(uint64_t(lo - sorted.begin()) << 32 | uint64_t(hi - sorted.begin()),
                                   kRangeSent | in.id))
        return;
      for (auto it = lo; it != hi; ++it)
        for (const uint32_t* t = members.begin(*it); t != members.end(*it); ++t) send(*t, in);
    } else if (const uint32_t g = names.find(key, hash_of(key)); g != NONE) {
      if (members.count(g) > 8 && !seen.insert(g, kGroupSent | in.id)) return;
      for (const uint32_t* t = members.begin(g); t != members.end(g); ++t) send(*t, in);
    }
  };
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    for (uint32_t k = outs_at[item.entity]; k < outs_at[item.entity + 1]; ++k)
      if (fires(item.how, outs[k])) output(item.entity, outs[k].value);
  }

  std::vector<uint8_t> fates(n);
  for (uint32_t i = 0; i < n; ++i) fates[i] = fate_of(flags[i], Class(classes[i]));
  // Whole attachment hierarchies go with a killed entity; class-rule removals keep theirs.
  const Lists children(names.size(), parent_of);
  std::vector<uint32_t> stack;
  for (uint32_t i = 0; i < n; ++i)
    if (flags[i] & 4) stack.push_back(i);
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    if (group_of[i] == NONE) continue;
    for (const uint32_t* c = children.begin(group_of[i]); c != children.end(group_of[i]); ++c)
      if (fates[*c] != kRemoved) {
        fates[*c] = kRemoved;
        stack.push_back(*c);
      }
  }
  return fates;
}

}  // namespace tesk_bake::source::io
