// The program runs elevated, while the folders it writes to (the log folder under PROGRAMDATA, the driver
// copy under LOCALAPPDATA) and the folders a program may be searched in (PATH, the current folder) can be
// written by a standard user. Whole sessions here run with links and programs planted there, and must
// never write through a link nor run a planted program. Also: two updaters flushing into one log file
// at the same moment, as two real processes.
#include "fault_bench.h"

#include "dfu/dfu_driver.h"
#include "host/paths.h"
#include "host/platform.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

using namespace orvi;
using namespace orvi::faults;

Q_DECLARE_METATYPE(orvi::faults::Action)

namespace {

const QString LOG_SUBDIR = QStringLiteral("Norlem\\OrviUpdater\\logs");
const QStringList PLANTED_TOOLS = {QStringLiteral("pnputil.exe"),  QStringLiteral("powershell.exe"),
                                   QStringLiteral("WMIC.exe"),     QStringLiteral("wmic.exe"),
                                   QStringLiteral("tasklist.exe"), QStringLiteral("cmd.exe"),
                                   QStringLiteral("pwsh.exe"),     QStringLiteral("STM32_Programmer_CLI.exe")};

QString env_dir(const char* name) { return platform().env(QLatin1String(name)); }
QString log_dir_under(const char* name) { return join_path(env_dir(name), LOG_SUBDIR); }

void write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Files and folders below `dir`, links shown as links.
QStringList tree_of(const QString& dir) {
    QStringList entries;
    const QDir base(dir);
    for (const QFileInfo& info : base.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        entries << info.fileName() + (info.isSymLink() ? QStringLiteral("@") : QString());
        if (info.isDir() && !info.isSymLink()) {
            for (const QString& inner : tree_of(info.filePath())) entries << info.fileName() + QLatin1Char('/') + inner;
        }
    }
    return entries;
}

// Where a standard user can plant things, and what must stay untouched.
struct Plot {
    explicit Plot(const QString& root)
        : victim(QDir(root).filePath(QStringLiteral("victim.txt"))),
          outside(QDir(root).filePath(QStringLiteral("outside"))),
          marker(QDir(root).filePath(QStringLiteral("planted-program-ran.txt"))),
          path_dir(QDir(root).filePath(QStringLiteral("user-bin"))),
          cwd_dir(QDir(root).filePath(QStringLiteral("user-cwd"))) {}
    const QString victim;   // a file planted links point at
    const QString outside;  // a folder planted links point at
    const QString marker;   // created by any planted program that runs
    const QString path_dir;
    const QString cwd_dir;

    // A program under every name the updater might look for, that leaves the marker when run.
    void plant_programs(const QString& dir) const {
        for (const QString& name : PLANTED_TOOLS) {
            const QString path = QDir(dir).filePath(name);
            write_file(path, QStringLiteral("#!/bin/sh\necho \"$0 $*\" >> '%1'\nexit 0\n").arg(marker).toUtf8());
            QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                            QFileDevice::ExeOther);
        }
    }
    // Replaces `path` (and what is below it) by a link to `target`.
    static bool plant_link(const QString& target, const QString& path) {
        QDir(path).removeRecursively();
        QFile::remove(path);
        QDir().mkpath(QFileInfo(path).path());
        return QFile::link(target, path);
    }
};

Action plant(std::function<void(Bench&, const Plot&)> fn) {
    return [fn](Bench& b) { fn(b, Plot(b.world->root())); };
}

}  // namespace

class TestFaultsFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void planted_links_and_programs_data();
    void planted_links_and_programs();
    void two_updaters_flush_at_once_data();
    void two_updaters_flush_at_once();

private:
    QByteArray path_before_;
    QString cwd_before_;
};

void TestFaultsFiles::initTestCase() {
    path_before_ = qgetenv("PATH");
    cwd_before_ = QDir::currentPath();
}

void TestFaultsFiles::cleanup() {
    qputenv("PATH", path_before_);
    QDir::setCurrent(cwd_before_);
}

void TestFaultsFiles::planted_links_and_programs_data() {
    QTest::addColumn<Action>("arrange");       // plants links and programs before the program starts
    QTest::addColumn<QString>("result");       // the session's result line, without time and duration
    QTest::addColumn<QString>("log_under");    // the variable whose folder takes the log; empty: lost
    QTest::addColumn<QStringList>("lines");    // lines the session leaves in the log, in order
    QTest::addColumn<bool>("driver_copied");   // the driver package copied to a real folder, pnputil run there

    const QString pass = QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319");
    const QString prog_failed = QStringLiteral("RESULT: FAIL  step=4  reason=E_PROG_FAILED  fw_pre=0.310  fw_post=-");
    const QStringList installed = {"[WARN] step=3 DFU driver not installed — attempting silent install...",
                                   "[INFO] step=3 Driver install: pnputil succeeded.",
                                   "[INFO] step=3 ✔  DFU device ready with driver."};

    QTest::newRow("links in PROGRAMDATA and LOCALAPPDATA, programs in PATH and the current folder")
        << plant([](Bench& b, const Plot& p) {
               b.options.dfuDriverInstalled = false;
               Plot::plant_link(p.victim, QDir(log_dir_under("PROGRAMDATA")).filePath(QStringLiteral(".probe")));
               Plot::plant_link(p.outside, dfu_driver_stable_dir());
               p.plant_programs(p.path_dir);
               p.plant_programs(p.cwd_dir);
           })
        << pass << "LOCALAPPDATA" << installed << true;
    for (const char* folder : {"Norlem", "Norlem\\OrviUpdater"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 in PROGRAMDATA is a link").arg(QLatin1String(folder))))
            << plant([folder](Bench&, const Plot& p) {
                   Plot::plant_link(p.outside, join_path(env_dir("PROGRAMDATA"), QLatin1String(folder)));
               })
            << pass << "LOCALAPPDATA" << QStringList{"[INFO] step=7 ✔  Firmware version: v0.319"} << false;
    }
    // The driver copy lives in the protected ProgramData folder: a link the user planted in LOCALAPPDATA
    // no longer reaches it, and a link in ProgramData's place is refused rather than followed.
    QTest::newRow("Norlem in LOCALAPPDATA is a link, PROGRAMDATA's logs unusable")
        << plant([](Bench& b, const Plot& p) {
               b.options.dfuDriverInstalled = false;
               Plot::plant_link(p.victim, QDir(log_dir_under("PROGRAMDATA")).filePath(QStringLiteral(".probe")));
               Plot::plant_link(p.outside, join_path(env_dir("LOCALAPPDATA"), QStringLiteral("Norlem")));
           })
        << pass << "TEMP" << installed << true;
    QTest::newRow("Norlem in PROGRAMDATA is a link, the driver needs installing")
        << plant([](Bench& b, const Plot& p) {
               b.options.dfuDriverInstalled = false;
               Plot::plant_link(p.outside, join_path(env_dir("PROGRAMDATA"), QStringLiteral("Norlem")));
           })
        << prog_failed << "LOCALAPPDATA"
        << QStringList{"[INFO] step=3 ✔  DFU device detected.",
                       "[ERROR] step=3 Driver install: Could not copy driver folder to ",
                       "[WARN] step=3 Driver install failed. Programming will likely fail.",
                       "[ERROR] step=4   Error: Target device not found"}
        << false;
    QTest::newRow("system tools missing, planted ones in PATH and the current folder")
        << plant([](Bench& b, const Plot& p) {
               b.options.dfuInPortList = true;  // the port list alone sees the DFU device
               for (const QString& tool : WINDOWS_TOOLS) b.world->removeTool(tool);
               p.plant_programs(p.path_dir);
               p.plant_programs(p.cwd_dir);
           })
        << pass << "PROGRAMDATA"
        << QStringList{"  ERROR running pnputil: pnputil not found", "  ERROR running tasklist: tasklist not found",
                       "    pnputil    : ERROR: FileNotFoundError (pnputil not found at ",
                       "    powershell : ERROR: FileNotFoundError (powershell not found at ",
                       "    wmic       : ERROR: FileNotFoundError (wmic not found at ", "[INFO] step=3 ✔  DFU device detected."}
        << false;
    QTest::newRow("driver install with pnputil only in PATH and the current folder")
        << plant([](Bench& b, const Plot& p) {
               b.options.dfuDriverInstalled = false;
               b.world->removeTool(QStringLiteral("pnputil"));
               p.plant_programs(p.path_dir);
               p.plant_programs(p.cwd_dir);
           })
        << prog_failed << "PROGRAMDATA"
        << QStringList{"[WARN] step=3 DFU driver not installed — attempting silent install...",
                       "[ERROR] step=3 Driver install: Driver install error (modern syntax): pnputil.exe not found",
                       "[ERROR] step=4 reason=E_PROG_FAILED Programming FAILED."}
        << false;
    QTest::newRow("the log file is a link")
        << plant([](Bench&, const Plot& p) {
               Plot::plant_link(p.victim, QDir(log_dir_under("PROGRAMDATA")).filePath(LOG_FILE_NAME));
           })
        << pass << "" << QStringList{} << false;
    QTest::newRow("the log is full and its first rotated copy is a link")
        << plant([](Bench&, const Plot& p) {
               const QString file = QDir(log_dir_under("PROGRAMDATA")).filePath(LOG_FILE_NAME);
               write_file(file, QByteArray(LOG_MAX_BYTES - 2, 'x') + "\r\n");
               Plot::plant_link(p.victim, file + QStringLiteral(".1"));
           })
        << pass << "PROGRAMDATA" << QStringList{"[INFO] step=7 ✔  Firmware version: v0.319"} << false;
}

void TestFaultsFiles::planted_links_and_programs() {
    QFETCH(Action, arrange);
    QFETCH(QString, result);
    QFETCH(QString, log_under);
    QFETCH(QStringList, lines);
    QFETCH(bool, driver_copied);

    Bench bench(QStringLiteral("customer"));
    QVERIFY2(bench.world->isValid(), qPrintable(bench.world->errorString()));
    const Plot plot(bench.world->root());
    write_file(plot.victim, "precious");
    write_file(QDir(plot.outside).filePath(QStringLiteral("keep.txt")), "not yours");
    // The host as a fresh program start finds it: nothing of ours made yet.
    for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA", "TEMP"}) {
        QVERIFY(QDir(join_path(env_dir(name), QStringLiteral("Norlem"))).removeRecursively());
    }
    QVERIFY(QDir().mkpath(log_dir_under("PROGRAMDATA")));
    arrange(bench);
    qputenv("PATH", QFile::encodeName(plot.path_dir) + ':' + path_before_);
    if (QFileInfo(plot.cwd_dir).isDir()) QVERIFY(QDir::setCurrent(plot.cwd_dir));

    // Start-up, then one whole session from the customer window.
    set_log_dir(resolve_log_dir());
    QVERIFY(bench.open({}));
    bench.start();
    QVERIFY(bench.wait_outcome());

    // Nothing planted ran, nothing was written through a link.
    QVERIFY2(!QFileInfo::exists(plot.marker), read_file(plot.marker).constData());
    QCOMPARE(read_file(plot.victim), QByteArray("precious"));
    QCOMPARE(tree_of(plot.outside), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(read_file(QDir(plot.outside).filePath(QStringLiteral("keep.txt"))), QByteArray("not yours"));

    // The session landed whole where it should, or was lost.
    const QString log = bench.log_text();
    if (log_under.isEmpty()) {
        QVERIFY(!log.contains(QStringLiteral("SESSION START")));
        QVERIFY(bench.customer()->main_text().startsWith(QStringLiteral("✔  Firmware")));
        return;
    }
    QCOMPARE(log_dir(), log_dir_under(qPrintable(log_under)));
    QCOMPARE(result_lines(log), QStringList{result});
    QCOMPARE(log.count(QStringLiteral("SESSION START")), 1);
    QVERIFY(log.endsWith(QStringLiteral(" ==========\r\n")));
    const QString missing = missing_in_order(log, lines);
    if (!missing.isEmpty()) qInfo().noquote() << log;
    QVERIFY2(missing.isEmpty(), qPrintable(missing));

    if (driver_copied) {
        const QString copy = dfu_driver_stable_dir();
        QVERIFY(!QFileInfo(copy).isSymLink());
        QVERIFY(QFileInfo(join_path(copy, QStringLiteral("STM32Bootloader.inf"))).isFile());
        const QStringList installs = bench.world->toolLog(QStringLiteral("pnputil")).filter(QStringLiteral("/add-driver"));
        QCOMPARE(installs,
                 QStringList{QStringLiteral("/add-driver %1 /install").arg(join_path(copy, QStringLiteral("STM32Bootloader.inf")))});
    }
}

void TestFaultsFiles::two_updaters_flush_at_once_data() {
    QTest::addColumn<bool>("full");  // the log file has reached the rotation size: both rotate at once
    QTest::newRow("log file with room") << false;
    QTest::newRow("log file at the rotation size") << true;
}

void TestFaultsFiles::two_updaters_flush_at_once() {
    QFETCH(bool, full);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    set_log_dir(dir.filePath(QStringLiteral("logs")));
    QVERIFY(ensure_log_dir());
    const QByteArray old_line = "[11:00:00] [INFO] an earlier session\r\n";
    QByteArray old_content;
    if (full) {
        while (old_content.size() < LOG_MAX_BYTES) old_content += old_line;
    } else {
        old_content = old_line;
    }
    write_file(log_file(), old_content);

    // Two updaters, each flushing one large session the moment the go file appears.
    const int lines = 20000;
    const QString go = dir.filePath(QStringLiteral("go"));
    std::vector<std::unique_ptr<QProcess>> updaters;
    for (const char* tag : {"A", "B"}) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(ORVI_FLUSH_HELPER),
                       {log_dir(), QLatin1String(tag), QString::number(lines), go});
        QVERIFY(process->waitForStarted(10000));
        updaters.push_back(std::move(process));
    }
    write_file(go, "go");
    for (auto& process : updaters) {
        QVERIFY(process->waitForFinished(60000));
        QCOMPARE(process->exitCode(), 0);
    }

    // Every file of the log, newest first: each session in exactly one of them, whole.
    QString all;
    for (int n = 0; n <= LOG_KEEP; ++n) {
        const QString path = n == 0 ? log_file() : QStringLiteral("%1.%2").arg(log_file()).arg(n);
        const QByteArray bytes = read_file(path);
        QVERIFY2(well_formed(bytes), qPrintable(path));
        all += QString::fromUtf8(bytes);
    }
    QVERIFY(!QFileInfo::exists(log_file() + QStringLiteral(".6")));
    QCOMPARE(all.count(QString::fromUtf8(old_line)), old_content.count(old_line));
    for (const char* tag : {"A", "B"}) {
        const QString start = QStringLiteral("\r\n========== SESSION START  helper=%1  n=0 ==========\r\n").arg(QLatin1String(tag));
        QCOMPARE(all.count(start), 1);
        const qsizetype at = all.indexOf(start) + start.size();
        const QStringList body = all.mid(at).split(QStringLiteral("\r\n")).mid(0, lines + 1);
        for (int i = 0; i < lines; ++i) {
            if (!body[i].contains(QStringLiteral(" helper=%1 n=0 line=%2 ").arg(QLatin1String(tag)).arg(i))) {
                QFAIL(qPrintable(QStringLiteral("session %1 broken at its line %2: %3").arg(QLatin1String(tag)).arg(i).arg(body[i].left(120))));
            }
        }
        QCOMPARE(body[lines], QStringLiteral("========== SESSION END  helper=%1  n=0 ==========").arg(QLatin1String(tag)));
    }
}

QTEST_MAIN(TestFaultsFiles)
#include "test_faults_files.moc"
