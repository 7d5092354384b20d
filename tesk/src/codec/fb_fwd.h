// Forward declarations of the FlatBuffers types the codec headers name, so that the
// generated headers stay inside the codec sources.
#pragma once

namespace flatbuffers {
class FlatBufferBuilder;
template <typename T>
struct Offset;
template <typename T>
class Vector;
}  // namespace flatbuffers

namespace tesk::fb {
struct Image;
struct Origin;
struct Tag;
}  // namespace tesk::fb
