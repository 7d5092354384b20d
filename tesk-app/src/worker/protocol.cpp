/*
 * Turns requests and events into single JSON objects and back. A tag member, "op" or "ev", names
 * the kind, and its position in a name table is also the index of the variant alternative and the
 * case number in the reader. Writers put the tag first and then visit the variant; readers look
 * the tag up with tag_of, then read the remaining members through one shared record reader that
 * calls back with the position of the key. Bad input throws while reading; for events the
 * outermost reader turns that into an empty result.
 */
#include "worker/protocol.h"

#include "core/error.h"
#include "core/text.h"
#include "jobs/job/wire.h"

namespace tesk_app::worker::protocol {
namespace json = tesk::json;
using json::Value;
using json::Writer;

// The order must match the alternatives of the Request variant and the case numbers in
// Request::deserialize. "krin" is at 5, Krin is alternative 5 and case 5 reads it; moving one
// alone would write a request under another kind's name.
const std::array<std::string_view, Request::KINDS> OPS{"list", "bake", "probe", "shots", "bundle", "krin", "edit"};
// Same rule as for OPS, here with the Wire variant and the cases of read_wire: "job_done" is at 6,
// as is JobDone. "bye" at 12 is the last one and is taken by the default case.
const std::array<std::string_view, Wire::KINDS> EVENTS{"hello",  "log",     "mounted", "list",   "job_start",
                                                       "bake",   "job_done", "failed", "probed", "bundled",
                                                       "edited", "rendered", "bye"};

namespace {

// Indexed by FailureKind when writing and cast back to it when reading, so the order must follow
// the enum: Refused is 0, Panic is 1.
constexpr std::array<std::string_view, 2> KINDS{"refused", "panic"};

// ---- writing ----

void put_strings(Writer& w, const std::vector<std::string>& v) {
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}

// The camera codec yields finished JSON text, so it goes in raw; writing it as a string would
// quote and escape it.
void put_cameras(Writer& w, const std::optional<std::vector<tesk::BakedCamera>>& c) {
  w.raw(tesk::codec::optional_cameras_to_json(c));
}

// Writes the seven members even when they hold defaults, although the reader accepts a job that
// lacks them.
void put_job(Writer& w, const BakeJob& j) {
  w.begin_object();
  w.key("map").string(j.map);
  w.key("out").string(j.out);
  w.key("preset");
  job::serialize(w, j.preset);
  w.key("options");
  job::serialize(w, j.options);
  w.key("meta");
  job::serialize(w, j.meta);
  w.key("cameras");
  put_cameras(w, j.cameras);
  w.key("symbols").boolean(j.symbols);
  w.end_object();
}

void put_failure(Writer& w, const Failure& f) {
  w.begin_object();
  w.key("kind").string(KINDS[static_cast<size_t>(f.kind)]);
  w.key("message").string(f.message);
  w.key("chain");
  put_strings(w, f.chain);
  w.end_object();
}

// ---- reading ----

std::string text(const Value& v) { return json::read_string(v, "a string"); }
bool boolean(const Value& v) { return json::read_bool(v, "a boolean"); }
// One element that is not a string refuses the whole array, since the error leaves the loop.
std::vector<std::string> strings(const Value& v) {
  std::vector<std::string> out;
  for (const auto& x : json::read_array(v, "a sequence")) out.push_back(text(x));
  return out;
}

// The one string member named `tag` (a repeat, a non-string or a missing one refused),
// matched exactly against `names`.
size_t tag_of(const Value& v, std::string_view tag, std::span<const std::string_view> names, std::string_view what) {
  if (v.kind != json::Kind::Object) json::invalid_type(v, what);
  const Value* t = nullptr;
  // The walk goes on after a match so that a repeat is found: an object with "op" given as "list"
  // and again as "bake" is refused instead of being read as the first.
  for (const auto& m : v.members) {
    if (m.key != tag) continue;
    if (t) json::duplicate_field(tag);
    t = &m.value;
  }
  // Must not return when the tag is absent, because t is dereferenced on the next line.
  if (!t) json::missing_field(tag);
  if (t->kind != json::Kind::String) json::invalid_type(*t, "a string");
  // The result is the position in names, which callers switch on, so it is below names.size().
  return json::variant_named(t->s, names);
}

std::optional<std::vector<tesk::BakedCamera>> read_cameras(const Value& v) {
  if (v.is_null()) return std::nullopt;
  // The codec reads text, not a value tree, so the parsed value is written out again first. Null
  // was handled above and means no cameras.
  return tesk::codec::cameras_from_json(json::dump(v));
}

Failure read_failure(const Value& v) {
  if (v.kind != json::Kind::Object) json::invalid_type(v, "struct Failure");
  static constexpr std::array<std::string_view, 3> keys{"kind", "message", "chain"};
  Failure f;
  // No optional mask is given, so a failure needs its kind, message and chain.
  json::read_record_members(v.members, json::Record{"struct Failure", keys}, [&](size_t i, const Value& x) {
    switch (i) {
      case 0:
        // The kind is checked before x.s is used, as that member is meaningful for strings only.
        if (x.kind != json::Kind::String) json::invalid_type(x, "enum FailureKind");
        f.kind = static_cast<FailureKind>(json::variant_named(x.s, KINDS));
        break;
      case 1: f.message = text(x); break;
      case 2: f.chain = strings(x); break;
    }
  });
  return f;
}

// Reads the members of `v` other than `tag` into the record `r`.
void fields(const Value& v, std::string_view tag, std::span<const std::string_view> keys, uint64_t optional,
            const std::function<void(size_t, const Value&)>& field) {
  json::read_record_members(v.members, json::Record{"struct", keys, optional}, field, tag);
}

}  // namespace

// ---- BakeJob ----

BakeJob BakeJob::deserialize(const Value& v) {
  if (v.kind != json::Kind::Object) json::invalid_type(v, "struct BakeJob");
  static constexpr std::array<std::string_view, 7> keys{"map", "out", "preset", "options", "meta", "cameras", "symbols"};
  BakeJob j;
  // 0x7f sets bits 0 to 6, one for each of the seven keys, so an empty object gives a BakeJob with
  // its default values. An eighth key would need 0xff to be optional too.
  json::read_record_members(v.members, json::Record{"struct BakeJob", keys, 0x7f}, [&](size_t f, const Value& x) {
    switch (f) {
      case 0: j.map = text(x); break;
      case 1: j.out = text(x); break;
      // The job wire readers: a job reads here as it reads anywhere else.
      case 2: j.preset = job::read_preset(x); break;
      case 3: j.options = job::read_options_patch(x); break;
      case 4: j.meta = job::read_meta_patch(x); break;
      case 5: j.cameras = read_cameras(x); break;
      case 6: j.symbols = boolean(x); break;
    }
  });
  return j;
}

// ---- Request ----

std::string_view Request::op() const { return OPS[v.index()]; }

// The branches write keys in the order in which deserialize lists them. The final else stands for
// Edit, so a new alternative needs its own branch before it.
std::string Request::serialize() const {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("op").string(op());
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, List>) {
          w.key("source");
          job::serialize(w, r.source);
        } else if constexpr (std::is_same_v<T, Bake>) {
          w.key("source");
          job::serialize(w, r.source);
          w.key("jobs").begin_array();
          for (const auto& j : r.jobs) put_job(w, j);
          w.end_array();
        } else if constexpr (std::is_same_v<T, Probe>) {
          w.key("path").string(r.path);
          w.key("problems").boolean(r.problems);
        } else if constexpr (std::is_same_v<T, Shots>) {
          w.key("path").string(r.path);
          w.key("shots");
          put_strings(w, r.shots);
          w.key("pose");
          // A missing pose is written as null and not left out; the reader takes both as no pose.
          if (r.pose) {
            w.begin_array();
            for (float x : *r.pose) w.f32(x);
            w.end_array();
          } else {
            w.null();
          }
        } else if constexpr (std::is_same_v<T, Bundle>) {
          w.key("levels");
          put_strings(w, r.levels);
          w.key("options");
          tesk_bake::bundle::write_options(w, r.options);
        } else if constexpr (std::is_same_v<T, Krin>) {
          w.key("verb").string(r.verb);
          w.key("paths");
          put_strings(w, r.paths);
          w.key("maps");
          put_strings(w, r.maps);
          w.key("dry_run").boolean(r.dry_run);
        } else {
          w.key("path").string(r.path);
          w.key("out").string(r.out);
          w.key("meta");
          job::serialize(w, r.meta);
          w.key("origin").boolean(r.origin);
        }
      },
      v);
  w.end_object();
  return out;
}

// Goes through the text form, so the tree holds what a reader of the line would get, and there is
// no second writer to keep in step.
Value Request::to_value() const { return json::parse(serialize()); }

// The tag is resolved first because it decides which keys are valid. Each case fills a local
// record and moves it into r.v after the read has finished, so a member that throws leaves no
// half-read request.
Request Request::deserialize(std::string_view line) {
  const Value v = json::parse(line);
  const size_t kind = tag_of(v, "op", OPS, "struct Request");
  Request r;
  // Binds the object and its tag, leaving the cases to give their keys, optional mask and member
  // callback. The callback's index counts within that case's keys array, so reordering the array
  // means changing the callback as well.
  auto read = [&](std::span<const std::string_view> keys, uint64_t optional, auto&& field) {
    fields(v, "op", keys, optional, field);
  };
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 1> keys{"source"};
      List k;
      // With a single key the index can only be 0, so it is ignored.
      read(keys, 0, [&](size_t, const Value& x) { k.source = job::read_source(x); });
      r.v = std::move(k);
      break;
    }
    case 1: {
      static constexpr std::array<std::string_view, 2> keys{"source", "jobs"};
      Bake k;
      read(keys, 0, [&](size_t f, const Value& x) {
        if (f == 0) {
          k.source = job::read_source(x);
        } else {
          // Jobs keep their order in the array. An error in one of them refuses the whole request,
          // including the jobs already read.
          for (const auto& j : json::read_array(x, "a sequence")) k.jobs.push_back(BakeJob::deserialize(j));
        }
      });
      r.v = std::move(k);
      break;
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> keys{"path", "problems"};
      Probe k;
      read(keys, 0, [&](size_t f, const Value& x) {
        if (f == 0)
          k.path = text(x);
        else
          k.problems = boolean(x);
      });
      r.v = std::move(k);
      break;
    }
    case 3: {
      static constexpr std::array<std::string_view, 3> keys{"path", "shots", "pose"};
      Shots k;
      // 0b100 is bit 2, "pose": it may be absent, while "path" and "shots" are required.
      read(keys, 0b100, [&](size_t f, const Value& x) {
        if (f == 0) {
          k.path = text(x);
        } else if (f == 1) {
          k.shots = strings(x);
        } else if (!x.is_null()) {
          // The length is checked here, which keeps items[i] in range below: an array of 5 or 7
          // numbers is refused before an element is read.
          const auto& items = json::read_array_of(x, 6, "an array of 6 numbers");
          std::array<float, 6> p{};
          for (size_t i = 0; i < 6; ++i) p[i] = json::read_f32(items[i], "f32");
          k.pose = p;
        }
      });
      r.v = std::move(k);
      break;
    }
    case 4: {
      static constexpr std::array<std::string_view, 2> keys{"levels", "options"};
      Bundle k;
      read(keys, 0, [&](size_t f, const Value& x) {
        if (f == 0)
          k.levels = strings(x);
        else
          k.options = tesk_bake::bundle::read_options(x);
      });
      r.v = std::move(k);
      break;
    }
    case 5: {
      static constexpr std::array<std::string_view, 4> keys{"verb", "paths", "maps", "dry_run"};
      Krin k;
      read(keys, 0, [&](size_t f, const Value& x) {
        switch (f) {
          case 0: k.verb = text(x); break;
          case 1: k.paths = strings(x); break;
          case 2: k.maps = strings(x); break;
          case 3: k.dry_run = boolean(x); break;
        }
      });
      r.v = std::move(k);
      break;
    }
    // Takes index 6, "edit", the one left over: tag_of has already refused names outside OPS.
    default: {
      static constexpr std::array<std::string_view, 4> keys{"path", "out", "meta", "origin"};
      Edit k;
      read(keys, 0, [&](size_t f, const Value& x) {
        switch (f) {
          case 0: k.path = text(x); break;
          case 1: k.out = text(x); break;
          case 2: k.meta = job::read_meta_patch(x); break;
          case 3: k.origin = boolean(x); break;
        }
      });
      r.v = std::move(k);
      break;
    }
  }
  return r;
}

// ---- Failure ----

std::string_view debug_name(FailureKind k) { return k == FailureKind::Refused ? "Refused" : "Panic"; }

Failure Failure::refused(const tesk::Error& e) { return Failure{FailureKind::Refused, e.message(), e.chain()}; }

Failure Failure::panic(std::string text) {
  Failure f{FailureKind::Panic, std::move(text), {}};
  // The text was moved into f.message above, so the chain element is copied from there; the
  // parameter no longer has a dependable value.
  f.chain.push_back(f.message);
  return f;
}

// ---- Wire ----

std::string_view Wire::name() const { return EVENTS[v.index()]; }

// Appends to out without clearing it, so text already there stays in front. Bye has no branch
// below and comes out as just the "ev" member.
void Wire::serialize(std::string& out) const {
  Writer w(out);
  w.begin_object();
  w.key("ev").string(name());
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Hello>) {
          w.key("protocol").u64(e.protocol);
          w.key("version").string(e.version);
          w.key("engines");
          put_strings(w, e.engines);
          w.key("threads").u64(e.threads);
          w.key("memory").u64(e.memory);
        } else if constexpr (std::is_same_v<T, Log>) {
          w.key("level").string(e.level);
          w.key("message").string(e.message);
        } else if constexpr (std::is_same_v<T, Mounted>) {
          w.key("maps").u64(e.maps);
          w.key("secs").f32(e.secs);
        } else if constexpr (std::is_same_v<T, List>) {
          w.key("maps");
          put_strings(w, e.maps);
        } else if constexpr (std::is_same_v<T, JobStart>) {
          w.key("index").u64(e.index);
          w.key("of").u64(e.of);
          w.key("map").string(e.map);
          w.key("out").string(e.out);
        } else if constexpr (std::is_same_v<T, Bake>) {
          w.key("index").u64(e.index);
          w.key("event");
          job::serialize(w, e.event);
        } else if constexpr (std::is_same_v<T, JobDone>) {
          w.key("index").u64(e.index);
          w.key("failure");
          // A job without a failure is written with an explicit null, so the key is present either
          // way.
          if (e.failure)
            put_failure(w, *e.failure);
          else
            w.null();
        } else if constexpr (std::is_same_v<T, Failed>) {
          w.key("failure");
          put_failure(w, e.failure);
        } else if constexpr (std::is_same_v<T, Probed>) {
          w.key("failed").boolean(e.failed);
        } else if constexpr (std::is_same_v<T, Bundled>) {
          // The report is an already built value tree and is written as it stands.
          w.key("report").value(e.report);
        } else if constexpr (std::is_same_v<T, Edited>) {
          // The members go directly beside "ev", not under a key of their own. read_wire relies on
          // that when it gives the whole object to the job reader.
          job::serialize_fields(w, e.edited);
        } else if constexpr (std::is_same_v<T, Rendered>) {
          w.key("shots");
          job::serialize(w, e.shots);
          w.key("camera").i64(e.camera);
          w.key("identity").u64(e.identity);
        }
      },
      v);
  w.end_object();
}

std::string Wire::to_line() const {
  std::string out;
  serialize(out);
  return out;
}

namespace {

// Follows the same pattern as Request::deserialize: find the tag, read into a local event, return
// it when complete. Errors are thrown from here and caught in Wire::deserialize.
Wire read_wire(const Value& v) {
  const size_t kind = tag_of(v, "ev", EVENTS, "an event");
  auto read = [&](std::span<const std::string_view> keys, uint64_t optional, auto&& field) {
    fields(v, "ev", keys, optional, field);
  };
  auto u64 = [](const Value& x) { return json::read_u64(x, "u64"); };
  auto f32 = [](const Value& x) { return json::read_f32(x, "f32"); };
  switch (kind) {
    case 0: {
      static constexpr std::array<std::string_view, 5> keys{"protocol", "version", "engines", "threads", "memory"};
      Wire::Hello e;
      read(keys, 0, [&](size_t f, const Value& x) {
        switch (f) {
          // Read as 32 bits to fit the field, so a larger number is refused rather than cut down.
          case 0: e.protocol = json::read_u32(x, "u32"); break;
          case 1: e.version = text(x); break;
          case 2: e.engines = strings(x); break;
          case 3: e.threads = u64(x); break;
          case 4: e.memory = u64(x); break;
        }
      });
      return Wire{std::move(e)};
    }
    case 1: {
      static constexpr std::array<std::string_view, 2> keys{"level", "message"};
      Wire::Log e;
      // Both members are strings, so the index merely picks the destination: 0 is the level, 1 the
      // message.
      read(keys, 0, [&](size_t f, const Value& x) { (f == 0 ? e.level : e.message) = text(x); });
      return Wire{std::move(e)};
    }
    case 2: {
      static constexpr std::array<std::string_view, 2> keys{"maps", "secs"};
      Wire::Mounted e;
      read(keys, 0, [&](size_t f, const Value& x) {
        if (f == 0)
          e.maps = u64(x);
        else
          e.secs = f32(x);
      });
      return Wire{e};
    }
    case 3: {
      static constexpr std::array<std::string_view, 1> keys{"maps"};
      Wire::List e;
      read(keys, 0, [&](size_t, const Value& x) { e.maps = strings(x); });
      return Wire{std::move(e)};
    }
    case 4: {
      static constexpr std::array<std::string_view, 4> keys{"index", "of", "map", "out"};
      Wire::JobStart e;
      read(keys, 0, [&](size_t f, const Value& x) {
        switch (f) {
          case 0: e.index = u64(x); break;
          case 1: e.of = u64(x); break;
          case 2: e.map = text(x); break;
          case 3: e.out = text(x); break;
        }
      });
      return Wire{std::move(e)};
    }
    case 5: {
      static constexpr std::array<std::string_view, 2> keys{"index", "event"};
      uint64_t index = 0;
      // Filled by the callback once the "event" member turns up, so no placeholder event has to be
      // made first.
      std::optional<job::Event> event;
      read(keys, 0, [&](size_t f, const Value& x) {
        if (f == 0)
          index = u64(x);
        else
          event.emplace(job::read_event(x));
      });
      // Dereferencing is allowed because the mask is 0: without an "event" member, read throws
      // before this line is reached.
      return Wire{Wire::Bake{index, std::move(*event)}};
    }
    case 6: {
      static constexpr std::array<std::string_view, 2> keys{"index", "failure"};
      Wire::JobDone e;
      // 0b10 makes "failure" optional. Absent and null both leave e.failure empty, which stands
      // for a job that did not fail.
      read(keys, 0b10, [&](size_t f, const Value& x) {
        if (f == 0)
          e.index = u64(x);
        else if (!x.is_null())
          e.failure = read_failure(x);
      });
      return Wire{std::move(e)};
    }
    case 7: {
      static constexpr std::array<std::string_view, 1> keys{"failure"};
      Wire::Failed e;
      read(keys, 0, [&](size_t, const Value& x) { e.failure = read_failure(x); });
      return Wire{std::move(e)};
    }
    case 8: {
      static constexpr std::array<std::string_view, 1> keys{"failed"};
      Wire::Probed e;
      read(keys, 0, [&](size_t, const Value& x) { e.failed = boolean(x); });
      return Wire{e};
    }
    case 9: {
      static constexpr std::array<std::string_view, 1> keys{"report"};
      Wire::Bundled e;
      // The value is taken over with no check of its shape, so whoever uses the report has to
      // check what it contains.
      read(keys, 0, [&](size_t, const Value& x) { e.report = x; });
      return Wire{std::move(e)};
    }
    case 10: {
      // Gets the whole object, "ev" included, since the fields lie beside the tag; no keys array
      // or mask is needed here.
      return Wire{Wire::Edited{job::read_edited(v)}};
    }
    case 11: {
      static constexpr std::array<std::string_view, 3> keys{"shots", "camera", "identity"};
      Wire::Rendered e;
      read(keys, 0, [&](size_t f, const Value& x) {
        switch (f) {
          case 0: e.shots = job::read_shot_rows(x); break;
          // Read as signed, because the field can be negative: it starts at -1.
          case 1: e.camera = json::read_i32(x, "i32"); break;
          case 2: e.identity = u64(x); break;
        }
      });
      return Wire{std::move(e)};
    }
    // Index 12, "bye". Its other members are not looked at, so extra ones do no harm.
    default: return Wire{Wire::Bye{}};
  }
}

}  // namespace

// Text that is not JSON, an unknown "ev" and a known event with a bad member give the same empty
// result: "probed" without "failed" is no event either. The reason is lost, so a caller can merely
// treat the line as plain text. Exceptions of types other than tesk::Error pass through.
std::optional<Wire> Wire::deserialize(std::string_view line) {
  try {
    return read_wire(json::parse(line));
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
}

}  // namespace tesk_app::worker::protocol
