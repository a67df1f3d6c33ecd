// What the console face refuses before anything starts, and how it says so: a --port that is not among
// the ports (Windows names ignore case), and a --programmer or --firmware path that is not a readable file,
// each message naming the path and what is wrong with it.
#include "cli/start_checks.h"
#include "host/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace orvi;
using namespace orvi::cli;

// Lets QList<PortEntry> be a column of the data table.
Q_DECLARE_METATYPE(orvi::PortEntry)

namespace {

// Only the device name varies. The other fields are the same for every port in these rows.
PortEntry port(const char* device) { return PortEntry{QString::fromLatin1(device), QStringLiteral("x"), 0x0483, 0x5740}; }

}  // namespace

class TestStartChecks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { set_platform(make_qt_platform()); }

    void a_port_is_looked_up_in_the_list_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QList<PortEntry>>("ports");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("device");   // empty: refused
        QTest::addColumn<QString>("problem");

        const QList<PortEntry> two{port("COM3"), port("COM7")};
        QTest::newRow("listed") << "COM7" << two << true << "COM7" << QString();
        QTest::newRow("lower case on Windows: the listed spelling") << "com7" << two << true << "COM7" << QString();
        QTest::newRow("mixed case on Windows") << "Com3" << two << true << "COM3" << QString();
        // With windows false the comparison keeps case, so com7 does not match COM7 and the
        // message lists the ports as they were found.
        QTest::newRow("case counts elsewhere") << "com7" << two << false << QString() << "no port com7 (found: COM3, COM7)";
        QTest::newRow("not there") << "COM99" << two << true << QString() << "no port COM99 (found: COM3, COM7)";
        QTest::newRow("no port at all") << "COM99" << QList<PortEntry>{} << true << QString() << "no port COM99 (found: none)";
        // A name is matched whole: COM1 is not taken as a prefix of COM12.
        QTest::newRow("a longer name is another port") << "COM1" << QList<PortEntry>{port("COM12")} << true << QString()
                                                       << "no port COM1 (found: COM12)";
    }
    void a_port_is_looked_up_in_the_list() {
        QFETCH(QString, wanted);
        QFETCH(QList<PortEntry>, ports);
        QFETCH(bool, windows);
        QFETCH(QString, device);
        QFETCH(QString, problem);
        // The device comes back with the listed spelling, for example "com7" becomes "COM7". When
        // the port is refused, device is empty and problem holds the text.
        const PortLookup lookup = find_listed_port(wanted, ports, windows);
        QCOMPARE(lookup.device.value_or(QString()), device);
        QCOMPARE(lookup.problem, problem);
    }

    void given_paths_are_named_with_what_is_wrong() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("image.bin"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        const QString missing = dir.filePath(QStringLiteral("missing.bin"));

        // A readable file gives no problem, that is an empty optional.
        QCOMPARE(file_problem(file), std::optional<QString>());
        QCOMPARE(file_problem(missing), std::optional<QString>(QStringLiteral("no such file")));
        QCOMPARE(file_problem(dir.path()), std::optional<QString>(QStringLiteral("a folder, not a file")));

        // The options and the settings point at the same paths. Two problems come back, the
        // programmer first, each naming the path in native separators.
        CliOptions options;
        options.programmer = missing;
        options.firmware = dir.path();
        SessionSettings settings;
        settings.cli = missing;
        settings.bin_file = dir.path();
        const QStringList problems = start_problems(options, settings);
        QCOMPARE(problems.size(), 2);
        QVERIFY2(problems[0].startsWith(QStringLiteral("--programmer %1: no such file").arg(QDir::toNativeSeparators(missing))),
                 qPrintable(problems[0]));
        // A programmer path that was given but is missing does not get the install advice meant
        // for the case where none was given.
        QVERIFY2(!problems[0].contains(QStringLiteral("website")), qPrintable(problems[0]));
        QVERIFY2(problems[1].startsWith(QStringLiteral("--firmware %1: a folder, not a file").arg(QDir::toNativeSeparators(dir.path()))),
                 qPrintable(problems[1]));

        // Nothing given and nothing shipped or installed: the install advice, and where the firmware should be.
        const QStringList none = start_problems(CliOptions{}, SessionSettings{});
        QCOMPARE(none.size(), 2);
        QVERIFY2(none[0].contains(QStringLiteral("Please install STM32CubeProgrammer")), qPrintable(none[0]));
        QVERIFY2(none[1].contains(QStringLiteral("Norlem_latest.bin")), qPrintable(none[1]));

        // Once every path is the readable file, nothing is refused.
        options.programmer = file;
        options.firmware = file;
        settings.cli = file;
        settings.bin_file = file;
        QVERIFY(start_problems(options, settings).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStartChecks)
#include "test_start_checks.moc"
