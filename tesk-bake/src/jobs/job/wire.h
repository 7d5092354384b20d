// JSON of the job payloads as they cross to the bake worker: compact text (the bytes
// are fixed: keys in declared order, every field written, absent values as null), a
// value tree with keys sorted, and strict readers.
#pragma once

#include "jobs/job/job.h"

namespace tesk::json {
struct Value;
class Writer;
}  // namespace tesk::json

namespace tesk_bake::job {

// Each writes the value where the writer stands (after the enclosing record's key).
void serialize(tesk::json::Writer& w, const Source& s);
void serialize(tesk::json::Writer& w, Preset p);
void serialize(tesk::json::Writer& w, const OptionsPatch& p);
void serialize(tesk::json::Writer& w, const MetaPatch& p);

// The same values as trees whose objects keep their keys sorted by name.
tesk::json::Value to_value(const Source& s);
tesk::json::Value to_value(Preset p);
tesk::json::Value to_value(const OptionsPatch& p);
tesk::json::Value to_value(const MetaPatch& p);

// Strict readers; each failure is a tesk::Error with the JSON reader's message.
Source read_source(const tesk::json::Value& v);
Preset read_preset(const tesk::json::Value& v);
OptionsPatch read_options_patch(const tesk::json::Value& v);
MetaPatch read_meta_patch(const tesk::json::Value& v);

// Compact text of one value, for tests and logs.
std::string to_json(const Source& s);
std::string to_json(Preset p);
std::string to_json(const OptionsPatch& p);
std::string to_json(const MetaPatch& p);

}  // namespace tesk_bake::job
