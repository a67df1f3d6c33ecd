// The developer window on its own: what it logs as it opens, the port list and its refresh, the step
// labels, the live log's colours and forms, its batching under a flood of lines, the outcome texts, the
// Browse dialogs and keyboard reach. Sessions against the box emulator are in test_developer_sessions.
#include "developer_fixture.h"

#include "device/ports.h"
#include "host/config.h"
#include "host/palette.h"
#include "host/platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "support/test_platform.h"
#include "ui/developer_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

using namespace orvi;
using namespace orvi::test;

namespace {

// Matches a line that starts with a time stamp such as "[09:15:02]" followed by exactly two
// spaces, and captures the rest. For "[09:15:02]  Port scan: 2 port(s)." the capture is "Port
// scan: 2 port(s).".
const QRegularExpression STAMPED(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]  (.*)$"));

// The message part of a time-stamped log line, or a null text when the line carries no time stamp.
QString message_of(const QString& line) {
    const auto match = STAMPED.match(line);
    // A stamp with nothing after it gives an empty but non-null text, which differs from the null
    // text returned for an unstamped line.
    return match.hasMatch() ? match.captured(1) : QString();
}

// Sum of the absolute red, green and blue differences, ignoring alpha, so the range is 0 to 765.
// For (255,0,0) against (200,10,0) it gives 55 + 10 + 0 = 65.
double color_distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Answers the Browse dialog until it has closed: records its title and filters, then picks `file` (or
// cancels when `file` is empty), again on every tick while the dialog stays open. One answer is not enough
// on a busy machine: the dialog's file list loads on a thread of its own, and a pick made before it has
// loaded can leave the dialog open. A warning the dialog raises over itself is recorded and closed. After
// `limit_ms` the dialog is closed unanswered, so a dialog that never takes its answer fails the row instead
// of hanging the test program. Answers are posted, so a warning's own event loop still sees the ticks.
class BrowseAnswerer final : public QObject {
public:
    // The timer starts at once and ticks every 20 ms. The answerer must exist before the click
    // that opens the modal dialog, because that click only returns once the dialog has closed, and
    // the ticks are then handled inside the dialog's own event loop.
    explicit BrowseAnswerer(QString file, int limit_ms = 60000) : file_(std::move(file)), limit_ms_(limit_ms) {
        connect(&tick_, &QTimer::timeout, this, &BrowseAnswerer::answer);
        tick_.start(20);
    }
    // The title and filters are recorded once, at the dialog's first sighting.
    QString title;
    QStringList filters;
    // The text of every message box that was found modal, in the order the boxes were seen.
    QStringList warnings;
    // seen: a file dialog was found. closed: it emitted finished. gave_up: it was rejected because
    // the limit ran out.
    bool seen = false;
    bool closed = false;
    bool gave_up = false;

private:
    void answer() {
        // A message box is checked first, because it sits over the file dialog and is the active
        // modal widget while it is open.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            warnings << box->text();
            QMetaObject::invokeMethod(box, &QDialog::reject, Qt::QueuedConnection);
            return;
        }
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // No file dialog is open yet, or some other modal widget is; the next tick tries again.
        if (!dialog) return;
        // This block runs on the first sighting only, so the time limit counts from when the
        // dialog appeared, not from when the answerer was built.
        if (!seen) {
            seen = true;
            since_.start();
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            // The finished signal stops the ticks, so a dialog opened later in the same test is
            // not answered by this object.
            connect(dialog, &QDialog::finished, this, [this] {
                closed = true;
                tick_.stop();
            });
        }
        // The limit is checked before each answer; once it has passed, the dialog is rejected on
        // every later tick until it closes.
        if (since_.elapsed() > limit_ms_) {
            gave_up = true;
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        } else if (file_.isEmpty()) {
            QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        } else {
            dialog->selectFile(file_);
            // selectFile() leaves the file name entry alone while that entry has the focus, which it gets
            // as soon as the dialog is active: on a busy machine the first tick comes after that, and an
            // accept with an empty entry only opens the folder. The entry is filled in directly.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(file_);
            QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);  // QFileDialog::accept, virtually
        }
    }

    const QString file_;
    const int limit_ms_;
    // The timer is a member, so its ticks end with the answerer's scope even if no dialog ever
    // appeared.
    QTimer tick_;
    QElapsedTimer since_;
};

}  // namespace

// The temporary folder lives as long as the test object and is shared by every test function. Its
// "sim" folder is rebuilt before each one.
class TestDeveloperWindow : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // A non-owning pointer to the platform handed to set_platform. Tests use it to change the
    // platform's behaviour after the window has opened.
    TestPlatform* platform_ = nullptr;

    QString sim_dir() const { return tmp_.filePath(QStringLiteral("sim")); }
    QString programmer() const {
        // Native separators, so the path can be compared directly with the programmer entry's
        // text.
        return QDir::toNativeSeparators(sim_dir() + QStringLiteral("/resources/stm32cube/bin/STM32_Programmer_CLI.exe"));
    }
    QString firmware() const {
        return QDir::toNativeSeparators(sim_dir() + QStringLiteral("/resources/firmware/Norlem_latest.bin"));
    }
    // Creates any missing parent folders, then writes a one-byte file.
    static void touch(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private Q_SLOTS:
    void initTestCase() {
        // The Qt file dialog instead of the desktop's, so the test can answer it.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    // Runs before every test function and every data row: it wipes the sim folder, recreates the
    // programmer and firmware files, then installs a fresh platform, default timings and the log
    // folder. The files exist before any window opens.
    void init() {
        QDir(sim_dir()).removeRecursively();
        QDir().mkpath(sim_dir());
        touch(programmer());
        touch(firmware());
        auto platform = TestPlatform::with_test_environment(sim_dir());
        platform->home = QDir::homePath();  // no environment variables; the home folder stays the process's
        // The raw pointer is taken before the move, since the move leaves the unique_ptr empty.
        platform_ = platform.get();
        set_platform(std::move(platform));
        set_timings(Timings{});
        set_log_dir(tmp_.filePath(QStringLiteral("logs")));
    }

    // ---- opening the window ------------------------------------------------------------------------------

    void opening_logs_the_programmer_then_the_dim_port_list_data() {
        QTest::addColumn<bool>("programmer_present");
        QTest::addColumn<QString>("first_message");  // %1: the programmer's path
        QTest::addColumn<QString>("first_color");
        // The found row's message carries a %1 for the programmer's path; the missing row's
        // message has none.
        QTest::newRow("programmer found") << true << QStringLiteral("STM32CubeProgrammer found: %1") << palette::SUCCESS;
        QTest::newRow("programmer missing")
            << false << QStringLiteral("STM32CubeProgrammer CLI not found — use Browse.") << palette::WARNING;
    }
    // Exactly four lines are expected: the programmer line, the scan count and one line per port.
    void opening_logs_the_programmer_then_the_dim_port_list() {
        QFETCH(bool, programmer_present);
        QFETCH(QString, first_message);
        QFETCH(QString, first_color);
        // init created the programmer file, so the missing row removes it before the window looks
        // for it.
        if (!programmer_present) QVERIFY(QFile::remove(programmer()));
        QVERIFY(write_ports(sim_dir(), {port_line(QStringLiteral("COM12"), STM_DESCRIPTION.arg(QStringLiteral("COM12"))),
                                        port_line(QStringLiteral("COM3"), QStringLiteral("USB Serial Device (COM3)"))}));

        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QTRY_COMPARE_WITH_TIMEOUT(log_lines(*app).size(), 4, 30000);
        const QStringList lines = log_lines(*app);
        // The placeholder is only filled in when it is present, so the missing row's text is
        // compared as it stands.
        const QString expected_first = first_message.contains(QStringLiteral("%1")) ? first_message.arg(programmer())
                                                                                   : first_message;
        QCOMPARE(message_of(lines[0]), expected_first);
        QCOMPARE(message_of(lines[1]), QStringLiteral("Port scan: 2 port(s)."));
        // COM3 is logged before COM12 even though the ports file lists COM12 first, and a plain
        // string sort would put "COM12" before "COM3".
        QCOMPARE(message_of(lines[2]), QStringLiteral("  COM3  —  USB Serial Device (COM3)"));
        QCOMPARE(message_of(lines[3]), QStringLiteral("  COM12  —  STMicroelectronics Virtual COM Port (COM12)"));

        // Time stamps dim, the programmer line in its tag's colour, the port list dim.
        QCOMPARE(drawn_as(*app, QStringLiteral("[")).color, QColor(palette::TEXT_DIM));
        QCOMPARE(drawn_as(*app, expected_first).color, QColor(first_color));
        QCOMPARE(drawn_as(*app, QStringLiteral("Port scan:")).color, QColor(palette::TEXT_DIM));
        QCOMPARE(drawn_as(*app, QStringLiteral("  COM12")).color, QColor(palette::TEXT_DIM));

        QCOMPARE(face->cube_var()->text(), programmer_present ? programmer() : QString());
        QCOMPARE(face->bin_var()->text(), firmware());
        QCOMPARE(face->addr_var()->text(), QStringLiteral("0x08000000"));
        QCOMPARE(face->baud_var()->currentText(), QStringLiteral("115200"));
        // The STM port is preferred although it is not the first in the list.
        QCOMPARE(face->vcp_cb()->currentText(), QStringLiteral("COM12  —  STMicroelectronics Virtual COM Port (COM12)"));
        QCOMPARE(face->status_label()->text(), QStringLiteral("Ready."));
    }

    void without_ports_the_list_says_so() {
        auto app = open_developer_window();  // no ports file: no devices
        DeveloperFace* face = face_of(*app);
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("(no ports found)")), 30000);
        // Without ports, the list holds a single placeholder entry instead of being empty.
        QCOMPARE(face->vcp_cb()->count(), 1);
        QCOMPARE(face->vcp_cb()->currentText(), QStringLiteral("(no ports found)"));
        const QStringList lines = log_lines(*app);
        // lines[0] is the programmer line, which this test does not check.
        QCOMPARE(message_of(lines[1]), QStringLiteral("Port scan: 0 port(s)."));
        QCOMPARE(message_of(lines[2]), QStringLiteral("  (no ports found)"));
    }

    void the_controls_are_what_an_engineer_needs() {
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QCOMPARE(app->windowTitle(), QStringLiteral("Orvi Firmware Updater"));
        QCOMPARE(app->size(), QSize(900, 820));
        QCOMPARE(app->minimumSize(), QSize(820, 700));
        QVERIFY(!face->baud_var()->isEditable());
        QVERIFY(!face->vcp_cb()->isEditable());
        QStringList rates;
        for (int i = 0; i < face->baud_var()->count(); ++i) rates << face->baud_var()->itemText(i);
        QCOMPARE(rates, (QStringList{"9600", "19200", "38400", "57600", "115200"}));
        QStringList steps;
        // Each of the seven step labels shows its number and its name on two lines.
        for (int row = 0; row < 7; ++row) steps << face->step_label(row)->text();
        QCOMPARE(steps, (QStringList{"1\nGV Check", "2\nDPL Mode", "3\nWait DFU", "4\nProgram", "5\nReset",
                                     "6\nWait VCP", "7\nVerify"}));
        QVERIFY(face->run_button()->isEnabled());
        QVERIFY(!face->abort_button()->isEnabled());
        QCOMPARE(face->run_button()->text(), QStringLiteral("▶  START UPDATE"));
        QCOMPARE(face->abort_button()->text(), QStringLiteral("■  ABORT"));
        QCOMPARE(face->refresh_button()->text(), QStringLiteral("↺  Refresh Ports"));

        // The log folder line can be selected and copied but not edited.
        QLineEdit* folder = face->log_folder_entry();
        QCOMPARE(folder->text(), QStringLiteral("Log folder: %1").arg(log_dir()));
        QVERIFY(folder->isReadOnly());
        folder->setFocus();
        folder->selectAll();
        // Typing over the selected text must leave it unchanged, and the whole text must still be
        // selected afterwards.
        QTest::keyClicks(folder, QStringLiteral("typed"));
        QCOMPARE(folder->text(), QStringLiteral("Log folder: %1").arg(log_dir()));
        QCOMPARE(folder->selectedText(), folder->text());

        // Fixed-pitch text everywhere, Consolas where the system has it. Measured, not asked: Qt answers
        // fixedPitch() false for some monospaced fonts (Noto Sans Mono among them) that it chose all the same.
        for (QWidget* widget : std::initializer_list<QWidget*>{face->log_view(), face->vcp_cb(), face->status_label(),
                                                               face->run_button()}) {
            // Each of 'W', 'm' and '.' must advance exactly as far as 'i'. In a proportional font
            // 'W' is far wider than 'i', so any such font fails here.
            const QFontMetricsF metrics(widget->font());
            const qreal narrow = metrics.horizontalAdvance(QLatin1Char('i'));
            for (const QChar glyph : {QLatin1Char('W'), QLatin1Char('m'), QLatin1Char('.')}) {
                QVERIFY2(qFuzzyCompare(metrics.horizontalAdvance(glyph), narrow),
                         qPrintable(QStringLiteral("%1: '%2' is %3 wide, 'i' %4 (font %5)")
                                        .arg(widget->objectName(), QString(glyph))
                                        .arg(metrics.horizontalAdvance(glyph))
                                        .arg(narrow)
                                        .arg(QFontInfo(widget->font()).family())));
            }
        }
    }

    void every_control_is_reachable_by_keyboard_and_named() {
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        app->activateWindow();
        const QList<QWidget*> controls{face->cube_var(),      face->browse_cube_button(), face->bin_var(),
                                       face->browse_bin_button(), face->addr_var(),      face->baud_var(),
                                       face->vcp_cb(),        face->refresh_button(),     face->log_view(),
                                       face->run_button(),    face->log_folder_entry()};
        // Walking the tab chain from the first entry meets every control.
        QSet<QWidget*> met;
        QWidget* at = face->cube_var();
        // Follows the focus chain from the programmer entry until it comes back to a widget
        // already met, for at most 64 steps so that a broken chain cannot loop forever.
        for (int i = 0; i < 64 && !met.contains(at); ++i) {
            met.insert(at);
            at = at->nextInFocusChain();
        }
        for (QWidget* control : controls) {
            // Each control must take Tab focus, lie on the chain and have an accessible name. The
            // failure message names the control by its accessible name, or by its object name when
            // that accessible name is missing.
            QVERIFY2(control->focusPolicy() & Qt::TabFocus, qPrintable(control->accessibleName()));
            QVERIFY2(met.contains(control), qPrintable(control->accessibleName()));
            QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        }
        // The abort button is checked for its name and Tab focus, but not for a place in the walk
        // above.
        QVERIFY(!face->abort_button()->accessibleName().isEmpty());
        QVERIFY(face->abort_button()->focusPolicy() & Qt::TabFocus);

        // Space on the focused refresh button runs the refresh.
        QVERIFY(write_ports(sim_dir(), {port_line(QStringLiteral("COM4"), STM_DESCRIPTION.arg(QStringLiteral("COM4")))}));
        face->refresh_button()->setFocus();
        QTest::keyClick(face->refresh_button(), Qt::Key_Space);
        QCOMPARE(face->vcp_cb()->currentText(), QStringLiteral("COM4  —  STMicroelectronics Virtual COM Port (COM4)"));
    }

    // ---- the port list -------------------------------------------------------------------------------------

    void refresh_keeps_a_listed_selection_else_prefers_stm_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("picked");  // device chosen by hand before the refresh
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("expected");  // device selected after the refresh

        const QString com3 = port_line(QStringLiteral("COM3"), QStringLiteral("USB Serial Device (COM3)"));
        const QString com5 = port_line(QStringLiteral("COM5"), STM_DESCRIPTION.arg(QStringLiteral("COM5")));
        const QString com8 = port_line(QStringLiteral("COM8"), STM_DESCRIPTION.arg(QStringLiteral("COM8")));
        // COM1 and the Bluetooth COM4 carry a description that does not name the STM virtual COM
        // port.
        const QString com1 = port_line(QStringLiteral("COM1"), QStringLiteral("Communications Port (COM1)"), {}, {});
        const QString bt = port_line(QStringLiteral("COM4"), QStringLiteral("Standard Serial over Bluetooth link (COM4)"), {}, {});

        QTest::newRow("kept while listed") << QStringList{com3, com5} << "COM3" << QStringList{com3, com5} << "COM3";
        QTest::newRow("kept when others come and go")
            << QStringList{com3, com5} << "COM3" << QStringList{com1, com3, com8} << "COM3";
        QTest::newRow("gone: an stm port is preferred")
            << QStringList{com3, com5} << "COM3" << QStringList{bt, com5} << "COM5";
        // COM5 is expected although COM8 comes first in the ports file, so the first STM port is
        // taken in the list's own order, not the file's.
        QTest::newRow("gone: the first stm port of several")
            << QStringList{com3} << "COM3" << QStringList{com1, com8, com5} << "COM5";
        // COM1 is expected although the Bluetooth COM4 comes first in the file, which again
        // follows the list's order.
        QTest::newRow("gone: no stm port, the first entry") << QStringList{com3, com5} << "COM5"
                                                            << QStringList{bt, com1} << "COM1";
        // The selection is kept only if the same device and the same description are listed again.
        QTest::newRow("same device, new description counts as gone")
            << QStringList{com3, com5} << "COM3"
            << QStringList{port_line(QStringLiteral("COM3"), QStringLiteral("USB-SERIAL CH340 (COM3)")), com5} << "COM5";
        QTest::newRow("all gone") << QStringList{com3, com5} << "COM5" << QStringList{} << "(no ports found)";
    }
    void refresh_keeps_a_listed_selection_else_prefers_stm() {
        QFETCH(QStringList, before);
        QFETCH(QString, picked);
        QFETCH(QStringList, after);
        QFETCH(QString, expected);
        QVERIFY(write_ports(sim_dir(), before));
        auto app = open_developer_window();
        QComboBox* list = face_of(*app)->vcp_cb();
        // Waits for the first scan to finish, so that the list is filled before an entry is picked
        // by hand.
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan:")), 30000);
        int index = -1;
        for (int i = 0; i < list->count(); ++i) {
            // port_device takes the device out of an entry's text, so the chosen device is found
            // by name rather than by position.
            if (port_device(list->itemText(i)) == picked) index = i;
        }
        QVERIFY(index >= 0);
        list->setCurrentIndex(index);

        QVERIFY(write_ports(sim_dir(), after));
        QTest::mouseClick(face_of(*app)->refresh_button(), Qt::LeftButton);
        QCOMPARE(port_device(list->currentText()), expected);
        // An empty scan still leaves one entry, the placeholder.
        QCOMPARE(list->count(), after.isEmpty() ? 1 : after.size());
        QVERIFY(log_text(*app).contains(QStringLiteral("Port scan: %1 port(s).").arg(after.size())));
    }

    void a_failed_port_scan_keeps_the_list_and_says_why() {
        QVERIFY(write_ports(sim_dir(), {port_line(QStringLiteral("COM5"), STM_DESCRIPTION.arg(QStringLiteral("COM5")))}));
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan: 1 port(s).")), 30000);
        // From now on every port scan on this platform fails with this error.
        platform_->port_failure = PlatformError(QStringLiteral("enumeration"), QStringLiteral("Access is denied."));
        face->refresh_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan failed: Access is denied.")), 30000);
        QCOMPARE(drawn_as(*app, QStringLiteral("Port scan failed")).color, QColor(palette::WARNING));
        QCOMPARE(face->vcp_cb()->count(), 1);
        // The single entry from the earlier scan is still there and still selected.
        QCOMPARE(face->vcp_cb()->currentText(), QStringLiteral("COM5  —  STMicroelectronics Virtual COM Port (COM5)"));
    }

    // ---- step labels ----------------------------------------------------------------------------------------

    void step_labels_take_the_colours_of_their_state_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("fg");
        QTest::addColumn<QString>("bg");
        QTest::newRow("idle") << int(StepState::idle) << palette::TEXT_DIM << palette::BG3;
        QTest::newRow("active") << int(StepState::active) << palette::DARK << palette::ACCENT2;
        QTest::newRow("done") << int(StepState::done) << palette::DARK << palette::SUCCESS;
        QTest::newRow("error") << int(StepState::error) << palette::WHITE << palette::ERR;
        // 42 is not a StepState value, yet the label is still drawn with the idle colours.
        QTest::newRow("unknown looks idle") << 42 << palette::TEXT_DIM << palette::BG3;
    }
    void step_labels_take_the_colours_of_their_state() {
        QFETCH(int, state);
        QFETCH(QString, fg);
        QFETCH(QString, bg);
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        // Row 3 is used so that row 2 exists to show that a neighbour stays idle.
        const int row = 3;
        // Set from another thread, as the worker does.
        auto session = app->session();
        // Setting the row to done first makes the later state a change. Without it, the idle and
        // unknown rows would already match before the worker had run.
        session->set_step(row, StepState::done);
        std::unique_ptr<QThread> worker(
            QThread::create([session, row, state] { session->set_step(row, static_cast<StepState>(state)); }));
        worker->start();
        QVERIFY(worker->wait(5000));
        // The face keeps the raw state it was given, even 42, so the wait compares integers.
        QTRY_COMPARE_WITH_TIMEOUT(int(face->step_state(row)), state, 30000);

        const QImage image = face->step_label(row)->grab().toImage();
        // Pixel (1,1) is taken to be background, away from the text.
        QCOMPARE(image.pixelColor(1, 1), QColor(bg));
        // The pixel that stands out most from the background is the text's colour.
        QColor strongest = QColor(bg);
        // Checks every pixel and keeps the one farthest from the background colour. The tolerance
        // of 60 allows for antialiased edges, for example up to 20 off on each channel.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (color_distance(c, QColor(bg)) > color_distance(strongest, QColor(bg))) strongest = c;
            }
        }
        QVERIFY2(color_distance(strongest, QColor(fg)) < 60, qPrintable(strongest.name()));
        // The other labels stay idle.
        QCOMPARE(face->step_state(row - 1), StepState::idle);
        QCOMPARE(face->step_label(row - 1)->grab().toImage().pixelColor(1, 1), QColor(palette::BG3));

        // Resetting the steps brings the row back to idle and the idle background.
        session->reset_steps();
        QTRY_COMPARE_WITH_TIMEOUT(face->step_state(row), StepState::idle, 30000);
        QCOMPARE(face->step_label(row)->grab().toImage().pixelColor(1, 1), QColor(palette::BG3));
    }

    // ---- the live log ---------------------------------------------------------------------------------------

    void each_tag_has_its_colour_data() {
        QTest::addColumn<int>("tag");
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("bold");
        QTest::newRow("info") << int(LogTag::info) << palette::LOG_TEXT << false;
        QTest::newRow("ok") << int(LogTag::ok) << palette::SUCCESS << false;
        QTest::newRow("warn") << int(LogTag::warn) << palette::WARNING << false;
        QTest::newRow("error") << int(LogTag::error) << palette::ERR << false;
        QTest::newRow("accent") << int(LogTag::accent) << palette::ACCENT << false;
        QTest::newRow("dim") << int(LogTag::dim) << palette::TEXT_DIM << false;
        QTest::newRow("section") << int(LogTag::section) << palette::ACCENT2 << true;
    }
    void each_tag_has_its_colour() {
        QFETCH(int, tag);
        QFETCH(QString, color);
        QFETCH(bool, bold);
        auto app = open_developer_window();
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan:")), 30000);
        // The line is logged with a tag and a reason code; the screen shows only the time stamp
        // and the message.
        app->session()->log(QStringLiteral("TX: DPL and more"), static_cast<LogTag>(tag), reason::E_PORT_OPEN);
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("TX: DPL and more")), 30000);
        const QString last = log_lines(*app).last();
        QCOMPARE(message_of(last), QStringLiteral("TX: DPL and more"));  // no level, no step, no reason on screen
        // The message contains no "[", so the last "[" in the log is the last line's time stamp.
        const int at = log_text(*app).lastIndexOf(QLatin1Char('['));
        const DrawnAs stamp = drawn_as(*app, QStringLiteral("["), at);
        QCOMPARE(stamp.color, QColor(palette::TEXT_DIM));
        const DrawnAs message = drawn_as(*app, QStringLiteral("TX: DPL"));
        QCOMPARE(message.color, QColor(color));
        QCOMPARE(message.bold, bold);
    }

    void separators_and_blocks_keep_their_form() {
        auto app = open_developer_window();
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan:")), 30000);
        // The screen log is cleared so that the expected text below starts with this test's
        // output.
        face_of(*app)->clear_screen_log();
        auto session = app->session();
        session->log_sep(QStringLiteral("STEP 4 — PROGRAM FIRMWARE"));
        const QString block = QStringLiteral("USB snapshot:\n\tVID_0483&PID_DF11  Started\n  [x]  two  spaces  ");
        session->log_block(block);
        session->log_block(QStringLiteral("accent block"), LogTag::accent);
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("accent block")), 30000);

        // A rule of 56 copies of U+2500, the box-drawing horizontal line.
        const QString rule(56, QChar(0x2500));
        // A separator appears as a blank line, the rule, the title indented by two spaces, and the
        // rule again. Blocks appear verbatim, with tabs, repeated spaces and trailing spaces kept,
        // and carry no time stamp.
        const QString expected = QStringLiteral("\n%1\n  STEP 4 — PROGRAM FIRMWARE\n%1\n").arg(rule) + block +
                                 QStringLiteral("\naccent block\n");
        QCOMPARE(log_text(*app), expected);
        for (const QString& part : {rule, QStringLiteral("  STEP 4")}) {
            const DrawnAs drawn = drawn_as(*app, part);
            QCOMPARE(drawn.color, QColor(palette::ACCENT2));
            QVERIFY(drawn.bold);
        }
        // A block logged without a tag is drawn dim on every one of its lines.
        QCOMPARE(drawn_as(*app, QStringLiteral("USB snapshot")).color, QColor(palette::TEXT_DIM));
        QCOMPARE(drawn_as(*app, QStringLiteral("VID_0483")).color, QColor(palette::TEXT_DIM));
        QCOMPARE(drawn_as(*app, QStringLiteral("accent block")).color, QColor(palette::ACCENT));
    }

    void a_flood_of_lines_keeps_the_window_responsive() {
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QTRY_VERIFY_WITH_TIMEOUT(log_text(*app).contains(QStringLiteral("Port scan:")), 30000);
        face->clear_screen_log();

        // The UI thread's pulse: the longest stretch between two turns of its event loop.
        QElapsedTimer since_last;
        qint64 longest_gap = 0;
        QTimer pulse;
        // A 1 ms timer. Each timeout records the time since the previous one, so a long gap means
        // the event loop was blocked.
        pulse.setInterval(1);
        connect(&pulse, &QTimer::timeout, this, [&] {
            longest_gap = std::max(longest_gap, since_last.restart());
        });
        // Counts the changes made to the log document, which shows how many batches it took.
        QSignalSpy layouts(face->log_view()->document(), &QTextDocument::contentsChange);

        constexpr int LINES = 20000;
        auto session = app->session();
        // The producer logs from its own thread and cycles through five tags. For i = 12345 it
        // logs "  Download in Progress: 45%  [12345]" with tags[0], info.
        std::unique_ptr<QThread> producer(QThread::create([session] {
            const LogTag tags[] = {LogTag::info, LogTag::dim, LogTag::ok, LogTag::dim, LogTag::warn};
            for (int i = 0; i < LINES; ++i) {
                session->log(QStringLiteral("  Download in Progress: %1%  [%2]").arg(i % 100).arg(i), tags[i % 5]);
            }
        }));
        since_last.start();
        pulse.start();
        producer->start();
        QTRY_VERIFY_WITH_TIMEOUT(producer->isFinished(), 60000);
        const QString last = QStringLiteral("[%1]\n").arg(LINES - 1);
        // The view must have no batch pending and must end with the last line, so the check does
        // not pass while lines are still queued.
        QTRY_VERIFY_WITH_TIMEOUT(!face->log_view()->has_pending() &&
                                     face->log_view()->document()->toPlainText().endsWith(last),
                                 60000);
        pulse.stop();

        // Every line arrived once, in order, with its time stamp.
        const QStringList lines = log_lines(*app);
        QCOMPARE(lines.size(), LINES);
        // Samples every 997th line, that is 0, 997, … 19940: 21 lines in all.
        for (int i = 0; i < LINES; i += 997) {
            QVERIFY2(message_of(lines[i]).endsWith(QStringLiteral("[%1]").arg(i)), qPrintable(lines[i]));
        }
        // The document took the lines in batches, not one change per line, and the UI thread kept turning.
        QVERIFY2(layouts.count() < LINES / 20, qPrintable(QString::number(layouts.count())));
        // The UI thread was never blocked for 500 ms or more while the flood was being shown.
        QVERIFY2(longest_gap < 500, qPrintable(QString::number(longest_gap)));
        // The view follows the end of the log.
        QScrollBar* bar = face->log_view()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // ---- outcome -------------------------------------------------------------------------------------------

    void outcome_shows_its_status_and_re_enables_start_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("aborted");
        QTest::addColumn<QString>("status");
        QTest::newRow("pass") << true << false << QStringLiteral("✔  Complete");
        QTest::newRow("graceful abort") << false << true << QStringLiteral("✘  Aborted");
        // An abort that does not finish gracefully shows the same text as a failure.
        QTest::newRow("failure or immediate abort") << false << false << QStringLiteral("✘  Failed / Aborted");
    }
    void outcome_shows_its_status_and_re_enables_start() {
        QFETCH(bool, ok);
        QFETCH(bool, aborted);
        QFETCH(QString, status);
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        // The window is put into its running state, and the abort button's text is changed, so the
        // outcome has to restore both buttons.
        face->session_started();
        app->set_abort_text(QStringLiteral("FINISHING — DO NOT POWER OFF  (12s)"));
        QCOMPARE(face->status_label()->text(), QStringLiteral("Running..."));
        QVERIFY(!face->run_button()->isEnabled());

        // The outcome is waited for through its signal, for up to 10 s, before the texts are
        // checked.
        QSignalSpy shown(app.get(), &App::outcome_shown);
        SessionOutcome outcome;
        outcome.ok = ok;
        outcome.aborted = aborted;
        // A firmware version is set only for a pass.
        if (ok) outcome.fw_version = QStringLiteral("0.319");
        app->show_outcome(outcome);
        QVERIFY(shown.wait(10000));
        QCOMPARE(face->status_label()->text(), status);
        QVERIFY(face->run_button()->isEnabled());
        QCOMPARE(face->run_button()->text(), QStringLiteral("▶  START UPDATE"));
        QVERIFY(!face->abort_button()->isEnabled());
        QCOMPARE(face->abort_button()->text(), QStringLiteral("■  ABORT"));
    }

    // ---- Browse ---------------------------------------------------------------------------------------------

    void browse_dialogs_fill_their_entry_data() {
        QTest::addColumn<bool>("programmer");  // Browse of the programmer, else of the firmware
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("filters");
        const QStringList exe{QStringLiteral("Executable (*.exe)"), QStringLiteral("All files (*.*)")};
        const QStringList bin{QStringLiteral("Binary (*.bin)"), QStringLiteral("All files (*.*)")};
        QTest::newRow("programmer chosen") << true << false << "Select STM32_Programmer_CLI.exe" << exe;
        QTest::newRow("programmer cancelled") << true << true << "Select STM32_Programmer_CLI.exe" << exe;
        QTest::newRow("firmware chosen") << false << false << "Select Firmware Binary (.bin)" << bin;
        QTest::newRow("firmware cancelled") << false << true << "Select Firmware Binary (.bin)" << bin;
    }
    void browse_dialogs_fill_their_entry() {
        QFETCH(bool, programmer);
        QFETCH(bool, cancel);
        QFETCH(QString, title);
        QFETCH(QStringList, filters);
        // The chosen file lies outside the sim folder, under "other", and uses native separators
        // so that it can be compared with the entry's text.
        const QString chosen = QDir::toNativeSeparators(
            tmp_.filePath(programmer ? QStringLiteral("other/STM32_Programmer_CLI.exe") : QStringLiteral("other/v0320.bin")));
        touch(chosen);
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        QLineEdit* entry = programmer ? face->cube_var() : face->bin_var();
        const QString before = entry->text();

        // An empty name makes the answerer cancel the dialog.
        BrowseAnswerer answer(cancel ? QString() : chosen);
        // The dialog is modal: the click returns once it has closed.
        QTest::mouseClick(programmer ? face->browse_cube_button() : face->browse_bin_button(), Qt::LeftButton);
        // The dialog opened and closed, took its answer before the limit ran out, and raised no
        // warning.
        QVERIFY(answer.seen);
        QVERIFY(answer.closed);
        QVERIFY(!answer.gave_up);
        QCOMPARE(answer.warnings, QStringList{});
        QCOMPARE(answer.title, title);
        QCOMPARE(answer.filters, filters);
        QCOMPARE(entry->text(), cancel ? before : chosen);
        // The settings take the same value as the entry, and a cancel leaves both as they were.
        QCOMPARE(programmer ? face->settings().cli : face->settings().bin_file, cancel ? before : chosen);
    }
};

QTEST_MAIN(TestDeveloperWindow)
#include "test_developer_window.moc"
