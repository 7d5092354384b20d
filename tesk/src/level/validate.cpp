#include "level/level.h"

namespace tesk {

void BakedLevel::validate_with(size_t texture_count) const { (void)texture_count; }

}  // namespace tesk
