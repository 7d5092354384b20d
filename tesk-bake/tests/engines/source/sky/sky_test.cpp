// Skyboxes of a synthetic game folder: faces through their materials or their own
// names, the cube at a size limit, and the counterpart picked by front-face brightness.
#include <gtest/gtest.h>

#include "core/error.h"
#include "engines/source/sky/sky.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf_writer.h"
#include "images/cubemap/cubemap.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source::sky {
namespace {

std::vector<uint8_t> grey(uint8_t v, uint16_t side = 4) {
  tesk_test::vtf::VtfWriter w;
  w.width = w.height = side;
  w.format = 0;
  w.data.assign(size_t(side) * side * 4, v);
  for (size_t i = 3; i < w.data.size(); i += 4) w.data[i] = 255;
  return w.build();
}

struct Game {
  tesk_test::Scratch dir;
  vfs::SourceVfs vfs;
  // A skybox of six face materials whose textures are all `value` grey.
  void skybox(const std::string& name, uint8_t value, int faces = 6, uint16_t side = 4) {
    for (int f = 0; f < faces; ++f) {
      const std::string face = name + std::string(FACES[f]);
      dir.put("materials/skybox/" + face + ".vmt", "UnlitGeneric { $basetexture \"skybox/" + face + "_tex\" }");
      dir.put("materials/skybox/" + face + "_tex.vtf", grey(value, side));
    }
  }
  void mount() { vfs.add_path(dir.root.string()); }
};

TEST(SourceSky, FacesAndCube) {
  Game g;
  g.skybox("big", 200, 6, 16);
  // No material at all, and a material without a base texture: the face name is the texture.
  g.dir.put("materials/skybox/bareft.vtf", grey(10));
  g.dir.put("materials/skybox/plainbk.vmt", "UnlitGeneric { $nocull 1 }");
  g.dir.put("materials/skybox/plainbk.vtf", grey(20));
  g.dir.put("materials/skybox/alsobk.vmt", "UnlitGeneric { $basetexture \" \" $basetexture2 skybox/plainbk }");
  g.mount();
  EXPECT_EQ(face_image(g.vfs, "bare", "ft").pixels[0], 10);
  EXPECT_EQ(face_image(g.vfs, "plain", "bk").pixels[0], 20);
  EXPECT_EQ(face_image(g.vfs, "also", "bk").pixels[0], 20);
  EXPECT_EQ(tesk_test::message_of([&] { face_image(g.vfs, "none", "up"); }), "no skybox/noneup.vtf for sky face skybox/noneup");
  EXPECT_EQ(load_cube(g.vfs, "big", 4).size, 4u);
  EXPECT_EQ(load_cube(g.vfs, "big", 0).size, 16u);
  EXPECT_THROW(Skies(g.vfs).load("bare", 0), tesk::Error);
}

TEST(SourceSky, CandidatesAndPick) {
  Game g;
  g.skybox("day_a", 150);     // ~0.59
  g.skybox("day_b", 180);     // ~0.71, brightest in the day band
  g.skybox("noon", 250);      // above the band
  g.skybox("night_a", 20);    // ~0.08
  g.skybox("night_b", 40);    // ~0.16
  g.skybox("five", 150, 5);   // one face short
  g.skybox("extra/sub", 150);  // in a subfolder
  g.skybox("broken", 150);
  g.dir.put("materials/skybox/brokenft_tex.vtf", std::vector<uint8_t>{1, 2, 3});
  g.mount();
  std::vector<std::string> names;
  for (const Candidate& c : candidates(g.vfs)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"day_a", "day_b", "night_a", "night_b", "noon"}));
  EXPECT_NEAR(candidates(g.vfs)[0].brightness, 150.0f / 255.0f, 1e-5f);
  const Skies skies(g.vfs);
  EXPECT_EQ(skies.pick(true, "x")->first, "day_b");
  EXPECT_EQ(skies.pick(true, "day_b")->first, "day_a") << "never the given sky";
  EXPECT_EQ(skies.pick(false, "x")->first, "night_a");
  Game empty;
  empty.mount();
  EXPECT_FALSE(Skies(empty.vfs).pick(true, "x"));
}

}  // namespace
}  // namespace tesk_bake::source::sky
