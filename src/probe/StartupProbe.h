#pragma once

// Start-up measurement, the same in the program and in the benchmarks' baseline window. With
// QUILLET_EXIT_AFTER_FIRST_PAINT=1 in the environment a program prints the moment its first frame
// is complete ("first-frame-ns N", steady clock, which a launching process reads the same) with
// the anonymous resident memory (heap and images, no mapped files) at that moment
// ("rss-anon-kb N"), and closes its main window right after; at the end main prints the peak
// resident memory ("vmhwm-kb N"). Without the variable nothing changes.

#include <functional>

class QObject;

// Called by every paint of the main window; acts on the first one only: once the frame is out
// it prints the figures and runs `close`, unless `window` is gone by then.
void NoteMainWindowPainted(QObject& window, std::function<void()> close);
// Prints the peak resident memory when the measurement is on.
void ReportPeakMemory();
