// The firmware manifest ("{image}.sha256") as the packaging step, or anyone who swapped the file, left it.
// Invariants: a token is non-empty, holds no white space, is already lower-case and stands in the text;
// with no token an error text says why.
#include "fuzz_support.h"
#include "session/integrity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString error;
    const std::optional<QString> token = orvi::manifest_token_of(content, &error);
    if (!token) {
        ORVI_FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    ORVI_FUZZ_CHECK(!token->isEmpty());
    for (const QChar c : *token) ORVI_FUZZ_CHECK(!c.isSpace());
    ORVI_FUZZ_CHECK(*token == token->toLower());
    ORVI_FUZZ_CHECK(QString::fromUtf8(content).toLower().contains(*token));
    return 0;
}
