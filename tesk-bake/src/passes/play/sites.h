// Objective sites every frontend shares: boxes around points, the Call of Duty
// objective entities, names for unnamed sites and their summary in the bake report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codec/sites.h"
#include "core/vec.h"
#include "readers/entities/entities.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::bake::sites {

// The box centre ± half, ordered per axis; no masks.
tesk::BakedSite point_site(std::string name, tesk::SiteKind kind, std::optional<std::string> team, tesk::Vec3 centre,
                           tesk::Vec3 half);

struct CodObjective {
  std::string name;
  std::optional<std::string> team;
  tesk::SiteKind kind = tesk::SiteKind::Other;
  bool operator==(const CodObjective&) const = default;
};

// A "ctf" flag zone or a "bombzone" of the Call of Duty games, by the words of its
// "script_gameobjectname" (split on white space; the first word that makes a site
// gives it); none for anything else.
std::optional<CodObjective> cod_objective(const q3::entities::RawEntity& entity);

// Names the unnamed sites in list order: bombsites A, B, ... by their place among the
// bombsites, other kinds by their kind word and number ("hostage2").
void autoname(std::vector<tesk::BakedSite>& sites);

// Cuts names the level cannot hold (over 64 bytes) at the last whole character, with a
// note each, then adds one "{n} {kind} boxes: ..." note per listed kind.
void note(report::Report& report, std::vector<tesk::BakedSite>& sites);

}  // namespace tesk_bake::bake::sites
