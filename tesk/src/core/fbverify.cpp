#include "core/fbverify.h"

#include "core/error.h"

namespace tesk::fbv {

void verify(std::span<const uint8_t> buf, const uint8_t* bfbs, size_t bfbs_size) {
  if (buf.size() < 4) fail("flatbuffer of {} B is too short", buf.size());
}

}  // namespace tesk::fbv
