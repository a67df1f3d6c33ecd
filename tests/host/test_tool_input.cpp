// Every child process reads the null device: a tool that reads its input to the end before it answers (as
// wmic and older PowerShell do on a redirected input) answers at once instead of waiting for an input
// that never ends. Each tool is its stand-in, run as a real child process, in its reads-stdin mode.
#include "dfu/programmer_run.h"
#include "dfu/dfu_driver.h"
#include "support/sim_host.h"
#include "dfu/programmer.h"
#include "host/windows_tools.h"
#include "support/recording_view.h"

#include <QTest>
#include <functional>

using namespace orvi;
using namespace orvi::test;

Q_DECLARE_METATYPE(std::function<orvi::ToolCommand()>)

namespace {
// Far longer than any stand-in needs on a loaded machine; a tool waiting for its input's end would run
// into it and come back timed out.
constexpr double LIMIT_S = 20.0;
}  // namespace

class TestToolInput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        world_ = make_world();
        QVERIFY(world_);
        set_timings(Timings{});
    }
    void cleanup() {
        world_.reset();
        set_timings(Timings{});
    }

    void a_tool_reading_its_input_to_the_end_answers_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<std::function<ToolCommand()>>("command");
        QTest::addColumn<QString>("answer");
        QTest::newRow("pnputil devices") << "pnputil" << std::function(pnputil_enum_devices_command)
                                         << "Instance ID";
        QTest::newRow("pnputil drivers") << "pnputil" << std::function(pnputil_enum_drivers_command)
                                         << "Published Name";
        QTest::newRow("wmic") << "wmic" << std::function(wmic_usb_dependents_command) << "Dependent";
        QTest::newRow("powershell") << "powershell" << std::function(powershell_dfu_presence_command) << "";
        QTest::newRow("tasklist") << "tasklist" << std::function(tasklist_command) << ".exe";
        QTest::newRow("cmd") << "cmd" << std::function(cmd_ver_command) << "Microsoft Windows";
    }
    void a_tool_reading_its_input_to_the_end_answers() {
        QFETCH(QString, tool);
        QFETCH(std::function<ToolCommand()>, command);
        QFETCH(QString, answer);
        world_->setToolMode(tool, QStringLiteral("reads-stdin"));
        const ToolResult result = run_tool_command(command(), LIMIT_S);
        QVERIFY2(result.ran(), qPrintable(result.error_kind + QLatin1Char(' ') + result.error_text));
        QVERIFY2(result.output.contains(answer), qPrintable(result.output));
        QCOMPARE(world_->toolLog(tool).size(), 1);
    }

    void the_programmer_reading_its_input_to_the_end_programs() {
        QVERIFY(write_box_state(*world_, QStringLiteral("dfu")));
        world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("reads-stdin"));
        Timings t;
        t.cli_timeout_s = LIMIT_S;
        set_timings(t);
        auto session = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        RecordingView view;
        session->attach_view(&view);
        session->begin_session();
        const auto [ok, output] = run_cli(*session, 
            cli_program_command(world_->programmerPath(), world_->firmwarePath(), QStringLiteral("0x08000000")));
        session->detach_view();
        QVERIFY2(ok, qPrintable(output));
        QVERIFY(output.contains(QStringLiteral("Download verified successfully")));
    }

    void the_programmer_driver_probe_reading_its_input_answers() {
        // Driver missing: only an answer that came back says so; a probe that ran into its limit twice
        // would count as "driver present".
        QVERIFY(write_box_state(*world_, QStringLiteral("dfu"), false));
        world_->setToolMode(QStringLiteral("programmer"), QStringLiteral("reads-stdin"));
        QVERIFY(!dfu_driver_installed(world_->programmerPath()));
    }

private:
    std::unique_ptr<sim::SimWorld> world_;
};

QTEST_GUILESS_MAIN(TestToolInput)
#include "test_tool_input.moc"
