// The support file written from a log folder prepared by the test: the log's rotated copies taken whole,
// newest first, up to the cap, with a line for each one left out; a destination that cannot be written
// reported with where and why, with the log untouched.
#include "support/test_platform.h"

#include "control/support_file.h"
#include "host/platform.h"
#include "log/log_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace orvi;
using namespace orvi::test;

namespace {

constexpr qint64 MIB = 1024 * 1024;

// A log file of `bytes` bytes whose lines name the file, so a test can tell the copies apart.
QByteArray log_content(const QString& name, qint64 bytes) {
    const QByteArray line = QStringLiteral("[10:00:00] [INFO] a line of %1\r\n").arg(name).toUtf8();
    QByteArray content;
    content.reserve(bytes);
    while (content.size() + line.size() <= bytes) content += line;
    content += QByteArray(bytes - content.size(), 'x');
    return content;
}

bool write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestSupportFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        holder_ = std::make_unique<QTemporaryDir>();  // a fresh folder for every test
        QVERIFY(dir().isValid());
        logs_ = QDir(dir().path()).filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkpath(logs_));
        set_log_dir(logs_);
        auto test_platform = TestPlatform::with_test_environment();
        test_platform->windows = false;  // LF line breaks in the file's own text
        platform_ = test_platform.get();
        set_platform(std::move(test_platform));
    }

    void cleanup() {
        const QString blocked = QDir(dir().path()).filePath(QStringLiteral("read-only"));
        if (QFileInfo(blocked).isDir()) QFile::setPermissions(blocked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Newest first and each copy whole while they fit in 20 MB: log 6 + .1 6 + .2 6 = 18 MB; .3 (6 MB)
    // no longer fits, and neither does the small .4 after it (the history stays without a gap).
    void rotated_logs_are_taken_whole_up_to_the_cap() {
        const QStringList names = {LOG_FILE_NAME, LOG_FILE_NAME + QStringLiteral(".1"), LOG_FILE_NAME + QStringLiteral(".2"),
                                   LOG_FILE_NAME + QStringLiteral(".3"), LOG_FILE_NAME + QStringLiteral(".4")};
        const QList<qint64> sizes = {6 * MIB, 6 * MIB, 6 * MIB, 6 * MIB, 1000};
        for (int i = 0; i < names.size(); ++i) {
            QVERIFY(write_file(QDir(logs_).filePath(names[i]), log_content(names[i], sizes[i])));
        }
        QCOMPARE(support_log_files().size(), 5);
        QVERIFY(support_log_files().first().endsWith(LOG_FILE_NAME));

        const SupportFileResult result = write_support_file({SUPPORT_FACE_CLI, dir().path(), {}});
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(QFileInfo(result.path).absolutePath(), QFileInfo(dir().path()).absoluteFilePath());
        QVERIFY2(QRegularExpression(QStringLiteral("^orvi_support_[A-Za-z0-9_-]+_\\d{8}-\\d{6}\\.txt$"))
                     .match(QFileInfo(result.path).fileName())
                     .hasMatch(),
                 qPrintable(result.path));
        const QByteArray text = read_file(result.path);
        QVERIFY(text.size() > 18 * MIB && text.size() < 19 * MIB);

        // Sections in order.
        const QList<QByteArray> sections = {"Orvi Firmware Updater — support file", "===== Findings", "===== PC report",
                                            "===== Record of a box left in DFU mode", "===== Log files"};
        qsizetype at = -1;
        for (const QByteArray& section : sections) {
            const qsizetype found = text.indexOf(section);
            QVERIFY2(found > at, section.constData());
            at = found;
        }
        QVERIFY(text.contains("Written by: the command line"));
        // Each included copy whole, newest first.
        qsizetype previous = at;
        for (int i = 0; i < 3; ++i) {
            const QByteArray head = QStringLiteral("----- %1 (%2 bytes) -----\n")
                                        .arg(QDir::toNativeSeparators(QDir(logs_).filePath(names[i])))
                                        .arg(sizes[i])
                                        .toUtf8();
            const qsizetype found = text.indexOf(head);
            QVERIFY2(found > previous, qPrintable(names[i]));
            QVERIFY(text.mid(found + head.size(), sizes[i]) == log_content(names[i], sizes[i]));
            previous = found;
        }
        // The two left out, each on a line of its own, in the file and in the result.
        QCOMPARE(result.left_out.size(), 2);
        for (int i = 3; i < 5; ++i) {
            QVERIFY(!text.contains(QStringLiteral("a line of %1\r\n").arg(names[i]).toUtf8()));
            const QString path = QDir::toNativeSeparators(QDir(logs_).filePath(names[i]));
            QVERIFY2(result.left_out[i - 3].startsWith(QStringLiteral("Left out: %1 (").arg(path)), qPrintable(result.left_out[i - 3]));
            QVERIFY(text.contains("\n" + result.left_out[i - 3].toUtf8() + "\n"));
        }
        QVERIFY(result.left_out[0].contains(QStringLiteral("at most 20.0 MB")));
        // Nothing of ours left beside it.
        QCOMPARE(QDir(dir().path()).entryList({QStringLiteral("*.part")}, QDir::Files).size(), 0);
    }

    void support_file_name_is_safe_data() {
        QTest::addColumn<QString>("computer");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "DESKTOP-4F2K" << "orvi_support_DESKTOP-4F2K_20261216-091502.txt";
        QTest::newRow("path characters") << "..\\evil/pc" << "orvi_support____evil_pc_20261216-091502.txt";
        QTest::newRow("empty") << "" << "orvi_support_pc_20261216-091502.txt";
    }
    void support_file_name_is_safe() {
        QFETCH(QString, computer);
        QFETCH(QString, name);
        QCOMPARE(support_file_name(computer, QDateTime(QDate(2026, 12, 16), QTime(9, 15, 2))), name);
    }

    // A destination that cannot be written: the result names where it tried and why; nothing is left
    // there, and the log is as it was.
    void write_failure_says_where_and_why_and_leaves_the_log_data() {
        QTest::addColumn<QString>("destination");  // below the test folder; %1 the test folder
        QTest::addColumn<QString>("tried");        // the path the failure names
        QTest::addColumn<QString>("why");
        const QString long_name = QString(300, QLatin1Char('n')) + QStringLiteral(".txt");
        QTest::newRow("name too long") << QStringLiteral("%1/") + long_name << QStringLiteral("%1/") + long_name
                                       << "File name too long";
        QTest::newRow("folder missing") << "%1/missing/support.txt" << "%1/missing" << "the folder does not exist";
        QTest::newRow("read-only folder") << "%1/read-only" << "%1/read-only/orvi_support_" << "Permission denied";
    }
    void write_failure_says_where_and_why_and_leaves_the_log() {
        QFETCH(QString, destination);
        QFETCH(QString, tried);
        QFETCH(QString, why);
        const QString blocked = QDir(dir().path()).filePath(QStringLiteral("read-only"));
        if (destination.contains(QStringLiteral("read-only"))) {
            if (geteuid() == 0) QSKIP("the administrator of a POSIX system writes into any folder");
            QVERIFY(QDir().mkpath(blocked));
            QVERIFY(QFile::setPermissions(blocked, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QString log = QDir(logs_).filePath(LOG_FILE_NAME);
        const QByteArray content = log_content(LOG_FILE_NAME, 4000);
        QVERIFY(write_file(log, content));
        const QDateTime modified = QFileInfo(log).lastModified();

        const SupportFileResult result = write_support_file({SUPPORT_FACE_CLI, destination.arg(dir().path()), {}});
        QVERIFY(!result.ok);
        QVERIFY2(result.path.startsWith(QDir::toNativeSeparators(tried.arg(dir().path()))), qPrintable(result.path));
        QVERIFY2(result.reason.contains(why), qPrintable(result.reason));
        QVERIFY2(result.error.contains(result.path) && result.error.contains(result.reason), qPrintable(result.error));
        QCOMPARE(read_file(log), content);
        QCOMPARE(QFileInfo(log).lastModified(), modified);
        QCOMPARE(QDir(logs_).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{LOG_FILE_NAME});
        QCOMPARE(QDir(dir().path()).entryList({QStringLiteral("*.part"), QStringLiteral("orvi_support_*")}, QDir::Files).size(), 0);
    }

    // Without a destination: the Desktop, else Documents, else the log folder.
    void default_folder_is_desktop_then_documents_then_the_log_folder() {
        const QString desktop = QDir(dir().path()).filePath(QStringLiteral("Desktop"));
        const QString documents = QDir(dir().path()).filePath(QStringLiteral("Documents"));
        platform_->desktop = desktop;
        platform_->documents = documents;
        QCOMPARE(support_file_folders(), QStringList{QDir::toNativeSeparators(logs_)});
        QVERIFY(QDir().mkpath(documents));
        QCOMPARE(support_file_folders().first(), QDir::toNativeSeparators(documents));
        QVERIFY(QDir().mkpath(desktop));
        QCOMPARE(support_file_folders(), (QStringList{desktop, documents, logs_}));

        // Written on a worker thread; the result comes back on this one.
        SupportFileJob job;
        QSignalSpy finished(&job, &SupportFileJob::finished);
        QVERIFY(job.start({SUPPORT_FACE_DEVELOPER, {}, {}}));
        QVERIFY(!job.start({SUPPORT_FACE_DEVELOPER, {}, {}}));  // one at a time
        QVERIFY(finished.wait(60000));
        const auto result = finished.first().first().value<SupportFileResult>();
        QVERIFY2(result.ok, qPrintable(result.error));
        QCOMPARE(QFileInfo(result.path).absolutePath(), desktop);
        QVERIFY(read_file(result.path).contains("(no log file yet)"));
        QVERIFY(!job.running());
    }

private:
    std::unique_ptr<QTemporaryDir> holder_;
    QTemporaryDir& dir() { return *holder_; }
    QString logs_;
    TestPlatform* platform_ = nullptr;
};

QTEST_GUILESS_MAIN(TestSupportFile)
#include "test_support_file.moc"
