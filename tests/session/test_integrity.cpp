// The firmware integrity pre-flight: the image's SHA-256 against its manifest, failing closed in the
// packaged program and open in a development run, with the exact lines support reads in the log.
#include "session/integrity.h"
#include "host/build_info.h"
#include "host/platform.h"
#include "session/session.h"
#include "support/log_reading.h"
#include "support/test_platform.h"
#include "support/recording_view.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;

namespace {

// Four KiB that look nothing like text, so one changed byte is the only difference.
QByteArray sample_image() {
    // A linear congruential generator fills the 4096 bytes with the top byte of each state; the
    // fixed seed makes every call return the same bytes, which the manifest test below relies on
    // when it hashes a second call.
    QByteArray image(4096, '\0');
    quint32 state = 0x2545f491u;
    for (char& byte : image) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return image;
}

// True only when the file opened, was truncated and took every byte.
bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Marks rows that write no manifest file at all, unlike "" which writes an empty one.
const QString NO_MANIFEST = QStringLiteral("<none>");

}  // namespace

class TestIntegrity : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;

private Q_SLOTS:
    // Runs after each test, so a packaged row never leaves the program in packaged mode for the
    // next one.
    void cleanup() { set_frozen_for_testing(false); }

    void verdict_and_log_lines_data() {
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QString>("manifest");  // {digest} / {DIGEST} stand for the image's digest
        QTest::addColumn<bool>("image_changed");
        QTest::addColumn<bool>("image_missing");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("file_lines");  // {digest}, {digest16}, {manifest} filled in
        QTest::addColumn<QStringList>("screen_only");
        QTest::addColumn<QString>("reason");

        // A verified image logs the first 16 hex digits of its digest followed by an ellipsis.
        const QString verified = QStringLiteral("[INFO] ✔  Firmware integrity verified (SHA-256 {digest16}…)");
        const QString fresh_build =
            QStringLiteral("[ERROR] Refusing to flash. The .exe may be corrupted or tampered with — please obtain a fresh build.");

        // These rows behave the same packaged or not: a readable manifest that disagrees with the
        // image fails in a development run too.
        for (const bool packaged : {false, true}) {
            const char* run = packaged ? "packaged" : "development";
            QTest::addRow("%s: upper-case digest", run)
                << packaged << "{DIGEST}" << false << false << true << QStringList{verified} << QStringList{} << "";
            QTest::addRow("%s: digest, file name, CR LF", run)
                << packaged << "{digest}  Norlem_latest.bin\r\n" << false << false << true << QStringList{verified}
                << QStringList{} << "";
            QTest::addRow("%s: bare digest", run)
                << packaged << "{digest}" << false << false << true << QStringList{verified} << QStringList{} << "";
            // The manifest holds the digest of the unchanged image, so Expected shows that digest
            // and Actual the one after the byte changed.
            QTest::addRow("%s: one changed byte", run)
                << packaged << "{digest}  Norlem_latest.bin\n" << true << false << false
                << QStringList{QStringLiteral("[ERROR] reason=E_INTEGRITY_BAD Firmware integrity check FAILED."),
                               QStringLiteral("[ERROR]   Expected (manifest): {digest}"),
                               QStringLiteral("[ERROR]   Actual   (.bin):     {actual}"),
                               QStringLiteral("[ERROR] Refusing to flash. The .bin may be corrupted, the wrong version, "
                                              "or the manifest is out of date."),
                               QStringLiteral("[WARN] Rebuild the .exe to regenerate the manifest.")}
                << QStringList{} << "E_INTEGRITY_BAD";
            // The image is never written; the error line carries the system's text for the missing
            // file.
            QTest::addRow("%s: image unreadable", run)
                << packaged << "{digest}" << false << true << false
                << QStringList{QStringLiteral("[ERROR] reason=E_INTEGRITY_BAD Firmware integrity check FAILED — cannot "
                                              "read .bin: No such file or directory")}
                << QStringList{} << "E_INTEGRITY_BAD";
        }
        // A missing manifest is the one case with its own code, E_INTEGRITY_MISSING, and only the
        // packaged program fails on it.
        QTest::newRow("packaged: manifest missing")
            << true << NO_MANIFEST << false << false << false
            << QStringList{QStringLiteral("[ERROR] reason=E_INTEGRITY_MISSING Firmware integrity check FAILED — SHA-256 "
                                          "manifest missing from frozen bundle."),
                           QStringLiteral("[ERROR]    (expected: {manifest})"), fresh_build}
            << QStringList{} << "E_INTEGRITY_MISSING";
        // A development run passes with one warning in the log; the two explanation lines go to
        // the screen only.
        QTest::newRow("development: manifest missing")
            << false << NO_MANIFEST << false << false << true
            << QStringList{QStringLiteral("[WARN] ⚠  No SHA-256 manifest found alongside .bin — skipping integrity check.")}
            << QStringList{QStringLiteral("   (expected: {manifest})\n"),
                           QStringLiteral("   This is normal for development runs; packaged builds always include the "
                                          "manifest.\n")}
            << "";
        // White space alone counts as an empty manifest: fatal when packaged, a warning otherwise.
        QTest::newRow("packaged: white space only")
            << true << " \r\n\t \n" << false << false << false
            << QStringList{QStringLiteral("[ERROR] reason=E_INTEGRITY_BAD Firmware integrity check FAILED — manifest "
                                          "unreadable in frozen bundle (manifest is empty)."),
                           fresh_build}
            << QStringList{} << "E_INTEGRITY_BAD";
        QTest::newRow("development: white space only")
            << false << " \r\n\t \n" << false << false << true
            << QStringList{QStringLiteral("[WARN] ⚠  Could not parse SHA-256 manifest (manifest is empty) — skipping "
                                          "integrity check.")}
            << QStringList{} << "";
        QTest::newRow("development: empty manifest")
            << false << "" << false << false << true
            << QStringList{QStringLiteral("[WARN] ⚠  Could not parse SHA-256 manifest (manifest is empty) — skipping "
                                          "integrity check.")}
            << QStringList{} << "";
        // Sixty-four zeros form a well-shaped digest that matches no image, so the check reaches
        // the comparison and fails there.
        QTest::newRow("packaged: digest of another image")
            << true << QString(64, QLatin1Char('0')) << false << false << false
            << QStringList{QStringLiteral("[ERROR] reason=E_INTEGRITY_BAD Firmware integrity check FAILED."),
                           QStringLiteral("[ERROR]   Expected (manifest): %1").arg(QString(64, QLatin1Char('0'))),
                           QStringLiteral("[ERROR]   Actual   (.bin):     {digest}"),
                           QStringLiteral("[ERROR] Refusing to flash. The .bin may be corrupted, the wrong version, "
                                          "or the manifest is out of date."),
                           QStringLiteral("[WARN] Rebuild the .exe to regenerate the manifest.")}
            << QStringList{} << "E_INTEGRITY_BAD";
    }
    void verdict_and_log_lines() {
        QFETCH(bool, packaged);
        QFETCH(QString, manifest);
        QFETCH(bool, image_changed);
        QFETCH(bool, image_missing);
        QFETCH(bool, ok);
        QFETCH(QStringList, file_lines);
        QFETCH(QStringList, screen_only);
        QFETCH(QString, reason);

        // One folder per row keeps rows from seeing each other's files; ':' is replaced because
        // Windows file names cannot hold it.
        const QString folder = tmp_.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(':', '_'));
        QVERIFY(QDir().mkpath(folder));
        const QString bin = QDir(folder).filePath(QStringLiteral("Norlem_latest.bin"));
        const QString manifest_path = bin + QStringLiteral(".sha256");
        QByteArray image = sample_image();
        // The manifest digest is taken before the byte changes, so a changed image disagrees with
        // its manifest; XOR with 1 flips the lowest bit of byte 1000.
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        if (image_changed) image[1000] = static_cast<char>(image[1000] ^ 0x01);
        const QString actual =
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        if (!image_missing) QVERIFY(write_file(bin, image));
        if (manifest != NO_MANIFEST) {
            // {DIGEST} writes the digest in upper case, so a passing row shows the comparison
            // ignores case.
            const QString text = QString(manifest).replace(QStringLiteral("{digest}"), digest)
                                     .replace(QStringLiteral("{DIGEST}"), digest.toUpper());
            QVERIFY(write_file(manifest_path, text.toUtf8()));
        }
        // Fills the placeholders of the expected lines with this row's digests and manifest path.
        const auto fill = [&](QString line) {
            return line.replace(QStringLiteral("{digest16}"), digest.left(16))
                .replace(QStringLiteral("{digest}"), digest)
                .replace(QStringLiteral("{actual}"), actual)
                .replace(QStringLiteral("{manifest}"), manifest_path);
        };

        // The frozen flag selects packaged behaviour; the session begins with the view attached,
        // so its output is captured from the start.
        set_frozen_for_testing(packaged);
        auto session = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        test::RecordingView view;
        session->attach_view(&view);
        session->begin_session();
        QCOMPARE(verify_firmware_hash(*session, bin), ok);
        // The view is detached before its screen is read.
        session->detach_view();

        QStringList expected;
        for (const QString& line : file_lines) expected << fill(line);
        // The log must hold exactly these lines in this order, so an extra or missing line also
        // fails.
        QCOMPARE(test::message_lines(*session), expected);
        for (const QString& line : screen_only) {
            QVERIFY2(view.screen().contains(fill(line)), qPrintable(fill(line)));
            // Screen-only text must not reach the buffered log entries; trimmed, because these
            // lines carry leading spaces and a trailing newline.
            QVERIFY(!session->buffered_entries().join('\n').contains(fill(line).trimmed()));
        }
        // A row that passes leaves no error code; a failing row leaves its reason code.
        QCOMPARE(session->last_error_code().value_or(QString()), reason);
    }

    // The manifest sits beside the image under the image's own name plus ".sha256", not in a fixed place.
    void manifest_is_the_image_path_plus_suffix() {
        const QString bin = tmp_.filePath(QStringLiteral("custom.image"));
        QVERIFY(write_file(bin, sample_image()));
        // custom.sha256 replaces the extension instead of adding one; its "0000" would fail the
        // check if it were read.
        QVERIFY(write_file(tmp_.filePath(QStringLiteral("custom.sha256")), "0000"));  // a near miss, ignored
        const QByteArray digest = QCryptographicHash::hash(sample_image(), QCryptographicHash::Sha256).toHex();
        QVERIFY(write_file(bin + QStringLiteral(".sha256"), digest + "  custom.image\n"));
        // Packaged mode fails closed on a missing manifest, so a pass proves the manifest at the
        // image path plus ".sha256" was found and matched.
        set_frozen_for_testing(true);
        UpdateSession session(QStringLiteral("customer"));
        QVERIFY(verify_firmware_hash(session, bin));
    }
};

// A main with a QCoreApplication and no GUI, running every slot of the class.
QTEST_GUILESS_MAIN(TestIntegrity)
#include "test_integrity.moc"
