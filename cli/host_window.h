// The CLI's stand-in for a host window: draws progress from the engine's
// progress messages and answers the stop question with 88 after Ctrl-C.
#pragma once

namespace talvor_cli {

// The handle to pass to EngLoad; null when no progress should be drawn.
void* InstallHostWindow(bool drawProgress);
// Ends the progress line on the terminal.
void FinishProgress();
// True once the user pressed Ctrl-C during a scan.
bool StopRequested();

}  // namespace talvor_cli
