// Plain words for a level that could not be read: what a user can act on, in place of
// the reader's own words about its buffers.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tesk::file {

// What a failed read of the level at `path` says when the reader's innermost words (`e`)
// are "failed to fill whole buffer" or "not a .tesk: bad magic": "{path} is not a tesk
// level" for bytes that do not begin as a level, "{path} ends after {n} bytes; a level
// needs at least {m}" for a level cut short of its header, section table or payload
// floor. Any other failure is `e`'s chain as it stands. Reads at most the 64 header bytes
// again, without blocking on a FIFO; never throws.
std::string explain_read_failure(std::string_view path, const Error& e);

}  // namespace tesk::file
