#pragma once

// The one way tests wait: the event loop runs, as in the program, until a condition holds or
// the time is up.

#include <functional>

namespace quillet::test {

// Runs the event loop until `done` holds; false when it still does not after `ms`
// milliseconds. The condition is looked at before the loop starts and then every millisecond.
bool WaitFor(const std::function<bool()>& done, int ms = 3000);
// Runs the event loop for `ms` milliseconds, for checks that something did not happen.
void Settle(int ms = 100);

}  // namespace quillet::test
