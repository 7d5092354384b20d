// A worker's life: greet, read the one request, answer it with events on standard
// error, say "bye". Standard input staying open is the GUI's leash: its end before the
// answer ends the process with status 2.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "worker/protocol.h"

namespace tesk_bake::bake {
struct Frontend;
}

namespace tesk_app::worker::server {

// The program's version, as "hello" sends it.
inline constexpr std::string_view VERSION = "0.12.0";

// Runs the whole worker on the calling thread; returns 0 (handled) or 1 (refused).
int serve();

// The longest request line read, line end aside: a line's JSON tree takes many times
// its size, so a longer one is refused before it is parsed.
inline constexpr size_t MAX_REQUEST = size_t{16} << 20;

// The request line from standard input, as `serve` reads it: its line feed kept, empty
// at the end of input. Fails under "read the request" on a read error, a line past
// `MAX_REQUEST` (holding no more than that) or text that is not UTF-8.
std::string read_request_line();

// Writes one event as one whole line on standard error; never fails towards the caller.
void emit(const protocol::Wire& event);

// Where `emit` puts its lines instead of standard error (tests); empty restores it.
// Returns the one before.
using LineSink = std::function<void(std::string_view line)>;
LineSink set_line_sink(LineSink sink);

// Whether the worker forwards a log record as a "log" event: errors and warnings from
// anywhere, information from our own code only.
bool forwards(tesk::log::Level level, std::string_view target);

// The worker's log sink: records that pass `forwards` become "log" events.
struct WireLog {
  bool enabled(tesk::log::Level level, std::string_view target) const { return forwards(level, target); }
  void log(const tesk::log::Record& r) const;
  void flush() const {}  // every event is written whole when emitted
};

// The bake calls a request runs through; tests stand in for them.
struct Services {
  std::function<tesk_bake::bake::Frontend(const tesk_bake::job::Source&, tesk_bake::bake::report::Options&,
                                          const tesk_bake::job::Explicit&)>
      open;
  std::function<void(const tesk_bake::bake::Frontend&, const tesk_bake::bake::report::Options&,
                     const tesk_bake::job::Outputs&, const tesk_bake::job::Events&, const tesk_bake::job::Stills&)>
      run;
  static Services real();
};

// Carries out one request; an error returned (thrown) refuses it.
void handle(protocol::Request request, const Services& services = Services::real());

// The part of `serve` after "hello": reads the line through `read_line` (which fails
// with its own error), parses it, calls `parsed` once it parsed, handles it and ends
// with "failed" when refused and "bye". A Fault anywhere becomes a panic failure.
int answer(const std::function<std::string()>& read_line, const Services& services,
           const std::function<void()>& parsed);

// Makes every float of a bake event finite: fractions into [0, 1] with NaN as 0, other
// non-finite values 0, so the event line reads back.
void make_finite(tesk_bake::job::Event& e);

}  // namespace tesk_app::worker::server
