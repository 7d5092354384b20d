/*
 * Turns the layout enums into short text labels. Two functions map each value through a switch,
 * and the two in the walkers namespace index a table by the enum's numeric value. The functions
 * share no state and can be called in any order. Each answers "?" for a value it has no label for,
 * so a caller gets text back even for a bad cast.
 */
#include "engines/iw/layout/layout.h"

#include "engines/iw/layout/walkers.h"

namespace tesk_bake::iw::layout {

std::string_view reader_name(Reader r) {
  switch (r) {
    case Reader::None:
      return "none";
    case Reader::Later:
      return "later";
    case Reader::MapEnts:
      return "mapents";
    case Reader::RawFile:
      return "rawfile";
    case Reader::StringTable:
      return "stringtable";
    case Reader::Image:
      return "image";
    case Reader::Material:
      return "material";
    case Reader::Techset:
      return "techset";
    case Reader::VertexDecl:
      return "vertexdecl";
    case Reader::VertexShader:
      return "vertexshader";
    case Reader::PixelShader:
      return "pixelshader";
    case Reader::LightDef:
      return "lightdef";
    case Reader::PhysPreset:
      return "physpreset";
    case Reader::XGlobals:
      return "xglobals";
    case Reader::XModelPieces:
      return "xmodelpieces";
    case Reader::GameWorldMp:
      return "gameworld_mp";
    case Reader::ComWorld:
      return "comworld";
    case Reader::XModel:
      return "xmodel";
    case Reader::XModelSurfs:
      return "xmodelsurfs";
    case Reader::ClipMap:
      return "clipmap";
    case Reader::PhysCollMap:
      return "physcollmap";
    case Reader::PhysConstraints:
      return "physconstraints";
    case Reader::Destructible:
      // This label is not just the lowercased enumerator, so it cannot be derived from the
      // enumerator's spelling.
      return "destructibledef";
    case Reader::Glasses:
      return "glasses";
    case Reader::GameWorld:
      return "gameworld";
    case Reader::GfxWorld:
      return "gfxworld";
    case Reader::FxWorld:
      return "fxworld";
    case Reader::Weapon:
      return "weapon";
    case Reader::Tracer:
      return "tracer";
    case Reader::Vehicle:
      return "vehicle";
    case Reader::Fx:
      return "fx";
    case Reader::ImpactFx:
      return "impactfx";
    case Reader::MenuList:
      return "menulist";
    case Reader::Menu:
      return "menu";
    case Reader::Font:
      return "font";
    case Reader::Localize:
      return "localize";
    case Reader::XAnim:
      return "xanim";
    case Reader::Sound:
      return "sound";
    case Reader::SndCurve:
      return "sndcurve";
    case Reader::LoadedSound:
      return "loaded_sound";
    case Reader::SoundPatch:
      return "sound_patch";
  }
  // Reached when no case matches. The switch has no default, which lets a compiler warn about an
  // enumerator left without a case.
  return "?";
}

std::string_view follow_name(Follow f) {
  switch (f) {
    case Follow::Value:
      return "value";
    case Follow::Name:
      return "name";
    case Follow::String:
      return "string";
    case Follow::Array:
      return "array";
    case Follow::Asset:
      return "asset";
    case Follow::Runtime:
      return "runtime";
  }
  return "?";
}

namespace walkers {

std::string_view weapon_field_name(WeaponField f) {
  // Position is the only link to the enum: entry 3, "model", is returned for the value 3.
  // Inserting or reordering enumerators without the same change here shifts later labels silently.
  static constexpr std::string_view NAMES[] = {
      "string", "string_row", "string_list", "model", "model_row", "model_list", "material", "fx",
      "sound_alias", "sound_alias_list", "short_array", "word_array", "pair_array_a", "pair_array_b",
      "pair_array_at", "collmap", "physpreset", "weapon", "tracer", "flame_table", "pair_count_a", "pair_count_b",
  };
  const auto i = static_cast<size_t>(f);
  // With 22 entries, 21 gives "pair_count_b" and 22 gives "?". A negative value would become a
  // huge size_t, so the one upper check covers it too.
  return i < std::size(NAMES) ? NAMES[i] : "?";
}

std::string_view visual_name(Visual v) {
  // Order must follow Visual's numeric values, from 0 for "nothing" to 5 for "pair".
  static constexpr std::string_view NAMES[] = {"nothing", "material", "xmodel", "lightdef", "string", "pair"};
  const auto i = static_cast<size_t>(v);
  return i < std::size(NAMES) ? NAMES[i] : "?";
}

}  // namespace walkers

}  // namespace tesk_bake::iw::layout
