// What the console face prints on a terminal: the plain fallbacks for markers a Windows 10 console font
// cannot draw, the diagnostics sections without --verbose (never a bare header), and the redrawn line on
// a console without ESC[K. The printer writes into a real FILE, read back here.
#include "cli/console_printer.h"
#include "log/log_format.h"

#include <QTest>
#include <cstdio>

using namespace orvi;
using namespace orvi::cli;

namespace {

// A printer writing into a temporary file; text() reads back what it wrote.
class Captured {
public:
    explicit Captured(ConsoleStyle style) : file_(std::tmpfile()), printer(style, file_) {}
    ~Captured() { std::fclose(file_); }
    QString text() {
        std::fflush(file_);
        std::rewind(file_);
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) bytes.append(buffer, qsizetype(n));
        return QString::fromUtf8(bytes);
    }

private:
    std::FILE* file_;

public:
    ConsolePrinter printer;
};

ScreenLogEntry separator(const QString& title) { return {ScreenLogEntry::Kind::separator, {}, LogTag::section, 0, title}; }
ScreenLogEntry block(const QString& text) { return {ScreenLogEntry::Kind::block, {}, LogTag::dim, 0, text}; }
ScreenLogEntry message(const QString& text, LogTag tag = LogTag::info) {
    return {ScreenLogEntry::Kind::message, QStringLiteral("09:54:55"), tag, 0, text};
}

// The opening of a session as the engine logs it: the four diagnostics sections (blocks, dim), the
// metadata line, then the pre-flight section with a visible line.
void print_opening(ConsolePrinter& printer) {
    for (const char* title : {"DIAGNOSTIC INFO — System", "DIAGNOSTIC INFO — STM-related drivers",
                              "DIAGNOSTIC INFO — STM/DFU-related processes", "DIAGNOSTIC INFO — COM ports baseline"}) {
        printer.log_entry(separator(QString::fromUtf8(title)));
        printer.log_entry(block(QStringLiteral("first line\nsecond line\nthird line")));
    }
    printer.log_entry(message(QStringLiteral("SESSION_META  cube_cli=x")));
    printer.log_entry(separator(QStringLiteral("PRE-FLIGHT — FIRMWARE INTEGRITY CHECK")));
    printer.log_entry(message(QStringLiteral("✔  Firmware integrity verified"), LogTag::ok));
}

}  // namespace

class TestConsolePrinter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markers_have_plain_fallbacks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("pass") << "✔  DPL acknowledged." << "OK  DPL acknowledged.";
        QTest::newRow("fail") << "✘  Device not found" << "X  Device not found";
        QTest::newRow("waiting") << "⏳  FINISHING — DO NOT POWER OFF  (9s)" << "...  FINISHING — DO NOT POWER OFF  (9s)";
        QTest::newRow("warning") << "⚠  v0.318 ≠ expected v0.319." << "!  v0.318 ≠ expected v0.319.";
        QTest::newRow("several in one line") << "✔ ✘ ⏳ ⚠" << "OK X ... !";
        QTest::newRow("other symbols stay") << "▶ ■ ↺ — … · ≥ ≠ •" << "▶ ■ ↺ — … · ≥ ≠ •";
    }
    void markers_have_plain_fallbacks() {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QCOMPARE(plain_markers(text), plain);
    }

    void plain_markers_only_on_a_windows_console_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("console");
        QTest::addColumn<bool>("windows_terminal");
        QTest::addColumn<bool>("plain");
        QTest::newRow("Windows 10 console") << true << true << false << true;
        QTest::newRow("Windows Terminal") << true << true << true << false;
        QTest::newRow("Windows, into a file or pipe") << true << false << false << false;
        QTest::newRow("POSIX terminal") << false << true << false << false;
    }
    void plain_markers_only_on_a_windows_console() {
        QFETCH(bool, windows);
        QFETCH(bool, console);
        QFETCH(bool, windows_terminal);
        QFETCH(bool, plain);
        QCOMPARE(console_needs_plain_markers(windows, console, windows_terminal), plain);
    }

    void printed_lines_use_the_fallbacks_when_switched_on() {
        ConsoleStyle style;
        style.plain_markers = true;
        Captured out(style);
        out.printer.device_status(QStringLiteral("✔  Device found: COM7"), QStringLiteral("STMicroelectronics"));
        out.printer.log_entry(message(QStringLiteral("⚠  Update complete but version not confirmed."), LogTag::warn));
        const QString text = out.text();
        QVERIFY2(text.contains(QStringLiteral("OK  Device found: COM7\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("!  Update complete but version not confirmed.\n")), qPrintable(text));
        for (const QString& marker : {QStringLiteral("✔"), QStringLiteral("✘"), QStringLiteral("⏳"), QStringLiteral("⚠")}) {
            QVERIFY2(!text.contains(marker), qPrintable(text));
        }
    }

    // Without --verbose the diagnostics blocks are hidden: each section becomes one line saying how many of
    // its lines are not shown (dim lines never reach the log file, so it does not send the reader there),
    // never a header with nothing under it. A section with visible lines keeps its header.
    void no_bare_diagnostics_headers_without_verbose() {
        Captured out(ConsoleStyle{});
        print_opening(out.printer);
        const QString text = out.text();
        const QStringList lines = text.split(QLatin1Char('\n'));
        QVERIFY2(!lines.contains(QStringLiteral("  DIAGNOSTIC INFO — System")), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("DIAGNOSTIC INFO")), 4);
        QVERIFY2(lines.contains(QStringLiteral("DIAGNOSTIC INFO — COM ports baseline: 3 line(s) not shown "
                                               "(--verbose shows them)")),
                 qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("first line")));
        QCOMPARE(text.count(separator_rule()), 2);  // the pre-flight's header only
        const qsizetype header = lines.indexOf(QStringLiteral("  PRE-FLIGHT — FIRMWARE INTEGRITY CHECK"));
        QVERIFY2(header > 0, qPrintable(text));
        QCOMPARE(lines.at(header - 1), separator_rule());
        QCOMPARE(lines.at(header + 1), separator_rule());
        QVERIFY(lines.at(header + 2).endsWith(QStringLiteral("✔  Firmware integrity verified")));
        QVERIFY(text.indexOf(QStringLiteral("SESSION_META")) < text.indexOf(QStringLiteral("PRE-FLIGHT")));
    }

    void verbose_shows_every_header_and_block() {
        ConsoleStyle style;
        style.verbose = true;
        Captured out(style);
        print_opening(out.printer);
        const QString text = out.text();
        const QStringList lines = text.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QStringLiteral("  DIAGNOSTIC INFO — System")), qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("first line")), 4);
        QCOMPARE(text.count(separator_rule()), 10);
        QVERIFY(!text.contains(QStringLiteral("--verbose shows them")));
    }

    // A console without virtual terminal processing shows ESC[K as garbage: a shorter redraw is padded.
    void redrawn_line_without_erase_is_padded() {
        ConsoleStyle style;
        style.in_place = true;
        style.erase_line = false;
        Captured out(style);
        out.printer.countdown(10);
        out.printer.countdown(9);
        const QString text = out.text();
        QVERIFY2(!text.contains(QStringLiteral("\x1b")), qPrintable(text));
        const QString ten = QStringLiteral("⏳  FINISHING — DO NOT POWER OFF  (10s)");
        const QString nine = QStringLiteral("⏳  FINISHING — DO NOT POWER OFF  (9s)");
        QCOMPARE(text, QStringLiteral("\r") + ten + QStringLiteral("\r") + nine + QStringLiteral(" "));
    }

    void redrawn_line_with_erase_uses_it() {
        ConsoleStyle style;
        style.in_place = true;
        Captured out(style);
        out.printer.countdown(10);
        out.printer.countdown(9);
        QCOMPARE(out.text(), QStringLiteral("\r\x1b[K⏳  FINISHING — DO NOT POWER OFF  (10s)\r\x1b[K⏳  FINISHING — DO NOT POWER OFF  (9s)"));
    }
};

QTEST_MAIN(TestConsolePrinter)
#include "test_console_printer.moc"
