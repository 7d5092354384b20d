/*
 * None of the three process bodies reads input, writes output or touches the core. Each passes its
 * codec's name to one helper and returns the DecodeError it builds.
 */
#include "algorithm/lz.h"

namespace kestrune::algorithm {

namespace {
// A default argument is evaluated where the call is written, so place is taken at the calling
// process.
stream::Result<> lz_not_built(const char* codec, stream::Place place = stream::Place::here()) {
  return stream::DecodeError(std::string("LZ sub-chunks of ") + codec + " cannot be decoded yet", std::nullopt, place);
}
}  // namespace

stream::Result<> Skua::process(decoder::Core&, uint32_t, decoder::InPtr, size_t, decoder::OutPtr, decoder::OutPtr,
                               size_t) const {
  return lz_not_built(name());
}

stream::Result<> Petrel::process(decoder::Core&, uint32_t, decoder::InPtr, size_t, decoder::OutPtr, decoder::OutPtr,
                                 size_t) const {
  return lz_not_built(name());
}

stream::Result<> Albatross::process(decoder::Core&, uint32_t, decoder::InPtr, size_t, decoder::OutPtr,
                                    decoder::OutPtr, size_t) const {
  return lz_not_built(name());
}

}  // namespace kestrune::algorithm
