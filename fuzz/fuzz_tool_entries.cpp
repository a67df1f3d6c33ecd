// pnputil output (driver store and device listings) through the entry filter with each of the
// diagnostics' predicates. The first byte picks the predicate; the rest is the tool's output.
// Invariants: every kept entry passes the predicate, has no blank line and no trailing white space on
// any line; filtering the result again changes nothing.
#include "fuzz_support.h"
#include "host/windows_tools.h"
#include "log/diagnostics.h"

#include <QRegularExpression>

namespace {

using Predicate = bool (*)(const QString&);

bool keep_all(const QString&) { return true; }

constexpr Predicate PREDICATES[] = {&orvi::is_stm_driver_entry, &orvi::is_stm_usb_entry, &orvi::is_usb_entry,
                                    &keep_all};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvi::fuzz::InputReader input(data, size);
    const Predicate keep = PREDICATES[input.byte() % std::size(PREDICATES)];
    const QString output = QString::fromUtf8(input.rest());

    const QString kept = orvi::filter_tool_entries(output, keep);
    if (kept.isEmpty()) return 0;

    static const QRegularExpression trailing_space(QStringLiteral("\\s$"));
    for (const QString& entry : kept.split(QStringLiteral("\n\n"))) {
        ORVI_FUZZ_CHECK(keep(entry));
        for (const QString& line : entry.split(QLatin1Char('\n'))) {
            ORVI_FUZZ_CHECK(!line.trimmed().isEmpty());
            ORVI_FUZZ_CHECK(!trailing_space.match(line).hasMatch());
        }
    }
    ORVI_FUZZ_CHECK(orvi::filter_tool_entries(kept, keep) == kept);
    return 0;
}
