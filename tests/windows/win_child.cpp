// A tiny Windows program the Windows tests run as a child, standing in for a console tool:
//   exit CODE   ends with CODE (decimal, or 0x... up to 0xFFFFFFFF)
//   hang        never ends (the caller must kill it)
//   oem         prints "Ger\x84t" and a CR LF: "Gerät" in the OEM code pages 437 and 850
//   utf16       prints "Gerät" and a CR LF in UTF-16LE with a byte-order mark, as wmic does
//   stdin       reads its input to the end and prints "stdin: N bytes, type T" (T from GetFileType)
//   console     prints "console: yes|no" (whether it has a console to write to) and "window: yes|no"
//   env NAME... prints NAME=value for each variable (NAME=<unset> when it is not set)
//   hold-mutex SECONDS  holds the updater's running mutex (Global\Norlem.OrviUpdater.Running) for that long,
//               as a running updater does; prints "held" once it has it
// No C runtime text mode, no Qt: the bytes written are exactly the ones given here.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void write_out(const void* bytes, DWORD size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size, &written, nullptr);
}

void write_text(const char* text) { write_out(text, static_cast<DWORD>(std::strlen(text))); }

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        write_text("usage: orvi-win-child exit CODE | hang | oem | utf16 | stdin | console | env NAME... | hold-mutex S\r\n");
        return 64;
    }
    const char* mode = argv[1];
    if (std::strcmp(mode, "exit") == 0 && argc >= 3) {
        const unsigned long code = std::strtoul(argv[2], nullptr, 0);
        ExitProcess(static_cast<UINT>(code));
    }
    if (std::strcmp(mode, "hang") == 0) {
        write_text("hanging\r\n");
        for (;;) Sleep(INFINITE);
    }
    if (std::strcmp(mode, "oem") == 0) {
        write_text("Ger\x84t\r\nsecond line\r\n");
        return 0;
    }
    if (std::strcmp(mode, "utf16") == 0) {
        const unsigned char bytes[] = {0xFF, 0xFE, 'G', 0, 'e', 0, 'r', 0, 0xE4, 0, 't', 0, '\r', 0, '\n', 0};
        write_out(bytes, sizeof bytes);
        return 0;
    }
    if (std::strcmp(mode, "stdin") == 0) {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        const DWORD type = (in == nullptr || in == INVALID_HANDLE_VALUE) ? FILE_TYPE_UNKNOWN : GetFileType(in);
        unsigned long long total = 0;
        char buffer[4096];
        DWORD got = 0;
        while (in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &got, nullptr) &&
               got > 0) {
            total += got;
        }
        char line[96];
        std::snprintf(line, sizeof line, "stdin: %llu bytes, type %lu\r\n", total, static_cast<unsigned long>(type));
        write_text(line);
        return 0;
    }
    if (std::strcmp(mode, "console") == 0) {
        HANDLE conout = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        const bool console = conout != INVALID_HANDLE_VALUE;
        if (console) CloseHandle(conout);
        write_text(console ? "console: yes\r\n" : "console: no\r\n");
        write_text(GetConsoleWindow() != nullptr ? "window: yes\r\n" : "window: no\r\n");
        return 0;
    }
    if (std::strcmp(mode, "env") == 0) {
        for (int i = 2; i < argc; ++i) {
            char value[32768];
            const DWORD length = GetEnvironmentVariableA(argv[i], value, sizeof value);
            char line[33000];
            std::snprintf(line, sizeof line, "%s=%s\r\n", argv[i],
                          length > 0 && length < sizeof value ? value : "<unset>");
            write_text(line);
        }
        return 0;
    }
    if (std::strcmp(mode, "hold-mutex") == 0 && argc >= 3) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\Norlem.OrviUpdater.Running");
        if (!mutex) return 1;
        write_text("held\r\n");
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10) * 1000));
        CloseHandle(mutex);
        return 0;
    }
    write_text("unknown mode\r\n");
    return 64;
}
