// The bake tools through the frame driver with the built `tesk` as the worker program:
// a synthetic Quake III install listed and baked with the fast preset, followed in the
// Queue and opened; OpenArena's maps listed through the game's extra folder; the
// fixture's real levels bundled (Python recomputes "index.json") and the bundle's shared
// part verified in Blob files. OpenArena runs skip without the data.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/panels/bake/show.h"
#include "app/panels/bundles/show.h"
#include "engines/q3/readers/bsp_writer.h"
#include "gpu/gpu_env.h"
#include "menus/modal_size.h"
#include "panels/tools/tools.h"
#include "readers/pk3/zip_writer.h"
#include "shell/driver/driver.h"
#include "support/backoff.h"
#include "support/real_levels.h"
#include "tools/blobs/fixture.h"
#include "user_home.h"

namespace {

namespace fs = std::filesystem;
using namespace tesk_app;
using app::App;

class BakeToolsTest : public tesk_app::testing::UserHome {
 protected:
  void SetUp() override {
    UserHome::SetUp();
    setenv("LSAN_OPTIONS", "print_suppressions=0:suppressions=" TESK_LSAN_SUPP, 0);
    std::string why;
    gpu = gpu_test::device(&why);
    if (!gpu) GTEST_SKIP() << why;
  }
  void TearDown() override {
    a.reset();
    driver.reset();
    EXPECT_TRUE(app::settle(std::chrono::seconds(30)));
    UserHome::TearDown();
  }

  // A Quake III install at root/q3 holding `entries` in baseq3/pak0.pk3, with `extra`
  // added to the game in the settings.
  void install(const std::vector<tesk_test::zip::Entry>& entries, const std::string& extra) {
    const auto pk3 = tesk_test::zip::build(entries);
    put(root / "q3" / "baseq3" / "pak0.pk3", std::string(pk3.begin(), pk3.end()));
    std::string s = "version = 1\noutput_dir = \"" + (root / "levels").string() + "\"\n";
    s += "[games.q3]\nmode = \"manual\"\npath = \"" + (root / "q3").string() + "\"\n";
    if (!extra.empty()) s += "extra = [\"" + extra + "\"]\n";
    s += "[ui]\nqueue = true\n";
    put(config / "tesk" / "settings.toml", s);
  }

  void open() {
    driver = std::make_unique<shell::Driver>(gpu, std::array<uint32_t, 2>{1280, 800}, 1.0f, true);
    app::Creation c;
    c.gpu = *gpu;
    c.now = t;
    a = App::create(std::move(c));
    a->worker_program = TESK_EXE;
    until([&] { return !a->scan; });
  }

  void frame() {
    t += 0.05;
    driver->step({}, t, false,
                 [&](shell::Frame& f) {
                   a->logic(f);
                   a->shortcuts(f);
                 },
                 [&](shell::Frame& f) { a->ui(f); });
  }
  template <class F>
  void until(F done, int seconds = 120) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    tesk_app::testing::Backoff wait;
    while (!done() && std::chrono::steady_clock::now() < end) {
      frame();
      wait.pause();
    }
    ASSERT_TRUE(done());
  }

  // Chooses Quake III Arena in the open New bake dialog and waits for its list.
  void list_q3() {
    a->modal = ui::modal::NEW_BAKE;
    ui::bake::choose(*a, "q3");
    frame();  // the form starts the listing
    ASSERT_TRUE(a->form.lister || !a->form.map_names.empty() || a->form.error);
    until([&] { return !a->form.lister; });
    ASSERT_FALSE(a->form.error) << *a->form.error;
  }

  const tesk_render::gpu::Gpu* gpu = nullptr;
  std::unique_ptr<shell::Driver> driver;
  std::unique_ptr<App> a;
  double t = 100;
};

TEST_F(BakeToolsTest, SyntheticMapListedBakedFollowedAndOpened) {
  tesk_test::bsp::Bsp map = tesk_test::bsp::quad();
  map.entities = "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_deathmatch\"\n"
                 "\"origin\" \"0 0 64\"\n}\n";
  map.light_grid = tesk_test::bsp::Bytes(2 * 2 * 1 * 8, 7);
  install({tesk_test::zip::stored("maps/room.bsp", tesk_test::bsp::write(map))}, "");
  open();
  list_q3();
  ASSERT_EQ(a->form.map_names.size(), 1u);
  const std::string name = a->form.map_names[0];
  a->form.chosen = {name};
  a->form.preset = tesk_bake::job::Preset::Fast;
  frame();
  const auto* q3 = tesk_bake::games::game("q3");
  const auto source = ui::bake::source_of(*q3, a->detections, a->settings.games["q3"].extra);
  ASSERT_TRUE(source);
  ui::bake::start(*a, *q3, *source);
  ASSERT_TRUE(a->run) << a->note.value_or("");
  EXPECT_FALSE(a->modal);
  auto& r = *a->run;
  until([&] { return !r.worker; }, 600);
  ASSERT_EQ(r.jobs.size(), 1u);
  const auto& v = r.jobs[0];
  ASSERT_EQ(v.state.kind, ui::queue::State::Written) << (v.state.failure ? v.state.failure->message : "");
  EXPECT_TRUE(v.timings);
  EXPECT_FALSE(v.sections.empty());
  EXPECT_FALSE(v.report.empty());
  ASSERT_TRUE(v.wrote);
  EXPECT_EQ(fs::path(v.wrote->path), root / "levels" / "room.tesk");
  EXPECT_EQ(ui::queue::mark(v.state.kind), "\u2714");
  frame();  // the written map's details drawn
  // "Inspect" opens the written level after the panel.
  r.open = fs::path(v.wrote->path);
  frame();
  EXPECT_EQ(a->inspect.path, std::optional<fs::path>(root / "levels" / "room.tesk"));
  auto key = python("import tomllib,sys\nd=tomllib.load(open(sys.argv[1],'rb'))\nprint(sorted(d['maps']))",
                    {(data / "tesk" / "progress.toml").string()});
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "['q3/" + name + "/fast']\n");
}

TEST_F(BakeToolsTest, OpenArenaMapsThroughTheExtraFolder) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "no OpenArena data in /usr/share/games/openarena";
  tesk_test::zip::Bytes text = {'h', 'i', '\n'};
  install({tesk_test::zip::stored("readme.txt", text)}, "/usr/share/games/openarena/baseoa");
  open();
  list_q3();
  // Python's zipfile counts the distinct maps of the installed archives.
  auto count = python(
      "import zipfile,glob,sys\n"
      "s=set()\n"
      "for p in glob.glob(sys.argv[1]+'/*.pk3'):\n"
      "  s|={n.lower() for n in zipfile.ZipFile(p).namelist() if n.lower().startswith('maps/') and n.lower().endswith('.bsp')}\n"
      "print(len(s))",
      {"/usr/share/games/openarena/baseoa"});
  ASSERT_TRUE(count);
  EXPECT_EQ(std::to_string(a->form.map_names.size()) + "\n", *count);
  EXPECT_GT(a->form.map_names.size(), 50u);
  EXPECT_NE(std::find(a->form.map_names.begin(), a->form.map_names.end(), "oa_dm1"), a->form.map_names.end());
  a->form.filter = "oa_dm1";
  EXPECT_EQ(ui::bake::shown(a->form.map_names, a->form.filter).size(), 1u);
  frame();
}

// OpenArena's base folder, which has no baseq3/pak0.pk3, chosen as Quake III Arena's
// folder: found, offered in New bake and its maps listed as Python's zipfile counts them;
// its parent folder is found too, through the base folder it holds.
TEST_F(BakeToolsTest, OpenArenaFolderChosenAsTheGame) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "no OpenArena data in /usr/share/games/openarena";
  const fs::path base = "/usr/share/games/openarena/baseoa";
  put(config / "tesk" / "settings.toml", "version = 1\noutput_dir = \"" + (root / "levels").string() +
                                             "\"\n[games.q3]\nmode = \"manual\"\npath = \"" + base.string() + "\"\n");
  open();
  using tesk_bake::games::Found;
  ASSERT_TRUE(std::holds_alternative<Found>(a->detections.at("q3")));
  EXPECT_EQ(std::get<Found>(a->detections.at("q3")), (Found{base, {base}, std::nullopt}));
  const auto offered = ui::bake::offered(a->detections);
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front()->id, "q3");
  list_q3();
  auto count = python(
      "import zipfile,glob,sys\n"
      "s=set()\n"
      "for p in glob.glob(sys.argv[1]+'/*.pk3'):\n"
      "  s|={n.lower() for n in zipfile.ZipFile(p).namelist() if n.lower().startswith('maps/') and n.lower().endswith('.bsp')}\n"
      "print(len(s))",
      {base.string()});
  ASSERT_TRUE(count);
  EXPECT_EQ(std::to_string(a->form.map_names.size()) + "\n", *count);
  EXPECT_NE(std::find(a->form.map_names.begin(), a->form.map_names.end(), "oa_dm1"), a->form.map_names.end());
  frame();

  a->settings.games["q3"].path = base.parent_path().string();
  a->resolve();
  EXPECT_EQ(a->detections.at("q3"), tesk_bake::games::Detection(Found{base.parent_path(), {base}, std::nullopt}));
}

TEST_F(BakeToolsTest, BundleOfTheRealLevelsAndItsSharedPartVerified) {
  std::string why;
  std::vector<fs::path> levels;
  for (const char* m : tesk_app::testing::REAL_MAPS) {
    auto p = tesk_app::testing::real_level(m, why);
    if (!p) GTEST_SKIP() << why;
    // A copy per test: the bundle only reads them, but the names are the test's.
    fs::create_directories(root / "src");
    fs::copy_file(*p, root / "src" / p->filename());
    levels.push_back(root / "src" / p->filename());
  }
  put(config / "tesk" / "settings.toml", "version = 1\n");
  open();
  // The start-up scan's answer replaces the Library's chosen set: taken before choosing.
  ASSERT_TRUE(app::settle(std::chrono::seconds(30)));
  frame();
  // The Library's first scan prunes `chosen` to the cards it finds, which hold none of
  // these copies: let it land before choosing, or a late one empties the set mid-run.
  until([&] { return a->library.started && !a->library.scan; });
  a->library.chosen = {levels.begin(), levels.end()};
  a->bundles.fat = {root / "src" / "oa_dm3.tesk"};
  a->bundles.out = (root / "site").string();
  a->modal = ui::modal::BUNDLES;
  frame();

  ui::bundles::start(*a, true);
  until([&] { return !a->bundles.worker; }, 600);
  ASSERT_FALSE(a->bundles.status) << *a->bundles.status;
  ASSERT_TRUE(a->bundles.report);
  auto preview = ui::bundles::read_report(*a->bundles.report);
  EXPECT_EQ(ui::bundles::heading(preview), "What it would do");
  ASSERT_EQ(preview.levels.size(), 3u);
  for (const auto& l : preview.levels) EXPECT_EQ(ui::bundles::notes(l), l.name == "oa_dm3" ? "keeps its own" : "");
  // Only the two levels that share name images in the shared part.
  for (const auto& l : preview.levels) EXPECT_EQ(l.shared > 0, l.name != "oa_dm3") << l.name;
  EXPECT_FALSE(fs::exists(root / "site" / "index.json"));
  frame();

  ui::bundles::start(*a, false);
  until([&] { return !a->bundles.worker; }, 600);
  ASSERT_FALSE(a->bundles.status) << *a->bundles.status;
  const auto wrote = ui::bundles::read_report(*a->bundles.report);
  EXPECT_EQ(ui::bundles::heading(wrote), "What it wrote");
  frame();
  // Python recomputes the index from the folder: names in byte order, sizes, MD5 etags.
  auto check = python(
      "import sys,os,json,hashlib\n"
      "d=sys.argv[1]\n"
      "v=json.load(open(os.path.join(d,'index.json'),'rb'))\n"
      "names=sorted((n for n in os.listdir(d) if n!='index.json'),key=os.fsencode)\n"
      "ok=[o['name'] for o in v['objects']]==names\n"
      "for o in v['objects']:\n"
      "  p=os.path.join(d,o['name'])\n"
      "  ok=ok and o['bytes']==os.path.getsize(p) and o['etag']==hashlib.md5(open(p,'rb').read()).hexdigest()\n"
      "total=sum(os.path.getsize(os.path.join(d,n)) for n in names)\n"
      "print(ok, len(names), total)\n",
      {(root / "site").string()});
  ASSERT_TRUE(check);
  EXPECT_EQ(*check, fmt::format("True {} {}\n", wrote.files, wrote.bytes));
  EXPECT_EQ(ui::bundles::files_line(wrote),
            fmt::format("{} files, {} in all, in {}", wrote.files, ui::bundles::mb(wrote.bytes), (root / "site").string()));

  // Blob files verifies the shared part the bundle wrote.
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(root / "site"))
    if (e.path().extension() == ".krin") parts.push_back(e.path());
  ASSERT_FALSE(parts.empty());
  a->modal = ui::modal::BLOB_FILES;
  a->tools.files = parts;
  a->tools.run(ui::tools::verify(a->tools), [&](const worker::protocol::Request& q) { return a->start_worker(q); });
  until([&] { return !a->tools.worker; }, 600);
  ASSERT_FALSE(a->tools.error) << *a->tools.error;
  ASSERT_FALSE(a->tools.output.empty());
  EXPECT_EQ(a->tools.output.back(), "done");
  size_t matched = 0;
  for (const auto& l : a->tools.output) matched += l.find("blobs match their keys") != std::string::npos;
  EXPECT_EQ(matched, parts.size());
  frame();
}

// The largest OpenArena map with the default preset, cancelled right after it started:
// the worker's scratch folder goes with it and no level is written.
TEST_F(BakeToolsTest, CancelledRealBakeLeavesNothing) {
  if (!tesk_app::testing::have_openarena()) GTEST_SKIP() << "no OpenArena data in /usr/share/games/openarena";
  put(config / "tesk" / "settings.toml", "version = 1\n[ui]\nqueue = true\n");
  open();
  auto largest = python(
      "import zipfile,glob,sys,os\n"
      "best=(0,'')\n"
      "for p in sorted(glob.glob(sys.argv[1]+'/*.pk3')):\n"
      "  for i in zipfile.ZipFile(p).infolist():\n"
      "    n=i.filename.lower()\n"
      "    if n.startswith('maps/') and n.endswith('.bsp'): best=max(best,(i.file_size,os.path.basename(n)[:-4]))\n"
      "print(best[1],end='')",
      {"/usr/share/games/openarena/baseoa"});
  ASSERT_TRUE(largest);
  a->run.emplace();
  auto& r = *a->run;
  r.engine = "q3";
  r.source.v = tesk_bake::job::Source::Pk3{{"/usr/share/games/openarena/baseoa"}};
  r.out = (root / "levels").string();
  fs::create_directories(root / "levels");
  worker::protocol::BakeJob j;
  j.map = *largest;
  j.out = (root / "levels" / (*largest + ".tesk")).string();
  r.bakes = {j};
  r.jobs = {ui::queue::JobView::fresh(j, r.engine, a->memory)};
  r.start(a->run_starter(), 0);
  ASSERT_TRUE(r.worker) << r.failure->message;
  until([&] { return r.jobs[0].state.kind == ui::queue::State::Running || !r.worker; }, 300);
  ASSERT_TRUE(r.worker);
  r.cancel();
  EXPECT_EQ(r.jobs[0].state.kind, ui::queue::State::Cancelled);
  frame();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(root / "levels")) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A cache of a folder's thin levels, long arrived, plus three unnamed blobs: one that
// arrived now, one without a time and one two hours old. Preview, let go, compact and
// verify through the built worker, as the Blob files window starts them.
TEST_F(BakeToolsTest, CacheKeptSmallThroughTheWindow) {
  put(config / "tesk" / "settings.toml", "version = 1\n");
  open();
  const fs::path folder = root / "maps";
  const fs::path cache = root / "cache" / "cache.krin";
  std::vector<blobstest::Stored> all;
  std::map<tesk::krin::Key, uint32_t> times;
  for (const auto& [name, l] : {std::pair{"one.tesk", blobstest::level_of(11, 12)},
                                std::pair{"two.tesk", blobstest::level_of(12, 13)}})
    for (auto& b : blobstest::put_thin(folder / name, l)) {
      times[b.key] = 1;
      all.push_back(std::move(b));
    }
  const uint32_t now = uint32_t(::time(nullptr) - int64_t(tesk::krin::ADDED_EPOCH));
  for (uint32_t i = 0; i < 3; ++i) {
    all.push_back(blobstest::loose(500 + i));
    times[all.back().key] = std::array<uint32_t, 3>{now, 0, now - 7200}[i];
  }
  blobstest::fill_cache(cache, all, times);
  const std::string before = get(cache);

  a->modal = ui::modal::BLOB_FILES;
  a->tools.cache = cache;
  a->tools.folders = {folder};
  auto run = [&](const worker::protocol::Request& q) {
    a->tools.run(q, [&](const worker::protocol::Request& r) { return a->start_worker(r); });
    until([&] { return !a->tools.worker; }, 300);
    frame();
  };
  auto has = [&](std::string_view text) {
    return std::any_of(a->tools.output.begin(), a->tools.output.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  run(ui::tools::preview(a->tools));
  ASSERT_FALSE(a->tools.error) << *a->tools.error;
  EXPECT_TRUE(has("2 would go")) << ::testing::PrintToString(a->tools.output);
  EXPECT_TRUE(has("1 spared as recent")) << ::testing::PrintToString(a->tools.output);
  EXPECT_EQ(a->tools.output.back(), "done");
  EXPECT_EQ(get(cache), before);  // a preview touches nothing

  run(ui::tools::let_go(a->tools));
  ASSERT_FALSE(a->tools.error) << *a->tools.error;
  EXPECT_TRUE(has("dropped")) << ::testing::PrintToString(a->tools.output);
  run(ui::tools::compact(a->tools));
  ASSERT_FALSE(a->tools.error) << *a->tools.error;
  EXPECT_TRUE(has(" MB down to ")) << ::testing::PrintToString(a->tools.output);
  EXPECT_LT(fs::file_size(cache), before.size());

  a->tools.files = {cache};
  run(ui::tools::verify(a->tools));
  ASSERT_FALSE(a->tools.error) << *a->tools.error;
  EXPECT_TRUE(has("blobs match their keys")) << ::testing::PrintToString(a->tools.output);
  EXPECT_EQ(a->tools.output.back(), "done");

  // One payload byte flipped: the worker's failure, and no "done".
  std::string bytes = get(cache);
  const auto& last = all[all.size() - 3].payload;  // the blob that arrived now, kept
  ASSERT_GE(last.size(), 8u);
  const std::string needle(last.begin(), last.end());
  const size_t at = bytes.find(needle);
  ASSERT_NE(at, std::string::npos);
  bytes[at + needle.size() / 2] ^= 1;
  put(root / "flipped.krin", bytes);
  a->tools.files = {root / "flipped.krin"};
  run(ui::tools::verify(a->tools));
  EXPECT_TRUE(a->tools.error);
  EXPECT_TRUE(a->tools.output.empty() || a->tools.output.back() != "done");

  // A folder with one level that cannot be read: nothing is dropped.
  put(root / "broken" / "bad.tesk", "not a level");
  const std::string kept = get(cache);
  a->tools.folders = {root / "broken"};
  run(ui::tools::let_go(a->tools));
  const std::string all_text = ::testing::PrintToString(a->tools.output) + a->tools.error.value_or("");
  EXPECT_NE(all_text.find("1 levels could not be read, so which images are in use is not known and nothing was dropped:"),
            std::string::npos)
      << all_text;
  EXPECT_EQ(get(cache), kept);
}

}  // namespace
