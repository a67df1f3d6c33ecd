// --support-file as a real process (the sim flavour of orvi-updater-cli) on a simulated machine whose log
// folder holds a log: where the file goes, what it says when it cannot be written, and that the log is only
// read.
#include "simulator/sim_world.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using orvi::sim::SimWorld;

namespace {

// Outcome of one CLI run. The exit_code of -1 is kept when the process times out or does not exit
// normally, and out and err then stay empty, so any later QCOMPARE on the exit code fails instead
// of reading half a run.
struct Run {
    int exit_code = -1;
    QString out;
    QString err;
};

// Starts the sim CLI binary with the simulated world's environment and waits up to 120000 ms.
// USERPROFILE is always removed first and only put back when a profile is given, so a run without
// one never sees the host's real profile.
Run run_cli(const SimWorld& world, const QStringList& arguments, const QString& profile = {}) {
    QProcess process;
    QProcessEnvironment env = world.processEnvironment();
    env.remove(QStringLiteral("USERPROFILE"));
    if (!profile.isEmpty()) env.insert(QStringLiteral("USERPROFILE"), profile);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVI_CLI_SIM), arguments);
    Run run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) return run;
    run.exit_code = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Returns an empty array when the file cannot be opened, so a missing file fails the comparisons
// against LOG instead of stopping the test.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Exact bytes, with CRLF line ends, written into the log folder before each test. They are
// compared after each run to show that the CLI left the log untouched, and searched for verbatim
// in the support file.
const QByteArray LOG =
    "\r\n========== SESSION START  2026-12-16 08:43:46  mode=cli ==========\r\n"
    "[08:43:47] [ERROR] step=1 reason=E_HW_LEGACY a line of the log\r\n"
    "[08:43:47] [INFO] RESULT: FAIL  step=1  reason=E_HW_LEGACY  fw_pre=0.250  fw_post=-  duration=1s\r\n"
    "========== SESSION END  result=FAIL ==========\r\n";

}  // namespace

class TestCliSupportFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test: a fresh simulated machine, its log folder and the log with LOG in
    // it. Checking the write size catches a short write that would make every later comparison
    // misleading.
    void init() {
        world_ = std::make_unique<SimWorld>();
        QVERIFY2(world_->isValid(), qPrintable(world_->errorString()));
        logs_ = QDir(world_->root()).filePath(QStringLiteral("ProgramData/Norlem/OrviUpdater/logs"));
        QVERIFY(QDir().mkpath(logs_));
        QFile log(QDir(logs_).filePath(QStringLiteral("orvi_updater.log")));
        QVERIFY(log.open(QIODevice::WriteOnly) && log.write(LOG) == LOG.size());
    }
    // Dropping the world after each test means no file written by one test is seen by the next.
    void cleanup() { world_.reset(); }

    // PATH a folder, a file name, or none (the Desktop, else the log folder); the last line says where.
    void written_where_asked_data() {
        QTest::addColumn<QString>("path");      // %1: a folder of the test; empty: no PATH
        QTest::addColumn<bool>("desktop");      // the user has a Desktop
        QTest::addColumn<QString>("expected");  // %1 the test folder, %2 the log folder, %3 the Desktop; * the usual name
        QTest::newRow("a folder") << "%1" << false << "%1/*";
        QTest::newRow("a file name") << "%1/for-support.txt" << false << "%1/for-support.txt";
        QTest::newRow("none, with a Desktop") << "" << true << "%3/*";
        QTest::newRow("none, no Desktop") << "" << false << "%2/*";
    }
    void written_where_asked() {
        QFETCH(QString, path);
        QFETCH(bool, desktop);
        QFETCH(QString, expected);
        // Made for every row, even when no PATH is passed. It is removed when the test returns.
        QTemporaryDir target;
        const QString profile = QDir(world_->root()).filePath(QStringLiteral("Users/orvi"));
        const QString desktop_dir = QDir(profile).filePath(QStringLiteral("Desktop"));
        // The Desktop is created only for the row that wants one, so "none, no Desktop" has to
        // fall back to the log folder.
        if (desktop) QVERIFY(QDir().mkpath(desktop_dir));
        QStringList arguments{QStringLiteral("--support-file")};
        // %1 becomes the temporary folder. For the "a folder" row the argument is therefore the
        // folder itself.
        if (!path.isEmpty()) arguments << path.arg(target.path());
        const Run run = run_cli(*world_, arguments, profile);
        QCOMPARE(run.exit_code, 0);
        QVERIFY2(run.out.endsWith(QLatin1Char('\n')), qPrintable(run.out));
        // Trimming first drops the final newline, so the last piece of the split is the last
        // printed line and not an empty string.
        const QString last = run.out.trimmed().split(QLatin1Char('\n')).last();
        QVERIFY2(last.startsWith(QStringLiteral("Support file written to ")), qPrintable(run.out + run.err));
        const QString written = last.mid(QStringLiteral("Support file written to ").size());
        QString want = expected;
        want.replace(QStringLiteral("%1"), target.path()).replace(QStringLiteral("%2"), logs_).replace(QStringLiteral("%3"), desktop_dir);
        if (want.endsWith(QLatin1Char('*'))) {
            QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(want.chopped(2)).absoluteFilePath());
            QVERIFY2(QFileInfo(written).fileName().startsWith(QStringLiteral("orvi_support_")), qPrintable(written));
        } else {
            QCOMPARE(written, want);
        }
        const QByteArray text = read_file(written);
        QVERIFY(text.contains("Written by: the command line"));
        QVERIFY(text.contains("===== PC report"));
        QVERIFY(text.contains(LOG));
        // The log still holds exactly LOG, so writing the support file only read it.
        QCOMPARE(read_file(QDir(logs_).filePath(QStringLiteral("orvi_updater.log"))), LOG);  // only read
    }

    // A folder that is not there: the file it tried and why, exit 1; the log as it was.
    void a_file_that_cannot_be_written_is_reported() {
        // Never created, so the target's folder is missing.
        const QString missing = QDir(world_->root()).filePath(QStringLiteral("no-such-folder"));
        // No profile is passed, so USERPROFILE is absent for this run.
        const Run run = run_cli(*world_, {QStringLiteral("--support-file"), missing + QStringLiteral("/x.txt")});
        QCOMPARE(run.exit_code, 1);
        // The last line of stdout names the missing folder and the cause, and the exit code 1 was
        // checked just above.
        QCOMPARE(run.out.trimmed().split(QLatin1Char('\n')).last(),
                 QStringLiteral("Could not write the support file %1: the folder does not exist").arg(missing));
        QCOMPARE(read_file(QDir(logs_).filePath(QStringLiteral("orvi_updater.log"))), LOG);
        // Besides the log, nothing was created in the log folder, so a failed write did not fall
        // back to writing there.
        QCOMPARE(QDir(logs_).entryList(QDir::Files), QStringList{QStringLiteral("orvi_updater.log")});
    }

    // Any option other than --programmer next to --support-file gives exit 64 with the message on
    // stderr. --json is the case tried here.
    void other_options_are_refused() {
        const Run run = run_cli(*world_, {QStringLiteral("--support-file"), QStringLiteral("--json")});
        QCOMPARE(run.exit_code, 64);
        QVERIFY2(run.err.contains(QStringLiteral("--support-file takes no other option than --programmer")), qPrintable(run.err));
    }

private:
    std::unique_ptr<SimWorld> world_;
    QString logs_;
};

QTEST_GUILESS_MAIN(TestCliSupportFile)
#include "test_cli_support_file.moc"
