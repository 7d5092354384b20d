// The file system of a first-generation Source game: loose folders, VPK archive sets,
// one map file under its virtual name and the map's pakfile, stacked in mount order as
// one read-only tree of normalised names; a later source overrides the ones before it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesk_bake::q3::pk3 {
struct Pk3;
}
namespace tesk_bake::source::vpk {
class Vpk;
}

namespace tesk_bake::source::vfs {

// The folder listings of one mounted loose folder, read when first needed and again
// whenever a folder changed since.
struct Listing;

struct Src {
  struct Dir {
    std::string path;
    std::shared_ptr<const Listing> listing;
  };
  struct Vpk {
    std::shared_ptr<const vpk::Vpk> vpk;
  };
  struct Pak {
    std::shared_ptr<const q3::pk3::Pk3> pk3;
  };
  struct File {
    std::string name;  // "maps/{stem}.bsp", normalised
    std::string path;
  };
  std::variant<Dir, Vpk, Pak, File> v;
};

// The files of one studio model.
struct ModelFiles {
  std::vector<uint8_t> mdl;
  std::vector<uint8_t> vvd;
  std::vector<uint8_t> vtx;  // the first of .dx90, .dx80 and .sw found
  std::optional<std::vector<uint8_t>> phy;
};

// Copies are cheap and share the archives and folder listings. Queries may run on
// several threads at once; mounting needs the file system to itself.
class SourceVfs {
 public:
  // A folder: its regular, UTF-8-named *_dir.vpk files in byte order of their paths,
  // then the folder itself ("read {}" when it cannot be listed). A *_dir.vpk file: that
  // set ("{}: pass the index, {}_dir.vpk, not a numbered archive" for a numbered part).
  // A .bsp: when its folder is "maps" in any case, the game folder's *_dir.vpk entries
  // and the game folder, then the map's folder, then the map as "maps/{stem}.bsp".
  // Else "{}: expected a .vpk, a .bsp or a directory", or "no such file or directory:
  // {}". An archive that fails to open fails the mount with its own error; sources
  // mounted before a failure stay.
  void add_path(const std::string& path);
  // Mounts a map's pakfile lump as a ZIP archive above everything else; "bsp pakfile
  // lump" around the indexing error, and nothing is mounted then.
  void add_pakfile(std::vector<uint8_t> bytes);

  // The bytes of `normalize(name)` from the last source down. A loose folder gives the
  // file spelled exactly as the key, else the first of that key depth first in listing
  // order, as the folder holds it now (files added or removed after the mount count).
  // A source that lists the name but cannot deliver it (a read error, a loose file past
  // the archive entry cap) is logged as a warning and the next one is tried. Never fails.
  std::optional<std::vector<uint8_t>> read(std::string_view name) const;
  // Every name of every source that begins with `normalize(prefix)` as plain text,
  // sorted and once each; loose folders give their sub-folders' names too, as they are
  // now.
  std::vector<std::string> list(std::string_view prefix) const;
  // "materials/{name}.{ext}", the name without a leading "materials/" and without a
  // ".vmt" or ".vtf" extension: the path read and its bytes.
  std::optional<std::pair<std::string, std::vector<uint8_t>>> find_under(std::string_view name, std::string_view ext) const;
  // The .mdl, .vvd and first .vtx variant (required) and the .phy (optional) of
  // "models/{name}.mdl", the "models/" and ".mdl" parts optional.
  std::optional<ModelFiles> find_model(std::string_view name) const;
  // The mounted loose folders in mount order; archives and map files left out.
  std::vector<std::string> dirs() const;

  const std::vector<Src>& sources() const { return sources_; }

 private:
  void mount_vpk(const std::string& path);
  void mount_dir(const std::string& path);
  std::vector<Src> sources_;
};

// Appends to `out` the normalised names, relative to `root`, of everything below
// `folder` that is not a folder (dangling links included) and that `keep` accepts:
// depth first in listing order, a sub-folder walked where it is listed. Links are
// followed; a folder already walked is not entered again. Never fails: unreadable
// folders and entries are passed over.
void walk(const std::string& root, const std::string& folder, const std::function<bool(std::string_view)>& keep,
          std::vector<std::string>& out);

// The names of the maps directly in maps/ across the file system, sorted, once each.
std::vector<std::string> bsp_names(const SourceVfs& vfs);

}  // namespace tesk_bake::source::vfs
