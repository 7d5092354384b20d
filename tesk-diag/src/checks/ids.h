// Every check id of the diagnostics, one constant each, and the table of all of them
// with their group in the runner's join.
#pragma once

#include <array>
#include <string_view>

namespace tesk_diag::checks {

// Group A: colliders.
inline constexpr std::string_view COLLIDER_DEGENERATE = "collider.degenerate";
inline constexpr std::string_view COLLIDER_OUTSIDE_BOUNDS = "collider.outside_bounds";
inline constexpr std::string_view COLLIDER_BELOW_KILL = "collider.below_kill";
inline constexpr std::string_view COLLIDER_TINY = "collider.tiny";
// The text before the dot names a subject, not a group: this id and ladder.no_art both sit in
// group A.
inline constexpr std::string_view WATER_NO_MATERIAL = "water.no_material";
inline constexpr std::string_view COLLIDER_HUGE = "collider.huge";
inline constexpr std::string_view LADDER_NO_ART = "ladder.no_art";
inline constexpr std::string_view COLLIDER_CLIP_NO_ART = "collider.clip_no_art";
inline constexpr std::string_view COLLIDER_CLIP = "collider.clip";
inline constexpr std::string_view COLLIDER_FAT = "collider.fat";
inline constexpr std::string_view COLLIDER_INVISIBLE = "collider.invisible";
inline constexpr std::string_view COLLIDER_HOLLOW_CLIP = "collider.hollow_clip";
inline constexpr std::string_view COLLIDER_DUPLICATE = "collider.duplicate";
// Group B: batches, surfaces, mesh.
inline constexpr std::string_view BATCH_EMPTY = "batch.empty";
inline constexpr std::string_view BATCH_BOUNDS_MISMATCH = "batch.bounds_mismatch";
inline constexpr std::string_view SURFACE_OUTSIDE_BOUNDS = "surface.outside_bounds";
inline constexpr std::string_view SURFACE_BELOW_KILL = "surface.below_kill";
inline constexpr std::string_view SURFACE_NO_LIGHTMAP = "surface.no_lightmap";
inline constexpr std::string_view SURFACE_FLOOR_NO_COLLIDER = "surface.floor_no_collider";
inline constexpr std::string_view MESH_DUPLICATE_VERTICES = "mesh.duplicate_vertices";
inline constexpr std::string_view MESH_DEGENERATE_TRIANGLES = "mesh.degenerate_triangles";
// Group C: spawns, teleports, breakables, doors, triggers.
inline constexpr std::string_view SPAWN_BLOCKED = "spawn.blocked";
inline constexpr std::string_view SPAWN_LOW_CEILING = "spawn.low_ceiling";
inline constexpr std::string_view SPAWN_NO_FLOOR = "spawn.no_floor";
inline constexpr std::string_view SPAWN_OUTSIDE_BOUNDS = "spawn.outside_bounds";
inline constexpr std::string_view SPAWN_FACING_WALL = "spawn.facing_wall";
inline constexpr std::string_view TELEPORT_DEST_NO_FLOOR = "teleport.dest_no_floor";
inline constexpr std::string_view TELEPORT_DEST_IN_SOLID = "teleport.dest_in_solid";
inline constexpr std::string_view TELEPORT_DEST_UNUSED = "teleport.dest_unused";
// Needs both drawn and solid parts; with just one of the two, one of the next two ids applies
// instead.
inline constexpr std::string_view BREAKABLE_MISMATCH = "breakable.mismatch";
inline constexpr std::string_view BREAKABLE_NO_BATCH = "breakable.no_batch";
inline constexpr std::string_view BREAKABLE_NO_COLLIDER = "breakable.no_collider";
// At most one of unmoved, unnamed and door_mismatch is raised per breakable. Unmoved: it names a
// door but no piece carries one. Unnamed: pieces carry a door and it names none. Mismatch: it
// names D2 while its pieces carry D0 and D1.
inline constexpr std::string_view BREAKABLE_DOOR_UNMOVED = "breakable.door_unmoved";
inline constexpr std::string_view BREAKABLE_DOOR_UNNAMED = "breakable.door_unnamed";
// Raised at most once per breakable, however many colliders enclose it.
inline constexpr std::string_view BREAKABLE_BURIED = "breakable.buried";
inline constexpr std::string_view BREAKABLE_DOOR_MISMATCH = "breakable.door_mismatch";
// A door that owns nothing gets both this id and door.no_collider, whereas a breakable that owns
// nothing gets neither of its matching pair.
inline constexpr std::string_view DOOR_NO_BATCH = "door.no_batch";
inline constexpr std::string_view DOOR_NO_COLLIDER = "door.no_collider";
// Info, where the other door ids are warnings.
inline constexpr std::string_view DOOR_NO_TRIGGER_BOX = "door.no_trigger_box";
inline constexpr std::string_view DOOR_HINGE_OUTSIDE = "door.hinge_outside";
// One axis of zero or negative length is enough: a trigger of 64 by 0 by 64 counts as empty.
inline constexpr std::string_view TRIGGER_EMPTY = "trigger.empty";
// Every velocity component must be below 0.001 in size, so (0, 0.01, 0) still counts as a push.
inline constexpr std::string_view TRIGGER_PUSH_ZERO = "trigger.push_zero";
// Group D: materials, textures, entities, the level and its sections.
inline constexpr std::string_view MATERIAL_UNUSED = "material.unused";
// Needs symbols and at least one drawn triangle. It takes the place of material.small_texture, so
// one material never gets both.
inline constexpr std::string_view MATERIAL_UNRESOLVED = "material.unresolved";
// Both sides must be at most 64: a 64x64 texture is reported, a 128x32 one is not. Sky and
// additive materials are exempt.
inline constexpr std::string_view MATERIAL_SMALL_TEXTURE = "material.small_texture";
inline constexpr std::string_view MATERIAL_PARM_UNSUPPORTED = "material.parm_unsupported";
inline constexpr std::string_view MATERIAL_SKY_NO_SKYBOX = "material.sky_no_skybox";
// One finding for the whole level, with the full number of unused textures as its value.
inline constexpr std::string_view TEXTURE_UNUSED = "texture.unused";
// One finding per classname, while entity.target_missing is raised per entity.
inline constexpr std::string_view ENTITY_UNHANDLED = "entity.unhandled";
inline constexpr std::string_view ENTITY_TARGET_MISSING = "entity.target_missing";
inline constexpr std::string_view ENTITY_DROPPED = "entity.dropped";
// Shared by all the broken index checks of the level, so only the message and the ref tell the
// cases apart.
inline constexpr std::string_view LEVEL_INVALID = "level.invalid";
// Excludes level.kill_y_high and level.spawn_in_hurt_volume, which both need a spawn to measure
// against.
inline constexpr std::string_view LEVEL_NO_SPAWNS = "level.no_spawns";
inline constexpr std::string_view LEVEL_KILL_Y_HIGH = "level.kill_y_high";
// The one level id with two severities: an error for a kill volume, a warning for any other kind.
inline constexpr std::string_view LEVEL_SPAWN_IN_HURT_VOLUME = "level.spawn_in_hurt_volume";
inline constexpr std::string_view LEVEL_BOUNDS_MISMATCH = "level.bounds_mismatch";
inline constexpr std::string_view LEVEL_NO_SOURCES = "level.no_sources";
inline constexpr std::string_view SECTION_BLOBS_MISSING = "section.blobs_missing";
inline constexpr std::string_view SECTION_STALE = "section.stale";
// Carries a section ref when a row exists and is marked absent, and no ref when the level has no
// row of that name.
inline constexpr std::string_view SECTION_MISSING = "section.missing";

// Pairs an id with its group letter. The id is a view of a string literal, which lives as long as
// the program, so copies of a row stay valid.
struct CheckId {
  std::string_view id;
  char group;  // 'A' to 'D'
};

// Rows follow the order of the constants, so each group is one unbroken run: 13 in A, 8 in B, 21
// in C and 18 in D, 60 in all. A new check needs its constant, its row here and a larger size. Too
// small a size does not compile; too large a one leaves rows with an empty id and a zero group.
inline constexpr std::array<CheckId, 60> ALL_CHECKS = {{
    {COLLIDER_DEGENERATE, 'A'},
    {COLLIDER_OUTSIDE_BOUNDS, 'A'},
    {COLLIDER_BELOW_KILL, 'A'},
    {COLLIDER_TINY, 'A'},
    {WATER_NO_MATERIAL, 'A'},
    {COLLIDER_HUGE, 'A'},
    {LADDER_NO_ART, 'A'},
    {COLLIDER_CLIP_NO_ART, 'A'},
    {COLLIDER_CLIP, 'A'},
    {COLLIDER_FAT, 'A'},
    {COLLIDER_INVISIBLE, 'A'},
    {COLLIDER_HOLLOW_CLIP, 'A'},
    {COLLIDER_DUPLICATE, 'A'},
    {BATCH_EMPTY, 'B'},
    {BATCH_BOUNDS_MISMATCH, 'B'},
    {SURFACE_OUTSIDE_BOUNDS, 'B'},
    {SURFACE_BELOW_KILL, 'B'},
    {SURFACE_NO_LIGHTMAP, 'B'},
    {SURFACE_FLOOR_NO_COLLIDER, 'B'},
    {MESH_DUPLICATE_VERTICES, 'B'},
    {MESH_DEGENERATE_TRIANGLES, 'B'},
    {SPAWN_BLOCKED, 'C'},
    {SPAWN_LOW_CEILING, 'C'},
    {SPAWN_NO_FLOOR, 'C'},
    {SPAWN_OUTSIDE_BOUNDS, 'C'},
    {SPAWN_FACING_WALL, 'C'},
    {TELEPORT_DEST_NO_FLOOR, 'C'},
    {TELEPORT_DEST_IN_SOLID, 'C'},
    {TELEPORT_DEST_UNUSED, 'C'},
    {BREAKABLE_MISMATCH, 'C'},
    {BREAKABLE_NO_BATCH, 'C'},
    {BREAKABLE_NO_COLLIDER, 'C'},
    {BREAKABLE_DOOR_UNMOVED, 'C'},
    {BREAKABLE_DOOR_UNNAMED, 'C'},
    {BREAKABLE_BURIED, 'C'},
    {BREAKABLE_DOOR_MISMATCH, 'C'},
    {DOOR_NO_BATCH, 'C'},
    {DOOR_NO_COLLIDER, 'C'},
    {DOOR_NO_TRIGGER_BOX, 'C'},
    {DOOR_HINGE_OUTSIDE, 'C'},
    {TRIGGER_EMPTY, 'C'},
    {TRIGGER_PUSH_ZERO, 'C'},
    {MATERIAL_UNUSED, 'D'},
    {MATERIAL_UNRESOLVED, 'D'},
    {MATERIAL_SMALL_TEXTURE, 'D'},
    {MATERIAL_PARM_UNSUPPORTED, 'D'},
    {MATERIAL_SKY_NO_SKYBOX, 'D'},
    {TEXTURE_UNUSED, 'D'},
    {ENTITY_UNHANDLED, 'D'},
    {ENTITY_TARGET_MISSING, 'D'},
    {ENTITY_DROPPED, 'D'},
    {LEVEL_INVALID, 'D'},
    {LEVEL_NO_SPAWNS, 'D'},
    {LEVEL_KILL_Y_HIGH, 'D'},
    {LEVEL_SPAWN_IN_HURT_VOLUME, 'D'},
    {LEVEL_BOUNDS_MISMATCH, 'D'},
    {LEVEL_NO_SOURCES, 'D'},
    {SECTION_BLOBS_MISSING, 'D'},
    {SECTION_STALE, 'D'},
    {SECTION_MISSING, 'D'},
}};

}  // namespace tesk_diag::checks
