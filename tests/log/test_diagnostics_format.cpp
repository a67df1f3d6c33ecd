// The formatting half of the host diagnostics: tool output in, log block out. No tools run here.
#include "log/diagnostics.h"

#include <QTest>

using namespace orvi;

// Registering these types as metatypes lets ToolResult and the port list be used as QTest column
// types.
Q_DECLARE_METATYPE(orvi::ToolResult)
Q_DECLARE_METATYPE(QList<orvi::PortEntry>)

namespace {

// Builds the result of a tool that ran to its end, with the given output and exit code.
ToolResult finished(const QString& output, int exit_code = 0) {
    ToolResult r;
    r.status = ToolResult::Status::finished;
    r.exit_code = exit_code;
    r.output = output;
    return r;
}

// A timed-out result carries no output. The limit shown in the message comes from the caller's
// argument, not from this result.
ToolResult timed_out() {
    ToolResult r;
    r.status = ToolResult::Status::timed_out;
    r.error_kind = QStringLiteral("TimeoutExpired");
    return r;
}

// The error_text set here reappears verbatim in the "missing tool" rows.
ToolResult not_found() {
    ToolResult r;
    r.status = ToolResult::Status::not_found;
    r.error_kind = QStringLiteral("FileNotFoundError");
    r.error_text = QStringLiteral("pnputil not found");
    return r;
}

// pnputil-like output with CR LF line ends and trailing blanks, as Windows writes it.
const QString kDevices = QStringLiteral(
    "Microsoft PnP Utility\r\n\r\n"
    "Instance ID:                USB\\ROOT_HUB30\\4&2a9b7c1&0&0   \r\n"
    "Device Description:         USB Root Hub (USB 3.0)\r\n\r\n"
    "Instance ID:                USB\\VID_0483&PID_DF11\\3473356B3107\r\n"
    "Device Description:         STM32  BOOTLOADER \r\n"
    "Manufacturer Name:          STMicroelectronics\r\n\r\n"
    "Instance ID:                HID\\VID_046D&PID_C534\\7&2f1e\r\n"
    "Device Description:         HID Keyboard Device\r\n");

}  // namespace

class TestDiagnosticsFormat : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void process_lines_data();
    void process_lines();
    void failed_process_listing_is_an_error_not_an_empty_list();
    void port_baseline_data();
    void port_baseline();
    void driver_inventory_data();
    void driver_inventory();
    void usb_snapshot_data();
    void usb_snapshot();
    void windows_version_data();
    void windows_version();
    void session_meta_data();
    void session_meta();
};

// The output is in tasklist CSV form, where the first field is the image name and the second is
// the PID. A line is kept when its name matches one of the keywords, case ignored. Kept lines
// appear in output order as two spaces, the name left-aligned to 30 columns, two spaces, then "PID
// n".
void TestDiagnosticsFormat::process_lines_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("block");
    const QString none = QStringLiteral("  (no STM/DFU/Tollum/ST-LINK/Cube processes running)");
    // "STM32_Programmer_CLI.exe" is 24 characters long, so it gets 6 spaces of padding plus the 2
    // separating spaces, giving 8 spaces before "PID 8812".
    QTest::newRow("programmer padded to 30")
        << QStringLiteral("\"explorer.exe\",\"5012\",\"Console\",\"1\",\"182,344 K\"\n"
                          "\"STM32_Programmer_CLI.exe\",\"8812\",\"Console\",\"1\",\"23,456 K\"\n")
        << QStringLiteral("  STM32_Programmer_CLI.exe        PID 8812");
    QTest::newRow("every keyword, any case, output order")
        << QStringLiteral("\"STM32CubeProgrammer.exe\",\"9120\",\"Console\"\n"
                          "\"DfuSeDemo.exe\",\"77\",\"Console\"\n"
                          "\"Tollum.exe\",\"78\",\"Console\"\n"
                          "\"StLink-Server.exe\",\"79\",\"Console\"\n"
                          "\"mycube.exe\",\"80\",\"Console\"")
        << QStringLiteral("  STM32CubeProgrammer.exe         PID 9120\n"
                          "  DfuSeDemo.exe                   PID 77\n"
                          "  Tollum.exe                      PID 78\n"
                          "  StLink-Server.exe               PID 79\n"
                          "  mycube.exe                      PID 80");
    QTest::newRow("name longer than 30 is not cut")
        << QStringLiteral("\"STM32CubeProgrammer-with-a-very-long-name.exe\",\"1\"")
        << QStringLiteral("  STM32CubeProgrammer-with-a-very-long-name.exe  PID 1");
    // The leading blanks and the " , " mean the exact quote-comma-quote sequence never occurs. The
    // whole line is then a single field, and one-field lines are dropped.
    QTest::newRow("only quote-comma-quote separates fields")
        << QStringLiteral("  \" stm tool.exe \" , \"42 \"")  // one field: the separator is quote-comma-quote
        << none;
    // The outer quotes are stripped and each field is trimmed, so " stm tool.exe " becomes "stm
    // tool.exe" and " 42" becomes "42".
    QTest::newRow("padding spaces around fields")
        << QStringLiteral("\" stm tool.exe \",\" 42\",\"x\"") << QStringLiteral("  stm tool.exe                    PID 42");
    QTest::newRow("a keyword line with one field is skipped") << QStringLiteral("\"STM32_Programmer_CLI.exe\"") << none;
    QTest::newRow("no related process")
        << QStringLiteral("\"System\",\"4\",\"Services\"\n\"explorer.exe\",\"5012\",\"Console\"") << none;
    QTest::newRow("empty output") << QString() << none;
}

// For a finished run, process_snapshot_text gives the same block as format_process_lines on its
// output.
void TestDiagnosticsFormat::process_lines() {
    QFETCH(QString, output);
    QFETCH(QString, block);
    QCOMPARE(format_process_lines(output), block);
    QCOMPARE(process_snapshot_text(finished(output), 10), block);
}

// A nonzero exit turns the block into an error line: the exit code, then the trimmed output in
// parentheses.
void TestDiagnosticsFormat::failed_process_listing_is_an_error_not_an_empty_list() {
    QCOMPARE(process_snapshot_text(finished(QStringLiteral("ERROR: Access denied\n"), 1), 10),
             QStringLiteral("  ERROR running tasklist: exit code 1 (ERROR: Access denied)"));
    // A Windows status code (here: a DLL not found) is shown as Windows writes it, not as -1.
    ToolResult crashed = finished(QString(), static_cast<int>(0xC0000135u));
    // With crashed set and no output, the line carries only the exit code, with no parentheses.
    // The code follows the same text rules as exit_code_text.
    crashed.crashed = true;
    QCOMPARE(process_snapshot_text(crashed, 10), QStringLiteral("  ERROR running tasklist: exit code 0xC0000135"));
}

void TestDiagnosticsFormat::port_baseline_data() {
    QTest::addColumn<QList<PortEntry>>("ports");
    QTest::addColumn<QString>("block");
    QTest::newRow("none") << QList<PortEntry>{} << QStringLiteral("  (no COM ports detected)");
    QTest::newRow("enumeration order, ids in lowercase hex, missing and zero ids as ????")
        << QList<PortEntry>{{QStringLiteral("COM12"), QStringLiteral("STMicroelectronics Virtual COM Port (COM12)"),
                             quint16(0x0483), quint16(0x5740)},
                            {QStringLiteral("COM1"), QStringLiteral("Communications Port (COM1)"), std::nullopt,
                             std::nullopt},
                            {QStringLiteral("COM3"), QStringLiteral("USB Serial Device (COM3)"), quint16(0x1a86),
                             quint16(0)},
                            {QStringLiteral("/dev/ttyUSB10"), QStringLiteral("long name"), quint16(0x0403),
                             quint16(0x6001)}}
        << QStringLiteral("  COM12     VID:0483 PID:5740  STMicroelectronics Virtual COM Port (COM12)\n"
                          "  COM1      VID:???? PID:????  Communications Port (COM1)\n"
                          "  COM3      VID:1a86 PID:????  USB Serial Device (COM3)\n"
                          "  /dev/ttyUSB10  VID:0403 PID:6001  long name");
}

void TestDiagnosticsFormat::port_baseline() {
    QFETCH(QList<PortEntry>, ports);
    QFETCH(QString, block);
    QCOMPARE(format_port_baseline(ports), block);
}

// The pnputil /enum-drivers output is split into blank-line-separated blocks, and only the
// STM-related blocks are kept. Trailing spaces are trimmed, runs of blank lines produce no empty
// blocks, and kept blocks are joined by exactly one blank line.
void TestDiagnosticsFormat::driver_inventory_data() {
    QTest::addColumn<ToolResult>("result");
    QTest::addColumn<double>("limit");
    QTest::addColumn<QString>("block");
    const QString drivers = QStringLiteral(
        "Microsoft PnP Utility\n\n"
        "Published Name:     oem3.inf\nProvider Name:      Microsoft\n\n"
        "Published Name:     oem12.inf  \nOriginal Name:      stmcdc.inf\nProvider Name:      STMicroelectronics\n\n"
        "\n\nPublished Name:     oem42.inf\nOriginal Name:      STM32Bootloader.inf\n\n");
    QTest::newRow("STM entries kept, tidied, joined by a blank line")
        << finished(drivers) << 20.0
        << QStringLiteral("Published Name:     oem12.inf\nOriginal Name:      stmcdc.inf\n"
                          "Provider Name:      STMicroelectronics\n\n"
                          "Published Name:     oem42.inf\nOriginal Name:      STM32Bootloader.inf");
    // For the driver listing the exit code is not checked, and the output is used as it stands.
    QTest::newRow("exit code ignored")
        << finished(QStringLiteral("Original Name: stmcdc.inf"), 5) << 20.0 << QStringLiteral("Original Name: stmcdc.inf");
    QTest::newRow("no STM drivers")
        << finished(QStringLiteral("Published Name: oem3.inf\nProvider Name: Microsoft\n")) << 20.0
        << QStringLiteral("  (no STM-related drivers found in driver store)");
    // The limit appears in shortest form, so 20.0 prints as "20s" and 0.5 as "0.5s".
    QTest::newRow("time-out") << timed_out() << 20.0
                              << QStringLiteral("  ERROR: pnputil /enum-drivers timed out after 20s");
    QTest::newRow("time-out with a shortened limit")
        << timed_out() << 0.5 << QStringLiteral("  ERROR: pnputil /enum-drivers timed out after 0.5s");
    QTest::newRow("missing tool") << not_found() << 20.0 << QStringLiteral("  ERROR running pnputil: pnputil not found");
}

void TestDiagnosticsFormat::driver_inventory() {
    QFETCH(ToolResult, result);
    QFETCH(double, limit);
    QFETCH(QString, block);
    QCOMPARE(driver_inventory_text(result, limit), block);
}

// With full false, only STM or DFU related entries are kept. With full true, every entry
// containing "USB" is kept, which drops the HID keyboard and keeps the root hub. Entries keep
// their output order, lose trailing blanks (inner double spaces stay), and are joined by one blank
// line.
void TestDiagnosticsFormat::usb_snapshot_data() {
    QTest::addColumn<ToolResult>("result");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("block");
    const QString dfu = QStringLiteral(
        "Instance ID:                USB\\VID_0483&PID_DF11\\3473356B3107\n"
        "Device Description:         STM32  BOOTLOADER\n"
        "Manufacturer Name:          STMicroelectronics");
    const QString hub = QStringLiteral(
        "Instance ID:                USB\\ROOT_HUB30\\4&2a9b7c1&0&0\n"
        "Device Description:         USB Root Hub (USB 3.0)");
    QTest::newRow("STM entries") << finished(kDevices) << false << dfu;
    QTest::newRow("all USB entries") << finished(kDevices) << true << hub + QStringLiteral("\n\n") + dfu;
    // Lowercase "usb" and the spelled-out name do not match. The full mode then finds nothing and
    // gives its own message, worded differently from the filtered one.
    QTest::newRow("USB keyword is case-sensitive")
        << finished(QStringLiteral("Instance ID: usb\\root\nClass: universal serial bus")) << true
        << QStringLiteral("  (no USB devices found via pnputil)");
    QTest::newRow("dfu keyword in any case")
        << finished(QStringLiteral("Device Description: DFU in FS Mode\nStatus: Problem")) << false
        << QStringLiteral("Device Description: DFU in FS Mode\nStatus: Problem");
    QTest::newRow("nothing related")
        << finished(QStringLiteral("Instance ID: HID\\VID_046D\nDevice Description: Keyboard")) << false
        << QStringLiteral("  (no STM/DFU-related USB devices currently enumerated)");
    // Unlike the driver listing, a nonzero exit here marks /enum-devices as unavailable and shows
    // the exit code.
    QTest::newRow("older Windows") << finished(QStringLiteral("Usage: ..."), 1) << false
                                   << QStringLiteral("  pnputil /enum-devices unavailable (exit 1)");
    QTest::newRow("time-out") << timed_out() << true
                              << QStringLiteral("  ERROR: pnputil /enum-devices timed out after 15s");
    QTest::newRow("missing tool") << not_found() << false
                                  << QStringLiteral("  ERROR running pnputil /enum-devices: pnputil not found");
}

// The 15 passed below is the limit that the "time-out" row expects to see in its message.
void TestDiagnosticsFormat::usb_snapshot() {
    QFETCH(ToolResult, result);
    QFETCH(bool, full);
    QFETCH(QString, block);
    // The collectors hand the text over with LF line ends already.
    result.output.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QCOMPARE(usb_snapshot_text(result, 15, full), block);
}

// The line is the last non-blank line of the output, trimmed and prefixed with "  Windows:     ".
// There is no line (nullopt, compared here as an empty string) when nothing was printed, on a
// time-out, for a missing tool, or on a nonzero exit.
void TestDiagnosticsFormat::windows_version_data() {
    QTest::addColumn<ToolResult>("result");
    QTest::addColumn<QString>("line");  // empty: no line
    QTest::newRow("last line, trimmed")
        << finished(QStringLiteral("\nMicrosoft Windows [Version 10.0.22631.4602]  \n\n"))
        << QStringLiteral("  Windows:     Microsoft Windows [Version 10.0.22631.4602]");
    QTest::newRow("several lines") << finished(QStringLiteral("first\n  second  \n"))
                                   << QStringLiteral("  Windows:     second");
    QTest::newRow("nothing printed") << finished(QStringLiteral(" \n")) << QString();
    QTest::newRow("time-out") << timed_out() << QString();
    QTest::newRow("missing") << not_found() << QString();
    QTest::newRow("failed with its error text")
        << finished(QStringLiteral("The system cannot find the path specified.\n"), 1) << QString();
}

void TestDiagnosticsFormat::windows_version() {
    QFETCH(ToolResult, result);
    QFETCH(QString, line);
    QCOMPARE(windows_version_line(result).value_or(QString()), line);
}

// cube_version_from_output takes the trimmed "STM32CubeProgrammer version:" line and skips the
// banner's "v2.2.1" line. An empty path or version becomes "?", and the version stays inside
// quotes.
void TestDiagnosticsFormat::session_meta_data() {
    QTest::addColumn<QString>("cli");
    QTest::addColumn<QString>("version_output");
    QTest::addColumn<QString>("bin");
    QTest::addColumn<QString>("line");
    QTest::newRow("known")
        << QStringLiteral("C:\\ST\\STM32_Programmer_CLI.exe")
        << QStringLiteral("\n  STM32CubeProgrammer version: 2.17.0 \nmore\n") << QStringLiteral("C:\\fw\\Norlem_latest.bin")
        << QStringLiteral("SESSION_META  cube_cli=C:\\ST\\STM32_Programmer_CLI.exe  cube_version='STM32CubeProgrammer "
                          "version: 2.17.0'  firmware=C:\\fw\\Norlem_latest.bin  fw_size=12  fw_sha256=0123456789abcdef");
    QTest::newRow("banner before the version")
        << QStringLiteral("C:\\ST\\STM32_Programmer_CLI.exe")
        << QStringLiteral("      ----------\r\n     STM32CubeProgrammer v2.2.1   \r\n      ----------\r\n\r\n"
                          "STM32CubeProgrammer version: 2.2.1 \r\n")
        << QStringLiteral("C:\\fw\\Norlem_latest.bin")
        << QStringLiteral("SESSION_META  cube_cli=C:\\ST\\STM32_Programmer_CLI.exe  cube_version='STM32CubeProgrammer "
                          "version: 2.2.1'  firmware=C:\\fw\\Norlem_latest.bin  fw_size=12  fw_sha256=0123456789abcdef");
    QTest::newRow("unknown version, empty paths")
        << QString() << QString() << QString()
        << QStringLiteral("SESSION_META  cube_cli=?  cube_version='?'  firmware=?  fw_size=12  fw_sha256=0123456789abcdef");
}

void TestDiagnosticsFormat::session_meta() {
    QFETCH(QString, cli);
    QFETCH(QString, version_output);
    QFETCH(QString, bin);
    QFETCH(QString, line);
    // fw_size and fw_sha256 are passed in as text and appear in the line unchanged.
    QCOMPARE(session_meta_line(cli, cube_version_from_output(version_output), bin, QStringLiteral("12"),
                               QStringLiteral("0123456789abcdef")),
             line);
}

// The generated main uses a QCoreApplication, which suffices because nothing here needs a GUI.
QTEST_GUILESS_MAIN(TestDiagnosticsFormat)
#include "test_diagnostics_format.moc"
