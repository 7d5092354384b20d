#include "core/blake3.h"

namespace tesk::blake3 {

// Parallel tree hashing over the pool. Placeholder: serial until the tree split lands.
Hash hash(std::span<const uint8_t> data) { return hash_serial(data); }

}  // namespace tesk::blake3
