// The console face's command line: what it accepts, and the usage errors a script gets for the rest.
#include "cli/cli_options.h"

#include <QTest>

using namespace orvi::cli;

// Each test feeds parse_arguments a list of words; an accepted line yields options, and a rejected
// one yields no options and an error text.
class TestCliOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accepted_command_lines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("json");
        // With no words, the port and address stay empty and json stays false.
        QTest::newRow("nothing: find the box") << QStringList{} << QString() << QString() << false;
        QTest::newRow("port and json") << QStringList{"--port", "COM7", "--json"} << "COM7" << QString() << true;
        // Both spellings take a value: a separate word after the option or text after '='; the
        // address is kept as written, 0x prefix included.
        QTest::newRow("values after =") << QStringList{"--port=COM12", "--address=0x08004000"} << "COM12" << "0x08004000"
                                        << false;
        // Spaces around a value are trimmed, so " COM3 " becomes "COM3".
        QTest::newRow("value trimmed") << QStringList{"--port", " COM3 "} << "COM3" << QString() << false;
    }
    void accepted_command_lines() {
        QFETCH(QStringList, args);
        QFETCH(QString, port);
        QFETCH(QString, address);
        QFETCH(bool, json);
        const ParseResult parsed = parse_arguments(args);
        // On failure the parser's error text is printed with the failed check.
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->port, port);
        QCOMPARE(parsed.options->address, address);
        QCOMPARE(parsed.options->json, json);
    }

    // The PC check takes the programmer it would ask for its version, and nothing else.
    void check_pc_takes_the_programmer() {
        // The Windows path is kept word for word, backslashes included.
        const ParseResult parsed = parse_arguments({"--check-pc", "--programmer", "C:\\ST\\cli.exe"});
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QVERIFY(parsed.options->check_pc);
        QCOMPARE(parsed.options->programmer, QStringLiteral("C:\\ST\\cli.exe"));
    }

    // PATH is optional: a word that follows is taken, an option that follows is not.
    void support_file_takes_an_optional_path_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("path");
        // With no path, support_file is still set and support_path stays empty.
        QTest::newRow("none") << QStringList{"--support-file"} << QString();
        QTest::newRow("a folder") << QStringList{"--support-file", "C:\\Users\\me\\Desktop"} << "C:\\Users\\me\\Desktop";
        QTest::newRow("after =") << QStringList{"--support-file=out.txt"} << "out.txt";
        // A word that starts with "--" is not taken as the path; it is parsed as an option of its
        // own, here together with its value cli.exe.
        QTest::newRow("an option after it") << QStringList{"--support-file", "--programmer", "cli.exe"} << QString();
    }
    void support_file_takes_an_optional_path() {
        QFETCH(QStringList, args);
        QFETCH(QString, path);
        const ParseResult parsed = parse_arguments(args);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QVERIFY(parsed.options->support_file);
        QCOMPARE(parsed.options->support_path, path);
        // None of these forms of --support-file needs administrator rights.
        QVERIFY(!needs_administrator(*parsed.options));
    }

    void explain_takes_the_files_that_follow_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("json");
        // --explain takes every plain word after it as a file, in order.
        QTest::newRow("one file") << QStringList{"--explain", "orvi_updater.log"} << QStringList{"orvi_updater.log"} << false;
        QTest::newRow("rotated copies and json")
            << QStringList{"--explain", "orvi_updater.log", "orvi_updater.log.1", "--json"}
            << QStringList{"orvi_updater.log", "orvi_updater.log.1"} << true;
        // --json may come before --explain, and a path containing spaces stays one argument.
        QTest::newRow("json first, a path with spaces")
            << QStringList{"--json", "--explain", "C:\\Users\\a b\\orvi_support_PC.txt"}
            << QStringList{"C:\\Users\\a b\\orvi_support_PC.txt"} << true;
    }
    void explain_takes_the_files_that_follow() {
        QFETCH(QStringList, args);
        QFETCH(QStringList, files);
        QFETCH(bool, json);
        const ParseResult parsed = parse_arguments(args);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QVERIFY(parsed.options->explain);
        QCOMPARE(parsed.options->explain_files, files);
        QCOMPARE(parsed.options->json, json);
        // Reading logs never needs administrator rights.
        QVERIFY(!needs_administrator(*parsed.options));
    }

    // The error must contain the text in "named", which is the offending word, option or phrase,
    // and is not always the first argument.
    void usage_errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");  // what the error message names
        QTest::newRow("unknown flag") << QStringList{"--frobnicate"} << "--frobnicate";
        QTest::newRow("stray word") << QStringList{"COM7"} << "COM7";
        QTest::newRow("value missing at the end") << QStringList{"--port"} << "--port";
        // An empty value after '=' counts as missing.
        QTest::newRow("empty value") << QStringList{"--firmware="} << "--firmware";
        QTest::newRow("flag given a value") << QStringList{"--json=yes"} << "--json";
        // An address needs the 0x prefix and hexadecimal digits only, at most eight of them:
        // 0x08004000 passes, while 0x108000000 has nine digits and is refused.
        QTest::newRow("address not hexadecimal") << QStringList{"--address", "0x0800zz00"} << "0x0800zz00";
        QTest::newRow("address without 0x") << QStringList{"--address", "08000000"} << "08000000";
        QTest::newRow("address too long") << QStringList{"--address", "0x108000000"} << "0x108000000";
        // When extra words are hidden inside the address value, the error names those words ("-e
        // all").
        QTest::newRow("address with an option in it") << QStringList{"--address", "0x0800 -e all"} << "-e all";
        // The baud rate must be one of the offered rates; 12345 is not.
        QTest::newRow("baud not offered") << QStringList{"--baud", "12345"} << "12345";
        QTest::newRow("list with a port") << QStringList{"--list", "--port", "COM7"} << "--list";
        QTest::newRow("yes without repair") << QStringList{"--yes"} << "--yes";
        QTest::newRow("check-pc with a port") << QStringList{"--check-pc", "--port", "COM7"} << "--check-pc";
        QTest::newRow("check-pc with repair") << QStringList{"--check-pc", "--repair"} << "--check-pc";
        // When --check-pc meets --json, the error names --json rather than --check-pc.
        QTest::newRow("check-pc with json") << QStringList{"--check-pc", "--json"} << "--json";
        QTest::newRow("support-file with a port") << QStringList{"--support-file", "--port", "COM7"} << "--support-file";
        QTest::newRow("support-file with check-pc") << QStringList{"--support-file", "--check-pc"} << "--support-file";
        // --support-file alone is accepted, but an empty value after '=' is not.
        QTest::newRow("support-file with an empty value") << QStringList{"--support-file="} << "--support-file";
        QTest::newRow("explain without a file") << QStringList{"--explain"} << "--explain needs at least one";
        // --json is an option, not a file, so it does not count toward --explain's files.
        QTest::newRow("explain with only json") << QStringList{"--explain", "--json"} << "--explain needs at least one";
        QTest::newRow("explain with a port") << QStringList{"--explain", "a.log", "--port", "COM7"} << "--explain";
        // A plain word before --explain is a stray word, and the error names that word.
        QTest::newRow("a file before explain") << QStringList{"a.log", "--explain"} << "a.log";
        QTest::newRow("all and ports") << QStringList{"--all", "--ports", "COM7"} << "--all";
        QTest::newRow("ports with a port") << QStringList{"--ports", "COM7,COM9", "--port", "COM7"} << "--ports";
        // --all with --repair is refused, and the error names --repair.
        QTest::newRow("all with repair") << QStringList{"--all", "--repair"} << "--repair";
        QTest::newRow("ports with an empty name") << QStringList{"--ports", "COM7,,COM9"} << "--ports";
        // Port names are compared regardless of case, so COM7 and com7 are the same port and the
        // error says "twice".
        QTest::newRow("ports naming one twice") << QStringList{"--ports", "COM7,com7"} << "twice";
        // --results is refused in --list mode.
        QTest::newRow("results with list") << QStringList{"--list", "--results", "r.csv"} << "--results";
    }
    void batch_command_lines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("results");
        // --all leaves the port list empty.
        QTest::newRow("all") << QStringList{"--all"} << true << QStringList{} << QString();
        // --ports splits its value on commas and trims each name.
        QTest::newRow("ports, spaces trimmed") << QStringList{"--ports", "COM7, COM9"} << false
                                               << QStringList{"COM7", "COM9"} << QString();
        // A results path containing spaces is kept whole.
        QTest::newRow("ports after =, results") << QStringList{"--ports=COM3", "--results", "C:\\line 3\\r.csv"} << false
                                                << QStringList{"COM3"} << "C:\\line 3\\r.csv";
        // --results is accepted for a single box as well, and that is not a batch.
        QTest::newRow("results for one box") << QStringList{"--port", "COM7", "--results=r.csv"} << false
                                             << QStringList{} << "r.csv";
    }
    void batch_command_lines() {
        QFETCH(QStringList, args);
        QFETCH(bool, all);
        QFETCH(QStringList, ports);
        QFETCH(QString, results);
        const ParseResult parsed = parse_arguments(args);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->all, all);
        QCOMPARE(parsed.options->ports, ports);
        QCOMPARE(parsed.options->results, results);
        // For these rows, a batch means --all was given or at least one port was listed.
        QCOMPARE(is_batch(*parsed.options), all || !ports.isEmpty());
    }
    void usage_errors() {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const ParseResult parsed = parse_arguments(args);
        // A rejected command line yields no options at all, not partly filled ones.
        QVERIFY(!parsed.options);
        QVERIFY2(parsed.error.contains(named), qPrintable(parsed.error));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
