// The CLI's stand-in for a host window: draws progress from the engine's
// progress messages and answers the stop question with 88 after Ctrl-C (the
// first Ctrl-C says so once; a second one ends the program with 130).
#pragma once

namespace talvor_cli {

// The handle to pass to EngLoad; null when no progress should be drawn.
void* InstallHostWindow(bool drawProgress);
// Takes the progress line off the terminal and restores Ctrl-C.
void FinishProgress();
// True once the user pressed Ctrl-C during a scan.
bool StopRequested();

}  // namespace talvor_cli
