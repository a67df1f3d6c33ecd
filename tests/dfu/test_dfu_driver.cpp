// The DFU driver: the probe through the programmer stand-in, and the installation through the pnputil
// stand-in from a stable copy of the package, including links planted where the elevated copy works.
#include "dfu/dfu_driver.h"
#include "support/sim_host.h"
#include "host/config.h"
#include "host/paths.h"
#include "support/test_platform.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {

// Creates the parent folders first, so a nested path such as dest()/x86/old.sys can be written
// before dest() exists. Returns true only when the file opens and every byte of `content` is
// written.
bool write_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Relative paths of everything below `root`, links included and not followed.
QStringList tree_of(const QString& root) {
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) paths << QDir(root).relativeFilePath(it.next());
    // Sorting makes two trees compare equal whatever order the iterator visits entries in, which
    // the copy checks at 211 and 285 rely on.
    paths.sort();
    return paths;
}

}  // namespace

// Each test slot runs between init() and cleanup(), so every slot starts with a fresh simulated
// world, a fresh platform and default timings.
class TestDfuDriver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void probe_outcomes_data();
    void probe_outcomes();
    void probe_hanging_twice_counts_as_present();
    void stable_dir_data();
    void stable_dir();
    void install_outcomes_data();
    void install_outcomes();
    void verdict_data();
    void verdict();
    void missing_package_data();
    void missing_package();
    void stale_copy_replaced_not_merged();
    void planted_links_not_followed_data();
    void planted_links_not_followed();

private:
    // Recomputed on every call from the installed platform, so it follows environment or home
    // changes a test makes.
    QString dest() const { return dfu_driver_stable_dir(); }
    QString dest_inf() const { return dest() + QStringLiteral("/STM32Bootloader.inf"); }

    // Owns the simulated host; dropped in cleanup() so no tool logs or files carry over between
    // slots.
    std::unique_ptr<sim::SimWorld> world_;
    // Non-owning pointer to the platform given to set_platform(), kept so tests can edit its
    // environment and home afterwards.
    TestPlatform* platform_ = nullptr;
    // Built once with the test object, so it is shared by all slots; init() rewrites keep.txt
    // before each one.
    QTemporaryDir outside_;  // stands for a place the user must not reach through the elevated copy
};

void TestDfuDriver::init() {
    world_ = make_world();
    QVERIFY(world_);
    auto platform = TestPlatform::with_test_environment(world_->root());
    // Copies every variable the world defines onto the test environment, so the code under test
    // sees the world's variables.
    for (const auto& [name, value] : world_->env()) platform->environment.insert(name, value);
    platform->home = world_->root() + QStringLiteral("/home");
    // The raw pointer is taken before the unique_ptr is moved into set_platform(), because after
    // the move `platform` is empty.
    platform_ = platform.get();
    set_platform(std::move(platform));
    // Restores default timings so that shortened timeouts from one slot never reach the next.
    set_timings(Timings{});
    // Every slot starts from a box in the "dfu" state; probe tests overwrite it with their own
    // driver flag.
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
    QVERIFY(outside_.isValid());
    QVERIFY(write_file(outside_.filePath(QStringLiteral("keep.txt")), "not yours"));
}

void TestDfuDriver::cleanup() {
    world_.reset();
    // Timings are reset again so the last slot does not leave its shortened timeouts behind.
    set_timings(Timings{});
}

// The probe answers "not installed" only in the row where the programmer ran and reported the
// target device was not found. Any other tool error counts as installed, and so does a programmer
// that cannot be started at all, in which case nothing is logged (runs 0).
void TestDfuDriver::probe_outcomes_data() {
    QTest::addColumn<QString>("box");      // box/state mode
    QTest::addColumn<bool>("driver");      // driver bound
    QTest::addColumn<QString>("mode");     // programmer mode
    QTest::addColumn<QString>("cli");      // "tool", "none", "missing" or "not-executable"
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("runs");
    QTest::newRow("driver bound") << "dfu" << true << "" << "tool" << true << 1;
    QTest::newRow("target device not found") << "dfu" << false << "" << "tool" << false << 1;
    QTest::newRow("other tool error fails open") << "dfu" << true << "fail" << "tool" << true << 1;
    QTest::newRow("no programmer path") << "dfu" << false << "" << "none" << true << 0;
    QTest::newRow("programmer file missing") << "dfu" << false << "" << "missing" << true << 0;
    QTest::newRow("programmer cannot start") << "dfu" << false << "" << "not-executable" << true << 0;
}

void TestDfuDriver::probe_outcomes() {
    QFETCH(QString, box);
    QFETCH(bool, driver);
    QFETCH(QString, mode);
    QFETCH(QString, cli);
    QFETCH(bool, installed);
    QFETCH(int, runs);
    QVERIFY(write_box_state(*world_, box, driver));
    world_->setToolMode(QStringLiteral("programmer"), mode);
    QString path = world_->programmerPath();
    // The cli column bends the real programmer path. "none" clears it, "missing" appends a suffix
    // so no file exists there, and "not-executable" keeps the file but removes its execute
    // permission.
    if (cli == QLatin1String("none")) path.clear();
    if (cli == QLatin1String("missing")) path += QStringLiteral(".gone");
    if (cli == QLatin1String("not-executable")) {
        // Owner read and write only, so the file exists but cannot be started.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    QCOMPARE(dfu_driver_installed(path), installed);
    QCOMPARE(world_->toolLog(QStringLiteral("programmer")).size(), runs);
    // When the probe runs, it starts the programmer once with the option-byte display command on
    // USB1.
    if (runs > 0) QCOMPARE(world_->toolLog(QStringLiteral("programmer")).first(), QStringLiteral("-c port=USB1 -ob displ"));
}

void TestDfuDriver::probe_hanging_twice_counts_as_present() {
    Timings t;
    // The probe budget is 0.4 s per run plus a 0.3 s pause: 0.4 + 0.3 + 0.4 = 1.1 s, so the 1000
    // ms bound at 139 holds with margin.
    t.driver_probe_timeout = 0.4;
    t.driver_probe_retry = 0.3;
    set_timings(t);
    QVERIFY(write_box_state(*world_, QStringLiteral("dfu"), false));
    world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("hang"));
    QElapsedTimer clock;
    clock.start();
    // A programmer that hangs on both attempts is treated as if the driver were present.
    QVERIFY(dfu_driver_installed(world_->programmerPath()));
    QVERIFY(clock.elapsed() >= 1000);  // two full probes and the pause between them
    QCOMPARE(world_->toolLog(QStringLiteral("programmer")).size(), 2);
}

// The lookup order is PROGRAMDATA, then LOCALAPPDATA, then APPDATA, then home. An empty value is
// skipped like an absent one, and each base gets the same fixed suffix.
void TestDfuDriver::stable_dir_data() {
    QTest::addColumn<QString>("program_data");
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("roaming");
    QTest::addColumn<QString>("expected");
    QTest::newRow("PROGRAMDATA first") << "/p" << "/l" << "/r" << "/p/Norlem/OrviUpdater/DFU_Driver";
    QTest::newRow("LOCALAPPDATA without PROGRAMDATA") << "" << "/l" << "/r" << "/l/Norlem/OrviUpdater/DFU_Driver";
    QTest::newRow("APPDATA next") << "" << "" << "/r" << "/r/Norlem/OrviUpdater/DFU_Driver";
    QTest::newRow("home last") << "" << "" << "" << "/h/Norlem/OrviUpdater/DFU_Driver";
}

void TestDfuDriver::stable_dir() {
    QFETCH(QString, program_data);
    QFETCH(QString, local);
    QFETCH(QString, roaming);
    QFETCH(QString, expected);
    // Empty strings are inserted rather than the variables removed, so these rows prove that an
    // empty value falls through to the next choice.
    platform_->environment.insert(QStringLiteral("PROGRAMDATA"), program_data);
    platform_->environment.insert(QStringLiteral("LOCALAPPDATA"), local);
    platform_->environment.insert(QStringLiteral("APPDATA"), roaming);
    // A known home value lets the last row check the final fallback exactly.
    platform_->home = QStringLiteral("/h");
    QCOMPARE(dfu_driver_stable_dir(), expected);
}

// The modern syntax is always tried first, and the legacy one only after it fails. A missing
// pnputil runs nothing at all, and a hang stops after the modern attempt.
void TestDfuDriver::install_outcomes_data() {
    QTest::addColumn<QString>("mode");      // pnputil mode, or "removed"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");   // exact, or the start when `prefix`
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<QStringList>("runs");  // pnputil argument lines, {inf} for the copied INF
    // The {inf} placeholder is replaced at 208 with the INF path inside the stable copy, so these
    // rows check that pnputil is given the copy, not the package source.
    const QString modern = QStringLiteral("/add-driver {inf} /install");
    const QString legacy = QStringLiteral("-i -a {inf}");
    QTest::newRow("installed") << "" << true << "pnputil succeeded. Microsoft PnP Utility" << true
                               << QStringList{modern};
    // 3010 cannot cross a Unix exit status (it keeps 8 bits); the verdict table covers it.
    QTest::newRow("legacy fallback") << "modern-fail-legacy-ok" << true << "pnputil succeeded. (legacy fallback) "
                                     << true << QStringList{modern, legacy};
    QTest::newRow("Windows before 1803") << "old" << true << "pnputil succeeded. (legacy fallback) " << true
                                         << QStringList{modern, legacy};
    QTest::newRow("both syntaxes fail") << "both-fail" << false << "pnputil failed (modern rc=1: " << true
                                        << QStringList{modern, legacy};
    QTest::newRow("pnputil missing") << "removed" << false
                                     << "Driver install error (modern syntax): pnputil.exe not found" << false
                                     << QStringList{};
    // With the 1.0 s timeout set at 197, a hanging modern run ends with "timed out" and no legacy
    // attempt.
    QTest::newRow("pnputil hangs") << "hang" << false << "Driver install error (modern syntax): timed out" << false
                                   << QStringList{modern};
}

void TestDfuDriver::install_outcomes() {
    QFETCH(QString, mode);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(bool, prefix);
    QFETCH(QStringList, runs);
    Timings t;
    t.pnputil_install_timeout = 1.0;
    set_timings(t);
    // "removed" deletes the tool from the world; every other value selects a pnputil behaviour.
    if (mode == QLatin1String("removed")) QVERIFY(world_->removeTool(QStringLiteral("pnputil")));
    else world_->setToolMode(QStringLiteral("pnputil"), mode);

    const auto [installed, text] = install_dfu_driver();
    QCOMPARE(installed, ok);
    // Prefix rows check only the start, because the tool's own output follows it.
    if (prefix) QVERIFY2(text.startsWith(message), qPrintable(text));
    else QCOMPARE(text, message);
    if (mode == QLatin1String("both-fail")) QVERIFY2(text.contains(QStringLiteral("; legacy rc=1: ")), qPrintable(text));
    if (mode == QLatin1String("modern-fail-legacy-ok")) QVERIFY(text.contains(QStringLiteral("Successfully installed")));
    runs.replaceInStrings(QStringLiteral("{inf}"), dest_inf());
    QCOMPARE(world_->toolLog(QStringLiteral("pnputil")), runs);
    // pnputil runs with the stable copy as its working directory.
    if (!runs.isEmpty()) QCOMPARE(world_->toolWorkingDir(QStringLiteral("pnputil")), dest());
    QCOMPARE(tree_of(dest()), tree_of(world_->driverDir()));  // the copy is made before pnputil runs
}

// The verdict is checked without processes. Exit codes 0, 3010 and 259 from the modern run are
// final and never try legacy. A modern run with no exit code is an error that also skips legacy. A
// legacy run with no exit code is printed as "None".
void TestDfuDriver::verdict_data() {
    QTest::addColumn<int>("modern_rc");  // -1000: did not run
    QTest::addColumn<QString>("modern_out");
    QTest::addColumn<int>("legacy_rc");  // -1000: did not run; -2000: must not be tried
    QTest::addColumn<QString>("legacy_out");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    constexpr int none = -1000;
    constexpr int untried = -2000;
    QTest::newRow("installed") << 0 << "Added driver packages:  1" << untried << "" << true
                               << "pnputil succeeded. Added driver packages:  1";
    // For 3010 the fixed reboot message replaces the tool output entirely.
    QTest::newRow("restart needed") << 3010 << "reboot" << untried << "" << true
                                    << "Driver installed — a reboot may be required.";
    // rc 259 counts as success, with a message saying the package is only in the store.
    QTest::newRow("added to the store, applied to no device")
        << 259 << "Driver package added successfully." << untried << "" << true
        << "Driver added to the driver store but not applied to any device (pnputil rc=259; the device may already "
           "have an equal or better driver). Driver package added successfully.";
    QTest::newRow("modern did not run") << none << "timed out" << untried << "" << false
                                        << "Driver install error (modern syntax): timed out";
    QTest::newRow("legacy succeeds") << 1 << "denied" << 0 << "imported: 1" << true
                                     << "pnputil succeeded. (legacy fallback) imported: 1";
    QTest::newRow("legacy asks for a restart") << 2 << "x" << 3010 << "y" << true
                                               << "Driver installed — a reboot may be required.";
    QTest::newRow("both fail") << 1 << "denied" << 5 << "usage" << false
                               << "pnputil failed (modern rc=1: denied; legacy rc=5: usage)";
    QTest::newRow("legacy did not run") << 1 << "denied" << none << "timed out" << false
                                        << "pnputil failed (modern rc=1: denied; legacy rc=None: timed out)";
}

void TestDfuDriver::verdict() {
    QFETCH(int, modern_rc);
    QFETCH(QString, modern_out);
    QFETCH(int, legacy_rc);
    QFETCH(QString, legacy_out);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    // Any value below -999 becomes an empty optional, so both sentinels mean "did not run". Only
    // the -2000 check at 258 tells them apart.
    const auto code = [](int rc) { return rc < -999 ? std::optional<int>() : std::optional<int>(rc); };
    bool legacy_tried = false;
    // The legacy answer is supplied as a callback, so the flag records whether the verdict asked
    // for it at all.
    const auto [installed, text] = driver_install_verdict({code(modern_rc), modern_out}, [&] {
        legacy_tried = true;
        return PnputilAnswer{code(legacy_rc), legacy_out};
    });
    QCOMPARE(installed, ok);
    QCOMPARE(text, message);
    // The legacy callback must run exactly when the row does not use the -2000 sentinel.
    QCOMPARE(legacy_tried, legacy_rc != -2000);
}

void TestDfuDriver::missing_package_data() {
    QTest::addColumn<bool>("whole_folder");
    QTest::newRow("no driver folder") << true;
    QTest::newRow("no INF in it") << false;
}

// The two failures give distinct messages naming the source folder, and pnputil is never started.
void TestDfuDriver::missing_package() {
    QFETCH(bool, whole_folder);
    const QString src = world_->driverDir();
    if (whole_folder) QVERIFY(QDir(src).removeRecursively());
    else QVERIFY(QFile::remove(src + QStringLiteral("/STM32Bootloader.inf")));
    const auto [ok, text] = install_dfu_driver();
    QVERIFY(!ok);
    QCOMPARE(text, whole_folder ? QStringLiteral("Driver folder not found at: %1").arg(src)
                                : QStringLiteral("STM32Bootloader.inf not found in: %1").arg(src));
    QVERIFY(world_->toolLog(QStringLiteral("pnputil")).isEmpty());
}

// The destination is filled first with an extra file, an older INF and a file in the x86
// subfolder. Afterwards the tree must equal the package exactly, so stale.txt and x86/old.sys are
// gone and the INF is overwritten, not merged.
void TestDfuDriver::stale_copy_replaced_not_merged() {
    QVERIFY(write_file(dest() + QStringLiteral("/stale.txt"), "left from an earlier run"));
    QVERIFY(write_file(dest_inf(), "; an older driver"));
    QVERIFY(write_file(dest() + QStringLiteral("/x86/old.sys"), "old"));
    const auto [ok, text] = install_dfu_driver();
    QVERIFY2(ok, qPrintable(text));
    QCOMPARE(tree_of(dest()), tree_of(world_->driverDir()));
    QCOMPARE(read_file(dest_inf()), read_file(world_->driverDir() + QStringLiteral("/STM32Bootloader.inf")));
}

// Links are planted in four places. Only when a folder above the copy is itself a link does the
// install fail.
void TestDfuDriver::planted_links_not_followed_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("ok");
    QTest::newRow("the old copy is a link") << "dest" << true;
    QTest::newRow("a link inside the old copy") << "inside" << true;
    QTest::newRow("a link in the package") << "source" << true;
    QTest::newRow("the program's folder is a link") << "parent" << false;
}

void TestDfuDriver::planted_links_not_followed() {
    QFETCH(QString, where);
    QFETCH(bool, ok);
    const QString outside = outside_.path();
    // PROGRAMDATA is first in the lookup order, so dest() lies under `base` and the folders made
    // at 303.
    const QString base = platform_->env(QStringLiteral("PROGRAMDATA"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/Norlem/OrviUpdater")));
    if (where == QLatin1String("dest")) {
        // The destination itself is a link to the outside folder.
        QVERIFY(QFile::link(outside, dest()));
    } else if (where == QLatin1String("inside")) {
        QVERIFY(QDir().mkpath(dest()));
        // An x86 subfolder inside the old copy points outside.
        QVERIFY(QFile::link(outside, dest() + QStringLiteral("/x86")));
    } else if (where == QLatin1String("source")) {
        // The package contains a link to the outside file, named secret.txt.
        QVERIFY(QFile::link(outside_.filePath(QStringLiteral("keep.txt")),
                            world_->driverDir() + QStringLiteral("/secret.txt")));
    } else {
        // The first folder under `base` is replaced by a link to the outside folder, so the whole
        // path to dest() runs through it.
        QVERIFY(QDir(base + QStringLiteral("/Norlem")).removeRecursively());
        QVERIFY(QFile::link(outside, base + QStringLiteral("/Norlem")));
    }

    const auto [installed, text] = install_dfu_driver();
    QCOMPARE(installed, ok);
    // Whatever the links pointed at is untouched and received nothing.
    QCOMPARE(tree_of(outside), QStringList{QStringLiteral("keep.txt")});
    QCOMPARE(read_file(outside_.filePath(QStringLiteral("keep.txt"))), QByteArray("not yours"));
    if (ok) {
        // After success the destination is a real folder. Because tree_of lists links too, the
        // absence of secret.txt shows the link was not copied even as a link. x86 is a real folder
        // holding the package's driver file.
        QVERIFY(!QFileInfo(dest()).isSymLink());
        QVERIFY(!tree_of(dest()).contains(QStringLiteral("secret.txt")));
        QVERIFY(QFileInfo(dest() + QStringLiteral("/x86/STTub30.sys")).isFile());
        QVERIFY(!QFileInfo(dest() + QStringLiteral("/x86")).isSymLink());
    } else {
        // The failure message names the linked folder, and pnputil is never started.
        QCOMPARE(text, QStringLiteral("Could not copy driver folder to %1: %2/Norlem is a link").arg(dest(), base));
        QVERIFY(world_->toolLog(QStringLiteral("pnputil")).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestDfuDriver)
#include "test_dfu_driver.moc"
