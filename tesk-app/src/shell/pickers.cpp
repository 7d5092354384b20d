/*
 * Shows a file dialog by asking the portal first and running zenity only when the portal gave no
 * result object at all. An empty list from the portal counts as an answer, so a cancelled dialog
 * does not bring up a second one. Programs are found on PATH and spawned directly with an argument
 * vector, so no shell interprets titles or paths.
 */
#include "shell/pickers.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "logfile/logfile.h"

extern char** environ;

namespace tesk_app::pickers {

namespace fs = std::filesystem;

std::optional<fs::path> on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t cut = rest.find(':');
    // For the last entry `cut` is npos and substr takes all that is left, so it is tested before
    // the loop ends.
    std::string_view dir = rest.substr(0, cut);
    if (!dir.empty()) {
      fs::path p = fs::path(std::string(dir)) / std::string(program);
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return std::nullopt;
}

std::vector<std::string> zenity_args(const Dialog& d) {
  std::vector<std::string> a = {"--file-selection", "--title=" + d.title};
  if (d.kind == Dialog::Folder) a.push_back("--directory");
  if (d.kind == Dialog::Files) {
    a.push_back("--multiple");
    // Must match the character zenity_answer() splits at.
    a.push_back("--separator=\n");
  }
  if (!d.filter_name.empty() && !d.extensions.empty()) {
    // The name "Levels" with extensions "a" and "b" gives "--file-filter=Levels | *.a *.b".
    std::string f = "--file-filter=" + d.filter_name + " |";
    for (const auto& e : d.extensions) f += " *." + e;
    a.push_back(f);
  }
  return a;
}

std::vector<fs::path> zenity_answer(std::string_view out) {
  std::vector<fs::path> paths;
  while (!out.empty()) {
    size_t cut = out.find('\n');
    std::string_view line = out.substr(0, cut);
    if (!line.empty()) paths.emplace_back(std::string(line));
    if (cut == std::string_view::npos) break;
    out.remove_prefix(cut + 1);
  }
  return paths;
}

namespace {

// Runs a program with an argument vector; its standard output when asked. The exit
// status, or -1 when it could not start or ended by a signal.
int run(const fs::path& program, const std::vector<std::string>& args, std::string* out) {
  int pipefd[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the child; the copy dup2 makes as descriptor 1 does
  // not carry the flag.
  if (out && ::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (out) posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  std::vector<std::string> all = {program.native()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `all` is complete, as growing it could move the strings.
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go, or the read loop would never meet the end of the output.
  if (out) ::close(pipefd[1]);
  if (rc != 0) {
    if (out) ::close(pipefd[0]);
    return -1;
  }
  if (out) {
    char buf[4096];
    ssize_t n;
    // Reading comes before waitpid: a child blocked on a full pipe would never exit. An
    // interrupted read is repeated.
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) out->append(buf, size_t(n));
    ::close(pipefd[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::vector<fs::path> show(const Dialog& d) {
  if (auto chosen = portal_show(d)) {
    // Only Files may return several paths; the other kinds keep the first.
    if (d.kind != Dialog::Files && chosen->size() > 1) chosen->resize(1);
    return std::move(*chosen);
  }
  auto zenity = on_path("zenity");
  if (!zenity) {
    logfile::line("WARN tesk_app::pickers: no file dialog: neither the desktop portal nor zenity is there");
    return {};
  }
  std::string out;
  if (run(*zenity, zenity_args(d), &out) != 0) return {};  // cancelled or failed
  auto paths = zenity_answer(out);
  if (d.kind != Dialog::Files && paths.size() > 1) paths.resize(1);
  return paths;
}

void open_folder(const fs::path& folder) {
  auto opener = on_path("xdg-open");
  if (!opener) return;
  try {
    // The thread waits for the opener, so the child is reaped without blocking the caller. It
    // holds copies, since the caller's path may be gone by then.
    std::thread([opener = *opener, folder] { run(opener, {folder.native()}, nullptr); }).detach();
  } catch (const std::system_error&) {
    // No thread: the folder is not opened, as for any other failure of the opener.
  }
}

}  // namespace tesk_app::pickers
