/*
 * Connects the compile-time engine table to a job's runtime source. Visiting the source variant
 * gives a concrete alternative, EngineOf maps it to its row, and the row supplies constants or
 * opens the mount. A mounted Frontend then forwards its calls to whichever engine it holds.
 */
#include "jobs/dispatch/frontend.h"

#include <type_traits>
#include <utility>

#include "core/error.h"
#include "jobs/job/job.h"
#include "scene/report/options.h"

namespace tesk_bake::bake {

std::vector<std::string> Frontend::map_names() const {
  return std::visit([](const auto& m) { return m.map_names(); }, v);
}

Baked Frontend::bake_with(const report::Options& options, const tesk::Progress& progress) const {
  return std::visit([&](const auto& m) { return m.bake(options, progress); }, v);
}

namespace engines {

namespace {

// Calls f with an empty object of the row, used just for its type. The visit needs f to return the
// same type for every row.
template <class F>
auto row_of(const job::Source& source, F&& f) {
  return std::visit([&](const auto& s) { return f(EngineOf<std::decay_t<decltype(s)>>{}); }, source.v);
}

}  // namespace

bool mounts_per_job(const job::Source& source) {
  return row_of(source, [](auto e) { return decltype(e)::MOUNTS_PER_JOB; });
}

bool cuts_region(const job::Source& source) {
  return row_of(source, [](auto e) { return decltype(e)::CUTS_REGION; });
}

std::span<const OptionRow> option_rows(std::string_view engine) {
  std::span<const OptionRow> found;
  // Builds a default job source per row to ask for its engine key. The zeros only give the
  // conditional a type; with no match, the span stays empty.
  std::apply(
      [&](auto... e) {
        ((job::Source{typename decltype(e)::Job{}}.engine() == engine ? (found = decltype(e)::ROWS, 0) : 0), ...);
      },
      Engines{});
  return found;
}

}  // namespace engines

}  // namespace tesk_bake::bake

namespace tesk_bake::job {

bake::Frontend open_frontend(const Source& source, bake::report::Options& options, const Explicit& chosen) {
  // Checked before anything is mounted, so a refused job costs no file access here.
  if (options.region && !bake::engines::cuts_region(source))
    tesk::fail("--region only works with --valorant and --source2; this frontend would silently bake the whole map");
  return std::visit(
      [&](const auto& s) -> bake::Frontend {
        using E = bake::engines::EngineOf<std::decay_t<decltype(s)>>;
        // Rows without Mounted have no open function, so this branch must be discarded at compile
        // time for them.
        if constexpr (bake::engines::Imports<E>) {
          return bake::Frontend{E::open(s, source.flag(), options, chosen)};
        } else {
          tesk::fail("this build has no {} importer, so it cannot read {}", source.engine(), source.flag());
        }
      },
      source.v);
}

const std::vector<std::string_view>& engines() {
  static const std::vector<std::string_view> built = [] {
    std::vector<std::string_view> keys;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((bake::engines::Imports<bake::engines::EngineOf<std::variant_alternative_t<I, decltype(Source::v)>>>
            ? keys.push_back(KIND_NAMES[I].engine)
            : void()),
       ...);
    }(std::make_index_sequence<Source::KINDS>{});
    return keys;
  }();
  return built;
}

}  // namespace tesk_bake::job
