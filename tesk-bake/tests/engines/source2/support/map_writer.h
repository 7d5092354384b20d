// Synthetic Source 2 map content: a loose folder mounted as the file system, and
// value trees of the world resource, world nodes and entity lumps.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/support/resource_writer.h"
#include "readers/pk3/scratch.h"

namespace tesk_bake::source2::test {

// A scratch folder of compiled resources, mounted as a plain folder.
struct MapFolder {
  tesk_test::Scratch scratch;
  // Writes `value` as the DATA of "{name}_c".
  void put(const std::string& name, const kv3::Value& value, Kv3Options o = {}) const {
    scratch.put("g/" + name + "_c", kv3_resource(value, o));
  }
  void put_bytes(const std::string& name, const std::vector<uint8_t>& bytes) const { scratch.put("g/" + name, bytes); }
  vfs::Source2Vfs vfs() const {
    vfs::Source2Vfs v;
    v.add_plain_dir(scratch.dir("g"));
    return v;
  }
};

inline kv3::Value boolean(bool b) { return kv3::Value{b}; }
inline kv3::Value floats(std::vector<double> f) {
  kv3::Array a;
  for (double d : f) a.push_back(num(d));
  return arr(std::move(a));
}
inline kv3::Value identity3x4() { return floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}); }

// The world resource naming `nodes` (prefixes) and `lumps`, with optional lighting
// information under `m_worldLightingInfo`.
inline kv3::Value world_value(const std::vector<std::string>& nodes, const std::vector<std::string>& lumps,
                              kv3::Object lighting = {}) {
  kv3::Array n, l;
  for (const std::string& p : nodes) n.push_back(obj({{"m_worldNodePrefix", str(p)}}));
  for (const std::string& p : lumps) l.push_back(str(p));
  kv3::Object o = {{"m_worldNodes", arr(n)}, {"m_entityLumps", arr(l)}};
  if (!lighting.empty()) o.push_back({"m_worldLightingInfo", obj(std::move(lighting))});
  return obj(std::move(o));
}

// An entity lump: entities as inline keyValues3Data objects, and child lump names.
inline kv3::Value lump_value(const std::vector<kv3::Object>& entities, const std::vector<std::string>& children = {}) {
  kv3::Array e, c;
  for (const kv3::Object& o : entities) e.push_back(obj({{"keyValues3Data", obj({{"values", obj(o)}})}}));
  for (const std::string& s : children) c.push_back(str(s));
  return obj({{"m_entityKeyValues", arr(e)}, {"m_childLumps", arr(c)}});
}

}  // namespace tesk_bake::source2::test
