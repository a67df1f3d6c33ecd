/*
 * Prepares the console once per process and reports what it can do: on Windows it saves the output
 * code page and console mode, switches to UTF-8 and virtual terminal processing, and registers
 * restore_console() for a normal exit; elsewhere it only checks whether standard output is a
 * terminal. g_prepared keeps preparation and restoration to one time each, and exit_now() restores
 * before it ends the process.
 */
#include "cli/console_setup.h"

#include "cli/console_printer.h"

#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvi::cli {

namespace {

#ifdef Q_OS_WIN
// What the console had before; restored once.
struct SavedConsole {
    UINT output_code_page = 0;
    HANDLE output = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    bool mode_saved = false;
};
SavedConsole g_saved;
#endif
std::atomic<bool> g_prepared{false};

}  // namespace

ConsoleAbilities prepare_console() {
    ConsoleAbilities abilities;
#ifdef Q_OS_WIN
    abilities.terminal = _isatty(_fileno(stdout)) != 0;
    // The terminal check runs on every call; saving and switching happen only the first time.
    if (g_prepared.exchange(true)) return abilities;
    g_saved.output_code_page = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    g_saved.output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Only a console handle has a mode; for a file or pipe nothing is saved and escape sequences
    // stay off.
    if (g_saved.output != INVALID_HANDLE_VALUE && g_saved.output && GetConsoleMode(g_saved.output, &mode)) {
        g_saved.mode = mode;
        g_saved.mode_saved = true;
        // Fails on consoles older than Windows 10 1511: no colours there, and redrawn lines are padded.
        abilities.escape_sequences = SetConsoleMode(g_saved.output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
    abilities.plain_markers =
        console_needs_plain_markers(true, abilities.terminal, !qEnvironmentVariableIsEmpty("WT_SESSION"));
    std::atexit(restore_console);
#else
    abilities.terminal = ::isatty(STDOUT_FILENO) != 0;
    abilities.escape_sequences = true;
    abilities.plain_markers = console_needs_plain_markers(false, abilities.terminal, false);
    g_prepared = true;
#endif
    return abilities;
}

void restore_console() {
#ifdef Q_OS_WIN
    if (!g_prepared.exchange(false)) return;
    if (g_saved.mode_saved) SetConsoleMode(g_saved.output, g_saved.mode);
    // A saved code page of zero is not put back.
    if (g_saved.output_code_page) SetConsoleOutputCP(g_saved.output_code_page);
#else
    g_prepared = false;
#endif
}

void exit_now(int code) {
    std::fflush(nullptr);
    restore_console();
#ifdef Q_OS_WIN
    // On Windows TerminateProcess normally ends the process here; _Exit is the path on other
    // platforms and the fallback if it returns.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
#endif
    std::_Exit(code);
}

}  // namespace orvi::cli
