// The log reader fed with any bytes (a damaged log, a support file, a file that is no log at all).
// Invariants: every session lies within the text's lines, its lines are numbered upwards inside its
// first and last line, its evidence among them; a session without a result line is cut off; a failed
// session is explained by a signature or "no_known_cause"; the table and the JSON are made for all of it.
#include "fuzz_support.h"
#include "log/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const orvi::LogReading reading = orvi::read_log_text(text, QStringLiteral("fuzz.log"));
    const qsizetype breaks = text.count('\n') + text.count('\r') + 1;
    for (const orvi::ReadSession& s : reading.sessions) {
        ORVI_FUZZ_CHECK(s.first_line >= 1 && s.first_line <= s.last_line && s.last_line <= breaks);
        ORVI_FUZZ_CHECK(!s.lines.isEmpty() && s.lines.first().number == s.first_line && s.lines.last().number == s.last_line);
        for (qsizetype i = 1; i < s.lines.size(); ++i) ORVI_FUZZ_CHECK(s.lines[i].number == s.lines[i - 1].number + 1);
        for (const int n : s.evidence) ORVI_FUZZ_CHECK(n >= s.first_line && n <= s.last_line);
        if (s.result == QLatin1String("CUT OFF")) ORVI_FUZZ_CHECK(s.cut_off);
        if (orvi::session_failed(s)) ORVI_FUZZ_CHECK(!s.signature.isEmpty() && !s.explanation.isEmpty());
    }
    ORVI_FUZZ_CHECK(orvi::explain_json(reading).size() == reading.sessions.size());
    ORVI_FUZZ_CHECK(!orvi::explain_table(reading).isEmpty());
    return 0;
}
