#pragma once

// The one way tests wait: the event loop runs, as in the program, until a condition holds or
// the time is up.

#include <functional>

namespace quillet::test {

// Runs the event loop until `done` holds; false when it still does not after `ms`
// milliseconds. The condition is looked at before the loop starts, then every millisecond, and
// once more at the end; never again once it has held.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);
// Runs the event loop for `ms` milliseconds, for checks that something did not happen.
void Settle(int ms = 100);

}  // namespace quillet::test
