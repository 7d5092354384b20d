// Process entry. The worker mode and the GUI come with their own modules; for now the
// program prints its version line.
#include <cstdio>

int main(int argc, char** argv) {
  std::printf("tesk-app %s on linux x86_64\n", TESK_VERSION);
  return 0;
}
