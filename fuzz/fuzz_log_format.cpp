// The session log's line format and file encoding fed with texts from outside (device replies, tool
// output, paths end up in log messages). The input is NUL-separated: timestamp, level, reason code, then
// the entries; the first byte says whether a step number is shown.
// Invariants: a message line keeps its fixed head and ends with the message; the encoded bytes are UTF-8
// without a byte-order mark, hold every line break as CR LF (no bare CR or LF) and end with one.
#include "fuzz_support.h"
#include "log/log_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvi::fuzz::InputReader input(data, size);
    const std::uint8_t step = input.byte();
    const QString ts = QString::fromUtf8(input.until('\0'));
    const QString level = QString::fromUtf8(input.until('\0'));
    const QString code = QString::fromUtf8(input.until('\0'));
    QStringList entries;
    while (!input.done()) entries << QString::fromUtf8(input.until('\0'));

    const std::optional<int> shown_step = step % 2 ? std::optional<int>(step / 2) : std::nullopt;
    const QString message = entries.value(0);
    const QString line = orvi::format_message_line(ts, level, shown_step, code, message);
    ORVI_FUZZ_CHECK(line.startsWith(QStringLiteral("[%1] [%2] ").arg(ts, level)));
    ORVI_FUZZ_CHECK(line.endsWith(message));
    if (!code.isEmpty()) ORVI_FUZZ_CHECK(line.contains(QStringLiteral("reason=%1 ").arg(code)));
    if (shown_step) ORVI_FUZZ_CHECK(line.contains(QStringLiteral("step=%1 ").arg(*shown_step)));

    entries.prepend(line);
    entries << orvi::separator_entry(code);
    const QByteArray encoded = orvi::encode_log_entries(entries);
    ORVI_FUZZ_CHECK(encoded.startsWith('['));  // no byte-order mark
    ORVI_FUZZ_CHECK(encoded.endsWith("\r\n"));
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r') ORVI_FUZZ_CHECK(i + 1 < encoded.size() && encoded[i + 1] == '\n');
        if (encoded[i] == '\n') ORVI_FUZZ_CHECK(i > 0 && encoded[i - 1] == '\r');
    }
    ORVI_FUZZ_CHECK(QString::fromUtf8(encoded).toUtf8() == encoded);
    // Every entry ends in its own line break: never fewer breaks than entries.
    ORVI_FUZZ_CHECK(encoded.count("\r\n") >= entries.size());
    return 0;
}
