// A private session bus with a stand-in FileChooser portal on it, for the real window's
// end-to-end run: every OpenFile is answered with the URI given, the bus address goes
// to standard output as one line, and both stop when standard input closes.
//
//   tesk-app-fake-portal FOLDER URI
#include <unistd.h>

#include <cstdio>

#include "shell/fake_portal.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "wants a folder for the bus and the URI to answer with\n");
    return 2;
  }
  tesk_app::testing::PrivateBus bus(argv[1]);
  if (bus.address.empty()) {
    std::fprintf(stderr, "dbus-daemon did not start\n");
    return 1;
  }
  tesk_app::testing::FakePortal portal(bus.address);
  if (!portal.ready) {
    std::fprintf(stderr, "the portal's name could not be taken on %s\n", bus.address.c_str());
    return 1;
  }
  for (int i = 0; i < 16; ++i) portal.answer({0, {argv[2]}});
  std::printf("%s\n", bus.address.c_str());
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
