// Renderer programs for the external still renderer's tests: one Python script that
// records its arguments and acts as TESK_TEST_MODE says, installed as itself or as a
// fake `deno` on PATH; the frame pattern it draws; and guards for the environment, the
// working folder and a private temporary folder.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tesk_bake::shots::testing {

inline const std::string PYTHON = "/usr/bin/python3";

// Records sys.argv[1:] (one argument a line) to $TESK_TEST_RECORD, then by
// $TESK_TEST_MODE: "ok" writes every --sizes frame; "fail" prints loading and boom and
// exits 3; "silent" exits 3; "none" exits 0 without frames; "short" writes frames a
// byte short; "sleep" leaves a grandchild (pid in $TESK_TEST_RECORD.pid) and sleeps;
// "leave" and "escape" write frames and exit 0 leaving `sleep 600` on the error
// output, in the group or in a session of its own ("chatter": one that keeps writing
// to it); "kill" ends by SIGKILL; "flood"
// prints 8 MiB of lines before its last words and exits 3; "garbage" prints bytes that
// are not UTF-8 and exits 3; "huge" leaves a sparse 10 GB frame, "fifo" a named pipe.
inline const char* RENDERER_PY = R"PY(#!/usr/bin/python3
import os, signal, subprocess, sys, time

def frame(w, h):
    row = bytearray(w * 4)
    row[0::4] = bytes(x * 255 // max(w - 1, 1) for x in range(w))
    row[2::4] = bytes([128]) * w
    row[3::4] = bytes([255]) * w
    out = bytearray()
    for y in range(h):
        row[1::4] = bytes([y * 255 // max(h - 1, 1)]) * w
        out += row
    return out

args = sys.argv[1:]
record = os.environ.get("TESK_TEST_RECORD")
if record:
    with open(record, "w") as f:
        f.write("".join(a + "\n" for a in args))
mode = os.environ.get("TESK_TEST_MODE", "ok")
opt = {args[i]: args[i + 1] for i in range(len(args) - 1) if args[i].startswith("--")}

def frames(cut=0):
    for piece in filter(None, opt.get("--sizes", "").split(",")):
        name, size = piece.split(":")
        w, h = (int(v) for v in size.split("x"))
        data = frame(w, h)
        with open(os.path.join(opt["--out"], name + ".rgba"), "wb") as f:
            f.write(data[:len(data) - cut])

if mode == "fail":
    sys.stderr.write("loading\nboom\n")
    sys.exit(3)
if mode == "flood":
    line = b"x" * 1023 + b"\n"
    for _ in range(8192):
        sys.stderr.buffer.write(line)
    sys.stderr.buffer.write(b"last words\n")
    sys.exit(3)
if mode == "garbage":
    sys.stderr.buffer.write(b"loading\n\xff\xfe boom\n")
    sys.exit(3)
if mode in ("huge", "fifo"):
    path = os.path.join(opt["--out"], "thumb.rgba")
    if mode == "fifo":
        os.mkfifo(path)
    else:
        with open(path, "wb") as f:
            f.truncate(10 ** 10)
    sys.exit(0)
if mode == "silent":
    sys.exit(3)
if mode == "none":
    sys.exit(0)
if mode == "kill":
    os.kill(os.getpid(), signal.SIGKILL)
if mode == "sleep":
    p = subprocess.Popen(["sleep", "600"])
    with open(record + ".pid", "w") as f:
        f.write(str(p.pid))
    time.sleep(600)
frames(1 if mode == "short" else 0)
if mode == "chatter":
    loop = "import sys, time\nwhile True:\n    sys.stderr.write('tick\\n'); sys.stderr.flush(); time.sleep(0.1)\n"
    p = subprocess.Popen([sys.executable, "-c", loop], start_new_session=True)
    with open(record + ".pid", "w") as f:
        f.write(str(p.pid))
if mode in ("leave", "escape"):
    p = subprocess.Popen(["sleep", "600"], start_new_session=(mode == "escape"))
    with open(record + ".pid", "w") as f:
        f.write(str(p.pid))
sys.exit(0)
)PY";

// The pattern the script draws, RGBA rows from the top.
inline std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      p[0] = uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = 128;
      p[3] = 255;
    }
  return px;
}

inline void write_text(const std::filesystem::path& p, const std::string& text, bool exec = false) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  if (exec) ::chmod(p.c_str(), 0755);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::vector<std::string> read_record(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::istringstream in(read_text(p));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A fresh folder of our own (mode 0700), removed with its content.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "tesk-shots-test-XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path operator/(const std::string& s) const { return path / s; }
};

// Sets and unsets variables for a scope, restoring the old values after.
struct Env {
  std::map<std::string, std::optional<std::string>> saved;
  void set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved.count(name)) {
      const char* old = ::getenv(name.c_str());
      saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  // The renderer variables all unset.
  void clear_renderer() {
    for (const char* n : {"TESK_SHOTS_CMD", "TESK_SHOTS_RENDERER", "TESK_WEB_DIR", "TESK_KRIN_DIRS"})
      set(n, std::nullopt);
  }
  ~Env() {
    for (const auto& [name, value] : saved)
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
  }
};

struct Cwd {
  std::filesystem::path old = std::filesystem::current_path();
  explicit Cwd(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~Cwd() { std::filesystem::current_path(old); }
};

// Whether `pid` is gone (or only a zombie), waiting up to five seconds for it.
inline bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tesk_bake::shots::testing
