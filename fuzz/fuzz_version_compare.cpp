// Version texts as the box reports them, split and ordered. The input is three versions separated by
// NUL bytes.
// Invariants: a parsed version is a list of non-empty digit pieces without leading zeros; the order is
// reflexive, antisymmetric and transitive, and ignores leading zeros.
#include "device/protocol.h"
#include "fuzz_support.h"

namespace {

void check_pieces(const QStringList& pieces) {
    ORVI_FUZZ_CHECK(!pieces.isEmpty());
    for (const QString& piece : pieces) {
        ORVI_FUZZ_CHECK(!piece.isEmpty());
        ORVI_FUZZ_CHECK(piece.size() == 1 || piece.front() != QLatin1Char('0'));
        for (const QChar c : piece) ORVI_FUZZ_CHECK(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    }
}

int sign(int order) { return (order > 0) - (order < 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    orvi::fuzz::InputReader input(data, size);
    QList<QStringList> parsed;
    for (int i = 0; i < 3; ++i) {
        const QString text = QString::fromUtf8(input.until('\0'));
        (void)orvi::is_new_hardware(text);
        const auto pieces = orvi::parse_version(text);
        if (!pieces) continue;
        check_pieces(*pieces);
        ORVI_FUZZ_CHECK(pieces->join(QLatin1Char('.')).size() <= text.size());
        // A leading zero more on the first piece names the same version.
        const auto padded = orvi::parse_version(QLatin1Char('0') + text);
        ORVI_FUZZ_CHECK(padded && orvi::compare_versions(*padded, *pieces) == 0);
        parsed.append(*pieces);
    }

    for (const QStringList& a : parsed) {
        ORVI_FUZZ_CHECK(orvi::compare_versions(a, a) == 0);
        for (const QStringList& b : parsed) {
            const int ab = sign(orvi::compare_versions(a, b));
            ORVI_FUZZ_CHECK(ab == -sign(orvi::compare_versions(b, a)));
            ORVI_FUZZ_CHECK((ab == 0) == (a == b));
            for (const QStringList& c : parsed) {
                if (ab <= 0 && sign(orvi::compare_versions(b, c)) <= 0) {
                    ORVI_FUZZ_CHECK(sign(orvi::compare_versions(a, c)) <= 0);
                }
            }
        }
    }
    return 0;
}
