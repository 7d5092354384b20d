// Pillow as an independent reader of image files (pil_images.py) and of BCn blocks
// (the level library's pil_decode.py), run by the system's Python. Test targets define
// TESK_PIL_IMAGES and TESK_PIL_DECODE as the scripts' paths for the readers they use.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tesk_bake::testing {

inline const std::string PYTHON = "/usr/bin/python3";

// Runs the Python with these arguments (the first is the program), stdout onto `out_fd`
// when given (closed here). The exit status, or -1.
inline int run_python(std::vector<std::string> args, int out_fd = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  pid_t pid;
  const int r = posix_spawn(&pid, PYTHON.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (out_fd >= 0) close(out_fd);
  if (r != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::filesystem::path temp_path(const std::string& stem) {
  return std::filesystem::temp_directory_path() / (stem + std::to_string(getpid()));
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

#ifdef TESK_PIL_IMAGES
inline const std::string PIL_IMAGES = TESK_PIL_IMAGES;

struct PilImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

// The script's answer for `count` images: per image a u32 flag, then width, height and
// RGBA texels when the flag is set. Stops at the first record the bytes do not hold.
inline std::vector<std::optional<PilImage>> pil_images_of(const std::vector<uint8_t>& bytes, size_t count) {
  std::vector<std::optional<PilImage>> res;
  size_t at = 0;
  while (res.size() < count && at + 4 <= bytes.size()) {
    uint32_t ok, w, h;
    std::memcpy(&ok, &bytes[at], 4);
    at += 4;
    if (!ok) {
      res.emplace_back();
      continue;
    }
    if (at + 8 > bytes.size()) break;
    std::memcpy(&w, &bytes[at], 4);
    std::memcpy(&h, &bytes[at + 4], 4);
    at += 8;
    const size_t n = size_t(w) * h * 4;
    if (n > bytes.size() - at) break;
    res.push_back(PilImage{{bytes.begin() + at, bytes.begin() + at + n}, w, h});
    at += n;
  }
  return res;
}

// Pillow's RGBA for each file, in order; nothing where Pillow refuses it. An empty list
// when the script fails.
inline std::vector<std::optional<PilImage>> pillow_read(const std::vector<std::vector<uint8_t>>& files) {
  const auto in = temp_path("tesk_pil_in_"), out = temp_path("tesk_pil_out_");
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& b : files) {
      const uint32_t name = 0, size = uint32_t(b.size());
      f.write(reinterpret_cast<const char*>(&name), 4);
      f.write(reinterpret_cast<const char*>(&size), 4);
      f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }
  }
  const int status = run_python({PYTHON, PIL_IMAGES, "files", in.string(), out.string()});
  const std::vector<uint8_t> bytes = read_file(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (status != 0) return {};
  return pil_images_of(bytes, files.size());
}
#endif

#ifdef TESK_PIL_DECODE
// One run of blocks for Pillow's BCn decoder: its format number, size and data.
struct PilBlocks {
  uint32_t n, w, h;
  std::vector<uint8_t> data;
};

// The decoded texels of every run, back to back; empty when the script fails.
inline std::vector<uint8_t> pillow_decode(const std::vector<PilBlocks>& runs) {
  const auto in = temp_path("tesk_pil_bc_in_"), out = temp_path("tesk_pil_bc_out_");
  {
    std::ofstream f(in, std::ios::binary);
    for (const PilBlocks& s : runs) {
      uint32_t head[4] = {s.n, s.w, s.h, uint32_t(s.data.size())};
      f.write(reinterpret_cast<const char*>(head), 16);
      f.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
  }
  const int status = run_python({PYTHON, TESK_PIL_DECODE, in.string(), out.string()});
  std::vector<uint8_t> bytes = read_file(out);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  if (status != 0) bytes.clear();
  return bytes;
}
#endif

}  // namespace tesk_bake::testing
