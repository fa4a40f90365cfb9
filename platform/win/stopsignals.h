// A desktop program asked to stop by its session (SIGTERM at log-out or
// shutdown, SIGHUP when its terminal goes, SIGINT) ends the way its own exit
// does instead of dying where it stands.
#pragma once

#include <functional>

namespace stopsignals {

// From now on each such signal calls onStop on a thread of this module
// (never in the signal handler). Only the first call takes effect; false
// when the signals could not be taken over.
bool Watch(std::function<void()> onStop);

}  // namespace stopsignals
