// The engines of this build: one row per kind of job source, keyed by the job's source
// alternative. Dispatch, listing, the worker and the bake form read the engines only
// through this table.
//
// Adding an engine <e>:
//   1. tesk-bake/src/engines/<e>/<e>.h, <e>.cpp and module.cmake: its face. `Mounted`
//      (its opened file system, with `map_names()` and `bake(options, progress)`), an
//      `open` from the job's source, and `ROWS`, its own rows of the bake form.
//   2. Its kind in jobs/job/job.h: the source's alternative at the end of `Source::v` (a
//      `PathList` or `OnePath`, which the wire form and the command line already read)
//      and its row of names at the end of `KIND_NAMES`. The stored and wire forms number
//      the kinds by that place.
//   3. Registered here, the one place the jobs layer and the window learn of it: a row
//      struct below naming the alternative and the face, that row at the end of
//      `Engines`, and tesk_bake_<e>_engine in the DEPS of jobs/dispatch/module.cmake.
//      Dispatch, the listing of built engines, the catalogue's job sources, the worker's
//      shared mounts and the bake form's rows then follow; a kind with no row fails to
//      compile.
// The layer check lets only this file include an engine's header, and only the dispatch
// module link an engine's module, from outside tesk-bake/src/engines.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>

#include "engines/apex/apex.h"
#include "engines/halo2/halo2.h"
#include "engines/iw/iw.h"
#include "engines/q3/q3.h"
#include "engines/reflex/reflex.h"
#include "engines/source/source.h"
#include "engines/source2/source2.h"
#include "engines/swbf2/swbf2.h"
#include "jobs/job/job.h"
#include "jobs/job/mount.h"
#include "scene/report/options.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::engines {

using report::OptionRow;

// What a row leaves out: no rows of its own, mounted once for all the jobs of a run, no
// region cut. A row without `Mounted` is a kind this build has no importer for.
struct Row {
  static constexpr std::span<const OptionRow> ROWS{};
  // The mount depends on the job's options, so each job mounts its own.
  static constexpr bool MOUNTS_PER_JOB = false;
  // The bake can cut a region.
  static constexpr bool CUTS_REGION = false;
};

struct Q3 : Row {
  using Job = job::Source::Pk3;
  using Mounted = q3::Mounted;
  static constexpr std::span<const OptionRow> ROWS = q3::ROWS;
  static Mounted open(const Job& s, std::string_view flag, report::Options&, const job::Explicit&) {
    return q3::open(s.paths, flag);
  }
};

struct Source : Row {
  using Job = job::Source::Source1;
  using Mounted = source::Mounted;
  static constexpr std::span<const OptionRow> ROWS = source::ROWS;
  static constexpr bool MOUNTS_PER_JOB = true;
  static Mounted open(const Job& s, std::string_view flag, report::Options& o, const job::Explicit&) {
    return source::open(s.paths, flag, o);
  }
};

struct Source2 : Row {
  using Job = job::Source::Source2;
  using Mounted = source2::Mounted;
  static constexpr std::span<const OptionRow> ROWS = source2::ROWS;
  static constexpr bool MOUNTS_PER_JOB = true;
  static constexpr bool CUTS_REGION = true;
  static Mounted open(const Job& s, std::string_view, report::Options& o, const job::Explicit&) {
    return source2::open(s.paths, s.steam, o);
  }
};

// Listed kinds whose importer is not in this build.
struct Valorant : Row {
  using Job = job::Source::Valorant;
  static constexpr bool CUTS_REGION = true;
};
struct Ow2 : Row {
  using Job = job::Source::Ow2;
};

struct Apex : Row {
  using Job = job::Source::Apex;
  using Mounted = apex::Mounted;
  static constexpr std::span<const OptionRow> ROWS = apex::ROWS;
  static constexpr bool MOUNTS_PER_JOB = true;
  static Mounted open(const Job& s, std::string_view flag, report::Options& o, const job::Explicit& chosen) {
    return apex::open(s.path, flag, o, chosen.limits, chosen.ground_cover);
  }
};

// The Call of Duty games: the install folder ("steam" looks for the game's folder in the
// Steam libraries), then the game's file system.
template <class J, class M, bool COMMON>
struct Iw : Row {
  using Job = J;
  using Mounted = M;
  static constexpr std::span<const OptionRow> ROWS =
      COMMON ? std::span<const OptionRow>(iw::FASTFILE_ROWS) : std::span<const OptionRow>();
  static Mounted open(const Job& s, std::string_view flag, report::Options&, const job::Explicit&) {
    return iw::open<M>(job::installed(s.path, flag, M::STEAM_FOLDER), flag);
  }
};
using Cod4 = Iw<job::Source::Cod4, iw::Cod4, true>;
using Bo1 = Iw<job::Source::Bo1, iw::Bo1, true>;
using Bo3 = Iw<job::Source::Bo3, iw::Bo3, false>;
using Mw2 = Iw<job::Source::Mw2, iw::Mw2, true>;

struct Halo2 : Row {
  using Job = job::Source::Halo2;
  using Mounted = halo2::Mounted;
  static constexpr std::span<const OptionRow> ROWS = halo2::ROWS;
  static Mounted open(const Job& s, std::string_view flag, report::Options&, const job::Explicit&) {
    return halo2::open(s.path, flag);
  }
};

struct Reflex : Row {
  using Job = job::Source::Reflex;
  using Mounted = reflex::Mounted;
  static constexpr std::span<const OptionRow> ROWS = reflex::ROWS;
  static Mounted open(const Job& s, std::string_view, report::Options&, const job::Explicit&) {
    return reflex::open(s.paths);
  }
};

struct Swbf2 : Row {
  using Job = job::Source::Swbf2;
  using Mounted = swbf2::Mounted;
  static constexpr std::span<const OptionRow> ROWS = swbf2::ROWS;
  static Mounted open(const Job& s, std::string_view flag, report::Options&, const job::Explicit&) {
    return swbf2::open(s.path, flag);
  }
};

// Every row. Each is found by its job source's alternative; the order is that of the
// mounted alternatives in `Mounts`, which a new engine joins at the end.
using Engines = std::tuple<Q3, Source, Source2, Valorant, Ow2, Cod4, Bo1, Bo3, Halo2, Mw2, Reflex, Swbf2, Apex>;

template <class E>
concept Imports = requires { typename E::Mounted; };

namespace detail {

template <class J, class... E>
struct Find;
template <class J>
struct Find<J> {
  using type = void;
};
template <class J, class E, class... Rest>
struct Find<J, E, Rest...> {
  using type = std::conditional_t<std::is_same_v<typename E::Job, J>, E, typename Find<J, Rest...>::type>;
};
template <class J, class List>
struct FindIn;
template <class J, class... E>
struct FindIn<J, std::tuple<E...>> : Find<J, E...> {};

// The variant `V` with the row's `Mounted` appended when it has one.
template <class V, class E>
struct Add {
  using type = V;
};
template <class... M, class E>
  requires Imports<E>
struct Add<std::variant<M...>, E> {
  using type = std::variant<M..., typename E::Mounted>;
};
template <class V, class... E>
struct Mounts {
  using type = V;
};
template <class V, class E, class... Rest>
struct Mounts<V, E, Rest...> : Mounts<typename Add<V, E>::type, Rest...> {};
template <class List>
struct MountsOf;
template <class... E>
struct MountsOf<std::tuple<E...>> : Mounts<std::variant<>, E...> {};

template <class Variant>
struct EveryKind;
template <class... J>
struct EveryKind<std::variant<J...>> {
  static constexpr bool value = (!std::is_void_v<typename FindIn<J, Engines>::type> && ...);
};

}  // namespace detail

// The row of a job source's alternative.
template <class J>
using EngineOf = typename detail::FindIn<J, Engines>::type;

static_assert(detail::EveryKind<decltype(job::Source::v)>::value, "every kind of job source has a row in Engines");

// A mounted game source: one alternative per row with an importer.
using Mounts = typename detail::MountsOf<Engines>::type;

// The row's facts of a job's kind.
bool mounts_per_job(const job::Source& source);
bool cuts_region(const job::Source& source);
// The bake form's rows of an engine key ("q3", "cod4", ...): its own options; none for an
// engine this build does not know.
std::span<const OptionRow> option_rows(std::string_view engine);

}  // namespace tesk_bake::bake::engines
