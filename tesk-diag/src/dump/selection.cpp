// The selection scope.
#include "dump/dump.h"

namespace tesk_diag::dump {

void W::selection(std::span<const Ref> refs) { (void)refs; }

}  // namespace tesk_diag::dump
