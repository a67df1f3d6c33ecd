// The pre-flight check: the firmware image must carry the SHA-256 digest that the packaging step wrote
// into its manifest ("{image}.sha256"). It runs before anything is sent to the box. The packaged program
// always ships the manifest, so there a missing or unreadable manifest is fatal; a development run only
// warns. A digest mismatch or an unreadable image is fatal in both.
#include "session/integrity.h"

#include "host/build_info.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace orvi {

namespace {

const QString FRESH_BUILD_ADVICE =
    QStringLiteral("Refusing to flash. The .exe may be corrupted or tampered with — please obtain a fresh build.");

// The manifest's first white-space separated token, lower-cased. On failure returns nullopt and sets `error`.
std::optional<QString> read_manifest_token(const QString& manifest, QString* error) {
    QFile file(manifest);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return manifest_token_of(content, error);
}

}  // namespace

std::optional<QString> manifest_token_of(const QByteArray& content, QString* error) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(content);
    if (decoder.hasError()) {
        *error = QStringLiteral("manifest is not valid UTF-8");
        return std::nullopt;
    }
    static const QRegularExpression white_space(QStringLiteral("\\s+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    const QStringList tokens = text.split(white_space, Qt::SkipEmptyParts);
    if (tokens.isEmpty()) {
        *error = QStringLiteral("manifest is empty");
        return std::nullopt;
    }
    return tokens.first().toLower();
}

namespace {

// The image's SHA-256 as lower-case hexadecimal. On failure returns nullopt and sets `error`.
std::optional<QString> image_digest(const QString& bin_file, QString* error) {
    QFile file(bin_file);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray image = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return std::nullopt;
    }
    return QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

}  // namespace

bool verify_firmware_hash(StepContext& ctx, const QString& bin_file) {
    const QString manifest = bin_file + QStringLiteral(".sha256");
    const bool packaged = frozen();

    if (!QFileInfo::exists(manifest)) {
        if (packaged) {
            ctx.log(QStringLiteral("Firmware integrity check FAILED — SHA-256 manifest missing from frozen bundle."),
                 LogTag::error, reason::E_INTEGRITY_MISSING);
            ctx.log(QStringLiteral("   (expected: %1)").arg(manifest), LogTag::error);
            ctx.log(FRESH_BUILD_ADVICE, LogTag::error);
            return false;
        }
        ctx.log(QStringLiteral("⚠  No SHA-256 manifest found alongside .bin — skipping integrity check."), LogTag::warn);
        ctx.log(QStringLiteral("   (expected: %1)").arg(manifest), LogTag::dim);
        ctx.log(QStringLiteral("   This is normal for development runs; packaged builds always include the manifest."),
             LogTag::dim);
        return true;
    }

    QString error;
    const std::optional<QString> expected = read_manifest_token(manifest, &error);
    if (!expected) {
        if (packaged) {
            ctx.log(QStringLiteral("Firmware integrity check FAILED — manifest unreadable in frozen bundle (%1).").arg(error),
                 LogTag::error, reason::E_INTEGRITY_BAD);
            ctx.log(FRESH_BUILD_ADVICE, LogTag::error);
            return false;
        }
        ctx.log(QStringLiteral("⚠  Could not parse SHA-256 manifest (%1) — skipping integrity check.").arg(error),
             LogTag::warn);
        return true;
    }

    const std::optional<QString> actual = image_digest(bin_file, &error);
    if (!actual) {
        ctx.log(QStringLiteral("Firmware integrity check FAILED — cannot read .bin: %1").arg(error), LogTag::error,
             reason::E_INTEGRITY_BAD);
        return false;
    }

    if (*actual != *expected) {
        ctx.log(QStringLiteral("Firmware integrity check FAILED."), LogTag::error, reason::E_INTEGRITY_BAD);
        ctx.log(QStringLiteral("  Expected (manifest): %1").arg(*expected), LogTag::error);
        ctx.log(QStringLiteral("  Actual   (.bin):     %1").arg(*actual), LogTag::error);
        ctx.log(QStringLiteral("Refusing to flash. The .bin may be corrupted, the wrong version, or the manifest is out of date."),
             LogTag::error);
        ctx.log(QStringLiteral("Rebuild the .exe to regenerate the manifest."), LogTag::warn);
        return false;
    }

    ctx.log(QStringLiteral("✔  Firmware integrity verified (SHA-256 %1…)").arg(actual->left(16)), LogTag::ok);
    return true;
}

}  // namespace orvi
