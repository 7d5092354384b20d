// The worker's line protocol: the one request line the GUI writes on a worker's
// standard input, and the event lines the worker writes on its standard error. Both are
// compact JSON with keys in declared order; the readers are strict about form (repeated
// keys, missing fields, types) and skip keys they do not define.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/cameras.h"
#include "core/json.h"
#include "jobs/job/event.h"
#include "jobs/job/job.h"
#include "tools/bundle/options.h"

namespace tesk {
class Error;
}

namespace tesk_app::worker::protocol {

namespace job = tesk_bake::job;

// The bundle tool's own options record, read and written by its reader and writer.
using BundleMode = tesk_bake::bundle::Mode;
using BundleOptions = tesk_bake::bundle::Options;

// One map of a bake request.
struct BakeJob {
  std::string map;
  std::string out;
  job::Preset preset = job::Preset::Default;
  job::OptionsPatch options;
  job::MetaPatch meta;
  std::optional<std::vector<tesk::BakedCamera>> cameras;
  bool symbols = false;

  static BakeJob deserialize(const tesk::json::Value& v);
  BakeJob clone() const { return *this; }
  bool operator==(const BakeJob&) const = default;
};

struct Request {
  struct List {
    job::Source source;
    bool operator==(const List&) const = default;
  };
  struct Bake {
    job::Source source;
    std::vector<BakeJob> jobs;
    bool operator==(const Bake&) const = default;
  };
  struct Probe {
    std::string path;
    bool problems = false;
    bool operator==(const Probe&) const = default;
  };
  struct Shots {
    std::string path;
    std::vector<std::string> shots;
    std::optional<std::array<float, 6>> pose;
    bool operator==(const Shots&) const = default;
  };
  struct Bundle {
    std::vector<std::string> levels;
    BundleOptions options;
    bool operator==(const Bundle&) const = default;
  };
  struct Krin {
    std::string verb;
    std::vector<std::string> paths;
    std::vector<std::string> maps;
    bool dry_run = false;
    bool operator==(const Krin&) const = default;
  };
  struct Edit {
    std::string path;
    std::string out;
    job::MetaPatch meta;
    bool origin = false;
    bool operator==(const Edit&) const = default;
  };

  std::variant<List, Bake, Probe, Shots, Bundle, Krin, Edit> v;

  static constexpr size_t KINDS = 7;
  // "list", "bake", ... as "op" names the kind.
  std::string_view op() const;
  // The request line without its line end. Fails only for a bundle folder that is not UTF-8.
  std::string serialize() const;
  // The same members as a value tree.
  tesk::json::Value to_value() const;
  // One request from one line's text; throws tesk::Error naming what is wrong.
  static Request deserialize(std::string_view line);
  bool operator==(const Request&) const = default;
};

extern const std::array<std::string_view, Request::KINDS> OPS;

enum class FailureKind : uint8_t { Refused, Panic };

// "Refused" or "Panic", as log lines name the kind.
std::string_view debug_name(FailureKind k);

// Why a request or a map failed.
struct Failure {
  FailureKind kind = FailureKind::Refused;
  std::string message;             // the chain joined by ": "
  std::vector<std::string> chain;  // outermost first

  static Failure refused(const tesk::Error& e);
  // A failure of kind panic whose message and only chain element are `text`.
  static Failure panic(std::string text);
  bool operator==(const Failure&) const = default;
};

struct Wire {
  struct Hello {
    uint32_t protocol = 1;
    std::string version;
    std::vector<std::string> engines;
    uint64_t threads = 0;
    uint64_t memory = 0;
    bool operator==(const Hello&) const = default;
  };
  struct Log {
    std::string level;
    std::string message;
    bool operator==(const Log&) const = default;
  };
  struct Mounted {
    uint64_t maps = 0;
    float secs = 0;
    bool operator==(const Mounted&) const = default;
  };
  struct List {
    std::vector<std::string> maps;
    bool operator==(const List&) const = default;
  };
  struct JobStart {
    uint64_t index = 0, of = 0;
    std::string map, out;
    bool operator==(const JobStart&) const = default;
  };
  struct Bake {
    uint64_t index = 0;
    job::Event event;
    bool operator==(const Bake&) const = default;
  };
  struct JobDone {
    uint64_t index = 0;
    std::optional<Failure> failure;
    bool operator==(const JobDone&) const = default;
  };
  struct Failed {
    Failure failure;
    bool operator==(const Failed&) const = default;
  };
  struct Probed {
    bool failed = false;
    bool operator==(const Probed&) const = default;
  };
  struct Bundled {
    tesk::json::Value report;
    bool operator==(const Bundled&) const = default;
  };
  struct Edited {
    job::Edited edited;
    bool operator==(const Edited&) const = default;
  };
  struct Rendered {
    std::vector<job::ShotRow> shots;
    int32_t camera = -1;
    uint64_t identity = 0;
    bool operator==(const Rendered&) const = default;
  };
  struct Bye {
    bool operator==(const Bye&) const = default;
  };

  std::variant<Hello, Log, Mounted, List, JobStart, Bake, JobDone, Failed, Probed, Bundled, Edited, Rendered, Bye> v;

  static constexpr size_t KINDS = 13;
  std::string_view name() const;
  // Appends the event's line, without its line end.
  void serialize(std::string& out) const;
  std::string to_line() const;
  // One event from one line (line end removed); none when the line is not an event.
  static std::optional<Wire> deserialize(std::string_view line);
  bool operator==(const Wire&) const = default;
};

extern const std::array<std::string_view, Wire::KINDS> EVENTS;

}  // namespace tesk_app::worker::protocol
