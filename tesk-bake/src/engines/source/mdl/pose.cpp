// Bones, the first frame of the animation sequence 0 plays, and vertex skinning.
#include <bit>
#include <cmath>

#include "core/error.h"
#include "core/text.h"
#include "engines/source/mdl/mdl.h"

namespace tesk_bake::source::mdl {
namespace {

// Byte strides of the bone and animation tables: record j starts at table + stride * j, however
// few of its fields are read.
constexpr uint64_t BONE_SIZE = 216;
constexpr uint64_t ANIMATION_SIZE = 100;

// Takes the 32 bits as they stand for a float, with no numeric conversion, so NaN payloads and
// signed zero survive.
float f32(Reader& r) { return std::bit_cast<float>(r.u32()); }
int16_t i16(Reader& r) { return int16_t(r.u16()); }

Reader pose_at(std::span<const uint8_t> data, uint64_t pos, std::string_view ctx) {
  return tesk::with_context(ctx, [&] { return Reader::at(data, pos); });
}

std::string ascii_lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// Quaternions are stored x y z w, with w in [3]. In the product a * b the rotation b acts first,
// then a, which is the order `euler_quat` relies on.
Quat mul(const Quat& a, const Quat& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

Mat4 identity() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  return m;
}
// Matrices act on column vectors with the translation in column 3, so a * b applies b first. The
// sums build on the zeros that `Mat4 m{}` gives.
Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) m[r][c] += a[r][k] * b[k][c];
  return m;
}

// Rotation by `q` (normalised; zero or NaN length: none), then a move by `p`.
Mat4 rigid(Quat q, Vec3 p) {
  const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Written as "greater than zero" so that a NaN length fails the test and takes the identity
  // branch along with zero.
  if (len2 > 0) {
    const float len = std::sqrt(len2);
    for (float& c : q) c /= len;
  } else {
    q = {0, 0, 0, 1};
  }
  const auto [x, y, z, w] = q;
  Mat4 m{};
  // Row by row, the translation last in each. With q = (0, 0, 0.7071, 0.7071), a quarter turn
  // about z, the rows begin (0, -1, 0) and (1, 0, 0), so the x axis lands on y.
  m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), p[0]};
  m[1] = {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), p[1]};
  m[2] = {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), p[2]};
  m[3] = {0, 0, 0, 1};
  return m;
}

// Reads `count` bone records in table order. Bone numbers elsewhere, in animation records and
// parent links, are indices into this vector, so the order must stay as it is.
std::vector<Bone> read_bones(std::span<const uint8_t> mdl, uint32_t count, int32_t table_at) {
  const uint64_t table = offset(0, table_at, "bone");
  std::vector<Bone> bones;
  for (uint32_t j = 0; j < count; ++j) {
    const uint64_t start = table + BONE_SIZE * j;
    const std::string ctx = fmt::format("bone {}", j);
    Reader r = pose_at(mdl, start, ctx);
    Bone b;
    const int32_t name_at = r.i32();
    b.parent = r.i32();
    // A parent has to come before its child, which lets `pose` compose the world matrices in one
    // forward pass. Negative means a root; comparing as int64_t keeps -1 from turning into a huge
    // unsigned number.
    if (b.parent >= int64_t(j)) tesk::fail("bone {} has parent {}", j, b.parent);
    // Name offset and parent fill the first 8 bytes; the 24 after them are passed over. The fields
    // from here on are read back to back, so their order is the file's.
    r.pos = size_t(start + 32);
    b.position = r.vec3();
    for (float& c : b.rotation) c = f32(r);
    b.euler = r.vec3();
    b.position_scale = r.vec3();
    b.rotation_scale = r.vec3();
    // The file holds three rows of four floats. The fourth row is filled in as 0 0 0 1 so that the
    // full 4x4 product in `pose` works.
    for (int row = 0; row < 3; ++row)
      for (float& c : b.pose_to_bone[row]) c = f32(r);
    b.pose_to_bone[3] = {0, 0, 0, 1};
    // The name offset counts from this bone's own record, not from the start of the file.
    const uint64_t name = offset(start, name_at, "bone name");
    b.name = ascii_lower(tesk::with_context(ctx, [&] { return cstr_at(mdl, name); }));
    bones.push_back(std::move(b));
  }
  return bones;
}

}  // namespace

// x and y take 16 bits each, z the low 15 bits of `c`, and its top bit is the sign of w. The size
// of w follows from unit length: a = 49152, b = 32768, c = 0x4000 gives x = 0.5, y = z = 0, w =
// 0.866. The max with 0 keeps the root real when x, y and z alone exceed length one.
Quat quat48(uint16_t a, uint16_t b, uint16_t c) {
  const float x = (float(a) - 32768.0f) / 32768.0f;
  const float y = (float(b) - 32768.0f) / 32768.0f;
  const float z = (float(c & 0x7FFF) - 16384.0f) / 16384.0f;
  float w = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y - z * z));
  if (c & 0x8000) w = -w;
  return {x, y, z, w};
}

// Three 21-bit parts from bit 0 up, with bit 63 as the sign of w. The largest part, 2097151,
// becomes 1048575 / 1048576.5, just under 1; w is recovered as in `quat48`.
Quat quat64(uint64_t v) {
  auto part = [&](int shift) { return float((double((v >> shift) & 0x1FFFFF) - 1048576.0) / 1048576.5); };
  const float x = part(0), y = part(21), z = part(42);
  float w = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y - z * z));
  if (v >> 63) w = -w;
  return {x, y, z, w};
}

// Sign, 5 exponent bits, 10 fraction bits: 0x3C00 is 1 and 0xC000 is -2. Exponent 0 has no implied
// leading 1, and exponent 31 is treated like the others, so 0x7C00 gives 65536.
float half(uint16_t h) {
  const float s = (h & 0x8000) ? -1.0f : 1.0f;
  const int e = (h >> 10) & 31;
  const float m = float(h & 1023) / 1024.0f;
  return e ? s * std::ldexp(1.0f + m, e - 15) : s * std::ldexp(m, -14);
}

// Angles in radians about x, y and z; the turn about x acts first, then y, then z.
Quat euler_quat(Vec3 a) {
  const Quat qx{std::sin(a[0] / 2), 0, 0, std::cos(a[0] / 2)};
  const Quat qy{0, std::sin(a[1] / 2), 0, std::cos(a[1] / 2)};
  const Quat qz{0, 0, std::sin(a[2] / 2), std::cos(a[2] / 2)};
  return mul(mul(qz, qy), qx);
}

// Returns the first stored value of each axis, unscaled; the caller applies the bone's scale and
// base. An axis with no run, or with an empty one, gives 0 and so ends up at its base.
Vec3 anim_values(std::span<const uint8_t> mdl, uint64_t pos) {
  Reader r = pose_at(mdl, pos, "animation values");
  // Braces evaluate left to right, so the three reads happen in file order. The offsets count from
  // `pos`, the start of this triple.
  const int16_t offsets[3] = {i16(r), i16(r), i16(r)};
  Vec3 v{};
  for (int k = 0; k < 3; ++k) {
    if (offsets[k] <= 0) continue;
    Reader run = pose_at(mdl, pos + uint64_t(offsets[k]), "animation value run");
    const uint8_t valid = run.u8(), total = run.u8();
    if (valid != 0 && total != 0) v[k] = float(i16(run));
  }
  return v;
}

// The result starts as the rest pose and is returned so, with `animated` not set here, when there
// is nothing usable to play. Damaged references fail instead.
Frame first_frame(std::span<const uint8_t> mdl, const std::vector<Bone>& bones, uint32_t animations,
                  int32_t animation_at, uint32_t sequences, int32_t sequence_at) {
  Frame f;
  for (const Bone& b : bones) f.bones.emplace_back(b.rotation, b.position);
  if (animations == 0 || sequences == 0) return f;
  const uint64_t seq = offset(0, sequence_at, "sequence");
  Reader r = pose_at(mdl, seq + 60, "sequence 0");
  const uint64_t list = offset(seq, r.i32(), "sequence animation");
  r = pose_at(mdl, list, "sequence 0 animations");
  const uint16_t a = r.u16();
  if (a >= animations) tesk::fail("sequence 0 plays animation {} of {}", a, animations);
  const uint64_t d = offset(0, animation_at, "animation") + ANIMATION_SIZE * a;
  r = pose_at(mdl, d, fmt::format("animation {}", a));
  r.pos = size_t(d + 12);
  const int32_t flags = r.i32();
  r.pos = size_t(d + 52);
  int32_t block = r.i32();
  int32_t data = r.i32();
  r.pos = size_t(d + 80);
  const int32_t section_at = r.i32();
  const int32_t section_frames = r.i32();
  // With sections, the block and data offset of section 0 replace the ones in the animation
  // record, as the first frame falls in that section.
  if (section_frames != 0) {
    Reader s = pose_at(mdl, offset(d, section_at, "animation section"), "animation section 0");
    block = s.i32();
    data = s.i32();
  }
  if (block != 0 || (flags & 0x40) || data <= 0) return f;

  // Bounds the chain at one record more than there are bones: with 2 bones, a third record that
  // still names a next one fails.
  const uint64_t limit = uint64_t(bones.size()) + 1;
  uint64_t rec = offset(d, data, "animation data");
  for (uint64_t n = 1;; ++n) {
    Reader h = pose_at(mdl, rec, "animation record");
    const uint8_t bone = h.u8(), bits = h.u8();
    const int16_t next = i16(h);
    if (bone >= bones.size()) tesk::fail("animation record for bone {} of {}", bone, bones.size());
    // One such record drops the whole animation: poses already taken from earlier records are put
    // back to rest too.
    if (bits & 0x10) {
      for (size_t i = 0; i < bones.size(); ++i) f.bones[i] = {bones[i].rotation, bones[i].position};
      return f;
    }
    const Bone& b = bones[bone];
    auto& [rot, pos] = f.bones[bone];
    uint64_t rsize = 0;
    // The rotation forms are tried in this order and the first match wins. `rsize` is the number
    // of bytes the rotation took after the 4-byte header, which is where the position data begins.
    if (bits & 0x20) {
      const uint64_t lo = h.u32(), hi = h.u32();
      rot = quat64(lo | hi << 32);
      rsize = 8;
    } else if (bits & 0x02) {
      const uint16_t qa = h.u16(), qb = h.u16(), qc = h.u16();
      rot = quat48(qa, qb, qc);
      rsize = 6;
    } else if (bits & 0x08) {
      const Vec3 v = anim_values(mdl, rec + 4);
      // Stored values are offsets from the rest angles, in units of the bone's scale, so a missing
      // axis keeps its rest angle.
      rot = euler_quat({v[0] * b.rotation_scale[0] + b.euler[0], v[1] * b.rotation_scale[1] + b.euler[1],
                        v[2] * b.rotation_scale[2] + b.euler[2]});
      rsize = 6;
    }
    // The half-float form replaces the position outright, while the run form is scaled and added
    // to the rest position. With neither bit the rest position stays.
    if (bits & 0x01) {
      Reader p = pose_at(mdl, rec + 4 + rsize, "animation position");
      const uint16_t x = p.u16(), y = p.u16(), z = p.u16();
      pos = {half(x), half(y), half(z)};
    } else if (bits & 0x04) {
      const Vec3 v = anim_values(mdl, rec + 4 + rsize);
      for (int k = 0; k < 3; ++k) pos[k] = v[k] * b.position_scale[k] + b.position[k];
    }
    // `next` counts from the current record, and 0 marks the last one.
    if (next == 0) break;
    if (n == limit) tesk::fail("animation records run past {} bones", bones.size());
    rec = offset(rec, next, "next animation record");
  }
  f.animated = true;
  return f;
}

Pose pose(std::span<const uint8_t> mdl, uint32_t bone_count, int32_t bone_at, uint32_t animations,
          int32_t animation_at, uint32_t sequences, int32_t sequence_at) {
  const std::vector<Bone> bones = read_bones(mdl, bone_count, bone_at);
  const Frame frame = first_frame(mdl, bones, animations, animation_at, sequences, sequence_at);
  Pose out;
  std::vector<Mat4> world;
  world.reserve(bones.size());
  for (size_t i = 0; i < bones.size(); ++i) {
    const Mat4 local = rigid(frame.bones[i].first, frame.bones[i].second);
    // `read_bones` made sure that a parent's index is below i, so its world matrix is already in
    // the vector.
    world.push_back(bones[i].parent >= 0 ? world[size_t(bones[i].parent)] * local : local);
    out.bones.emplace_back(bones[i].name, world.back());
  }
  if (frame.animated) {
    std::vector<Mat4> skin;
    skin.reserve(bones.size());
    // `pose_to_bone` takes a vertex from the model's reference pose into the bone's space, and the
    // world matrix takes it back out at the animated place. Without an animated frame no skin is
    // set.
    for (size_t i = 0; i < bones.size(); ++i) skin.push_back(world[i] * bones[i].pose_to_bone);
    out.skin = std::move(skin);
  }
  return out;
}

}  // namespace tesk_bake::source::mdl
