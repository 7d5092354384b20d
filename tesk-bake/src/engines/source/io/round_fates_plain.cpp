// The first, plain form of `round_fates`: string maps and sets throughout. Kept as the
// oracle the fast form is checked against in tests and fuzzing.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "engines/source/io/io.h"

namespace tesk_bake::source::io::detail {
namespace {

using tesk::text::eq_ascii_nocase;
using tesk::text::lower_ascii;

using q3::entities::RawEntity;

std::string lower_copy(std::string_view s) { return lower_ascii(s); }

std::string_view class_of(const RawEntity& e) { return e.get("classname").value_or(""); }

// What made an entity fire: every "on*" output, "onuser<c>" only, or the door's open outputs.
enum class Fired : uint8_t { Any = 0, User = 1, Opened = 2 };
using Item = std::pair<uint32_t, uint16_t>;  // entity, tag << 8 | payload

// The tag sits in the high byte and the payload in the low one, so fired(Fired::User, '1') is
// 0x131. The cast to uint8_t keeps a negative char from sign-extending over the tag.
uint16_t fired(Fired f, char payload = 0) { return uint16_t(uint16_t(f) << 8 | uint8_t(payload)); }

// An Any item also fires "onuser<c>" and the open outputs, since their keys begin with "on" too.
// The user character is compared as written, while the rest of the key ignores case.
bool fires(uint16_t how, std::string_view key) {
  switch (Fired(how >> 8)) {
    case Fired::Any: return key.size() >= 2 && lower_ascii(key[0]) == 'o' && lower_ascii(key[1]) == 'n';
    case Fired::User:
      return key.size() == 7 && eq_ascii_nocase(key.substr(0, 6), "onuser") && key[6] == char(how & 0xFF);
    case Fired::Opened: return eq_ascii_nocase(key, "onopen") || eq_ascii_nocase(key, "onfullyopen");
  }
  return false;
}

// Both arguments are compared byte for byte, so the input must already be lowered; a class with no
// row passes nothing on.
bool passes_through(std::string_view cls, std::string_view input) {
  struct Row {
    std::string_view cls;
    std::initializer_list<std::string_view> inputs;
  };
  static const Row rows[] = {
      {"logic_relay", {"trigger"}},
      {"logic_case", {"pickrandomshuffle", "pickrandom", "invalue"}},
      {"logic_timer", {"enable", "toggle", "firetimer"}},
      {"logic_branch", {"setvaluetest", "toggletest", "test"}},
      {"math_counter", {"subtract", "setvalue", "multiply", "divide", "add"}},
      {"logic_compare", {"setvaluecompare", "compare"}},
      {"logic_multicompare", {"comparevalues"}},
  };
  for (const Row& r : rows)
    if (r.cls == cls)
      for (std::string_view i : r.inputs)
        if (i == input) return true;
  return false;
}

// Expects a lowered input. Each result is a separate bit, so orders from several senders can be
// ORed together in any sequence.
uint8_t order_bit(std::string_view input) {
  if (input == "open") return 1;
  if (input == "toggle") return 2;
  if (input == "kill" || input == "killhierarchy") return 4;
  if (input == "disable") return 8;
  if (input == "turnoff") return 16;
  if (input == "disablecollision") return 32;
  return 0;
}

// The kill bit is tested before the class, so it removes an entity of any class. The other bits
// count only where the class reads them: flags 2 (toggle) swings a func_door_rotating and removes
// a func_wall_toggle, but leaves a func_door unchanged.
uint8_t fate_of(uint8_t flags, std::string_view cls) {
  if (flags & 4) return kRemoved;
  if (cls == "func_door") return flags & 1 ? kDoorOpen : kUnchanged;
  if (cls == "func_door_rotating") return flags & 3 ? kSwingOnApproach : kUnchanged;
  if (cls == "func_brush" || cls == "func_movelinear") return flags & 8 ? kRemoved : kUnchanged;
  if (cls == "func_wall_toggle") return flags & 10 ? kRemoved : kUnchanged;
  if (cls.starts_with("prop_dynamic")) {
    // 48 is 16 | 32: a prop both turned off and without collision counts as removed, so this test
    // must precede the single-bit ones.
    if ((flags & 8) || (flags & 48) == 48) return kRemoved;
    if (flags & 16) return kPropOff;
    if (flags & 32) return kPropNoCollision;
  }
  return kUnchanged;
}

}  // namespace

// Works in three steps: index entities by name and by parent name, follow outputs from the seed
// classes until nothing new is queued while collecting order bits in `flags`, then turn the flags
// into fates and spread kills to attached children.
std::vector<uint8_t> round_fates_plain(const std::vector<RawEntity>& entities) {
  using q3::entities::trim;
  const uint32_t n = uint32_t(entities.size());
  std::vector<std::string_view> classes(n);
  for (uint32_t i = 0; i < n; ++i) classes[i] = class_of(entities[i]);
  std::unordered_map<std::string, std::vector<uint32_t>> names, parents;
  for (uint32_t i = 0; i < n; ++i) {
    const RawEntity& e = entities[i];
    const std::string name = lower_copy(trim(e.get("targetname").value_or("")));
    if (!name.empty()) names[name].push_back(i);
    std::string_view parent = e.get("parentname").value_or("");
    // Only the text before the first comma names the parent: "tank,hook" gives "tank". Without a
    // comma, find returns npos and the whole value is kept.
    parent = parent.substr(0, parent.find(','));
    const std::string p = lower_copy(trim(parent));
    if (!p.empty()) parents[p].push_back(i);
  }
  // Wildcards are prefix ranges over the sorted names.
  std::vector<std::pair<std::string_view, const std::vector<uint32_t>*>> sorted;
  sorted.reserve(names.size());
  // The entries point at keys and lists owned by `names`, which must not change from here on.
  for (const auto& [name, list] : names) sorted.emplace_back(name, &list);
  std::sort(sorted.begin(), sorted.end());

  static constexpr std::string_view seeds[] = {
      "logic_auto",         "path_track",           "tf_logic_koth",           "item_teamflag",
      "tf_logic_arena",     "func_tracktrain",      "team_round_timer",        "func_capturezone",
      "team_control_point", "tf_logic_competitive", "trigger_capture_area",    "team_control_point_round",
      "team_control_point_master"};
  // Each work item is queued at most once: processing is order-free, so a pending copy
  // adds nothing and the list stays bounded by the distinct items.
  std::vector<Item> work;
  std::vector<uint8_t> queued(n, 0);  // bit 0 Any, bit 1 Opened
  std::set<Item> queued_user;
  // The marks are never cleared when an item is popped, so an entity fires at most once per kind,
  // and logic that triggers itself in a circle still ends.
  auto queue = [&](uint32_t t, uint16_t how) {
    const Fired f = Fired(how >> 8);
    if (f == Fired::User) {
      if (!queued_user.insert({t, how}).second) return;
    } else {
      const uint8_t bit = f == Fired::Any ? 1 : 2;
      if (queued[t] & bit) return;
      queued[t] |= bit;
    }
    work.emplace_back(t, how);
  };
  for (uint32_t i = 0; i < n; ++i)
    for (std::string_view s : seeds)
      if (classes[i] == s) queue(i, fired(Fired::Any));

  std::vector<uint8_t> flags(n, 0);
  // Sending one input to the same targets has the same effect whoever sends it, so each
  // wildcard (pattern, input) pair is resolved once.
  std::unordered_set<std::string> sent;  // lowered pattern, NUL, input
  std::string key, input;
  auto send = [&](uint32_t t, const std::string& input) {
    if (passes_through(classes[t], input)) queue(t, fired(Fired::Any));
    // For "fireuser1" the ninth character, '1', becomes the payload. It comes from the lowered
    // input, so "FireUserA" reaches "onusera" but not "onuserA".
    if (input.size() == 9 && input.starts_with("fireuser")) queue(t, fired(Fired::User, input[8]));
    flags[t] |= order_bit(input);
  };
  auto output = [&](uint32_t self, std::string_view value) {
    // The first two fields, cut as `output_parts` cuts them.
    const size_t a = value.find_first_of(",\x1b");
    if (a == std::string_view::npos) return;
    // With "door1,Open,,0,-1", a is 5 and b is 10, so the input is the four bytes from 6, "Open".
    // When there is no second separator, the input runs to the end of the value.
    const size_t b = value.find_first_of(",\x1b", a + 1);
    const std::string_view target = trim(value.substr(0, a));
    if (target.empty()) return;
    input.assign(trim(value.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1)));
    for (char& c : input) c = lower_ascii(c);
    // "!self" reaches the firing entity even if it has no name, and must be tested before the next
    // line drops every other target starting with '!'.
    if (eq_ascii_nocase(target, "!self")) return send(self, input);
    if (target[0] == '!') return;
    key.assign(target);
    for (char& c : key) c = lower_ascii(c);
    // A wildcard or a name many entities share may cover a large part of the map: each
    // such (target, input) is swept once.
    auto first_time = [&] {
      // `key` is extended in place for the lookup, then cut back, because the wildcard and name
      // searches below still need the bare target. The NUL keeps "ab" + "c" distinct from "a" +
      // "bc".
      const size_t target_size = key.size();
      key += '\0';
      key += input;
      const bool fresh = sent.insert(key).second;
      key.resize(target_size);
      return fresh;
    };
    if (key.ends_with('*')) {
      if (!first_time()) return;
      const std::string_view head = std::string_view(key).substr(0, key.size() - 1);
      // Names sharing a prefix are adjacent once sorted, so the sweep starts at the first name not
      // below `head` and stops at the first without it. For "*" the head is empty and every name
      // is visited.
      auto it = std::lower_bound(sorted.begin(), sorted.end(), head,
                                 [](const auto& a, std::string_view h) { return a.first < h; });
      for (; it != sorted.end() && it->first.starts_with(head); ++it)
        for (uint32_t t : *it->second) send(t, input);
    } else if (auto it = names.find(key); it != names.end()) {
      // Groups of up to eight may be swept repeatedly, which changes nothing: flags are only ORed
      // and `queue` drops duplicates.
      if (it->second.size() > 8 && !first_time()) return;
      for (uint32_t t : it->second) send(t, input);
    }
  };
  for (;;) {
    while (!work.empty()) {
      // Copied before the pop, since `output` may push onto `work` and reallocate it.
      const Item item = work.back();
      work.pop_back();
      const RawEntity& e = entities[item.first];
      for (const auto& [key, value] : e.keys)
        if (fires(item.second, key)) output(item.first, value);
      for (const auto& [key, value] : e.repeats)
        if (fires(item.second, key)) output(item.first, value);
    }
    // Door outputs can open further doors, so this scan repeats after each drain until it queues
    // nothing.
    for (uint32_t i = 0; i < n; ++i) {
      const std::string_view cls = classes[i];
      if ((flags[i] & 3) && cls.size() >= 9 && cls.starts_with("func_door")) queue(i, fired(Fired::Opened));
    }
    if (work.empty()) break;
  }

  std::vector<uint8_t> fates(n);
  for (uint32_t i = 0; i < n; ++i) fates[i] = fate_of(flags[i], classes[i]);
  // Whole attachment hierarchies go with a killed entity; class-rule removals keep theirs.
  std::vector<uint32_t> stack;
  for (uint32_t i = 0; i < n; ++i)
    if (flags[i] & 4) stack.push_back(i);
  while (!stack.empty()) {
    const uint32_t i = stack.back();
    stack.pop_back();
    // An unnamed entity looks up the empty string, which `parents` never holds, so it has no
    // children.
    const auto it = parents.find(lower_copy(trim(entities[i].get("targetname").value_or(""))));
    if (it == parents.end()) continue;
    for (uint32_t c : it->second)
      if (fates[c] != kRemoved) {
        // Marking before pushing ends loops of entities parented to each other. A child that is
        // already removed is not pushed here; if it was killed itself, it was on the stack from
        // the start.
        fates[c] = kRemoved;
        stack.push_back(c);
      }
  }
  return fates;
}

}  // namespace tesk_bake::source::io::detail
