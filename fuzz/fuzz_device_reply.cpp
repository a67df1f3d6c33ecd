// Bytes the box (or any other device on a COM port) sends back: decoding, line split, version report
// recognition on text and on raw bytes, and the hex dump of what was received.
// Invariants: a recognised version is non-empty, holds only digits and dots and follows "RV," in the
// text; the byte-level probe and the text-level parse agree; the hex dump has three characters per byte.
#include "device/protocol.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QString text = orvi::decode_reply(bytes);
    ORVI_FUZZ_CHECK(text == text.trimmed());
    const QStringList lines = orvi::reply_lines(text);
    ORVI_FUZZ_CHECK(lines.isEmpty() == text.isEmpty());
    for (const QString& line : lines) {
        ORVI_FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
    }

    const std::optional<QString> version = orvi::parse_version_report(text);
    if (version) {
        ORVI_FUZZ_CHECK(!version->isEmpty());
        for (const QChar c : *version) {
            ORVI_FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'));
        }
        ORVI_FUZZ_CHECK(text.contains(QStringLiteral("RV,") + *version));
        // The version check must hold whatever the version looks like ("1..2", ".", "007").
        (void)orvi::is_new_hardware(*version);
    }
    ORVI_FUZZ_CHECK(orvi::contains_version_report(bytes) == version.has_value());

    for (const QString& line : lines) (void)orvi::parse_version_report(line);

    const qsizetype limit = size > 0 ? data[0] % 80 : -1;
    const QString dump = orvi::hex_dump(bytes, limit);
    const qsizetype shown = limit >= 0 ? std::min(limit, bytes.size()) : bytes.size();
    ORVI_FUZZ_CHECK(dump.size() == (shown == 0 ? 0 : shown * 3 - 1));
    return 0;
}
