// Vectors and boxes between the model and the stored FlatBuffers structs, for the
// section codecs. An absent stored value reads as zeros.
#pragma once

#include "common_generated.h"
#include "core/box.h"

namespace tesk::codec {

inline fb::Vec3 v3(const Vec3& v) { return fb::Vec3(v.x, v.y, v.z); }
inline Vec3 v3(const fb::Vec3* v) { return v ? Vec3{v->x(), v->y(), v->z()} : Vec3{}; }

inline fb::Bounds box_out(const Box3& b) { return fb::Bounds(v3(b.lo), v3(b.hi)); }
inline Box3 box_in(const fb::Bounds* b) { return b ? Box3{v3(&b->lo()), v3(&b->hi())} : Box3{}; }

}  // namespace tesk::codec
