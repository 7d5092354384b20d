// A stand-in still renderer for the benchmark: copies ready frames "<name>.rgba" from
// the folder given first into the folder after "--out", one per "--sizes" entry, in
// the kernel (copy_file_range), so its own cost is little more than a process start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool copy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0 && ::fstat(in, &st) == 0;
  for (off_t left = ok ? st.st_size : 0; ok && left > 0;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
    ok = n > 0;
    left -= n;
  }
  if (out >= 0) ok = ::close(out) == 0 && ok;
  ::close(in);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string src = argv[1];
  std::string out, sizes;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    if (std::strcmp(argv[i], "--sizes") == 0) sizes = argv[i + 1];
  }
  if (out.empty()) return 2;
  for (size_t at = 0; at < sizes.size();) {
    size_t end = sizes.find(',', at);
    if (end == std::string::npos) end = sizes.size();
    const std::string piece = sizes.substr(at, end - at);
    const std::string name = piece.substr(0, piece.find(':'));
    if (!name.empty() && !copy(src + "/" + name + ".rgba", out + "/" + name + ".rgba")) {
      std::fprintf(stderr, "copy %s failed\n", name.c_str());
      return 1;
    }
    at = end + 1;
  }
  return 0;
}
