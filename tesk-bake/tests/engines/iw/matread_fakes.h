// A fake install and IWI reader for the material and texture registry tests.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/iw/matread/textures.h"

namespace tesk_test::iw {

using namespace tesk_bake::iw::matread;
using Bytes = std::vector<uint8_t>;

// An install whose IWI files are keyed by lower-case name; counts its look-ups.
struct FakeFiles : tesk_bake::iw::ImageFiles {
  std::map<std::string, Bytes> iwi;
  std::map<std::string, RgbaImage> dds;
  mutable int reads = 0;
  std::optional<Bytes> read_image(std::string_view name) const override {
    ++reads;
    auto it = iwi.find(ascii_lower(name));
    if (it == iwi.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> image_names() const override { return {}; }
  std::optional<RgbaImage> read_dds(std::string_view name, uint32_t) const override {
    auto it = dds.find(std::string(name));
    if (it == dds.end()) return std::nullopt;
    return it->second;
  }
};

// The fake IWI file: width, height, then RGBA8 texels; a first byte of 0 is refused.
inline Bytes fake_iwi(uint8_t w, uint8_t h, std::vector<uint8_t> rgba) {
  Bytes b = {w, h};
  b.insert(b.end(), rgba.begin(), rgba.end());
  return b;
}
inline RgbaImage fake_decode(std::span<const uint8_t> b) {
  if (b.size() < 2 || b[0] == 0) throw tesk::Error("no complete mip level").context("IWI 0x0 format 0xb");
  RgbaImage img;
  img.width = b[0];
  img.height = b[1];
  img.pixels.assign(b.begin() + 2, b.end());
  return img;
}
inline IwiReader fake_reader(int* loads = nullptr) {
  IwiReader r;
  r.decode = fake_decode;
  r.load = [loads](std::string_view, std::span<const uint8_t> b) {
    if (loads) ++*loads;
    Loaded l;
    l.pixels = fake_decode(b);
    // What the reader keeps of a DXT file stays with the texture.
    l.source = tesk_bake::bake::atlas::SourceBlocks{{Bytes(8, 7)}, l.pixels.width, l.pixels.height,
                                                    tesk::ImageEncoding::Bc1};
    return l;
  };
  return r;
}

}  // namespace tesk_test::iw
