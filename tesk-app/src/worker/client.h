// The GUI's handle of one worker process: `start` spawns it with the request on its
// standard input, two reader threads turn its output into messages, `poll` takes what
// arrived without waiting, and dropping the client ends the worker and everything it
// started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "worker/protocol.h"

namespace tesk_app::worker::client {

// What a reader hands over: an event parsed from a standard-error line, or a text line
// (standard output, or standard error that is not an event), without its line feed.
// Bytes that are not UTF-8 arrive replaced by U+FFFD.
struct Msg {
  std::variant<protocol::Wire, std::string> v;

  const protocol::Wire* event() const { return std::get_if<protocol::Wire>(&v); }
  const std::string* text() const { return std::get_if<std::string>(&v); }
};

class Client {
 public:
  // Spawns this program as "--worker" and sends `request`. `threads` and `memory`
  // (whole GiB) become TESK_BAKE_THREADS and TESK_BAKE_MEMORY when not 0. `wake` is
  // called from the reader threads after each batch of messages and at their end, never
  // once the client has been dropped; it must not wait for the thread that drops it.
  static Client start(uint64_t threads, uint64_t memory, const protocol::Request& request,
                      std::function<void()> wake);
  // The same with another program (tests, tools that run the built `tesk`).
  static Client start_program(const std::string& program, uint64_t threads, uint64_t memory,
                              const protocol::Request& request, std::function<void()> wake);

  Client(Client&& o) noexcept;
  Client& operator=(Client&&) = delete;
  Client(const Client&) = delete;
  ~Client();

  // The messages that arrived since the last call, in arrival order; never waits. Logs
  // job failures, worker failures and, once, the worker's end.
  std::vector<Msg> poll();

  // Both readers are done and everything they sent was polled.
  bool ended() const { return ended_; }
  pid_t pid() const { return pid_; }
  const std::string& op() const { return op_; }

  // Closes the worker's standard input: before its answer the worker ends with status 2.
  void close_stdin();
  // Waits for the worker and reaps it (once; later calls give the same answer): its
  // exit status when it exited, none when a signal ended it.
  std::optional<int> wait();

  // The readers' channel and the starter's wake (opaque outside client.cpp).
  struct Shared;

 private:
  Client() = default;

  std::shared_ptr<Shared> rx_;
  std::string op_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  bool reaped_ = false;
  std::optional<int> status_;
  bool ended_ = false;
};

// Removes worker `pid`'s scratch folders in `folder` with everything in them, passing
// over one a live worker holds; a killed bake worker leaves its folder behind. Every
// failure is ignored.
void clear_partial(const std::filesystem::path& folder, pid_t pid);

// Where a bake of `map` goes in `folder`: the map's stem (after its last slash or
// backslash, less ".bsp") plus ".tesk", so no map name leads outside the folder.
// Throws tesk::Error for a map that leaves no stem.
std::filesystem::path level_path(const std::filesystem::path& folder, std::string_view map);

}  // namespace tesk_app::worker::client
