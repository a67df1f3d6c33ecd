// STM32_Programmer_CLI output as the runner receives it: chunks of decoded text split into lines at CR,
// LF or CR LF, each line classified, its phase and percentage turned into a status text; plus the driver
// probe verdict and the version line. The first byte chooses how the text is cut into chunks.
// Invariants: the lines do not depend on where the chunks were cut; a percentage is one to three digits
// standing before a "%" in its line; a status text is a known phase, with the percentage when one came.
#include "dfu/programmer.h"
#include "fuzz_support.h"

namespace {

QStringList split_in_chunks(const QString& text, int chunk) {
    orvi::LineSplitter splitter;
    QStringList lines;
    for (qsizetype at = 0; at < text.size(); at += chunk) lines += splitter.feed(text.mid(at, chunk));
    lines += splitter.finish();
    return lines;
}

bool is_known_status(const QString& status) {
    for (const orvi::CliPhase& phase : orvi::CLI_PHASE_PATTERNS()) {
        if (status == phase.status || status.startsWith(phase.status + QStringLiteral(" ("))) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvi::fuzz::InputReader input(data, size);
    const int chunk = 1 + input.byte() % 16;
    const QString text = QString::fromUtf8(input.rest());

    const QStringList lines = split_in_chunks(text, chunk);
    ORVI_FUZZ_CHECK(lines == split_in_chunks(text, static_cast<int>(text.size()) + 1));
    for (const QString& line : lines) {
        ORVI_FUZZ_CHECK(!line.contains(QLatin1Char('\r')) && !line.contains(QLatin1Char('\n')));
    }

    orvi::CliStatusTracker tracker;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        (void)orvi::classify_cli_line(line.toLower());
        if (const auto phase = orvi::cli_phase_of(line.toLower())) ORVI_FUZZ_CHECK(is_known_status(*phase));
        const auto percent = orvi::cli_percent_of(line);
        if (percent) {
            ORVI_FUZZ_CHECK(percent->size() >= 1 && percent->size() <= 3);
            for (const QChar c : *percent) ORVI_FUZZ_CHECK(c.isDigit());
            ORVI_FUZZ_CHECK(line.contains(*percent + QLatin1Char('%')));
        }
        if (const auto status = tracker.feed(line)) {
            ORVI_FUZZ_CHECK(is_known_status(*status));
            if (percent) ORVI_FUZZ_CHECK(status->endsWith(QStringLiteral(" (%1%)").arg(*percent)));
        }
    }

    (void)orvi::cli_probe_reports_no_device(text);
    if (const auto version = orvi::cli_version_from_output(text)) {
        ORVI_FUZZ_CHECK(!version->isEmpty() && *version == version->trimmed());
        ORVI_FUZZ_CHECK(!version->contains(QLatin1Char('\r')) && !version->contains(QLatin1Char('\n')));
    }
    return 0;
}
