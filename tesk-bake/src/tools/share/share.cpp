#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <tuple>

#include "core/error.h"
#include "core/fs.h"
#include "core/log.h"
#include "tools/share/log_channel.h"
#include "core/text.h"
#include "embed/embed.h"
#include "krin/format.h"
#include "krin/read.h"
#include "krin/shared.h"
#include "level/blobs.h"
#include "tools/share/share.h"

namespace tesk_bake::share {

using tesk::Error;
using tesk::fail;
namespace krin = tesk::krin;
using tesk::file::LevelFile;

namespace {

std::string hex16(uint64_t v) { return fmt::format("{:016x}", v); }

// A manifest's content text: an optional "+", then hexadecimal digits of either case.
std::optional<uint64_t> parse_content(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 16) {
    // Leading zeros may make a longer text that still fits.
    size_t z = s.find_first_not_of('0');
    if (s.empty() || (z != std::string_view::npos && s.size() - z > 16)) return std::nullopt;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  return v;
}

struct Level {
  stdfs::path path;
  std::string name;
  tesk::embed::KeyedPlan plan;
  std::set<Key> inline_keys;
  uint64_t source_identity = 0;
  uint64_t identity = 0;
  bool fat = false;
};

uint64_t file_bytes(const stdfs::path& path, const krin::Krin& store) {
  std::error_code ec;
  uint64_t n = stdfs::file_size(path, ec);
  return ec ? store.size() : n;
}

void toml_string(std::string& out, std::string_view raw) {
  const std::string s = tesk::text::lossy_utf8(raw);
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

struct Toml {
  std::string out;
  void str(std::string_view key, std::string_view v) {
    out += key;
    out += " = ";
    toml_string(out, v);
    out += '\n';
  }
  void num(std::string_view key, uint64_t v) {
    // TOML integers are signed 64-bit; no real count comes near the limit.
    out += fmt::format("{} = {}\n", key, std::min<uint64_t>(v, uint64_t(std::numeric_limits<int64_t>::max())));
  }
  void flag(std::string_view key, bool v) { out += fmt::format("{} = {}\n", key, v ? "true" : "false"); }
};

}  // namespace

std::string ShareReport::to_toml() const {
  Toml t;
  t.out += "[shared]\n";
  t.str("path", shared.path);
  t.str("id", shared.id);
  t.num("blobs", shared.blobs);
  t.num("bytes", shared.bytes);
  t.num("raw", shared.raw);
  t.num("carried", shared.carried);
  t.flag("rewritten", shared.rewritten);
  for (const LevelRow& r : levels) {
    t.out += "\n[[levels]]\n";
    t.str("source", r.source);
    t.str("out", r.out);
    t.str("name", r.name);
    t.str("source_identity", r.source_identity);
    t.str("identity", r.identity);
    t.flag("renamed", r.renamed);
    t.flag("fat", r.fat);
    t.num("images", r.images);
    t.num("raw", r.raw);
    t.num("embedded", r.embedded);
    t.num("embedded_raw", r.embedded_raw);
    t.num("shared", r.shared);
    t.num("shared_runs", r.shared_runs);
    t.flag("rewritten", r.rewritten);
  }
  return std::move(t.out);
}

uint64_t runs(std::vector<std::pair<uint64_t, uint64_t>> spans) {
  if (spans.empty()) return 0;
  std::sort(spans.begin(), spans.end());
  uint64_t count = 1;
  uint64_t end = tesk::sat_add(spans[0].first, spans[0].second);
  for (size_t i = 1; i < spans.size(); ++i) {
    if (tesk::sat_add(end, RUN_GAP) < spans[i].first) ++count;
    end = std::max(end, tesk::sat_add(spans[i].first, spans[i].second));
  }
  return count;
}

namespace {

// What a level's rewrite needs, worked out before the parts are written: an inline level
// is written to its temporary file while the parts hold its images, and moved into place
// only once every part and the manifest are.
struct Rewrite {
  stdfs::path dest;
  bool in_place = false;
  bool unchanged = false;
  std::optional<tesk::embed::Written> early;
  stdfs::path temp;
};

// One run of `share`, stage by stage; each stage leaves what the next ones read.
struct Run {
  const std::vector<stdfs::path>& paths;
  const ShareOptions& o;

  // The repository and its stores as they are.
  stdfs::path folder;
  std::optional<krin::shared::Manifest> manifest;
  std::vector<Existing> existing;
  // Blob files at hand, and the repository's own files kept from the levels' side.
  krin::Stores at_hand;
  std::set<std::string> skip;
  // The levels, planned.
  Beside beside;
  std::vector<LevelFile> files;
  std::vector<Level> levels;
  // Which levels name each blob, and where in each level's plan.
  Info info;
  std::map<Key, std::vector<size_t>> naming;
  std::vector<std::map<Key, size_t>> position;
  // The shared set, what the repository carries, and what each level keeps inside.
  std::set<Key> shared;
  uint64_t carried = 0;
  std::vector<std::set<Key>> inside;
  std::map<Key, Source> sources;
  // The shared blobs in their stored order, their raw size and content id.
  std::vector<Key> layout;
  uint64_t shared_raw = 0;
  uint64_t id = 0;
  // The parts kept as they are and the keys new parts take.
  std::vector<size_t> kept;
  std::vector<Key> new_keys;
  std::vector<Rewrite> rewrites;
  std::vector<NewPart> made;
  // The stores the levels will read their shared blobs from.
  std::vector<std::pair<stdfs::path, const krin::Krin*>> repo;
  std::map<Key, std::pair<uint64_t, uint64_t>> planned_at;

  Run(const std::vector<stdfs::path>& p, const ShareOptions& options) : paths(p), o(options) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  // Temporary files written early and not yet moved go when the run fails.
  ~Run() {
    for (Rewrite& r : rewrites) {
      if (r.early) {
        std::error_code ec;
        stdfs::remove(r.temp, ec);
      }
    }
  }

  // What can be refused before any file is touched.
  void refuse_early() const {
    if (paths.empty()) fail("share needs the levels to share images between");
    if (o.min_maps < 2) fail("an image must be named by at least 2 levels to be shared");
  }

  void open_repository() {
    folder = o.store.parent_path();
    if (folder.empty()) folder = ".";
    manifest = krin::shared::Manifest::beside(folder);
    if (manifest) {
      for (const krin::shared::Part& part : manifest->parts) {
        const stdfs::path p = folder / part.name;
        auto store = tesk::with_context(p.string(), [&] { return std::make_shared<krin::Krin>(krin::Krin::open(p)); });
        const uint64_t have = store->index().head.content_id;
        std::optional<uint64_t> said = parse_content(part.content);
        if (!said || *said != have) {
          fail("{} holds {:016x}, where {} says {}; the repository is not what its manifest describes", p.string(), have,
               "shared.json", part.content);
        }
        existing.push_back(Existing{p, std::move(store)});
      }
    } else {
      std::error_code ec;
      if (!ec && stdfs::exists(o.store, ec)) {
        auto store =
            tesk::with_context(o.store.string(), [&] { return std::make_shared<krin::Krin>(krin::Krin::open(o.store)); });
        existing.push_back(Existing{o.store, std::move(store)});
      }
    }
  }

  void gather_at_hand() {
    for (const Existing& e : existing) at_hand.stores.push_back(e.store);
    for (auto& s : open_stores(o.stores)) at_hand.stores.push_back(std::move(s));
    for (const Existing& e : existing) skip.insert(share::canonical(e.path));
  }

  void plan_levels() {
    std::set<std::string> names;
    for (const stdfs::path& path : paths) {
      files.push_back(open_level(path, at_hand.stores, beside, skip));
      const LevelFile& lf = files.back();
      Level l;
      l.path = path;
      l.name = stem_of(path);
      if (!names.insert(l.name).second) fail("two levels given are called {}", l.name);
      l.plan = tesk::with_context(path.string(), [&] { return tesk::embed::plan(lf); });
      for (const auto& f : l.plan.fresh) l.inline_keys.insert(f.first);
      l.plan.fresh.clear();
      l.fat = std::find(o.fat.begin(), o.fat.end(), l.name) != o.fat.end();
      l.identity = tesk::embed::keyed_identity(lf.sections, l.plan);
      l.source_identity = lf.identity();
      levels.push_back(std::move(l));
    }
    for (const std::string& f : o.fat) {
      if (!names.count(f)) fail("{} is to keep its images inside but names no level given", f);
    }
  }

  void account() {
    position.resize(levels.size());
    for (size_t li = 0; li < levels.size(); ++li) {
      const auto& plan = levels[li].plan;
      for (size_t bi = 0; bi < plan.blobs.size(); ++bi) {
        const auto& [ref, desc] = plan.blobs[bi];
        auto k = plan.kinds.find(ref.key);
        BlobInfo in{ref.size, k == plan.kinds.end() ? krin::Kind::Image : k->second, desc};
        auto [it, fresh] = info.emplace(ref.key, in);
        if (!fresh && it->second.raw != ref.size) {
          fail("blob {} is named at {} B and at {} B", ref.key.hex(), it->second.raw, ref.size);
        }
        if (!fresh) it->second = in;
        auto& who = naming[ref.key];
        if (who.empty() || who.back() != li) who.push_back(li);
        position[li][ref.key] = bi;
      }
    }
  }

  // The blobs enough levels name, those the repository already carries unless pruned,
  // and per level the blobs it keeps inside (all of them for a fat level).
  void choose_shared() {
    for (const auto& [key, who] : naming) {
      if (who.size() >= o.min_maps) shared.insert(key);
    }
    if (!o.prune) {
      for (const Existing& e : existing) {
        for (const krin::Entry& en : e.store->index().entries) {
          if (shared.insert(en.key).second) ++carried;
          if (!info.count(en.key)) info.emplace(en.key, BlobInfo{en.raw, en.kind, en.descriptor});
        }
      }
    }
    inside.resize(levels.size());
    for (size_t li = 0; li < levels.size(); ++li) {
      for (const auto& b : levels[li].plan.blobs) {
        if (levels[li].fat || !shared.count(b.first.key)) inside[li].insert(b.first.key);
      }
    }
  }

  // Where each shared blob comes from: a store at hand, else a level that embeds it or
  // holds it inline. Fails before anything is written when some have none.
  void find_sources() {
    std::map<std::string, std::pair<uint64_t, uint64_t>> missing;
    for (const Key& key : shared) {
      const uint64_t raw = info.at(key).raw;
      bool found = false;
      for (const auto& s : at_hand.stores) {
        if (auto st = s->stat(key)) {
          if (st->raw == raw) {
            sources.emplace(key, Source{Source::From::AtHand, 0});
            found = true;
          }
          break;
        }
      }
      auto who = naming.find(key);
      if (!found && who != naming.end()) {
        for (size_t li : who->second) {
          std::optional<krin::BlobStat> st = tesk::file::stat(files[li], key);
          if (st && st->raw == raw) {
            sources.emplace(key, Source{Source::From::Embedded, li});
            found = true;
            break;
          }
          if (levels[li].inline_keys.count(key)) {
            sources.emplace(key, Source{Source::From::Inline, li});
            found = true;
            break;
          }
        }
      }
      if (!found) {
        std::string label = who != naming.end() ? levels[who->second.front()].name : "the old shared.krin";
        auto& g = missing[label];
        g.first += 1;
        g.second += raw;
      }
    }
    if (!missing.empty()) {
      std::vector<std::string> lines;
      for (const auto& [label, g] : missing) lines.push_back(fmt::format("{}: {} images ({} B)", label, g.first, g.second));
      std::sort(lines.begin(), lines.end());
      std::string joined;
      for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n  " : "") + lines[i];
      fail("images that no level carries and no blob file at hand holds, so nothing was written:\n  {}", joined);
    }
  }

  // Layout: by first level, then by the set of levels sharing, then that level's own
  // order; and the content id of the shared set.
  void lay_out() {
    using Order = std::tuple<size_t, std::vector<size_t>, size_t, Key>;
    std::vector<Order> order;
    order.reserve(shared.size());
    for (const Key& key : shared) {
      auto who = naming.find(key);
      if (who == naming.end()) {
        order.emplace_back(std::numeric_limits<size_t>::max(), std::vector<size_t>{}, 0, key);
      } else {
        size_t first = who->second.front();
        order.emplace_back(first, who->second, position[first].at(key), key);
      }
    }
    std::sort(order.begin(), order.end());
    layout.reserve(order.size());
    for (const Order& x : order) layout.push_back(std::get<3>(x));
    std::vector<krin::ContentItem> items;
    for (const Key& k : shared) {  // key order
      items.push_back({k, info.at(k).raw});
      shared_raw += info.at(k).raw;
    }
    id = krin::content_id(items);
  }

  // The numbered parts kept as they are (none with `repack` or `prune`), and the keys
  // they do not hold, in layout order.
  void reuse() {
    std::set<Key> held;
    if (!o.repack && !o.prune) {
      for (size_t i = 0; i < existing.size(); ++i) {
        if (!krin::shared::part_number(existing[i].path.filename().string())) continue;
        kept.push_back(i);
        for (const krin::Entry& en : existing[i].store->index().entries) {
          if (shared.count(en.key)) held.insert(en.key);
        }
      }
    }
    for (const Key& k : layout) {
      if (!held.count(k)) new_keys.push_back(k);
    }
  }

  Stage repository_stage() {
    Stage stage;
    stage.folder = folder;
    stage.manifest = manifest ? &*manifest : nullptr;
    stage.existing = &existing;
    stage.kept = kept;
    stage.new_keys = new_keys;
    stage.info = &info;
    stage.sources = &sources;
    stage.levels = &files;
    stage.paths = &paths;
    stage.at_hand = &at_hand;
    stage.part_bytes = o.part_bytes;
    stage.repack = o.repack;
    stage.prune = o.prune;
    return stage;
  }

  void plan_rewrites() {
    rewrites.resize(levels.size());
    for (size_t li = 0; li < levels.size(); ++li) {
      Rewrite& rw = rewrites[li];
      const LevelFile& lf = files[li];
      rw.dest = destination(levels[li].path, o.out_dir);
      rw.in_place = share::canonical(rw.dest) == share::canonical(levels[li].path);
      std::set<Key> have;
      for (const krin::Entry& e :
           tesk::with_context(levels[li].path.string(), [&] { return tesk::file::embedded(lf); })) {
        have.insert(e.key);
      }
      rw.unchanged = o.dry_run || (rw.in_place && !levels[li].plan.changes && have == inside[li] &&
                                   !lf.has_ext(tesk::file::PACKS_TAG));
    }
  }

  // Writes the level with `plan` to a temporary file beside its destination.
  void write_level(size_t li, const tesk::embed::KeyedPlan& plan) {
    Rewrite& rw = rewrites[li];
    if (stdfs::path parent = rw.dest.parent_path(); !parent.empty()) {
      std::error_code ec;
      stdfs::create_directories(parent, ec);
      if (ec) throw Error(ec.message()).context(fmt::format("create {}", parent.string()));
    }
    rw.temp = temp_for(rw.dest);
    const std::set<Key>& keep = inside[li];
    rw.early = tesk::with_context(levels[li].path.string(), [&] {
      return tesk::embed::write(files[li], plan, [&](const Key& k) { return keep.count(k) != 0; }, rw.temp.string());
    });
  }

  // An inline level that changes is written while the parts hold its images.
  void on_fresh(size_t li, tesk::embed::Fresh& fresh) {
    Level& l = levels[li];
    if (rewrites[li].unchanged || rewrites[li].early || !l.plan.changes) return;
    l.plan.fresh.swap(fresh);
    try {
      write_level(li, l.plan);
    } catch (...) {
      l.plan.fresh.swap(fresh);
      throw;
    }
    l.plan.fresh.swap(fresh);
  }

  // The stores the levels will read their shared blobs from, and where the layout
  // places each blob.
  void gather_repo() {
    for (size_t i : kept) repo.emplace_back(existing[i].path, existing[i].store.get());
    for (const NewPart& p : made) repo.emplace_back(p.path, p.store.get());
    uint64_t at = 0;
    for (const Key& k : layout) {
      const uint64_t raw = info.at(k).raw;
      planned_at[k] = {at, raw};
      at = tesk::sat_add(at, raw);
    }
  }

  // The runs the level's shared blobs `mine` make in the stores it reads them from
  // (where the layout places them when no store was written).
  uint64_t shared_runs_of(const std::vector<Key>& mine) const {
    uint64_t shared_runs = 0;
    if (!repo.empty()) {
      for (const auto& [p, store] : repo) {
        std::vector<std::pair<uint64_t, uint64_t>> spans;
        for (const Key& k : mine) {
          if (auto at = store->index().position(k)) {
            const krin::Entry& e = store->index().entries[*at];
            spans.emplace_back(e.offset, e.stored);
          }
        }
        shared_runs += runs(std::move(spans));
      }
    } else {
      std::vector<std::pair<uint64_t, uint64_t>> spans;
      for (const Key& k : mine) {
        if (auto it = planned_at.find(k); it != planned_at.end()) spans.push_back(it->second);
      }
      shared_runs = runs(std::move(spans));
    }
    return shared_runs;
  }

  // Writes the level unless it stays as it is, checks it came out as worked out, moves
  // it into place and carries its sidecar over.
  void rewrite(size_t li) {
    Level& l = levels[li];
    const LevelFile& lf = files[li];
    Rewrite& rw = rewrites[li];
    if (!rw.early) {
      if (l.plan.changes) {
        const tesk::embed::KeyedPlan fresh_plan =
            tesk::with_context(l.path.string(), [&] { return tesk::embed::plan(lf); });
        write_level(li, fresh_plan);
      } else {
        write_level(li, l.plan);
      }
    }
    const tesk::embed::Written w = *rw.early;
    if (w.identity != l.identity) {
      fail("{}: the level came out as {:016x}, where {:016x} was worked out; it is left as it was", l.path.string(),
           w.identity, l.identity);
    }
    rw.early.reset();
    move_into(rw.temp, rw.dest);
    if (!(rw.in_place && w.identity == l.source_identity)) restamp(l.path, rw.dest);
  }

  // The level rewritten where it changes, and its row of the report.
  LevelRow finish_level(size_t li) {
    Level& l = levels[li];
    const Rewrite& rw = rewrites[li];
    std::vector<Key> mine;
    uint64_t raw_sum = 0, inside_raw = 0;
    for (const auto& b : l.plan.blobs) {
      raw_sum += b.first.size;
      if (inside[li].count(b.first.key)) {
        inside_raw += b.first.size;
      } else {
        mine.push_back(b.first.key);
      }
    }
    const uint64_t shared_runs = shared_runs_of(mine);
    if (!rw.unchanged) rewrite(li);
    tesk::log::info(LOG, "{}: {} images, {} inside, {} shared in {} runs{}", l.name, l.plan.blobs.size(),
                    inside[li].size(), mine.size(), shared_runs, l.plan.changes ? ", renamed" : "");
    LevelRow row;
    row.source = tesk::text::lossy_utf8(l.path.string());
    row.out = tesk::text::lossy_utf8(rw.dest.string());
    row.name = l.name;
    row.source_identity = hex16(l.source_identity);
    row.identity = hex16(l.identity);
    row.renamed = l.identity != l.source_identity;
    row.fat = l.fat;
    row.images = l.plan.blobs.size();
    row.raw = raw_sum;
    row.embedded = inside[li].size();
    row.embedded_raw = inside_raw;
    row.shared = mine.size();
    row.shared_runs = shared_runs;
    row.rewritten = !rw.unchanged;
    return row;
  }

  // The repository's row, written with the levels' as TOML when a report is asked for.
  void finish_report(ShareReport& report) const {
    report.shared.path = tesk::text::lossy_utf8(o.store.string());
    report.shared.id = hex16(id);
    report.shared.blobs = layout.size();
    for (const auto& [p, store] : repo) report.shared.bytes += file_bytes(p, *store);
    report.shared.raw = shared_raw;
    report.shared.carried = carried;
    report.shared.rewritten = !o.dry_run && (!made.empty() || o.repack || o.prune);
    if (o.report) {
      const std::string text = report.to_toml();
      tesk::with_context(fmt::format("write {}", o.report->string()), [&] { tesk::fs::write_file(o.report->string(), text); });
    }
  }
};

}  // namespace

ShareReport share(const std::vector<stdfs::path>& paths, const ShareOptions& o) {
  Run run(paths, o);
  run.refuse_early();
  run.open_repository();
  run.gather_at_hand();
  run.plan_levels();
  run.account();
  run.choose_shared();
  run.find_sources();
  run.lay_out();
  run.reuse();

  // The repository. With `repack` or `prune` the old stores are let go only once every
  // level is rewritten: until then a level may still need one of them.
  Stage stage = run.repository_stage();
  run.plan_rewrites();
  stage.on_fresh = [&run](size_t li, tesk::embed::Fresh& fresh) { run.on_fresh(li, fresh); };
  const bool late_let_go = o.repack || o.prune;
  if (!o.dry_run) {
    run.made = write_parts(stage);
    if (!late_let_go) let_go(stage, run.made);
  }
  run.gather_repo();

  ShareReport report;
  for (size_t li = 0; li < run.levels.size(); ++li) report.levels.push_back(run.finish_level(li));
  if (!o.dry_run && late_let_go) let_go(stage, run.made);
  run.finish_report(report);
  return report;
}

}  // namespace tesk_bake::share
