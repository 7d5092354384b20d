// Process entry. A first argument of exactly "--worker" makes this process a bake
// worker; otherwise it opens the window.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "app/window/window.h"
#include "logfile/logfile.h"
#include "shell/diagnostics.h"
#include "worker/server.h"

int main(int argc, char** argv) {
  // A parent gone away must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) return tesk_app::worker::server::serve();
  tesk_app::logfile::start();
  tesk_app::logfile::line(tesk_app::diagnostics::VERSION_LINE);
  std::string why;
  try {
    return tesk_app::shell::run_window();
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  const std::string msg = fmt::format(
      "tesk could not open its window: {}\n\nIt needs a GPU driver with Vulkan, DirectX 12 or OpenGL. Updating the "
      "graphics driver usually fixes this.",
      why);
  tesk_app::logfile::line(msg);
  std::fprintf(stderr, "%s\n", msg.c_str());
  return 1;
}
