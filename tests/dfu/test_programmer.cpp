// The programmer's command lines and the reading of its output: phrases, percentages, line classes,
// status texts and the line splitting of a stream whose progress lines end in a bare CR.
#include "dfu/programmer.h"

#include <QTest>

using namespace orvi;

// Registers LogTag with the meta-type system, so classify_data can use it as a QTest data column.
Q_DECLARE_METATYPE(orvi::LogTag)

class TestProgrammer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void command_lines();
    void command_lines_with_serial();
    void usable_serial_data();
    void usable_serial();
    void usb_listing_data();
    void usb_listing();
    void phase_of_data();
    void phase_of();
    void percent_of_data();
    void percent_of();
    void classify_data();
    void classify();
    void status_sequence_data();
    void status_sequence();
    void line_splitter_data();
    void line_splitter();
    void probe_verdict_data();
    void probe_verdict();
    void version_line_data();
    void version_line();
};

// Builds the programmer argument lists. Full commands start with the CLI path, then "-c
// port=USB1", then the operation. The *_args helpers return only the arguments.
void TestProgrammer::command_lines() {
    const QString cli = QStringLiteral("C:\\ST\\STM32_Programmer_CLI.exe");
    QCOMPARE(cli_driver_probe_args(), QStringList({"-c", "port=USB1", "-ob", "displ"}));
    QCOMPARE(cli_version_args(), QStringList({"--version"}));
    // A path containing a space stays a single list element, with no quoting added.
    QCOMPARE(cli_program_command(cli, "C:\\fw\\a b.bin", "0x08000000"),
             QStringList({cli, "-c", "port=USB1", "-e", "all", "-w", "C:\\fw\\a b.bin", "0x08000000", "-v"}));
    QCOMPARE(cli_go_command(cli, "0x08004000"), QStringList({cli, "-c", "port=USB1", "-g", "0x08004000"}));
    QCOMPARE(cli_reset_command(cli), QStringList({cli, "-c", "port=USB1", "-rst"}));
}

void TestProgrammer::command_lines_with_serial() {
    const QString cli = QStringLiteral("C:\\ST\\STM32_Programmer_CLI.exe");
    QCOMPARE(cli_list_usb_args(), QStringList({"-l", "usb"}));
    // With a serial, "sn=<serial>" goes directly after port=USB1 in the program, go and reset
    // commands.
    QCOMPARE(cli_program_command(cli, "C:\\fw\\a.bin", "0x08000000", "2068326E5748"),
             QStringList({cli, "-c", "port=USB1", "sn=2068326E5748", "-e", "all", "-w", "C:\\fw\\a.bin", "0x08000000", "-v"}));
    QCOMPARE(cli_go_command(cli, "0x08004000", "AB12"), QStringList({cli, "-c", "port=USB1", "sn=AB12", "-g", "0x08004000"}));
    QCOMPARE(cli_reset_command(cli, "AB12"), QStringList({cli, "-c", "port=USB1", "sn=AB12", "-rst"}));
}

void TestProgrammer::usable_serial_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("usable");
    // Letters, digits, dash, dot and underscore are accepted. Empty input, spaces, quotes and "="
    // are rejected, and so is a 65-character serial.
    QTest::newRow("hex") << "2068326E5748" << true;
    QTest::newRow("constant") << "STM32FxSTM32" << true;
    QTest::newRow("dash dot underscore") << "A-1.b_2" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("space") << "AB 12" << false;
    QTest::newRow("quote") << "AB\"12" << false;
    QTest::newRow("another option") << "AB -e all" << false;
    QTest::newRow("equals") << "sn=AB" << false;
    QTest::newRow("too long") << QString(65, QLatin1Char('A')) << false;
}

void TestProgrammer::usable_serial() {
    QFETCH(QString, serial);
    QFETCH(bool, usable);
    QCOMPARE(is_usable_usb_serial(serial), usable);
}

void TestProgrammer::usb_listing_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("indexes");
    QTest::addColumn<QStringList>("serials");
    // A "Device Index" line starts a new device, and the serial line that follows attaches to it.
    // Banner and count lines produce no device.
    QTest::newRow("two devices, aligned colons")
        << "=====  DFU Interface   =====\n\nTotal number of available STM32 device in DFU mode: 2\n\n"
           "  Device Index           : USB1\n  USB Bus Number         : 001\n  Product ID             : DFU in FS Mode\n"
           "  Serial number          : 2068326E5748\n  Firmware version       : 0x011a\n\n"
           "  Device Index           : USB2\n  Serial number          : 3A7F11223344\n"
        << QStringList{"USB1", "USB2"} << QStringList{"2068326E5748", "3A7F11223344"};
    // Keys match regardless of case and of spacing around the colon. CR LF endings are stripped
    // from the values, and equal serials on two devices are both kept.
    QTest::newRow("tight spacing, CR LF, other case")
        << "Device Index: USB1\r\nserial Number:FFFFFFFEFFFF\r\nDevice Index:USB2\r\nSerial   number :FFFFFFFEFFFF\r\n"
        << QStringList{"USB1", "USB2"} << QStringList{"FFFFFFFEFFFF", "FFFFFFFEFFFF"};
    // A device with no serial line gets an empty serial, and its position in the list is kept.
    QTest::newRow("device without a serial line")
        << "  Device Index : USB1\n  Product ID : DFU in FS Mode\n  Device Index : USB2\n  Serial number : AB12\n"
        << QStringList{"USB1", "USB2"} << QStringList{"", "AB12"};
    QTest::newRow("no device") << "=====  DFU Interface   =====\n\nNo STM32 device in DFU mode connected\n"
                               << QStringList{} << QStringList{};
    // A serial line seen before any index line still produces a device, with an empty index.
    QTest::newRow("serial without an index line")
        << "Serial number : AB12\nSerial number : CD34\n" << QStringList{"", ""} << QStringList{"AB12", "CD34"};
    // Only the first colon splits key from value, so "20:68" stays whole.
    QTest::newRow("a colon inside the value")
        << "  Device Index : USB1\n  Serial number : 20:68\n" << QStringList{"USB1"} << QStringList{"20:68"};
}

void TestProgrammer::usb_listing() {
    QFETCH(QString, output);
    QFETCH(QStringList, indexes);
    QFETCH(QStringList, serials);
    QStringList got_indexes;
    QStringList got_serials;
    for (const ListedDfuDevice& device : parse_usb_listing(output)) {
        got_indexes << device.index;
        got_serials << device.serial;
    }
    QCOMPARE(got_indexes, indexes);
    QCOMPARE(got_serials, serials);
}

void TestProgrammer::phase_of_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("status");  // empty: no phase
    // cli_phase_of expects a lowercased line; the test lowercases it first. This line also
    // contains "mass erase", yet it maps to the erase-complete status, not the erase-start one.
    QTest::newRow("erase done wins over erase start")
        << "Mass Erase command correctly executed" << "Erase complete, programming...";
    QTest::newRow("erase start") << "Mass erase ... " << "Erasing flash...";
    QTest::newRow("memory programming") << "Memory Programming ..." << "Programming flash...";
    QTest::newRow("download in progress") << "Download in Progress:" << "Programming flash...";
    QTest::newRow("download complete") << "File download complete" << "Programming complete, verifying...";
    QTest::newRow("read progress") << "Read progress:" << "Verifying flash...";
    QTest::newRow("verified") << "Download verified successfully " << "Verification complete.";
    QTest::newRow("running") << "RUNNING Program ... " << "Starting application...";
    QTest::newRow("started") << "Start operation achieved successfully" << "Application started.";
    // A line with no known phrase, including a bare progress bar, gives no phase.
    QTest::newRow("no phrase") << "Device name : STM32F411xC/E" << "";
    QTest::newRow("percent only") << "[==========          ]  45%" << "";
}

void TestProgrammer::phase_of() {
    QFETCH(QString, line);
    QFETCH(QString, status);
    const auto phase = cli_phase_of(line.toLower());
    QCOMPARE(phase.value_or(QString()), status);
}

void TestProgrammer::percent_of_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("pct");  // empty: none
    // The result is the digits just before a "%" sign. When a line holds several, the last one
    // wins, as in 5% then 60% giving "60".
    QTest::newRow("bar") << "[=====                    ]  20%" << "20";
    QTest::newRow("hundred") << "[==================================================] 100%" << "100";
    QTest::newRow("last of several") << "5% then 60%" << "60";
    QTest::newRow("single digit") << "0%" << "0";
    QTest::newRow("no digits") << "100 percent" << "";
    // A space between the digits and the sign, or the word "percent", gives no percentage.
    QTest::newRow("space before sign") << "45 %" << "";
}

void TestProgrammer::percent_of() {
    QFETCH(QString, line);
    QFETCH(QString, pct);
    QCOMPARE(cli_percent_of(line).value_or(QString()), pct);
}

void TestProgrammer::classify_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<LogTag>("tag");
    // classify_cli_line also expects a lowercased line. Success words take precedence: "Error
    // count: 0, operation complete" is ok although it contains "error".
    QTest::newRow("verified") << "Download verified successfully" << LogTag::ok;
    QTest::newRow("complete") << "File download complete" << LogTag::ok;
    QTest::newRow("done") << "Erase done" << LogTag::ok;
    QTest::newRow("success word before failure word") << "Error count: 0, operation complete" << LogTag::ok;
    QTest::newRow("error") << "Error: Target device not found" << LogTag::error;
    QTest::newRow("fail") << "Mass erase operation failed" << LogTag::error;
    QTest::newRow("cannot") << "Cannot open file" << LogTag::error;
    QTest::newRow("unable") << "Unable to reset MCU!" << LogTag::error;
    // A line with neither kind of word is tagged dim.
    QTest::newRow("neutral") << "Device name : STM32F411xC/E" << LogTag::dim;
}

void TestProgrammer::classify() {
    QFETCH(QString, line);
    QFETCH(LogTag, tag);
    QCOMPARE(classify_cli_line(line.toLower()), tag);
}

void TestProgrammer::status_sequence_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("statuses");  // one entry per line, "-" when nothing changes
    // feed returns a status only when the shown text changes, and the test writes "-" otherwise. A
    // percentage is appended in parentheses to the current phase text.
    QTest::newRow("download with percentages")
        << QStringList{"Download in Progress:", "[======    ]  45%", "[==========] 100%"}
        << QStringList{"Programming flash...", "Programming flash... (45%)", "Programming flash... (100%)"};
    // A percentage seen before any phase phrase yields nothing, because there is no phase to
    // attach it to.
    QTest::newRow("percentage before any phrase changes nothing")
        << QStringList{"[==   ]  10%", "Mass erase ..."} << QStringList{"-", "Erasing flash..."};
    // A phrase that maps to the current phase, and a line with no phrase, both leave the status
    // unchanged.
    QTest::newRow("repeated phrase without percentage changes nothing")
        << QStringList{"Memory Programming ...", "Download in Progress:", "Opening and parsing file"}
        << QStringList{"Programming flash...", "-", "-"};
    QTest::newRow("phrase with its own percentage")
        << QStringList{"Read progress: 30%"} << QStringList{"Verifying flash... (30%)"};
    // After a new phrase, later percentages attach to the new phase text: 50% becomes "Programming
    // complete, verifying... (50%)".
    QTest::newRow("new phrase replaces the old one")
        << QStringList{"Download in Progress:", "File download complete", "[===] 50%"}
        << QStringList{"Programming flash...", "Programming complete, verifying...",
                       "Programming complete, verifying... (50%)"};
}

void TestProgrammer::status_sequence() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, statuses);
    CliStatusTracker tracker;
    QStringList seen;
    for (const QString& line : lines) seen << tracker.feed(line).value_or(QStringLiteral("-"));
    QCOMPARE(seen, statuses);
}

void TestProgrammer::line_splitter_data() {
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("rest");
    // LF, CR LF and a bare CR each end a line, and the terminators are not part of the returned
    // lines.
    QTest::newRow("LF") << QStringList{"a\nb\n"} << QStringList{"a", "b"} << "";
    QTest::newRow("CR LF") << QStringList{"a\r\nb\r\n"} << QStringList{"a", "b"} << "";
    QTest::newRow("bare CR progress") << QStringList{" 10%\r 20%\r 30%\r"} << QStringList{" 10%", " 20%", " 30%"}
                                      << "";
    // A CR at the end of one chunk, followed by an LF at the start of the next, ends one line, not
    // two.
    QTest::newRow("CR LF split across chunks") << QStringList{"a\r", "\nb\r\n"} << QStringList{"a", "b"} << "";
    QTest::newRow("line split across chunks") << QStringList{"Down", "load\r\n"} << QStringList{"Download"} << "";
    // Empty lines are returned. "b\r\r\n" yields "b" and then one empty line.
    QTest::newRow("blank lines kept for the caller") << QStringList{"a\n\nb\r\r\n"} << QStringList{"a", "", "b", ""}
                                                     << "";
    QTest::newRow("unterminated rest") << QStringList{"a\nrest"} << QStringList{"a"} << "rest";
}

void TestProgrammer::line_splitter() {
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, lines);
    QFETCH(QString, rest);
    LineSplitter splitter;
    QStringList seen;
    for (const QString& chunk : chunks) seen += splitter.feed(chunk);
    QCOMPARE(seen, lines);
    // finish returns the text after the last terminator. Here it is empty, except in the
    // "unterminated rest" row.
    QCOMPARE(splitter.finish(), rest);
}

void TestProgrammer::probe_verdict_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("no_device");
    // Only the target-not-found and no-ST-LINK phrases mean no device, matched in any case. Other
    // errors and empty output do not.
    QTest::newRow("target not found") << "Error: Target device not found" << true;
    QTest::newRow("any case") << "ERROR: TARGET DEVICE NOT FOUND" << true;
    QTest::newRow("no st-link") << "Error: No ST-LINK detected" << true;
    QTest::newRow("option bytes shown") << "OPTION BYTES BANK: 0\n  RDP : 0xAA" << false;
    QTest::newRow("other error") << "Error: Uploading Option Bytes bank: 0 failed" << false;
    QTest::newRow("empty") << "" << false;
}

void TestProgrammer::probe_verdict() {
    QFETCH(QString, output);
    QFETCH(bool, no_device);
    QCOMPARE(cli_probe_reports_no_device(output), no_device);
}

void TestProgrammer::version_line_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("version");  // empty: none
    // Returns the first line containing "version" in any case, trimmed. Banner and rule lines
    // before it are skipped.
    QTest::newRow("one line") << "STM32CubeProgrammer version: 2.17.0 \r\n" << "STM32CubeProgrammer version: 2.17.0";
    QTest::newRow("first of several") << "  v2.17.0\nmore\n" << "v2.17.0";
    QTest::newRow("nothing") << " \r\n" << "";
    QTest::newRow("real banner first")
        << "      -------------------------------------------------------------------\r\n"
           "                        STM32CubeProgrammer v2.2.1                  \r\n"
           "      -------------------------------------------------------------------\r\n"
           "\r\n"
           "STM32CubeProgrammer version: 2.2.1 \r\n"
        << "STM32CubeProgrammer version: 2.2.1";
    QTest::newRow("version in any case") << "-----\r\nname\r\nVERSION 3\r\n" << "VERSION 3";
    // With no "version" line, the first line holding a letter or digit is returned. Lines made
    // only of dashes or equals signs give nothing.
    QTest::newRow("no version word: first line with a letter or digit") << "------\r\n  ====\r\n  v2 \r\n" << "v2";
    QTest::newRow("only rules") << "-----\r\n=====\r\n" << "";
}

void TestProgrammer::version_line() {
    QFETCH(QString, output);
    QFETCH(QString, version);
    QCOMPARE(cli_version_from_output(output).value_or(QString()), version);
}

QTEST_GUILESS_MAIN(TestProgrammer)
#include "test_programmer.moc"
