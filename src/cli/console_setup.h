// The console the command line runs in: Windows consoles are switched to UTF-8 output and, where they
// allow it, to ANSI escape sequences; both are put back as they were when the program ends, so the user's
// console is left as found (other programs in it print in its own code page again).
#pragma once

namespace orvi::cli {

struct ConsoleAbilities {
    bool terminal = false;          // standard output is a terminal / console, not a file or a pipe
    bool escape_sequences = false;  // colours and ESC[K work (on Windows: virtual terminal processing is on)
    bool plain_markers = false;     // the console's font cannot draw ✔ ✘ ⏳ ⚠
};

// Prepares the console once and returns what it can do. Registers the restore for a normal exit.
ConsoleAbilities prepare_console();
// Puts the console's output code page and mode back; safe to call more than once, and before _Exit.
void restore_console();
// Ends the process at once with `code`: output flushed, the console restored, and on Windows without the
// runtime libraries' process-detach handlers (see end_process in main.cpp for why). For the paths that
// leave a worker behind (a closed terminal, a worker that would not end); nothing of ours may still need
// to run.
[[noreturn]] void exit_now(int code);

}  // namespace orvi::cli
