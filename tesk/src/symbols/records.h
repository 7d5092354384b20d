// FlatBuffers pieces of the sidecar shared by its encoder and decoder. Includes the
// generated schema; keep it out of headers that many files include.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "symbols/symbols.h"
#include "symbols_generated.h"

namespace tesk::symbols {

namespace sfb = tesk::fb::symbols;

// A text field as a string; an absent one reads as empty.
inline std::string text_of(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

// One `Count` table per entry in key order, then the vector listing them.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<sfb::Count>>> counts_out(
    flatbuffers::FlatBufferBuilder& fbb, const std::map<std::string, uint32_t>& counts);

// Reverse of `counts_out`; tolerates foreign files: unsorted entries are sorted and the
// last of equal keys wins. An absent vector gives an empty map.
std::map<std::string, uint32_t> counts_in(const flatbuffers::Vector<flatbuffers::Offset<sfb::Count>>* v);

// The `Names` entries of skipped shaders, read like counted maps.
std::map<std::string, std::vector<std::string>> names_in(
    const flatbuffers::Vector<flatbuffers::Offset<sfb::Names>>* v);

// Every text as a string (empty ones too), then the vector listing them.
flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<flatbuffers::String>>> strings_out(
    flatbuffers::FlatBufferBuilder& fbb, const std::vector<std::string>& texts);

MaterialSym material_in(const sfb::Material& m);

}  // namespace tesk::symbols
