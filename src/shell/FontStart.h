#pragma once

// The fonts' start, taken off the GUI thread. Qt reads fontconfig's configuration and lists the
// installed fonts at the first font lookup, which the page makes while it is built; both run on
// threads of their own instead, beside the GUI thread's own start.

#include <future>

// Starts fontconfig's own set-up (its configuration files and font caches), which needs no Qt
// object: called first thing in main, it runs while the application object connects to the
// window system. Qt's font database later takes fontconfig's configuration as it is.
void StartFontConfig();

// Fills Qt's font database (once fontconfig's set-up has ended); needs the application object.
// The future waits for the thread when it goes; it is empty when no thread could be had, and the
// page then looks its fonts up itself.
std::future<void> StartFontDatabase();
