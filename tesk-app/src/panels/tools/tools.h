// The Blob files window's state and its four worker requests: verify blob files, and
// preview, let go of or compact the unused images of a cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui::tools {

struct Tools {
  std::optional<worker::client::Client> worker;
  std::vector<std::filesystem::path> files;    // blob files to verify
  std::optional<std::filesystem::path> cache;  // the cache to keep small
  std::vector<std::filesystem::path> folders;  // folders of the levels that name images
  std::vector<std::string> output;             // the worker's lines, then "done"
  std::optional<std::string> error;

  // Starts the worker with `request` (through `start`, which throws tesk::Error when it
  // cannot): the output emptied and the error unset first; success replaces a held
  // worker, failure leaves the chain in `error` and the worker as it was.
  template <class Start>
  void run(const worker::protocol::Request& request, Start&& start) {
    output.clear();
    error.reset();
    try {
      auto c = start(request);
      worker.reset();
      worker.emplace(std::move(c));
    } catch (const tesk::Error& e) {
      error = e.what();
    }
  }
};

// The paths as texts, invalid UTF-8 replaced.
std::vector<std::string> text(const std::vector<std::filesystem::path>& paths);

// The requests of the four buttons.
worker::protocol::Request verify(const Tools& t);
worker::protocol::Request preview(const Tools& t);
worker::protocol::Request let_go(const Tools& t);
worker::protocol::Request compact(const Tools& t);

// Which buttons are enabled.
struct Enabled {
  bool verify = false, preview = false, let_go = false, compact = false;
};
Enabled enabled(const Tools& t);

// Removes folder `i` (nothing past the end).
void remove_folder(Tools& t, size_t i);

}  // namespace tesk_app::ui::tools
