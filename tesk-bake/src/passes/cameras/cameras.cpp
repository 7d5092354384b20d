/*
 * Turns a TOML camera list into checked level cameras. Reading goes in two stages: the text first
 * becomes plain rows, written as tables or as positional arrays, and `checked` then tests the
 * values and builds the level's form. Both row forms go through `set_field`, so types are judged
 * alike. Any failure throws with a place or a camera name, and no partial list is returned.
 */
#include "passes/cameras/cameras.h"

#include "readers/tomlkit/toml.h"

#include <array>
#include <cmath>
#include <string_view>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"

namespace tesk_bake::cameras {
namespace {

// Parallel to `PURPOSE_VALUES`: a name's index picks its value, so both must keep the same order.
// The names are also spelled out in the error text of `checked`.
constexpr std::array<std::string_view, 4> PURPOSES{"other", "thumbnail", "overview", "menu"};
constexpr std::array<tesk::CameraPurpose, 4> PURPOSE_VALUES{tesk::CameraPurpose::Other, tesk::CameraPurpose::Thumbnail,
                                                             tesk::CameraPurpose::Overview, tesk::CameraPurpose::Menu};

using tomlkit::kind_of;

std::string place(const toml::node& n) {
  const auto& b = n.source().begin;
  return fmt::format("line {} column {}", b.line, b.column);
}

[[noreturn]] void wrong_type(const toml::node& n, std::string_view key, std::string_view expected) {
  tesk::fail("invalid type: {}, expected {} for `{}` at {}", kind_of(n), expected, key, place(n));
}

// Whole numbers are accepted as well, so `yaw = 90` reads like `yaw = 90.0`. Very large or finely
// written values round to the nearest float.
float number(const toml::node& n, std::string_view key) {
  if (const auto* i = n.as_integer()) return static_cast<float>(i->get());
  if (const auto* f = n.as_floating_point()) return static_cast<float>(f->get());
  wrong_type(n, key, "a number");
}

std::string text(const toml::node& n, std::string_view key) {
  if (const auto* s = n.as_string()) return s->get();
  wrong_type(n, key, "a string");
}

tesk::Vec3 position(const toml::node& n) {
  const auto* a = n.as_array();
  if (!a) wrong_type(n, "pos", "an array of 3 numbers");
  if (a->size() != 3) tesk::fail("invalid length {}, expected an array of 3 numbers for `pos` at {}", a->size(), place(n));
  return {number(*a->get(0), "pos"), number(*a->get(1), "pos"), number(*a->get(2), "pos")};
}

// The fields of a row in their declared order; the array form takes them positionally.
constexpr std::array<std::string_view, 7> FIELDS{"name", "purpose", "pos", "yaw", "pitch", "roll", "fov_x"};

// `field` is an index into `FIELDS`, so the cases must follow that order; 6 lands in the default.
void set_field(Row& row, size_t field, const toml::node& n) {
  switch (field) {
    case 0: row.name = text(n, "name"); break;
    case 1: row.purpose = text(n, "purpose"); break;
    case 2: row.pos = position(n); break;
    case 3: row.yaw = number(n, "yaw"); break;
    case 4: row.pitch = number(n, "pitch"); break;
    case 5: row.roll = number(n, "roll"); break;
    default: row.fov_x = number(n, "fov_x"); break;
  }
}

Row row_of_table(const toml::table& t) {
  Row row;
  // Looks up the known names, so other keys in the table are not examined here.
  for (size_t f = 0; f < FIELDS.size(); ++f) {
    const toml::node* n = t.get(FIELDS[f]);
    if (!n) {
      // These indices are tied to the order of `FIELDS`. A field left out keeps the default of
      // `Row`: no purpose, roll 0, fov_x 100.
      if (f == 1 || f >= 5) continue;  // purpose, roll and fov_x may be left out
      tesk::fail("missing field `{}` at {}", FIELDS[f], place(t));
    }
    set_field(row, f, *n);
  }
  return row;
}

Row row_of_array(const toml::array& a) {
  // Name through pitch are required, roll and fov_x may be left off.
  if (a.size() < 5 || a.size() > FIELDS.size())
    tesk::fail("invalid length {}, expected struct Row with 7 elements at {}", a.size(), place(a));
  Row row;
  // Values fill the fields from the left, so an array cannot skip purpose as a table can: five
  // elements are name, purpose, pos, yaw and pitch.
  for (size_t f = 0; f < a.size(); ++f) set_field(row, f, *a.get(f));
  return row;
}

File read_file_form(std::string_view text) {
  toml::table doc = tomlkit::parse(text);
  File file;
  const toml::node* list = doc.get("camera");
  // A document without `camera` is a valid empty list, not an error.
  if (!list) return file;
  const auto* rows = list->as_array();
  if (!rows) wrong_type(*list, "camera", "an array of camera rows");
  for (const toml::node& r : *rows) {
    if (const auto* t = r.as_table())
      file.camera.push_back(row_of_table(*t));
    else if (const auto* a = r.as_array())
      file.camera.push_back(row_of_array(*a));
    else
      wrong_type(r, "camera", "a table or an array");
  }
  return file;
}

// `n` counts from 1 and identifies a camera that has no name to show. Later messages use the
// quoted name.
tesk::BakedCamera checked(const Row& row, size_t n) {
  if (row.name.empty()) tesk::fail("camera {} has no name", n);
  // The level cannot hold a longer name, so refuse it here rather than at the write.
  if (row.name.size() > tesk::CAMERA_NAME_CAP) tesk::fail("a camera name of {} bytes", row.name.size());
  const std::string name = tesk::text::quoted(row.name);
  tesk::CameraPurpose purpose = tesk::CameraPurpose::Other;
  // Without a purpose the camera is `Other`. A given one must match exactly, including its case.
  if (row.purpose) {
    size_t i = 0;
    while (i < PURPOSES.size() && PURPOSES[i] != *row.purpose) ++i;
    if (i == PURPOSES.size())
      tesk::fail("camera {}: purpose {} is not one of {}", name, tesk::text::quoted(*row.purpose),
                 "other, thumbnail, overview, menu");
    purpose = PURPOSE_VALUES[i];
  }
  // Has to come before the range test below: a NaN compares false both with 1 and with 179 and
  // would pass it.
  for (float v : {row.pos.x, row.pos.y, row.pos.z, row.yaw, row.pitch, row.roll, row.fov_x})
    if (!std::isfinite(v)) tesk::fail("camera {} has a value that is not a number", name);
  // Both limits are allowed, so 1 and 179 pass while 0.5 and 180 fail.
  if (row.fov_x < 1.0f || row.fov_x > 179.0f)
    tesk::fail("camera {}: fov_x {} is out of range", name, tesk::text::f32(row.fov_x));
  return {row.name, purpose, row.pos, row.yaw, row.pitch, row.roll, row.fov_x};
}

}  // namespace

std::vector<tesk::BakedCamera> parse(std::string_view text) {
  const File file = read_file_form(text);
  std::vector<tesk::BakedCamera> out;
  out.reserve(file.camera.size());
  for (size_t i = 0; i < file.camera.size(); ++i) out.push_back(checked(file.camera[i], i + 1));
  return out;
}

std::vector<tesk::BakedCamera> load(const std::string& path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = tesk::fs::read_file(path);
  } catch (tesk::Error& e) {
    // The path is the outermost context, once.
    throw tesk::Error(e.root()).context(path);
  }
  // The view points into `bytes`, which outlives the call, so the text is not copied first. Parse
  // and check errors get the path added here.
  return tesk::with_context(path, [&] {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
}

}  // namespace tesk_bake::cameras
