// Quake 3 entities as level gameplay records: spawns, sites, doors, movers, push and
// teleport triggers, buttons. Each routine looks at one entity; none fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/sites.h"
#include "core/vec.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

using entities::RawEntity;
// A BSP model's bounds as the map stores them: Quake minimum and maximum corners.
using Bounds = std::pair<tesk::Vec3, tesk::Vec3>;
// "targetname" to the first entity carrying it.
using Targetnames = std::map<std::string, const RawEntity*, std::less<>>;
// "targetname" to the record the name drives.
using Driven = std::map<std::string, tesk::Target, std::less<>>;

Targetnames by_targetname(std::span<const RawEntity> entities);
// The game types an entity's "gametype" key (else "g_gametype") names; none without either
// key or when the text names none.
std::optional<uint32_t> entity_gametypes(const RawEntity& e);
// Through at most three "target_teleporter" relays.
const RawEntity* follow_target(const Targetnames& names, const RawEntity& entity);

// Deathmatch, start and Urban Terror spawns, and the capture-the-flag spawns of both
// sides as team spawns of "red" or "blue" in the flag game type.
std::optional<tesk::Spawn> spawn_of(const RawEntity& e);
// Names are kept whole here; cutting them to the level's cap is the site pass's job.
std::optional<tesk::BakedSite> site_of(const RawEntity& e);
std::optional<tesk::BakedDoor> door_of(const RawEntity& e, const Bounds& model);
std::optional<tesk::BakedMover> mover_of(const RawEntity& e, const Bounds& model, const Targetnames& names);
std::optional<tesk::BakedTrigger> trigger_of(const RawEntity& e, const Bounds& model, const Targetnames& names,
                                             std::vector<tesk::BakedTeleportDest>& dests, float gravity);
// One use per button with something to drive; otherwise counts the entity note.
std::optional<tesk::BakedUse> button_of(const RawEntity& e, const Bounds& model, const Driven& driven,
                                        bake::report::Report& report);

// Every spawn and site of the map in entity order. A site whose box is not finite is
// dropped with a note; unnamed sites are named and long names cut, with notes.
void spawns_and_sites(std::span<const RawEntity> entities, std::vector<tesk::Spawn>& spawns,
                      std::vector<tesk::BakedSite>& sites, bake::report::Report& report);

}  // namespace tesk_bake::q3::scene
