// The one bounded wait of the test helpers: until a condition holds, pumping
// whatever must run meanwhile (an in-process server's loop) or, with nothing
// to pump, sleeping a few milliseconds between looks. For what happens on
// another thread or in another process; a test that owns the loop settles
// it instead (see server_fixture.h).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vt::test {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits until `done` holds, calling `pump` in between; false on timeout.
inline bool WaitFor(const std::function<bool()>& done, milliseconds timeout,
                    const std::function<void()>& pump = nullptr) {
  auto deadline = steady_clock::now() + timeout;
  while (!done()) {
    if (steady_clock::now() >= deadline) return false;
    if (pump) {
      pump();
    } else {
      std::this_thread::sleep_for(milliseconds(5));
    }
  }
  return true;
}

}  // namespace vt::test
