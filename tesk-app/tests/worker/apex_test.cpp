// The built worker over synthetic Apex paks: the map listing of a paks folder, of an
// install holding paks/Win64 and of "steam" over a fake Steam home, a folder that is no
// paks folder, and a bake that mounts and then fails for want of the importer.
#include <gtest/gtest.h>

#include <algorithm>

#include "readers/steam/steam_home.h"
#include "run_worker.h"
#include "worker/protocol.h"

namespace {

using namespace tesk_app::worker::protocol;
using tesk_bake::job::Source;

std::string list_line(const std::string& path) {
  Request::List l;
  l.source.v = Source::Apex{path};
  return Request{l}.serialize() + "\n";
}

class WorkerApex : public SteamHome {
 protected:
  void paks(const fs::path& dir) {
    for (const char* n : {"common.rpak", "mp_b.rpak", "mp_b_client_perm.rpak", "mp_a.rpak", "mp_a_client_perm.rpak"})
      write(dir / n, "");
  }
};

TEST_F(WorkerApex, ListsTheMapsOfPaks) {
  fs::path lib = library("lib");
  paks(lib / "steamapps/common/Apex Legends/paks/Win64");
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{lib, ""}}));
  paks(root / "install/paks/Win64");
  fs::create_directories(root / "empty");
  const std::string empty = (root / "empty").string();
  const std::vector<std::pair<std::string, std::string>> table = {
      {(root / "install/paks/Win64").string(), "mp_a,mp_b"},
      {(root / "install").string(), "mp_a,mp_b"},
      {"steam", "mp_a,mp_b"},
      {empty, "failed: --apex " + empty + ": " + empty +
                  " is not an Apex Legends paks directory (no common.rpak, no mp_*.rpak)"},
  };
  for (const auto& [path, want] : table) {
    const auto r = worker_test::run_worker(list_line(path));
    EXPECT_EQ(r.status, want.starts_with("failed") ? 1 : 0) << r.err();
    EXPECT_EQ(worker_test::list_answer(r), want) << path << r.err();
    std::vector<std::string> names = r.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "mounted"), want.starts_with("failed") ? 0 : 1) << path;
    EXPECT_EQ(names.back(), "bye");
  }
}

TEST_F(WorkerApex, BakeMountsThenFails) {
  paks(root / "paks");
  Request::Bake b;
  b.source.v = Source::Apex{(root / "paks").string()};
  BakeJob j;
  j.map = "mp_a";
  j.out = (root / "mp_a.tesk").string();
  b.jobs.push_back(j);
  const auto r = worker_test::run_worker(Request{b}.serialize() + "\n");
  EXPECT_EQ(r.status, 0) << r.err();
  std::vector<std::string> failures;
  for (const auto& w : r.events())
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v)) failures.push_back(d->failure ? d->failure->message : "ok");
  EXPECT_EQ(failures, (std::vector<std::string>{"this build has no apex importer, so it cannot read --apex"}));
  EXPECT_FALSE(fs::exists(root / "mp_a.tesk"));
}

}  // namespace
