// The log file: folder choice at start-up, rotation by size, and refusing links planted in the
// user-writable log folder while the program runs elevated.
#include "log/log_file.h"

#include "host/safe_file.h"
#include "session/session.h"

#include "support/test_platform.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace orvi;

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void make_file_of_size(const QString& path, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(size));
}

}  // namespace

class TestLogFile : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    test::TestPlatform* platform_ = nullptr;

    QString sub(const QString& base) const { return QDir(base).filePath(QStringLiteral("Norlem/OrviUpdater/logs")); }

private Q_SLOTS:
    void init() {
        QVERIFY(tmp_.isValid());
        auto platform = test::TestPlatform::with_test_environment();
        platform_ = platform.get();
        for (const char* name : {"programdata", "localappdata", "temp", "home"}) {
            QDir(tmp_.path()).mkpath(QString::fromLatin1(name));
        }
        platform_->environment = {{"PROGRAMDATA", tmp_.filePath("programdata")},
                                  {"LOCALAPPDATA", tmp_.filePath("localappdata")},
                                  {"TEMP", tmp_.filePath("temp")}};
        platform_->home = tmp_.filePath("home");
        set_platform(std::move(platform));
    }
    void cleanup() {
        QDir(tmp_.path()).removeRecursively();
        QDir().mkpath(tmp_.path());
    }

    void candidates_follow_environment_and_end_with_home() {
        platform_->environment.remove(QStringLiteral("LOCALAPPDATA"));
        platform_->environment[QStringLiteral("TEMP")] = QString();  // set but empty: skipped
        QCOMPARE(log_dir_candidates(), QStringList({sub(tmp_.filePath("programdata")), sub(tmp_.filePath("home"))}));
    }

    void log_folder_fallback_data() {
        QTest::addColumn<QString>("spoil");  // how the PROGRAMDATA candidate is made unusable
        QTest::addColumn<QString>("expected_base");
        QTest::newRow("writable programdata") << "" << "programdata";
        QTest::newRow("folder path is a file") << "file" << "localappdata";
        QTest::newRow("planted probe link") << "probe-link" << "localappdata";
        QTest::newRow("folder is a link") << "folder-link" << "localappdata";
    }
    void log_folder_fallback() {
        QFETCH(QString, spoil);
        QFETCH(QString, expected_base);
        const QString programdata_logs = sub(tmp_.filePath("programdata"));
        const QString victim = tmp_.filePath("victim.txt");
        write_file(victim, "precious");
        if (spoil == QLatin1String("file")) {
            QDir().mkpath(QFileInfo(programdata_logs).path());
            write_file(programdata_logs, "not a folder");
        } else if (spoil == QLatin1String("probe-link")) {
            QDir().mkpath(programdata_logs);
            QVERIFY(QFile::link(victim, QDir(programdata_logs).filePath(".probe")));
        } else if (spoil == QLatin1String("folder-link")) {
            QDir().mkpath(QFileInfo(programdata_logs).path());
            QDir().mkpath(tmp_.filePath("elsewhere"));
            QVERIFY(QFile::link(tmp_.filePath("elsewhere"), programdata_logs));
        }
        QCOMPARE(resolve_log_dir(), sub(tmp_.filePath(expected_base)));
        QCOMPARE(read_all(victim), QByteArray("precious"));
        QVERIFY(!QFile::exists(QDir(sub(tmp_.filePath(expected_base))).filePath(".probe")));
    }

    // Below PROGRAMDATA only the program's own folder gets protected permissions: Norlem is shared with the
    // maker's other software, and a protected access list on it would spread to all of theirs.
    void folder_kinds_on_the_way_to_the_log_data() {
        QTest::addColumn<QString>("base");  // a variable's folder, or a plain folder below the temporary one
        QTest::addColumn<QString>("rel");
        QTest::addColumn<int>("kind");
        const int plain = int(LogFolderKind::plain);
        const int maker = int(LogFolderKind::maker_shared);
        const int own = int(LogFolderKind::own_protected);
        QTest::newRow("ProgramData\\Norlem: checked, never re-protected") << "programdata" << "Norlem" << maker;
        QTest::newRow("any case") << "programdata" << "NORLEM" << maker;
        QTest::newRow("ProgramData\\Norlem\\OrviUpdater: ours, protected") << "programdata" << "Norlem/OrviUpdater" << own;
        QTest::newRow("the logs below it: inherit") << "programdata" << "Norlem/OrviUpdater/logs" << plain;
        QTest::newRow("another maker's folder") << "programdata" << "Norlem/OtherTool" << plain;
        QTest::newRow("LocalAppData\\Norlem") << "localappdata" << "Norlem" << plain;
        QTest::newRow("LocalAppData\\Norlem\\OrviUpdater") << "localappdata" << "Norlem/OrviUpdater" << plain;
        QTest::newRow("ProgramData itself") << "programdata" << "" << plain;
    }
    void folder_kinds_on_the_way_to_the_log() {
        QFETCH(QString, base);
        QFETCH(QString, rel);
        QFETCH(int, kind);
        const QString folder = rel.isEmpty() ? tmp_.filePath(base) : QDir(tmp_.filePath(base)).filePath(rel);
        QCOMPARE(int(log_folder_kind(folder)), kind);
    }

    // The PC check's look at the log folder makes nothing, and names the folder the program would use.
    void peeking_makes_nothing() {
        QCOMPARE(peek_log_dir(), sub(tmp_.filePath("programdata")));
        QVERIFY(!QFileInfo::exists(tmp_.filePath("programdata/Norlem")));
        // A link in the place of Norlem: the next candidate, still nothing made.
        QVERIFY(QFile::link(tmp_.filePath("temp"), tmp_.filePath("programdata/Norlem")));
        QCOMPARE(peek_log_dir(), sub(tmp_.filePath("localappdata")));
        QVERIFY(!QFileInfo::exists(tmp_.filePath("localappdata/Norlem")));
        QVERIFY(QDir(tmp_.path()).entryList({QStringLiteral("*")}, QDir::AllEntries | QDir::NoDotAndDotDot).size() == 4);
        QVERIFY(QDir(tmp_.filePath("temp")).isEmpty());
        // Once made, it is the one resolved too.
        QCOMPARE(resolve_log_dir(), peek_log_dir());
    }

    void stale_regular_probe_file_does_not_block_the_folder() {
        const QString logs = sub(tmp_.filePath("programdata"));
        QDir().mkpath(logs);
        write_file(QDir(logs).filePath(".probe"), "ok");
        QCOMPARE(resolve_log_dir(), logs);
    }

    void no_usable_candidate_gives_the_last_one() {
        platform_->home = tmp_.filePath("home/file-not-folder");
        write_file(platform_->home, "x");
        for (const QString& name : {QStringLiteral("PROGRAMDATA"), QStringLiteral("LOCALAPPDATA"), QStringLiteral("TEMP")}) {
            platform_->environment[name] = platform_->home;
        }
        QCOMPARE(resolve_log_dir(), sub(platform_->home));
    }

    void rotation_threshold_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        QTest::newRow("one byte below") << qint64(5242879) << false;
        QTest::newRow("exactly 5 MiB") << qint64(5242880) << true;
    }
    void rotation_threshold() {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        set_log_dir(tmp_.filePath("logs"));
        QDir().mkpath(log_dir());
        make_file_of_size(log_file(), size);
        QVERIFY(write_log_file({QStringLiteral("next session")}));
        QCOMPARE(QFile::exists(log_file() + ".1"), rotated);
        QCOMPARE(QFileInfo(log_file()).size(), rotated ? qint64(14) : size + 14);
    }

    void full_rotation_drops_oldest_and_shifts_the_rest() {
        set_log_dir(tmp_.filePath("logs"));
        QDir().mkpath(log_dir());
        make_file_of_size(log_file(), LOG_MAX_BYTES);
        for (int n = 1; n <= 5; ++n) write_file(QStringLiteral("%1.%2").arg(log_file()).arg(n), QByteArray::number(n));
        rotate_log_if_needed();
        QVERIFY(!QFile::exists(log_file()));  // the next write creates it
        QCOMPARE(QFileInfo(log_file() + ".1").size(), LOG_MAX_BYTES);
        for (int n = 2; n <= 5; ++n) {
            QCOMPARE(read_all(QStringLiteral("%1.%2").arg(log_file()).arg(n)), QByteArray::number(n - 1));
        }
        QVERIFY(!QFile::exists(log_file() + ".6"));
    }

    void appends_whole_entries_with_crlf() {
        set_log_dir(tmp_.filePath("logs"));
        QVERIFY(write_log_file({QStringLiteral("first")}));
        QVERIFY(write_log_file({QStringLiteral("second\nline")}));
        QCOMPARE(read_all(log_file()), QByteArray("first\r\nsecond\r\nline\r\n"));
    }

    // Another program holding the log without write sharing makes the open fail for a while. The write is
    // tried again for about a second; when the file stays held, nothing is written and the caller keeps
    // the lines.
    void a_held_log_file_is_tried_again_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("written");
        QTest::newRow("free") << 0 << true;
        QTest::newRow("held for a moment") << 3 << true;
        QTest::newRow("held beyond the retry") << 1000 << false;
    }
    void a_held_log_file_is_tried_again() {
        QFETCH(int, failures);
        QFETCH(bool, written);
        set_log_dir(tmp_.filePath("logs"));
        QVERIFY(write_log_file({QStringLiteral("before")}));
        safe_file::fail_next_appends_for_testing(failures);
        QElapsedTimer clock;
        clock.start();
        const bool result = write_log_file({QStringLiteral("first"), QStringLiteral("second")});
        const qint64 took = clock.elapsed();
        safe_file::fail_next_appends_for_testing(0);
        QCOMPARE(result, written);
        QCOMPARE(read_all(log_file()),
                 written ? QByteArray("before\r\nfirst\r\nsecond\r\n") : QByteArray("before\r\n"));
        if (!written) QVERIFY2(took >= LOG_WRITE_RETRY_MS - 50 && took < 3 * LOG_WRITE_RETRY_MS, qPrintable(QString::number(took)));
    }

    // The lines of a failed write go back in front of those buffered since, once each and in order.
    void lines_of_a_failed_write_are_put_back_in_front() {
        QStringList buffer = {QStringLiteral("c"), QStringLiteral("d")};
        put_back_log_entries(buffer, {QStringLiteral("a"), QStringLiteral("b")});
        QCOMPARE(buffer, (QStringList{"a", "b", "c", "d"}));
    }

    // Through the session's own flush: a flush that cannot write keeps its lines, and the next one writes
    // them before the newer lines, each once.
    void a_flush_that_cannot_write_keeps_its_lines_for_the_next() {
        set_log_dir(tmp_.filePath("logs"));
        UpdateSession session(QStringLiteral("developer"));
        session.log(QStringLiteral("one"));
        session.log(QStringLiteral("two"));
        safe_file::fail_next_appends_for_testing(1000);
        session.flush_log();
        safe_file::fail_next_appends_for_testing(0);
        QCOMPARE(session.buffered_entries().size(), 2);
        session.log(QStringLiteral("three"));
        session.flush_log();
        QVERIFY(session.buffered_entries().isEmpty());
        const QString text = QString::fromUtf8(read_all(log_file()));
        QCOMPARE(text.count(QStringLiteral("one")), 1);
        QCOMPARE(text.count(QStringLiteral("three")), 1);
        QVERIFY(text.indexOf(QStringLiteral("one")) < text.indexOf(QStringLiteral("two")));
        QVERIFY(text.indexOf(QStringLiteral("two")) < text.indexOf(QStringLiteral("three")));
    }

    void planted_links_are_never_written_through_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("log file is a link") << "orvi_updater.log";
        QTest::newRow("rotated copy is a link") << "orvi_updater.log.1";
    }
    void planted_links_are_never_written_through() {
        QFETCH(QString, planted);
        set_log_dir(tmp_.filePath("logs"));
        QDir().mkpath(log_dir());
        const QString victim = tmp_.filePath("victim.txt");
        write_file(victim, "precious");
        QVERIFY(QFile::link(victim, QDir(log_dir()).filePath(planted)));
        if (planted != LOG_FILE_NAME) make_file_of_size(log_file(), LOG_MAX_BYTES);
        const bool written = write_log_file({QStringLiteral("session")});
        QCOMPARE(read_all(victim), QByteArray("precious"));
        // A planted log file refuses the write; a planted copy only stops the rotation.
        QCOMPARE(written, planted != LOG_FILE_NAME);
    }

    // A hard link is no link to the file system's eye: a second name for the same file, which a user can
    // give to a file only an administrator may write. The elevated program must not write it.
    void a_log_file_with_a_second_name_is_never_written_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("log file") << "orvi_updater.log";
        QTest::newRow("rotated copy") << "orvi_updater.log.1";
    }
    void a_log_file_with_a_second_name_is_never_written() {
        QFETCH(QString, planted);
        set_log_dir(tmp_.filePath("logs"));
        QDir().mkpath(log_dir());
        const QString victim = tmp_.filePath("victim.txt");
        write_file(victim, "precious");
        QCOMPARE(::link(QFile::encodeName(victim).constData(),
                        QFile::encodeName(QDir(log_dir()).filePath(planted)).constData()),
                 0);
        if (planted != LOG_FILE_NAME) make_file_of_size(log_file(), LOG_MAX_BYTES);
        const bool written = write_log_file({QStringLiteral("session")});
        QCOMPARE(read_all(victim), QByteArray("precious"));
        QCOMPARE(written, planted != LOG_FILE_NAME);
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_log_file.moc"
