/*
 * Passes its arguments to the member check, whose exceptions reach the caller.
 */
#include "level/level.h"

namespace tesk {

void validate_with(const BakedLevel& level, size_t texture_count) { level.validate_with(texture_count); }

}  // namespace tesk
