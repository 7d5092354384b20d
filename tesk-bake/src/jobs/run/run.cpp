/*
 * Runs one bake job from options to finished files, reporting each step as an event. The bake's
 * progress calls drive a clock that charges wall and CPU time to the running stage; afterwards
 * cameras and metadata are put on the level, which is saved through a temporary file. The sidecar,
 * stills, minimap and section list follow and work from the saved level or the one in memory. Size
 * and identity are read last, when the file no longer changes. A second path copies an existing
 * level with new metadata.
 */
#include "jobs/run/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "embed/write.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/run/still.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/level.h"
#include "passes/cameras/cameras.h"
#include "scene/report/budget.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace tesk_bake::job {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view LOG = "tesk_bake::job";

// Sizes are only reported, so a file that cannot be measured counts as 0 and does not fail the
// job.
uint64_t size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto n = stdfs::file_size(path, ec);
  return ec ? 0 : static_cast<uint64_t>(n);
}

// Resets the process's peak-memory counter so the job's peak is its own.
void reset_peak() {
  // Best effort: where this cannot be opened, the peak reported later also covers what the process
  // did before the job.
  int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, "5", 1);
  ::close(fd);
}

// A map name that becomes part of a file name must stay a plain name.
void check_file_name(std::string_view map) {
  // Refuses "a/b", and also "a..b", since two dots are matched anywhere. A NUL would cut the path
  // short in the system call.
  if (map.find('/') != std::string_view::npos || map.find("..") != std::string_view::npos ||
      map.find('\0') != std::string_view::npos)
    tesk::fail("the map name {} cannot name a file", tesk::text::quoted(map));
}

}  // namespace

Meters Meters::system() {
  // The steady clock keeps changes of the system time out of the measured spans.
  return Meters{[] { return std::chrono::steady_clock::now(); }, [] { return sys::cpu_secs(); }};
}

float secs_between(Instant from, Instant to) {
  // A clock that runs backwards yields 0, not a negative time.
  if (to < from) return 0;
  const auto d = to - from;
  // Seconds and the rest are converted apart: 2.5 s becomes 2 plus 500000000 / 1e9.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
  return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

Clock::Clock(Meters m) : meters(std::move(m)) {
  // Reads through the member, because the parameter has been moved from.
  cpu = meters.cpu();
  mark = meters.now();
}

// Adds the time since the last mark to the named phase and starts a new span. A name that returns
// is summed: A for 2 s, B for 1 s and A for 3 s give A 5 and B 1.
void Clock::charge(std::string_view name) {
  const float wall = secs_between(mark, meters.now());
  const std::optional<float> reading = meters.cpu();
  std::optional<float> spent;
  if (reading && cpu) spent = *reading - *cpu;
  // Read again so that the time taken by the CPU reading is charged to no phase.
  mark = meters.now();
  cpu = reading;
  for (Phase& p : phases) {
    if (p.name != name) continue;
    p.wall += wall;
    // One missing CPU reading clears the phase's sum for good, so a partial sum is not shown as
    // the whole.
    if (p.cpu && spent)
      *p.cpu += *spent;
    else
      p.cpu.reset();
    return;
  }
  phases.push_back(Phase{std::string(name), wall, spent});
}

void save_via_temp(const std::string& target, const tesk::BakedLevel& level) {
  // The temporary stands beside the target, so the rename stays within one directory and replaces
  // the old file in one step. The process id keeps two processes apart.
  const std::string base = fmt::format("{}.{}", target, ::getpid());
  const stdfs::path parent = stdfs::path(target).parent_path();
  // A bare file name has no parent and needs no folder made.
  if (!parent.empty()) {
    std::error_code ec;
    stdfs::create_directories(parent, ec);
    if (ec) throw std::move(tesk::Error(ec.message()).context(fmt::format("create {}", parent.native())));
  }

  // Created, never opened through whatever already has the name: a link planted there
  // is not written through; a taken name gets a salted one.
  std::string tmp = base + ".tmp";
  int fd = -1;
  static std::atomic<uint32_t> salt{0};
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The counter gives threads that save in the same second different names.
    if (attempt > 0) tmp = fmt::format("{}.{:x}.tmp", base, salt.fetch_add(1) ^ static_cast<uint32_t>(::time(nullptr)));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) tesk::fail_errno(fmt::format("create {}", tmp), errno);
  }
  if (fd < 0) tesk::fail("create {}: every temporary name beside it is taken", tmp);

  try {
    tesk::fs::File file(fd);
    tesk::with_context(fmt::format("create {}", tmp), [&] {
      tesk::file::write_to(file, tmp, level);
      // The data must be on disk before the rename, or a crash could leave the final name on an
      // incomplete file.
      file.sync_all();
    });
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    tesk::fail_errno(fmt::format("move {} into place", target), err);
  }
  // Makes the rename itself durable, since the new name lives in the directory.
  tesk::fs::sync_parent(target);
}

std::vector<SectionRow> sections_of(const std::string& path) {
  // Reads the saved file back, so the rows describe what is on disk.
  const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
  std::vector<SectionRow> rows;
  rows.reserve(lf.sections.size());
  for (const auto& s : lf.sections) rows.push_back(SectionRow::of(s));
  return rows;
}

void refuse_level_named_as_sidecar(const std::string& out) {
  // A level named like its own sidecar ("x.quib") would be overwritten by it.
  if (tesk::symbols::sidecar_path(out) == stdfs::path(out))
    tesk::fail("{} would be both the level and its symbols sidecar: give the level a name that does not end in .quib",
               out);
}

Edited edit_meta(const std::string& path, const std::string& out, const MetaPatch& meta, bool origin) {
  // Only a sidecar that is carried over would land on the level.
  if (stdfs::exists(tesk::symbols::sidecar_path(path))) refuse_level_named_as_sidecar(out);
  {
    std::error_code a, b;
    const stdfs::path src = stdfs::canonical(path, a);
    // Resolves links, so another spelling of the source is caught too. An output that does not
    // exist yet sets the error and passes.
    const stdfs::path dst = stdfs::canonical(out, b);
    if (!a && !b && src == dst) tesk::fail("an edited level is a different map: write it to a new file");
  }
  const tesk::file::LevelFile lf = tesk::with_context(path, [&] { return tesk::file::read_resolved(path); });
  tesk::BakedLevel level = tesk::with_context(fmt::format("{}: every image must be at hand to write a copy", path),
                                              [&] { return tesk::file::level(lf); });
  // Has to come before the patch, which may change the name the origin records.
  if (origin) level.meta.origin = tesk::Origin{level.name, lf.identity(), tesk::map_kind_of(level.meta)};
  meta.apply(level);
  save_via_temp(out, level);
  // The copy is already in place, so a failure here costs only the symbols.
  try {
    tesk::symbols::restamp(path, out);
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG, "{}: symbols not carried over: {}", out, e.message());
  }
  const uint64_t identity = tesk::identity_of(out);
  return Edited{tesk::text::lossy_utf8(out), lf.identity(), identity};
}

namespace detail {

Outcome run_baked(const Bake& bake, const bake::report::Options& options, const Outputs& outputs,
                  const Events& events, const Stills& stills, const Meters& meters) {
  // Checked before the bake, so a bad name or option fails at once and not after the long work.
  if (outputs.symbols) refuse_level_named_as_sidecar(outputs.out);
  bake::report::check(options);
  reset_peak();
  const Instant start = meters.now();
  Clock clock(meters);
  std::string stage;
  Instant last = start;
  std::mutex progress_mu;  // a bake may report from its pool's threads
  const tesk::Progress progress = [&](std::string_view name, float f) {
    // Held while the event is delivered, so progress events arrive one at a time; the receiver
    // must not report progress from inside one.
    std::lock_guard lock(progress_mu);
    const Instant now = meters.now();
    const float at = secs_between(start, now);
    if (name == stage) {
      // At most one progress event per 100 ms: after a stage starts at 0, a call at 40 ms is
      // dropped and one at 120 ms is sent.
      if (now < last || now - last < std::chrono::milliseconds(100)) return;
      last = now;
      events(Event{Event::Progress{std::string(name), f, at}});
      return;
    }
    if (!stage.empty()) {
      // A new name ends the previous stage, so the span belongs to the old one.
      clock.charge(stage);
    } else {
      // Nothing before the first stage is charged.
      clock.mark = meters.now();
      clock.cpu = meters.cpu();
    }
    stage = std::string(name);
    last = now;
    events(Event{Event::Stage{stage, at}});
  };

  bake::Baked baked = bake(progress);
  // The last stage has no successor to end it.
  if (!stage.empty()) clock.charge(stage);
  tesk::BakedLevel& level = baked.level;
  bake::report::Report& report = baked.report;

  if (outputs.cameras_file)
    level.cameras = tesk::with_context(fmt::format("--cameras {}", *outputs.cameras_file),
                                       [&] { return cameras::load(*outputs.cameras_file); });
  // Cameras passed directly replace those from the file, which is still loaded and can still fail
  // the job.
  if (outputs.cameras) level.cameras = *outputs.cameras;
  if (outputs.cameras_file || outputs.cameras) {
    Event::Cameras ev{level.cameras.size(), std::nullopt};
    for (const auto& c : level.cameras) {
      if (c.purpose == tesk::CameraPurpose::Thumbnail) {
        ev.thumbnail = c.name;
        break;
      }
    }
    events(Event{std::move(ev)});
  }

  outputs.meta.apply(level);
  tesk::with_context(fmt::format("--out {}", outputs.out), [&] { save_via_temp(outputs.out, level); });

  if (outputs.symbols) {
    const stdfs::path sidecar = tesk::with_context(fmt::format("symbols beside {}", outputs.out), [&] {
      return tesk::symbols::save_for(outputs.out, report.symbols);
    });
    events(Event{Event::Symbols{tesk::text::lossy_utf8(sidecar.native()), report.symbols.sources.size(),
                                report.symbols.tri_runs.size(), size_or_zero(sidecar.native())}});
  }
  // Covers everything since the bake ended: cameras, metadata, level and sidecar.
  clock.charge("write");

  if (!options.shots.presets.empty()) {
    const shots::Pose pose = shots::pose_for(level, options.shots, options.player_eye);
    std::optional<std::pair<std::vector<tesk::BakedShot>, std::vector<shots::Stats>>> made;
    try {
      // Thrown so that a missing renderer ends as a note in the report, like a failed one, while
      // the job goes on.
      if (!stills) tesk::fail("no still renderer was given");
      made = stills(outputs.out, level, pose, options.shots);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("no shots: {}", e.message()));
    }
    if (made && !made->first.empty()) {
      shots::store(outputs.out, made->first);
      Event::Shots ev;
      ev.pos = {pose.pos.x, pose.pos.y, pose.pos.z};
      ev.yaw = pose.yaw;
      ev.pitch = pose.pitch;
      ev.fov_x = pose.fov_x;
      ev.camera = pose.camera;
      for (const shots::Stats& s : made->second) ev.shots.push_back(ShotRow::from(s));
      events(Event{std::move(ev)});
      // Moved only after the event's rows have been made from it.
      report.shots = std::move(made->second);
    }
    clock.charge("shots");
  }

  // Sent after the stills, so that a "no shots" note is among the lines.
  events(Event{Event::Report{report.lines()}});

  if (outputs.minimap_out && level.minimap) {
    const std::string& dir = *outputs.minimap_out;
    {
      std::error_code ec;
      stdfs::create_directories(dir, ec);
      if (ec) throw std::move(tesk::Error(ec.message()).context(fmt::format("--minimap-out {}", dir)));
    }
    const std::string file = fmt::format("{}/{}.minimap.png", dir, options.map);
    tesk::with_context(file, [&] {
      check_file_name(options.map);
      tesk::fs::write_file(file, level.minimap->image.bytes);
    });
    events(Event{Event::Plan{tesk::text::lossy_utf8(file), plan_bounds(level.minimap->bounds)}});
  }

  // The section list is informative only; if the file cannot be read back, the event is left out.
  try {
    events(Event{Event::Sections{sections_of(outputs.out)}});
  } catch (const tesk::Error&) {
  }

  Timings timings;
  timings.total = secs_between(start, meters.now());
  // Empties the clock's list, so nothing may be charged after this.
  timings.phases = std::move(clock.phases);
  sort_phases(timings.phases);
  timings.peak_bytes = sys::imp::kb_of("/proc/self/status", "VmHWM:");
  events(Event{timings});

  const uint64_t bytes = size_or_zero(outputs.out);
  // Taken after the stills are stored, so it is the identity of the final file.
  const uint64_t identity = tesk::identity_of(outputs.out);
  events(Event{Event::Wrote{tesk::text::lossy_utf8(outputs.out), bytes, secs_between(start, meters.now()), identity}});
  return Outcome{std::move(report), std::move(timings), identity, bytes};
}

}  // namespace detail

Outcome run_one(const bake::Frontend& frontend, const bake::report::Options& options, const Outputs& outputs,
                const Events& events, const Stills& stills, const Meters& meters) {
  // The lambda holds references, which is enough because run_baked calls it before returning.
  return detail::run_baked([&](const tesk::Progress& p) { return frontend.bake_with(options, p); }, options, outputs,
                           events, stills, meters);
}

}  // namespace tesk_bake::job
