// "Program DFU device" in the developer window, end to end against the emulated box: it counts the STM32
// devices in DFU mode, asks before it programs (naming the risk), and runs the repair session on the one
// device there, with or without a record.
#include "developer_fixture.h"
#include "support/log_reading.h"

#include "dfu/dfu_detection.h"
#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/dfu_record.h"
#include "simulator/sim_world.h"
#include "support/sim_host.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

using namespace orvi;
using namespace orvi::test;

namespace {

// Chooses the button DialogAnswerer presses: Yes for program, Cancel for cancel.
enum class Answer { program, cancel };

// Answers the next message box when it opens and remembers what it said.
struct DialogAnswerer {
    QString text;  // text and informative text
    QString title;
    // Set by the first box answered; every later box is left alone.
    bool seen = false;
    // Polls every 20 ms: the box is modal and opens inside the click, so the test's own code
    // cannot reach it until the box is closed.
    QTimer timer;
    DialogAnswerer(Answer answer) {
        QObject::connect(&timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen) return;
            seen = true;
            title = box->windowTitle();
            text = box->text() + QLatin1Char('\n') + box->informativeText();
            QAbstractButton* button = box->button(answer == Answer::program ? QMessageBox::Yes : QMessageBox::Cancel);
            // A box with neither Yes nor Cancel, such as a refusal that only informs, is closed
            // with Ok whatever answer was asked for.
            if (!button) button = box->button(QMessageBox::Ok);
            button->click();
        });
        timer.start(20);
    }
};

}  // namespace

// Registers Answer with the meta-type system so it can be a column of QTest data.
Q_DECLARE_METATYPE(Answer)


class TestDeveloperRepair : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHost> host_;
    sim::SimWorld* world_ = nullptr;
    std::unique_ptr<App> app_;

private Q_SLOTS:
    // Each test gets a fresh simulated host with a 1 s snapshot interval and short gv retries;
    // world_ borrows from host_ and is valid only while host_ lives.
    void init() {
        Timings t;
        t.snapshot_interval = 1.0;
        t.gv_attempts = {0.2, 0.5, 1.0, 1.0, 1.0};
        host_ = std::make_unique<SimHost>(t);
        QVERIFY2(host_->valid(), qPrintable(host_->error()));
        world_ = host_->world.get();
    }
    // Order matters: the session is aborted and its worker waited for before the window is
    // destroyed, and world_ is cleared before the host that owns it goes.
    void cleanup() {
        if (app_) {
            app_->session()->abort_immediately();
            QVERIFY(app_->session()->wait_for_worker(30000));
        }
        app_.reset();
        world_ = nullptr;
        host_.reset();
    }

    // Four rows; an empty result means no session may start, either because the user cancels or
    // because more than one device is in DFU mode.
    void program_dfu_device_asks_then_repairs_the_one_device_data() {
        QTest::addColumn<bool>("with_record");
        QTest::addColumn<int>("boxes_in_dfu");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<QString>("result");  // empty: no session
        QTest::newRow("no record, confirmed") << false << 1 << Answer::program
                                              << QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=-  fw_post=0.319");
        QTest::newRow("with a record, confirmed") << true << 1 << Answer::program
                                                  << QStringLiteral("RESULT: PASS  step=7  reason=-  fw_pre=0.310  fw_post=0.319");
        QTest::newRow("cancelled") << false << 1 << Answer::cancel << QString();
        QTest::newRow("two DFU devices: refused without asking") << true << 2 << Answer::program << QString();
    }
    void program_dfu_device_asks_then_repairs_the_one_device() {
        QFETCH(bool, with_record);
        QFETCH(int, boxes_in_dfu);
        QFETCH(Answer, answer);
        QFETCH(QString, result);
        if (with_record) {
            QString error;
            // The record names COM7, firmware 0.310 and E_PROG_FAILED; the with-record row expects
            // fw_pre=0.310 from it, and expects the record file to be gone once the repair passes.
            QVERIFY(write_dfu_record({QDateTime::currentDateTimeUtc(), QStringLiteral("COM7"), QStringLiteral("0.310"),
                                      QStringLiteral("E_PROG_FAILED"), {}},
                                     &error));
        }
        // Boxes start in DFU mode on COM7, COM8 and so on; only the first is left out of the port
        // list (dfuInPortList is false for i = 0). With two boxes, COM7 is unlisted and COM8 is
        // listed.
        for (int i = 0; i < boxes_in_dfu; ++i) {
            sim::BoxOptions options;
            options.device = QStringLiteral("COM%1").arg(7 + i);
            options.startInDfu = true;
            options.dfuInPortList = i > 0;
            world_->addBox(options);
        }
        app_ = open_developer_window();
        QSignalSpy shown(app_.get(), &App::outcome_shown);
        // Created before the click because the click does not return until the modal box is
        // closed, and only the answerer's timer can close it.
        DialogAnswerer answerer(answer);
        QTest::mouseClick(face_of(*app_)->program_dfu_button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(answerer.seen, 30000);
        QCOMPARE(answerer.title, QStringLiteral("Program DFU Device"));

        if (boxes_in_dfu > 1) {
            QVERIFY2(answerer.text.contains(QStringLiteral("2 STM32 devices are in DFU mode")), qPrintable(answerer.text));
        } else {
            // The question names the risk, and what is known about the device.
            QVERIFY2(answerer.text.contains(QStringLiteral("whatever STM32 device is connected in DFU mode will be erased")),
                     qPrintable(answerer.text));
            QVERIFY(answerer.text.contains(with_record ? QStringLiteral("Record of a box left in DFU mode: COM7")
                                                       : QStringLiteral("There is no record")));
        }
        // Rows without a session: after 300 ms no session may be running, the log may hold no
        // SESSION START, and the box must still be in DFU mode.
        if (result.isEmpty()) {
            QTest::qWait(300);
            QVERIFY(!app_->session()->running());
            QVERIFY(!test::log_text().contains(QStringLiteral("SESSION START")));
            QCOMPARE(world_->box().mode(), sim::BoxMode::Dfu);
            return;
        }
        // The repair session runs to its shown outcome, with a limit of up to 180 s.
        QVERIFY(shown.wait(180000));
        const QString log = test::log_text();
        QVERIFY2(log.contains(result), qPrintable(log.right(3000)));
        QVERIFY(log.contains(with_record ? QStringLiteral("REPAIR of a box left in DFU mode, as recorded in")
                                         : QStringLiteral("REPAIR without a record")));
        // A repair skips steps 1 and 2 (rows 0 and 1) and must still reach step 7, row 6, as done.
        QCOMPARE(face_of(*app_)->step_state(0), StepState::skipped);
        QCOMPARE(face_of(*app_)->step_state(1), StepState::skipped);
        QCOMPARE(face_of(*app_)->step_state(6), StepState::done);
        QCOMPARE(world_->box().version(), QStringLiteral("0.319"));
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
    }
    // Closing the window while it looks for a DFU device does not wait for the look: the look is ended
    // with its tool (a pnputil that hangs, under a product-sized limit), and the window closes and goes
    // at once, leaving no tool running.
    void closing_during_a_look_ends_the_look_without_waiting() {
        // Raises the pnputil limit to 60 s, well beyond the close bounds below, so a close that
        // waited for the hanging tool would fail them.
        Timings t = timings();
        t.pnputil_detect_timeout = 60.0;
        set_timings(t);
        world_->setToolMode(QStringLiteral("pnputil"), QStringLiteral("hang"));
        app_ = open_developer_window();
        QTest::mouseClick(face_of(*app_)->program_dfu_button(), Qt::LeftButton);
        QVERIFY(face_of(*app_)->checking_dfu_devices());
        QTRY_VERIFY_WITH_TIMEOUT(!world_->toolLog(QStringLiteral("pnputil")).isEmpty(), 10000);
        // Exactly one hanging tool process before the close, so the count of 0 afterwards shows
        // that closing ended it.
        QTRY_COMPARE_WITH_TIMEOUT(hanging_tool_processes(), 1, 10000);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(app_->close());
        const qint64 closed_ms = clock.elapsed();
        app_.reset();
        const qint64 gone_ms = clock.elapsed();
        // close() must return within 1 s and destroying the window within 5 s of the start of the
        // close.
        QVERIFY2(closed_ms < 1000, qPrintable(QString::number(closed_ms)));
        QVERIFY2(gone_ms < 5000, qPrintable(QString::number(gone_ms)));
        QCOMPARE(hanging_tool_processes(), 0);
        // The close is logged exactly once, even though it interrupts a look in progress.
        QCOMPARE(test::log_text().count(QStringLiteral("Window closed by user.")), 1);
    }
};

QTEST_MAIN(TestDeveloperRepair)
#include "test_developer_repair.moc"
