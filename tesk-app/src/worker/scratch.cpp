#include "worker/scratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/core.h>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"

namespace tesk_app::worker::scratch {
namespace fs = std::filesystem;

namespace {

std::string lossy(const fs::path& p) { return tesk::text::lossy_utf8(p.string()); }

// What mkdtemp puts in place of its six X.
constexpr size_t TAIL = 6;

std::string prefix(pid_t pid) { return fmt::format(".tesk-partial-{}", pid); }

}  // namespace

Scratch::~Scratch() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
  if (fd_ >= 0) ::close(fd_);
}

Scratch make(const fs::path& folder) {
  const fs::path pattern = folder / (prefix(::getpid()) + "-XXXXXX");
  return tesk::with_context(fmt::format("make {}", lossy(pattern)), [&] {
    if (!folder.empty() && folder != ".") tesk::fs::make_folders(folder.string());
    std::string name = pattern.string();
    // A fresh name made with O_EXCL semantics: nothing planted under an old or a
    // guessed name is entered, and no other worker's folder is shared.
    if (!::mkdtemp(name.data())) tesk::fail_errno(fmt::format("mkdir {}", lossy(pattern)), errno);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      ::rmdir(name.c_str());
      tesk::fail_errno(fmt::format("lock {}", lossy(name)), err);
    }
    return Scratch(fs::path(std::move(name)), fd);
  });
}

void clear(const fs::path& folder, pid_t pid) {
  const std::string old = prefix(pid);
  const std::string unique = old + "-";
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == old || (n.size() == unique.size() + TAIL && n.starts_with(unique))) names.emplace_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    const fs::path p = folder / n;
    std::error_code ec;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      fs::remove(p, ec);
      continue;
    }
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder whose lock is held belongs to a worker still running.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      continue;
    }
    fs::remove_all(p, ec);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace tesk_app::worker::scratch
