// What the panels' background work shares with the frame cycle: the receiving end of a
// thread's result and the way threads are started.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"

namespace tesk_app::ui {

// A receiver of one background result: a channel whose sender belongs to a thread.
template <typename T>
using Receiver = std::shared_ptr<tesk::Unbounded<T>>;

// Starts `work` on a thread nobody joins but the starter's own bookkeeping; the reason
// when no thread could be made. The shell passes the one that the program's end waits for.
using Spawn = std::function<std::optional<std::string>(std::function<void()> work)>;

// Asks the window for a frame; callable from any thread.
using Wake = std::function<void()>;

}  // namespace tesk_app::ui
