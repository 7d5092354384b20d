/*
 * Checks how a Quake 3 texture record (name, surface flags, contents) and its shader script turn
 * into collider data. Table rows go through two separate queries, one for invisibility and one for
 * collider bits, against a shader set parsed from one script. A second test covers the surface
 * lookup that works from a name alone.
 */
#include "engines/q3/scene/flags.h"

#include <gtest/gtest.h>

#include "engines/q3/scene/shaders.h"

namespace {

using namespace tesk_bake::q3;

const char* SCRIPT = R"(
textures/x/clipper { surfaceparm playerclip }
textures/x/plainparm { surfaceparm nolightmap }
textures/x/steel { surfaceparm metalsteps }
textures/x/stoneparm { surfaceparm wood }
textures/x/rungs { surfaceparm ladder }
textures/x/heaven { skyparms env/sky - - }
textures/x/origin { surfaceparm origin }
)";

TEST(Q3ColliderFlags, Table) {
  const auto set = tesk_test::shader_set(SCRIPT);
  struct Case {
    const char* name;
    bsp::Texture tex;
    bool invisible;
    uint32_t flags;
  };
  // Invisible rows still expect 0 flags, so invisibility is not carried in the bits. Bits combine:
  // clip contents 0x10000 without solid (bit 1) give 0x120, and a metal name adds 2, hence 0x122.
  // Once solid is set, clip contents add nothing, and a ladder gives 0x21 rather than 0x121.
  const std::vector<Case> cases = {
      {"nodraw flag without shader", {"textures/x/none", 0x80, 1}, true, 0},
      {"hint flag", {"textures/x/none", 0x100, 1}, true, 0},
      {"skip flag", {"textures/x/none", 0x200, 1}, true, 0},
      {"playerclip parm, any flags", {"textures/X/CLIPPER", 0, 1}, true, 0},
      {"origin parm", {"textures/x/origin", 0, 1}, true, 0},
      {"unrelated parm stays visible", {"textures/x/plainparm", 0, 1}, false, 0},
      {"plain name is concrete", {"textures/x/rock", 0, 1}, false, 0},
      {"metalsteps parm", {"textures/x/steel", 0, 1}, false, 2},
      {"wood parm alone changes nothing", {"textures/x/stoneparm", 0, 1}, false, 0},
      {"wood in the name", {"textures/x/wood_plank", 0, 1}, false, 4},
      {"playerclip only contents", {"textures/x/rock", 0, 0x10000}, false, 0x120},
      {"botclip only contents", {"textures/x/rock", 0, 0x400000}, false, 0x120},
      {"solid playerclip ladder flag", {"textures/x/rock", 0x8, 0x10001}, false, 0x21},
      {"solid playerclip, no ladder", {"textures/x/rock", 0, 0x10001}, false, 0},
      {"ladder by parm", {"textures/x/rungs", 0, 1}, false, 0x21},
      {"nonsolid clip ladder", {"textures/x/rungs", 0, 0x10000}, false, 0x121},
      {"sky flag without shader", {"textures/x/none", 0x4, 1}, false, 0x8},
      {"sky by skyparms", {"textures/x/heaven", 0, 1}, false, 0x8},
      {"metal name on clip", {"textures/x/metal_grate", 0, 0x10000}, false, 0x122},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scene::is_invisible(c.tex, set), c.invisible);
    EXPECT_EQ(scene::collider_flags_of(c.tex, set), c.flags);
  }
}

// The script spells its names in lower case, so the capitals must be folded before the lookup. A
// name with no shader and no telling word yields 0.
TEST(Q3ColliderFlags, SurfaceIgnoresCaseOfShaderLookup) {
  const auto set = tesk_test::shader_set(SCRIPT);
  EXPECT_EQ(scene::surface_of("TEXTURES/X/STEEL", set), 2u);
  EXPECT_EQ(scene::surface_of("textures/x/unknown", set), 0u);
}

}  // namespace
