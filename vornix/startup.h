// Start-up of the shared library.
#pragma once

// The crash handler installed, and the screen cleared (when `clear`) for a
// terminal of the type given.
void init(bool clear, bool ibmpc, bool ansi);
