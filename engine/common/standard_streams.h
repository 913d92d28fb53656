#pragma once
// The standard streams of a program the launcher's window runs and reads
// while it runs (the engine, the margin scan).

namespace tarvex {

// Standard streams the program was started without get /dev/null, a write
// to a reader that went away becomes a write error rather than SIGPIPE, and
// output is unbuffered so every line and prompt reaches the window at once.
// True when standard output was closed at start.
bool setUpStandardStreams();

}  // namespace tarvex
