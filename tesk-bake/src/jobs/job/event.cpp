/*
 * Writes bake events as JSON objects and rebuilds them from a parsed JSON tree, for one event at a
 * time. An event's variant index ties everything together: it picks the wire name, the body name
 * used in errors, and the case in read_body. Writing opens the object, puts "ev" first and lets
 * the put_body overload for the alternative held add its keys. Reading finds the kind first, then
 * hands the remaining members or array items to read_body, whose callbacks fill fields by their
 * position in the key tables. Those tables, the variant's order and the callbacks' case numbers
 * therefore have to change together.
 */
#include "jobs/job/event.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"
#include "file/format.h"

namespace tesk_bake::job {
namespace json = tesk::json;
namespace {

using json::Value;
using json::Writer;

// Indexed by Event::kind(), and read_variant's result against this list is used as the kind, so
// the order must be that of the alternatives in Event's variant.
constexpr std::array<std::string_view, Event::KINDS> EVENT_KIND_NAMES{
    "stage", "progress", "cameras", "symbols", "shots", "report", "plan", "sections", "timings", "wrote"};
// Same order as EVENT_KIND_NAMES. The ninth entry differs in form because Timings is a struct of
// its own, outside Event.
constexpr std::array<std::string_view, Event::KINDS> BODY_NAMES{
    "struct variant Event::Stage",  "struct variant Event::Progress", "struct variant Event::Cameras",
    "struct variant Event::Symbols", "struct variant Event::Shots",   "struct variant Event::Report",
    "struct variant Event::Plan",    "struct variant Event::Sections", "struct Timings",
    "struct variant Event::Wrote"};

// In each key table the position of a key is the number its reader's callback receives, and the
// order in which array items are taken. The writers spell their keys out separately, so a renamed
// or moved key must be changed in both places.
constexpr std::array<std::string_view, 2> STAGE_KEYS{"name", "at"};
constexpr std::array<std::string_view, 3> PROGRESS_KEYS{"name", "f", "at"};
constexpr std::array<std::string_view, 2> CAMERAS_KEYS{"count", "thumbnail"};
constexpr std::array<std::string_view, 4> SYMBOLS_KEYS{"path", "sources", "runs", "bytes"};
constexpr std::array<std::string_view, 6> SHOTS_KEYS{"pos", "yaw", "pitch", "fov_x", "camera", "shots"};
constexpr std::array<std::string_view, 1> REPORT_KEYS{"lines"};
constexpr std::array<std::string_view, 2> PLAN_KEYS{"path", "bounds"};
constexpr std::array<std::string_view, 1> SECTIONS_KEYS{"sections"};
constexpr std::array<std::string_view, 3> TIMINGS_KEYS{"phases", "total", "peak_bytes"};
constexpr std::array<std::string_view, 4> WROTE_KEYS{"path", "bytes", "secs", "identity"};
constexpr std::array<std::string_view, 6> SECTION_ROW_KEYS{"name", "version", "packed", "raw", "digest", "in_identity"};
constexpr std::array<std::string_view, 4> SHOT_ROW_KEYS{"preset", "width", "height", "bytes"};
constexpr std::array<std::string_view, 3> PHASE_KEYS{"name", "wall", "cpu"};
constexpr std::array<std::string_view, 3> EDITED_KEYS{"out", "before", "identity"};

std::string text(const Value& v) { return json::read_string(v, "a string"); }
float f32(const Value& v) { return json::read_f32(v, "f32"); }
uint64_t u64(const Value& v) { return json::read_u64(v, "u64"); }
uint32_t u32(const Value& v) { return json::read_u32(v, "u32"); }

// ---- writing ----

void put_section_row(Writer& w, const SectionRow& r) {
  w.begin_object()
      .key("name").string(r.name)
      .key("version").u64(r.version)
      .key("packed").u64(r.packed)
      .key("raw").u64(r.raw)
      .key("digest").string(r.digest)
      .key("in_identity").boolean(r.in_identity)
      .end_object();
}

void put_phase(Writer& w, const Phase& p) {
  w.begin_object().key("name").string(p.name).key("wall").f32(p.wall).key("cpu");
  // An unknown CPU time is written as null, so the key is present in each phase.
  if (p.cpu)
    w.f32(*p.cpu);
  else
    w.null();
  w.end_object();
}

// A put_body overload writes just the keys of its body, into the object that serialize has already
// opened. The visit there needs one overload for each alternative of the variant.
void put_body(Writer& w, const Event::Stage& e) { w.key("name").string(e.name).key("at").f32(e.at); }
void put_body(Writer& w, const Event::Progress& e) {
  w.key("name").string(e.name).key("f").f32(e.f).key("at").f32(e.at);
}
void put_body(Writer& w, const Event::Cameras& e) {
  w.key("count").u64(e.count).key("thumbnail");
  if (e.thumbnail)
    w.string(*e.thumbnail);
  else
    w.null();
}
void put_body(Writer& w, const Event::Symbols& e) {
  w.key("path").string(e.path).key("sources").u64(e.sources).key("runs").u64(e.runs).key("bytes").u64(e.bytes);
}
void put_body(Writer& w, const Event::Shots& e) {
  w.key("pos").begin_array().f32(e.pos[0]).f32(e.pos[1]).f32(e.pos[2]).end_array();
  w.key("yaw").f32(e.yaw).key("pitch").f32(e.pitch).key("fov_x").f32(e.fov_x).key("camera").i64(e.camera);
  w.key("shots");
  // Goes through the public overload for rows, so the array has the same form here as wherever
  // else it is written.
  serialize(w, e.shots);
}
void put_body(Writer& w, const Event::Report& e) {
  w.key("lines").begin_array();
  for (const auto& l : e.lines) w.string(l);
  w.end_array();
}
void put_body(Writer& w, const Event::Plan& e) {
  w.key("path").string(e.path).key("bounds").begin_array();
  for (int32_t b : e.bounds) w.i64(b);
  w.end_array();
}
void put_body(Writer& w, const Event::Sections& e) {
  w.key("sections").begin_array();
  for (const auto& r : e.sections) put_section_row(w, r);
  w.end_array();
}
void put_body(Writer& w, const Timings& t) {
  w.key("phases").begin_array();
  for (const auto& p : t.phases) put_phase(w, p);
  w.end_array();
  w.key("total").f32(t.total).key("peak_bytes");
  if (t.peak_bytes)
    w.u64(*t.peak_bytes);
  else
    w.null();
}
void put_body(Writer& w, const Event::Wrote& e) {
  w.key("path").string(e.path).key("bytes").u64(e.bytes).key("secs").f32(e.secs).key("identity").u64(e.identity);
}

// ---- reading ----

// A record from an object (keys in any order, `tag` skipped) or from array items.
struct Body {
  // Only one of the two spans is filled, as `array` tells. Both borrow from the parsed tree, so a
  // Body must not outlive the Value it was made from.
  std::span<const Value> items;
  std::span<const json::Member> members;
  bool array = false;
  std::string_view tag;

  // Passes the callback a field's index in r.fields along with its value, whichever form the
  // record came in, so read_body needs no separate code for arrays.
  void read(const json::Record& r, const std::function<void(size_t, const Value&)>& field) const {
    if (array)
      json::read_record_items(items, r, field);
    else
      json::read_record_members(members, r, field, tag);
  }
};

// Bit n of `optional` marks field n as one that may be absent; the default of 0 requires them all.
// The spans and views are borrowed, which holds for the static tables and literals passed in here.
json::Record record(std::string_view expecting, std::span<const std::string_view> fields, uint64_t optional = 0) {
  json::Record r;
  r.expecting = expecting;
  r.fields = fields;
  r.optional = optional;
  return r;
}

SectionRow read_section_row(const Value& v) {
  SectionRow r;
  json::read_record(v, record("struct SectionRow", SECTION_ROW_KEYS), [&](size_t f, const Value& x) {
    switch (f) {
      case 0: r.name = text(x); break;
      // Read at 16 bits to match the field, while the sizes below are read at 64.
      case 1: r.version = json::read_u16(x, "u16"); break;
      case 2: r.packed = u64(x); break;
      case 3: r.raw = u64(x); break;
      case 4: r.digest = text(x); break;
      case 5: r.in_identity = json::read_bool(x, "a boolean"); break;
    }
  });
  return r;
}

ShotRow read_shot_row(const Value& v) {
  ShotRow r;
  json::read_record(v, record("struct ShotRow", SHOT_ROW_KEYS), [&](size_t f, const Value& x) {
    switch (f) {
      case 0: r.preset = text(x); break;
      case 1: r.width = u32(x); break;
      case 2: r.height = u32(x); break;
      case 3: r.bytes = u64(x); break;
    }
  });
  return r;
}

Phase read_phase(const Value& v) {
  Phase p;
  // 0b100 is bit 2, the position of "cpu" in PHASE_KEYS. If that key moves, the mask has to move
  // with it.
  json::read_record(v, record("struct Phase", PHASE_KEYS, 0b100), [&](size_t f, const Value& x) {
    switch (f) {
      case 0: p.name = text(x); break;
      case 1: p.wall = f32(x); break;
      case 2: p.cpu = json::read_optional(x, f32); break;
    }
  });
  return p;
}

// Applies `read` to each element in turn and keeps the array's order; an empty array gives an
// empty vector. T is named by the caller, since it can't be deduced from the arguments.
template <typename T, typename F>
std::vector<T> read_list(const Value& v, F&& read) {
  std::vector<T> out;
  for (const Value& x : json::read_array(v, "a sequence")) out.push_back(read(x));
  return out;
}

// `kind` must be an index into EVENT_KIND_NAMES, as read_variant returns it. The default case is
// kind 9, so a new kind needs a case of its own or it would be read as Wrote.
Event read_body(size_t kind, const Body& b) {
  std::string_view expecting = BODY_NAMES[kind];
  switch (kind) {
    case 0: {
      Event::Stage e;
      b.read(record(expecting, STAGE_KEYS), [&](size_t f, const Value& x) {
        if (f == 0) e.name = text(x); else e.at = f32(x);
      });
      return Event{e};
    }
    case 1: {
      Event::Progress e;
      b.read(record(expecting, PROGRESS_KEYS), [&](size_t f, const Value& x) {
        if (f == 0) e.name = text(x); else if (f == 1) e.f = f32(x); else e.at = f32(x);
      });
      return Event{e};
    }
    case 2: {
      Event::Cameras e;
      // 0b10 marks field 1, the thumbnail, as optional; the count is still required.
      b.read(record(expecting, CAMERAS_KEYS, 0b10), [&](size_t f, const Value& x) {
        if (f == 0) e.count = u64(x); else e.thumbnail = json::read_optional(x, text);
      });
      return Event{e};
    }
    case 3: {
      Event::Symbols e;
      b.read(record(expecting, SYMBOLS_KEYS), [&](size_t f, const Value& x) {
        switch (f) {
          case 0: e.path = text(x); break;
          case 1: e.sources = u64(x); break;
          case 2: e.runs = u64(x); break;
          case 3: e.bytes = u64(x); break;
        }
      });
      return Event{e};
    }
    case 4: {
      Event::Shots e;
      b.read(record(expecting, SHOTS_KEYS), [&](size_t f, const Value& x) {
        switch (f) {
          case 0: {
            // The length is checked before the three elements are indexed.
            const auto& p = json::read_array_of(x, 3, "an array of length 3");
            e.pos = {f32(p[0]), f32(p[1]), f32(p[2])};
            break;
          }
          case 1: e.yaw = f32(x); break;
          case 2: e.pitch = f32(x); break;
          case 3: e.fov_x = f32(x); break;
          case 4: e.camera = json::read_i32(x, "i32"); break;
          case 5: e.shots = read_shot_rows(x); break;
        }
      });
      return Event{e};
    }
    case 5: {
      Event::Report e;
      // The record has a single field, so its index carries no information and is ignored.
      b.read(record(expecting, REPORT_KEYS), [&](size_t, const Value& x) { e.lines = read_list<std::string>(x, text); });
      return Event{e};
    }
    case 6: {
      Event::Plan e;
      b.read(record(expecting, PLAN_KEYS), [&](size_t f, const Value& x) {
        if (f == 0) {
          e.path = text(x);
        } else {
          const auto& p = json::read_array_of(x, 4, "an array of length 4");
          for (size_t i = 0; i < 4; ++i) e.bounds[i] = json::read_i32(p[i], "i32");
        }
      });
      return Event{e};
    }
    case 7: {
      Event::Sections e;
      b.read(record(expecting, SECTIONS_KEYS),
             [&](size_t, const Value& x) { e.sections = read_list<SectionRow>(x, read_section_row); });
      return Event{e};
    }
    case 8: {
      Timings t;
      // 0b100 covers "peak_bytes", field 2. The phases are kept in the order they arrive and are
      // not sorted again.
      b.read(record(expecting, TIMINGS_KEYS, 0b100), [&](size_t f, const Value& x) {
        switch (f) {
          case 0: t.phases = read_list<Phase>(x, read_phase); break;
          case 1: t.total = f32(x); break;
          case 2: t.peak_bytes = json::read_optional(x, u64); break;
        }
      });
      return Event{t};
    }
    default: {
      Event::Wrote e;
      b.read(record(expecting, WROTE_KEYS), [&](size_t f, const Value& x) {
        switch (f) {
          case 0: e.path = text(x); break;
          case 1: e.bytes = u64(x); break;
          case 2: e.secs = f32(x); break;
          case 3: e.identity = u64(x); break;
        }
      });
      return Event{e};
    }
  }
}

}  // namespace

SectionRow SectionRow::of(const tesk::file::Section& s) {
  static constexpr char HEX[] = "0123456789abcdef";
  SectionRow r;
  r.name = std::string(s.tag.as_str());
  r.version = s.version;
  r.packed = s.stored;
  r.raw = s.raw;
  // High half of the byte first, so 0x3a becomes "3a" and 0x05 keeps its leading zero as "05".
  // Each byte gives exactly two digits.
  for (uint8_t b : s.digest) {
    r.digest += HEX[b >> 4];
    r.digest += HEX[b & 15];
  }
  r.in_identity = s.in_identity();
  return r;
}

ShotRow ShotRow::from(const shots::Stats& s) {
  return ShotRow{std::string(tesk::preset_word(s.preset)), s.width, s.height, s.bytes};
}

// The sort is stable, so phases with the same key stay in the order they were charged to the list.
void sort_phases(std::vector<Phase>& phases) {
  std::stable_sort(phases.begin(), phases.end(), [](const Phase& a, const Phase& b) {
    // Total order, largest first: compare the sign-folded bit patterns.
    auto key = [](float f) {
      int32_t i;
      std::memcpy(&i, &f, 4);
      // For a negative float i >> 31 is all ones, and the unsigned shift turns that into
      // 0x7fffffff, so every bit but the sign flips; a positive one is unchanged. -1.0f
      // (0xbf800000) becomes 0xc07fffff and -2.0f (0xc0000000) becomes 0xbfffffff, which compares
      // lower as it should. NaN gets a fixed place too, where a plain float comparison would break
      // the ordering std::stable_sort requires.
      return i ^ static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
    };
    return key(a.wall) > key(b.wall);
  });
}

std::array<int32_t, 4> plan_bounds(const std::array<float, 4>& world) {
  std::array<int32_t, 4> out{};
  // Each bound is converted by itself and keeps its place: 12.9 gives 12 and -3.7 gives -3.
  for (size_t i = 0; i < 4; ++i) out[i] = tesk::text::saturate_i32(world[i]);
  return out;
}

std::string_view Event::name() const { return EVENT_KIND_NAMES[kind()]; }

// "ev" comes before the body because the object is written in call order. The overloads of
// put_body neither open nor close the outer object.
void serialize(Writer& w, const Event& e) {
  w.begin_object().key("ev").string(e.name());
  std::visit([&](const auto& body) { put_body(w, body); }, e.v);
  w.end_object();
}

void serialize(Writer& w, const std::vector<ShotRow>& rows) {
  w.begin_array();
  for (const auto& r : rows)
    w.begin_object()
        .key("preset").string(r.preset)
        .key("width").u64(r.width)
        .key("height").u64(r.height)
        .key("bytes").u64(r.bytes)
        .end_object();
  w.end_array();
}

// Opens no object, so the caller must have one open and close it afterwards; this lets it put keys
// of its own, such as "ev", beside these.
void serialize_fields(Writer& w, const Edited& e) {
  w.key("out").string(e.out).key("before").u64(e.before).key("identity").u64(e.identity);
}

std::string to_json(const Event& e) {
  std::string out;
  Writer w(out);
  serialize(w, e);
  return out;
}

// Accepts an object with "ev" anywhere among its members, or an array whose first item is the
// kind. The json error helpers called here must not return, since the code after them relies on
// the check having held.
Event read_event(const Value& v) {
  if (v.kind == json::Kind::Object) {
    const Value* tag = nullptr;
    // Runs through all members even after a match, so that a second "ev" is reported and not
    // silently ignored.
    for (const auto& m : v.members) {
      if (m.key != "ev") continue;
      if (tag) json::duplicate_field("ev");
      tag = &m.value;
    }
    if (!tag) json::missing_field("ev");
    size_t kind = json::read_variant(*tag, EVENT_KIND_NAMES);
    // The tag name goes along so that the member reader passes over "ev", which is in none of the
    // key tables.
    return read_body(kind, Body{{}, v.members, false, "ev"});
  }
  if (v.kind == json::Kind::Array) {
    if (v.items.empty()) json::missing_field("ev");
    size_t kind = json::read_variant(v.items[0], EVENT_KIND_NAMES);
    // The kind is cut off and the rest are fields in table order: ["stage", "sky", 1.5] gives a
    // Stage with name "sky" and at 1.5.
    return read_body(kind, Body{std::span<const Value>(v.items).subspan(1), {}, true, {}});
  }
  json::invalid_type(v, "internally tagged enum Event");
}

std::vector<ShotRow> read_shot_rows(const Value& v) { return read_list<ShotRow>(v, read_shot_row); }

Edited read_edited(const Value& v) {
  Edited e;
  // No optional mask is given, so all three keys are required.
  json::read_record(v, record("struct Edited", EDITED_KEYS), [&](size_t f, const Value& x) {
    switch (f) {
      case 0: e.out = text(x); break;
      case 1: e.before = u64(x); break;
      case 2: e.identity = u64(x); break;
    }
  });
  return e;
}

}  // namespace tesk_bake::job
