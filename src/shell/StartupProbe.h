#pragma once

// Start-up measurement. With QUILLET_EXIT_AFTER_FIRST_PAINT=1 in the environment the program
// prints the moment its first frame is complete ("first-frame-ns N", steady clock, which a
// launching process reads the same) with the anonymous resident memory (heap and images, no
// mapped files) at that moment ("rss-anon-kb N"), and closes the main window right after; at
// the end main prints the peak resident memory ("vmhwm-kb N"). Without the variable nothing
// changes.

class CDialog;

// Called by every paint of the main window; acts on the first one only.
void NoteMainWindowPainted(CDialog& window);
// Prints the peak resident memory when the measurement is on.
void ReportPeakMemory();
