// What the processor offers beyond the build's x86-64 baseline, for the few kernels that
// pick a wider form at run time.
#pragma once

namespace tesk::cpu {

// AVX2, with the system saving its registers; asked once.
bool has_avx2();

}  // namespace tesk::cpu
