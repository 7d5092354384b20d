// Process entry. A first argument of exactly "--worker" makes this process a bake
// worker; otherwise, until the GUI lands, it prints its version line.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "worker/server.h"

int main(int argc, char** argv) {
  // A parent gone away must show as a failed write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1 && std::strcmp(argv[1], "--worker") == 0) return tesk_app::worker::server::serve();
  std::printf("tesk-app %s on linux x86_64\n", TESK_VERSION);
  return 0;
}
