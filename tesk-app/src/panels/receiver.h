// What the panels' background work shares with the frame cycle: the receiving end of a
// thread's result, the way threads are started and the text of what a thread threw.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "core/error.h"

namespace tesk_app::ui {

// A receiver of one background result: a channel whose sender belongs to a thread.
template <typename T>
using Receiver = std::shared_ptr<tesk::Unbounded<T>>;

// Starts `work` on a thread nobody joins but the starter's own bookkeeping; the reason
// when no thread could be made. The shell passes the one that the program's end waits for.
using Spawn = std::function<std::optional<std::string>(std::function<void()> work)>;

// Asks the window for a frame; callable from any thread.
using Wake = std::function<void()>;

// What a thread's caught error says: its own message, a standard exception's text, or
// "unknown fault" for anything else.
inline std::string error_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const tesk::Error& x) {
    return x.message();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace tesk_app::ui
