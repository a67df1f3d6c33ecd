// `tasklist /FO CSV /NH` output: the related-process filter, the CSV field split and the process block.
// Invariants: parsed fields carry no edge spaces or quotes; the block is never empty and has exactly one
// "  {name}  PID {pid}" line per related line with two fields.
#include "fuzz_support.h"
#include "log/diagnostics.h"

namespace {

bool clean_edges(const QString& field) {
    const auto junk = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('"'); };
    return field.isEmpty() || (!junk(field.front()) && !junk(field.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString output =
        QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));

    qsizetype related = 0;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const bool is_related = orvi::is_related_process_line(line);
        const auto fields = orvi::parse_tasklist_line(line);
        ORVI_FUZZ_CHECK(fields.has_value() == line.contains(QStringLiteral("\",\"")));
        if (fields) {
            ORVI_FUZZ_CHECK(clean_edges(fields->first));
            ORVI_FUZZ_CHECK(clean_edges(fields->second));
            if (is_related) ++related;
        }
    }

    const QString block = orvi::format_process_lines(output);
    ORVI_FUZZ_CHECK(!block.isEmpty());
    if (related == 0) {
        ORVI_FUZZ_CHECK(block == QStringLiteral("  (no STM/DFU/Tollum/ST-LINK/Cube processes running)"));
    } else {
        const QStringList lines = block.split(QLatin1Char('\n'));
        ORVI_FUZZ_CHECK(lines.size() == related);
        for (const QString& line : lines) {
            ORVI_FUZZ_CHECK(line.startsWith(QStringLiteral("  ")) && line.contains(QStringLiteral("  PID ")));
        }
    }
    return 0;
}
