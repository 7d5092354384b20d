// A bake job's scratch folder: made fresh beside the job's output under a name no other
// worker can hold (".tesk-partial-" and the worker's process id, then a unique tail),
// locked while its job runs, and removed when the job ends. The GUI clears what a killed
// worker left by that worker's process id, passing over a folder another live worker
// holds (one of another host or container with the same process id).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tesk_app::worker::scratch {

// Owns one scratch folder and the lock on it; dropping it removes the folder and what is
// in it (failures ignored) and then lets go of the lock.
class Scratch {
 public:
  Scratch(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  Scratch(Scratch&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Makes `folder` with its missing parents and a fresh scratch folder in it, owned by
// this process alone. Fails under "make {}" (the folder and the name's pattern) with the
// first step that failed: "mkdir {}" naming the folder that could not be made.
Scratch make(const std::filesystem::path& folder);

// Removes from `folder` the scratch folders of the worker with process id `pid`, in
// both their old form (".tesk-partial-{pid}") and their unique one, unless a live
// worker holds one; a link under such a name is removed, not followed. Never fails.
void clear(const std::filesystem::path& folder, pid_t pid);

}  // namespace tesk_app::worker::scratch
