// The Steam lookup of the Call of Duty kinds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk_bake::job {

// The install folder a Call of Duty source names: "steam" searches the local Steam
// libraries for <library>/steamapps/common/<folder> with a "zone" folder in it;
// any other path is returned as it is, untested.
std::string installed(std::string_view path, std::string_view flag, std::string_view folder);

}  // namespace tesk_bake::job
