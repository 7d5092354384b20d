// The main of the test binaries that hold a GPU device or worker children: they end
// without the process's exit handlers. Worker readers and the shared device's driver
// threads outlive the test bodies, and the leak check and static destructors at exit
// raced them (a driver thread compiling a shader while exit freed the compiler's
// registry).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
