// Byte buffers handed over without a zero fill, for callers that write every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tesk {

// `n` bytes of unspecified value; the caller writes every one of them before use.
// Large buffers get huge-page advice, which cuts the faults of the first writes.
std::vector<uint8_t> unfilled_bytes(size_t n);

// Resizes `v` to `n` bytes; bytes past its old size are of unspecified value (no fill
// while the capacity suffices), for buffers reused by callers that write them whole.
void resize_unfilled(std::vector<uint8_t>& v, size_t n);

// Huge-page advice for the whole 2 MiB pages inside [p, p + n) when n is large: memory
// not yet touched then faults in 512 times fewer steps. Call it between reserving a
// vector and filling it.
void advise_huge(void* p, size_t n);

}  // namespace tesk
