// The worker's "krin" request: blob-cache collection, compaction and store checks,
// their summary lines on standard output.
#pragma once

#include <functional>
#include <string_view>

#include "worker/protocol.h"

namespace tesk_app::worker::krin {

// One line of text, without its line break.
using Lines = std::function<void(std::string_view line)>;

// Refuses other verbs and path counts before touching any file; an error of the
// tool refuses the request.
void run(const protocol::Request::Krin& request, const Lines& out);
// The same, printing each line and a line feed on standard output.
void run(const protocol::Request::Krin& request);

}  // namespace tesk_app::worker::krin
