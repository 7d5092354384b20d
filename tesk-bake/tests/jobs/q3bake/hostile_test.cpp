// Hostile game folders over the synthetic map: each bake runs in a child under an alarm
// and an address-space limit, so a blow-up in time or memory fails its case instead of
// the machine. Every case must still bake the map, with the damage named in the log.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/log.h"
#include "images/atlas/atlas.h"
#include "jobs/q3bake/bake.h"
#include "jobs/q3bake/fixture.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/options.h"

namespace {

namespace stdfs = std::filesystem;
namespace zip = tesk_test::zip;
using namespace tesk_bake;
using Bytes = std::vector<uint8_t>;

size_t mapped_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0;
  f >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child stopped after `seconds` whose address space may grow by
// `headroom`; 0 when the body passed, its message on stderr otherwise. The parent never
// bakes, so the child starts without the thread pool's workers.
int bounded(unsigned seconds, size_t headroom, const std::function<std::string()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = mapped_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(90);
    std::string failure;
    try {
      failure = body();
    } catch (const std::exception& e) {
      failure = std::string("threw: ") + e.what();
    } catch (...) {
      failure = "threw something";
    }
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

const tesk_test::q3fix::Pk3Fixture& fixture() {
  static tesk_test::q3fix::Pk3Fixture f("tesk_q3bake_hostile_");
  return f;
}

using tesk_test::q3fix::small_options;

void put(const stdfs::path& p, const Bytes& b) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
void put(const stdfs::path& p, const std::string& s) { put(p, Bytes(s.begin(), s.end())); }

void be16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void be32(Bytes& b, size_t at, uint32_t v) { be16(b, at, v >> 16), be16(b, at + 2, v & 0xFFFF); }

bake::atlas::RgbaImage grey(uint32_t w, uint32_t h) { return {Bytes(size_t(w) * h * 4, 128), w, h}; }

// A real JPEG of 16 x 16 whose frame header claims 16384 x 16384.
Bytes huge_jpeg() {
  Bytes b = bake::atlas::encode_jpeg(grey(16, 16)).bytes;
  for (size_t i = 0; i + 8 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      be16(b, i + 5, 16384);
      be16(b, i + 7, 16384);
      return b;
    }
  return {};
}

// A real PNG of 16 x 16 whose header claims 16384 x 16384.
Bytes huge_png() {
  Bytes b = bake::atlas::encode_png(grey(16, 16)).bytes;
  be32(b, 16, 16384);
  be32(b, 20, 16384);
  return b;
}

// A TGA header claiming 65535 x 65535 texels of 32 bits, then a few bytes.
Bytes huge_tga() {
  Bytes b(18 + 64, 0);
  b[2] = 2;
  b[12] = b[13] = b[14] = b[15] = 0xFF;
  b[16] = 32;
  b[17] = 0x28;
  return b;
}

// textures/fix/wall drawn from `image`, which is also its light image, its glow and its
// animation frames.
std::string wall_shader(const std::string& image) {
  return std::string(tesk_test::q3fix::SHADERS) + "textures/fix/wall\n{\n\tq3map_lightimage " + image +
         "\n\t{\n\t\tmap " + image + "\n\t}\n\t{\n\t\tmap " + image + "\n\t\tblendfunc add\n\t}\n\t{\n\t\tanimMap 2 " +
         image + " " + image + "\n\t\tblendfunc filter\n\t}\n}\n";
}

// A raw deflate stream of `matches` 258-byte runs of zero after one literal zero.
Bytes deflate_zeros(uint64_t matches) {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  auto put_bits = [&](uint32_t v, int bits) {
    acc |= v << n;
    n += bits;
    while (n >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  };
  auto huff = [&](uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1) << (len - 1 - i);
    put_bits(r, len);
  };
  put_bits(1, 1);  // final block
  put_bits(1, 2);  // fixed codes
  huff(0x30, 8);   // literal 0
  for (uint64_t i = 0; i < matches; ++i) {
    huff(0xC5, 8);  // length 258 (symbol 285)
    put_bits(0, 5);  // distance 1
  }
  huff(0, 7);  // end of block
  put_bits(0, 7);
  return out;
}

struct Outcome {
  std::vector<std::string> logs;
  std::vector<std::string> unresolved;
  size_t shaders = 0;
};

// Bakes the fixture under `overlay` (mounted above it) in the calling process.
Outcome bake_over(const stdfs::path& overlay) {
  tesk::log::Capture capture(tesk::log::Level::Warn);
  q3::pk3::Vfs vfs;
  vfs.add_path(fixture().pk3.string());
  vfs.add_path(overlay.string());
  q3bake::Baked baked = q3bake::bake(vfs, small_options(), {});
  Outcome o;
  o.logs = capture.lines();
  o.unresolved = baked.report.unresolved_textures;
  o.shaders = baked.report.shaders;
  return o;
}

bool any_has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(HostileBake, EachCaseBakesWithinItsBounds) {
  ASSERT_TRUE(fixture().made) << "the fixture script failed";
  const stdfs::path root = fixture().dir;
  constexpr size_t MiB = size_t{1} << 20;
  struct Case {
    const char* name;
    std::function<void(const stdfs::path&)> make;  // fills the overlay folder
    size_t headroom;
    std::vector<std::string> logged;  // parts of warnings the bake must give
    std::vector<std::string> unresolved;
  };
  const std::vector<Case> cases = {
      {"jpeg header claiming 16384 x 16384",
       [](const stdfs::path& d) {
         put(d / "textures/hostile/huge.jpg", huge_jpeg());
         put(d / "scripts/fixture.shader", wall_shader("textures/hostile/huge.jpg"));
       },
       512 * MiB,
       {"textures/fix/wall: decode textures/hostile/huge.jpg: jpeg: 16384x16384 pixels cannot come from"},
       {"textures/fix/wall (textures/hostile/huge.jpg would not decode)"}},
      {"png header claiming 16384 x 16384",
       [](const stdfs::path& d) {
         put(d / "textures/hostile/huge.png", huge_png());
         put(d / "scripts/fixture.shader", wall_shader("textures/hostile/huge.png"));
       },
       512 * MiB,
       {"decode textures/hostile/huge.png: png: 16384x16384 pixels cannot come from"},
       {"textures/fix/wall (textures/hostile/huge.png would not decode)"}},
      {"tga header claiming 65535 x 65535",
       [](const stdfs::path& d) {
         put(d / "textures/hostile/huge.tga", huge_tga());
         put(d / "scripts/fixture.shader", wall_shader("textures/hostile/huge.tga"));
       },
       512 * MiB,
       {"decode textures/hostile/huge.tga: image of 65535x65535 is over the"},
       {"textures/fix/wall (textures/hostile/huge.tga would not decode)"}},
      {"50 MB of braces in a 50 KB archive",
       [](const stdfs::path& d) {
         std::string braces;
         for (int i = 0; i < 25'000'000; ++i) braces += "{ ";
         put(d / "braces.pk3", zip::build({zip::deflated("scripts/braces.shader", braces)}));
       },
       512 * MiB,
       {"scripts/braces.shader: the stream inflates past the 4194304 byte limit"},
       {}},
      {"a loose script of a million lines",
       [](const stdfs::path& d) {
         std::string lines;
         for (int i = 0; i < 1'500'000; ++i) lines += "{\n";
         put(d / "scripts/lines.shader", lines);
       },
       512 * MiB,
       {"scripts/lines.shader: past the 4194304 byte or 1048576 token cap of a shader script; skipped"},
       {}},
      {"a loose script past the byte cap",
       [](const stdfs::path& d) { put(d / "scripts/big.shader", std::string(5 * MiB, 'x')); },
       512 * MiB,
       {"big.shader: 5242880 bytes is past the 4194304 byte limit"},
       {}},
      {"a sparse terabyte loose texture",
       [](const stdfs::path& d) {
         put(d / "textures/fix/wall.tga", Bytes{});
         stdfs::resize_file(d / "textures/fix/wall.tga", uint64_t{1} << 40);
       },
       512 * MiB,
       {"wall.tga: 1099511627776 bytes is past the 1073741824 byte limit"},
       {}},
      {"16 MiB of zeros declared 0xFFFFFFFF",
       [](const stdfs::path& d) {
         zip::Entry e{"textures/fix/wall.tga", deflate_zeros((uint64_t{16} << 20) / 258), 8, 0xFFFFFFFF};
         put(d / "bomb.pk3", zip::build({e}));
       },
       512 * MiB,
       {"decode textures/fix/wall.tga: tga: not a TGA file"},
       {"textures/fix/wall (textures/fix/wall.tga would not decode)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const stdfs::path overlay = root / "overlay";
    stdfs::remove_all(overlay);
    stdfs::create_directories(overlay);
    c.make(overlay);
    EXPECT_EQ(bounded(60, c.headroom,
                      [&] {
                        const Outcome o = bake_over(overlay);
                        std::string bad;
                        for (const auto& part : c.logged)
                          if (!any_has(o.logs, part)) bad += "no warning with: " + part + "\n";
                        // The fixture's fog shader names no image of its own.
                        std::vector<std::string> want = c.unresolved;
                        want.push_back("textures/fix/fog (wanted textures/fix/fog)");
                        if (o.unresolved != want)
                          bad += "unresolved:\n" + joined(o.unresolved) + "wanted:\n" + joined(want);
                        if (o.shaders == 0) bad += "no shaders were read\n";
                        return bad.empty() ? bad : bad + "logs:\n" + joined(o.logs);
                      }),
              0);
  }
  stdfs::remove_all(root / "overlay");
}

// A game folder holding a link to a large tree: the tree is walked once per mount, so
// the bake stays near the time of the same folder without the link, where a walk per
// missed lookup would take minutes.
TEST(HostileBake, ALinkToALargeTreeIsWalkedOnce) {
  ASSERT_TRUE(fixture().made) << "the fixture script failed";
  const stdfs::path big = "/usr/share";
  size_t files = 0;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(big, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec))
    files += it->is_regular_file(ec) ? 1 : 0;
  if (files < 20000) GTEST_SKIP() << big << " holds only " << files << " files";
  const stdfs::path overlay = fixture().dir / "linked";
  stdfs::remove_all(overlay);
  put(overlay / "scripts/extra.shader", "textures/extra/none { { map textures/extra/none.tga } }\n");

  auto timed = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(bounded(300, size_t{1} << 30, [&] { return bake_over(overlay).shaders ? "" : "no shaders"; }), 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double plain = timed();
  stdfs::create_directory_symlink(big, overlay / "share");
  // The limit is generous: twice the plain bake, plus the one walk over the tree.
  const auto w0 = std::chrono::steady_clock::now();
  std::vector<std::string> keys;
  q3::pk3::walk(overlay.string(), overlay.string(), [](std::string_view) { return true; }, keys);
  const double walk = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  const unsigned limit = unsigned(2 * plain + 2 * walk) + 5;
  EXPECT_EQ(bounded(limit, size_t{1} << 30, [&] { return bake_over(overlay).shaders ? "" : "no shaders"; }), 0)
      << "the linked bake took past " << limit << " s (plain bake " << plain << " s, one walk " << walk << " s)";
  stdfs::remove_all(overlay);
}

}  // namespace
