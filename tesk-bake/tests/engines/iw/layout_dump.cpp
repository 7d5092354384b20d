// Prints every table of the three IW layout records as JSON lines, one row per line, so
// the tables can be held side by side with their description.
#include <cstdio>
#include <string>

#include "core/text.h"
#include "engines/iw/layout/iw3.h"
#include "engines/iw/layout/iw4.h"
#include "engines/iw/layout/t5.h"

namespace {

using namespace tesk_bake::iw::layout;
using tesk::text::quoted;

// Prints the abi row first, then one row per asset type, then one per record field, so a record
// with no fields leaves no line. The layout test matches contiguous pieces of these lines, so
// renaming a key, changing the key order or adding a space in a format string breaks it.
void dump(const char* game, const Game& g) {
  std::string kinds;
  // The comma goes in front of each number but the first, so {0, 2, 1} becomes 0,2,1.
  // std::to_string promotes the uint8_t to int, which prints digits where streaming it would print
  // a character.
  for (uint8_t k : g.abi.kinds) kinds += (kinds.empty() ? "" : ",") + std::to_string(k);
  // The strings from quoted() are temporaries that live until the whole printf call ends, so their
  // c_str() pointers stay valid. Those arguments bring their own quote marks, hence the bare %s.
  std::printf(
      "{\"game\":\"%s\",\"table\":\"abi\",\"name\":%s,\"kinds\":[%s],\"ptr_size\":%zu,\"shift\":%u,"
      "\"insert_block\":%u,\"default_block\":%u,\"runtime_block\":%u,\"header_size\":%u,\"list_header_size\":%u,"
      "\"entry_size\":%u,\"last_type\":%u,\"lenient\":%s,\"stop_mask\":\"0x%llx\",\"unsupported\":%s}\n",
      game, quoted(g.abi.name).c_str(), kinds.c_str(), g.abi.ptr_size, g.abi.shift, g.abi.insert_block,
      g.abi.default_block, g.abi.runtime_block, g.header_size, g.list_header_size, g.entry_size, g.last_type,
      g.lenient ? "true" : "false", static_cast<unsigned long long>(g.stop_mask), quoted(g.unsupported).c_str());
  for (const TypeRow& t : g.types)
    std::printf(
        "{\"game\":\"%s\",\"table\":\"asset_types\",\"number\":%u,\"name\":%s,\"reader\":\"%s\",\"reader_path\":%s,"
        "\"stop\":%s,\"fold\":%u}\n",
        game, t.number, quoted(t.name).c_str(), std::string(reader_name(t.reader)).c_str(),
        quoted(t.reader_path).c_str(), t.stop ? "true" : "false", t.fold);
  // Record name, type path and size are repeated on each field row, so a single line can be read
  // or searched without the ones around it.
  for (const Record& r : g.records)
    for (const Field& f : r.fields)
      std::printf(
          "{\"game\":\"%s\",\"table\":\"record\",\"record\":%s,\"type_path\":%s,\"record_size\":%u,\"field\":%s,"
          "\"offset\":%u,\"size\":%u,\"follow\":\"%s\",\"elem_size\":%u,\"count\":%s,\"align\":%u,\"shared\":%s,"
          "\"push\":%d,\"asset\":%d}\n",
          game, quoted(r.name).c_str(), quoted(r.type_path).c_str(), r.size, quoted(f.name).c_str(), f.offset,
          f.width, std::string(follow_name(f.follow)).c_str(), f.elem_size, quoted(f.count).c_str(), f.align,
          f.shared ? "true" : "false", f.push, f.asset);
}

}  // namespace

int main() {
  dump("iw3", iw3::GAME);
  dump("iw4", iw4::GAME);
  dump("t5", t5::GAME);
  return 0;
}
