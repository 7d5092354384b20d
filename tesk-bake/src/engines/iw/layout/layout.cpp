#include "engines/iw/layout/layout.h"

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
      return "destructibledef";
    case Reader::Glasses:
      return "glasses";
    case Reader::GameWorld:
      return "gameworld";
    case Reader::GfxWorld:
      return "gfxworld";
    case Reader::FxWorld:
      return "fxworld";
  }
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

}  // namespace tesk_bake::iw::layout
