// Stills from a renderer program outside the bake: it gets the level, a private
// scratch folder, the sizes and the pose on its command line and leaves one raw RGBA
// frame per size there. The child leads its own process group, so every way out can
// take down whatever it started; one thread drains its error output for the message.
#include "tools/shots/render.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "core/unfilled.h"
#include "file/level_file.h"
#include "jobs/run/still.h"
#include "level/blobs.h"
#include "level/level.h"

extern char** environ;

namespace tesk_bake::shots {
namespace {

namespace fsys = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view SCRIPT = "web/tools/render-shots.ts";
constexpr std::string_view MISSING =
    "no web/tools/render-shots.ts near the working directory, the binary or the source; set TESK_SHOTS_RENDERER "
    "to the script, TESK_WEB_DIR to the web tree, or TESK_SHOTS_CMD to the whole command";
// The error output kept for the message: a renderer printing without end must not
// grow the bake. Only its last line is ever shown.
constexpr size_t ERR_KEEP = size_t{1} << 20;
// After the child exits, how long its error output may stay quiet before the reader
// stops waiting for an end of file that a leftover process can withhold.
constexpr auto QUIET = 1s;
constexpr auto POLL = 50ms;

// Unicode White_Space.
bool is_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point at s[i] of valid UTF-8 and its length.
size_t code_at(std::string_view s, size_t i, uint32_t* cp) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : 4;
  n = std::min(n, s.size() - i);
  uint32_t v = n == 1 ? c : n == 2 ? (c & 0x1fu) : n == 3 ? (c & 0x0fu) : (c & 0x07u);
  for (size_t k = 1; k < n; ++k) v = (v << 6) | (b(i + k) & 0x3fu);
  *cp = v;
  return n;
}

// Pieces of valid UTF-8 between runs of whitespace.
std::vector<std::string> split_spaces(std::string_view s) {
  std::vector<std::string> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = code_at(s, i, &cp);
    if (is_space(cp)) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string_view trim_spaces(std::string_view s) {
  size_t begin = 0, end = 0;
  bool any = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = code_at(s, i, &cp);
    if (!is_space(cp)) {
      if (!any) begin = i;
      any = true;
      end = i + n;
    }
    i += n;
  }
  return any ? s.substr(begin, end - begin) : std::string_view{};
}

// A variable that is unset or not valid UTF-8 counts as unset.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!tesk::text::valid_utf8(s)) return std::nullopt;
  return s;
}

bool regular_file(const fsys::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A folder someone else could put a web tree into: writable by group or others (the
// shared temporary folder), owned by another user than us or root, or unreadable.
bool others_may_write(const fsys::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return true;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

std::optional<fsys::path> find_script(const Places& places) {
  if (auto only = env("TESK_SHOTS_RENDERER")) {
    if (regular_file(*only)) return fsys::path(*only);
    return std::nullopt;
  }
  if (auto web = env("TESK_WEB_DIR")) {
    const fsys::path p = fsys::path(*web) / "tools/render-shots.ts";
    if (regular_file(p)) return p;
  }
  if (places.exe && places.exe->is_absolute()) {
    for (fsys::path dir = places.exe->parent_path();; dir = dir.parent_path()) {
      if (others_may_write(dir)) break;
      const fsys::path p = dir / SCRIPT;
      if (regular_file(p)) return p;
      if (dir == dir.parent_path()) break;
    }
  }
  if (places.source_root) {
    const fsys::path p = *places.source_root / SCRIPT;
    if (regular_file(p)) return p;
  }
  return std::nullopt;
}

// The steady-clock instant `timeout` from now, held short of the clock's end.
SteadyClock::time_point deadline_after(std::chrono::seconds timeout) {
  const auto now = SteadyClock::now();
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::time_point::max() - now) - 1s;
  return now + std::clamp(timeout, 0s, room);
}

// The scratch folder of one call, removed with everything in it when dropped.
struct Scratch {
  fsys::path path;
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { remove(); }
  void remove() {
    if (path.empty()) return;
    std::error_code ec;
    fsys::remove_all(path, ec);
    path.clear();
  }
};

fsys::path temp_folder() {
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? fsys::path(t) : fsys::path("/tmp");
}

// A fresh folder only this user can enter: a predictable name could be planted with
// frames or links by someone else.
void make_scratch(Scratch& s) {
  const fsys::path tmp = temp_folder();
  std::error_code ec;
  fsys::create_directories(tmp, ec);
  std::string name = (tmp / fmt::format("tesk-shots-{}-XXXXXX", ::getpid())).string();
  if (!::mkdtemp(name.data())) tesk::fail_errno(fmt::format("make {}", name), errno);
  s.path = name;
}

// Drains the child's error output on its own thread. It stops at end of file, when
// told to, at the call's deadline, or once the child has exited and the pipe has
// been quiet for a second (a process the child left behind may hold it open).
struct Reader {
  int fd = -1;
  SteadyClock::time_point deadline;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> exited_at{0};  // steady-clock ticks; 0 while the child runs
  std::string bytes;
  bool broken = false;
  std::thread thread;

  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    finish();
    if (fd >= 0) ::close(fd);
  }

  void start() { thread = std::thread([this] { run(); }); }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  void mark_exited() {
    exited_at = std::max<int64_t>(1, SteadyClock::now().time_since_epoch().count());
  }

  void run() noexcept {
    try {
      char buf[16384];
      auto last = SteadyClock::now();
      for (;;) {
        if (stop) return;
        const auto now = SteadyClock::now();
        if (now >= deadline) return;
        if (const int64_t ex = exited_at.load()) {
          const auto exit_time = SteadyClock::time_point(SteadyClock::duration(ex));
          if (now - std::max(last, exit_time) >= QUIET) return;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(POLL.count()));
        if (r < 0 && errno != EINTR) return;
        if (r <= 0) continue;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
          if (errno == EINTR || errno == EAGAIN) continue;
          return;  // what was read so far stands
        }
        if (n == 0) return;
        last = SteadyClock::now();
        bytes.append(buf, size_t(n));
        if (bytes.size() > ERR_KEEP) keep_tail();
      }
    } catch (...) {
      broken = true;
    }
  }

  // Keeps the last half of the cap, from a line start (else a character start).
  void keep_tail() {
    size_t from = bytes.size() - ERR_KEEP / 2;
    const size_t nl = bytes.find('\n', from);
    if (nl != std::string::npos) {
      from = nl + 1;
    } else {
      while (from < bytes.size() && (static_cast<uint8_t>(bytes[from]) & 0xc0) == 0x80) ++from;
    }
    bytes.erase(0, from);
  }
};

// The child and its process group. Until reaped, the child's pid stays reserved (a
// zombie included), so signalling the group by it cannot reach a stranger.
struct Child {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the child has exited; -1 where the kernel has none
  bool reaped = false;
  int status = 0;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pidfd >= 0) ::close(pidfd);
  }
  // Sleeps up to `most`, waking early when the child exits.
  void nap(std::chrono::milliseconds most) const {
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, int(most.count()));
    } else {
      std::this_thread::sleep_for(most);
    }
  }
  void kill_group() const {
    if (pid > 0 && !reaped) ::kill(-pid, SIGKILL);
  }
  void reap() {
    if (pid <= 0 || reaped) return;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
  }
};

// Every way out of a run: the group killed, the reader joined, the child reaped.
struct Running {
  Child child;
  Reader reader;
  ~Running() {
    child.kill_group();
    reader.finish();
    child.reap();
  }
};

struct Fds {
  int r = -1, w = -1;
  ~Fds() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

void spawn(Running& run, const std::vector<std::string>& argv, const std::string& program) {
  Fds pipe_fds;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) tesk::fail_errno(fmt::format("run {}", program), errno);
  pipe_fds.r = fds[0];
  pipe_fds.w = fds[1];

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds.w, 2);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (err != 0) tesk::fail_errno(fmt::format("run {}", program), err);
  run.child.pid = pid;
  run.child.pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  ::close(pipe_fds.w);
  pipe_fds.w = -1;
  run.reader.fd = pipe_fds.r;
  pipe_fds.r = -1;
}

std::vector<Frame> read_frames(const fsys::path& dir, const std::vector<tesk::ShotPreset>& presets) {
  std::vector<Frame> frames;
  for (tesk::ShotPreset preset : presets) {
    const auto size = preset_size(preset);
    if (!size) continue;
    const auto [w, h] = *size;
    const uint64_t need = uint64_t{w} * h * 4;
    const std::string path = (dir / fmt::format("{}.rgba", tesk::preset_word(preset))).string();
    const std::string ctx = fmt::format("read {}", path);
    // Non-blocking, so a pipe left under a frame's name cannot stall the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) tesk::fail_errno(ctx, errno);
    tesk::fs::File file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) tesk::fail_errno(ctx, errno);
    if (!S_ISREG(st.st_mode)) throw tesk::Error("not a regular file").context(ctx);
    const uint64_t have = uint64_t(st.st_size);
    if (have != need) tesk::fail("{} is {} bytes where {}x{} needs {}", path, have, w, h, need);
    Frame f;
    f.preset = preset;
    f.rgba = tesk::unfilled_bytes(need);  // read whole below, so no zero fill first
    tesk::with_context(ctx, [&] { file.read_exact_at(0, f.rgba); });
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace

Places places_of_this_process() {
  Places p;
  std::error_code ec;
  fsys::path exe = fsys::read_symlink("/proc/self/exe", ec);
  if (!ec) p.exe = std::move(exe);
#ifdef TESK_SOURCE_ROOT
  p.source_root = fsys::path(TESK_SOURCE_ROOT);
#endif
  return p;
}

Command resolve_command(const Places& places) {
  if (auto cmd = env("TESK_SHOTS_CMD")) {
    std::vector<std::string> pieces = split_spaces(*cmd);
    if (pieces.empty()) tesk::fail("TESK_SHOTS_CMD is empty");
    Command c;
    c.program = std::move(pieces.front());
    c.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
    return c;
  }
  const auto script = find_script(places);
  if (!script) tesk::fail_text(std::string(MISSING));
  return Command{"deno",
                 {"run", "--quiet", "--allow-read", "--allow-write", "--allow-env",
                  tesk::text::lossy_utf8(script->string())}};
}

std::string sizes_text(const std::vector<tesk::ShotPreset>& presets) {
  std::string out;
  for (tesk::ShotPreset p : presets) {
    const auto size = preset_size(p);
    if (!size) continue;
    if (!out.empty()) out += ',';
    out += fmt::format("{}:{}x{}", tesk::preset_word(p), size->first, size->second);
  }
  return out;
}

std::string pose_text(const Pose& p) {
  using tesk::text::f32;
  return fmt::format("{},{},{},{},{},{},{}", f32(p.pos.x), f32(p.pos.y), f32(p.pos.z), f32(p.yaw), f32(p.pitch),
                     f32(p.roll), f32(p.fov_x));
}

std::vector<std::string> krin_args(const std::string& level_path) {
  std::vector<std::string> out;
  try {
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read(level_path);
    std::vector<tesk::krin::BlobRef> refs = tesk::file::blob_refs(lf);
    if (refs.empty() || tesk::file::missing_of(lf, std::move(refs)).empty()) return {};
    for (const fsys::path& p : tesk::file::krin_paths(level_path)) {
      out.push_back("--krin");
      out.push_back(p.string());
    }
  } catch (...) {
    // The renderer then gets no stores: it is told what the level holds, nothing more.
    return {};
  }
  return out;
}

std::vector<std::string> command_line(const Command& command, const std::string& level_path,
                                      const std::vector<std::string>& krin, const std::string& out_dir,
                                      const std::vector<tesk::ShotPreset>& presets, const Pose& pose) {
  std::vector<std::string> argv;
  argv.push_back(command.program);
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  argv.push_back("--level");
  argv.push_back(level_path);
  argv.insert(argv.end(), krin.begin(), krin.end());
  argv.push_back("--out");
  argv.push_back(out_dir);
  argv.push_back("--sizes");
  argv.push_back(sizes_text(presets));
  argv.push_back("--pose");
  argv.push_back(pose_text(pose));
  return argv;
}

std::vector<std::string> read_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  if (!tesk::text::valid_utf8(bytes)) return lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    std::string_view line = bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view t = trim_spaces(line);
    if (!t.empty()) lines.emplace_back(t);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return lines;
}

std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> render_with(const std::string& level_path,
                                                                        const tesk::BakedLevel& level,
                                                                        const Pose& pose, const Options& options,
                                                                        const Places& places) {
  if (options.presets.empty()) return {};
  const Command command = resolve_command(places);

  Scratch scratch;
  make_scratch(scratch);
  const std::vector<std::string> argv =
      command_line(command, level_path, krin_args(level_path), scratch.path.string(), options.presets, pose);

  int status = 0;
  std::string detail;
  {
    Running run;
    spawn(run, argv, command.program);
    run.reader.deadline = deadline_after(options.timeout);
    try {
      run.reader.start();
    } catch (const std::system_error& e) {
      throw tesk::Error(e.what()).context("start the renderer's error reader");
    }
    const auto deadline = run.reader.deadline;
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves the child unreaped, so its group can still be killed safely.
      if (::waitid(P_PID, id_t(run.child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno == EINTR) continue;
        tesk::fail_text(std::strerror(errno));
      }
      if (info.si_pid == run.child.pid) break;
      const auto now = SteadyClock::now();
      if (now >= deadline) tesk::fail("the renderer took longer than {}s", options.timeout.count());
      run.child.nap(std::min(POLL, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
    }
    // Whatever the renderer left behind goes with it; the reader drains what is queued.
    run.child.kill_group();
    run.reader.mark_exited();
    run.reader.thread.join();
    run.child.reap();
    status = run.child.status;
    if (!run.reader.broken) {
      const std::vector<std::string> lines = read_lines(run.reader.bytes);
      if (!lines.empty()) detail = lines.back();
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string how = tesk::text::exit_status(status);
    if (detail.empty()) tesk::fail("{} exited with {}", command.program, how);
    tesk::fail("{} exited with {}: {}", command.program, how, detail);
  }

  std::vector<Frame> frames = read_frames(scratch.path, options.presets);
  scratch.remove();
  return from_rgba(level.name, pose, std::move(frames), options);
}

std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> render(const std::string& level_path,
                                                                   const tesk::BakedLevel& level, const Pose& pose,
                                                                   const Options& options) {
  return render_with(level_path, level, pose, options, places_of_this_process());
}

}  // namespace tesk_bake::shots
