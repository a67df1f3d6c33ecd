// What real programmer versions print besides the classic transcript: current versions erase sector by
// sector and open the file before "Memory Programming ...", and some runs print "Download in Progress:"
// with no bar at all. The runner still programs, shows sensible status texts and logs the erase lines.
#include "dfu/programmer_run.h"
#include "dfu/programmer.h"
#include "support/sim_host.h"
#include "support/recording_view.h"

#include <QFile>
#include <QTest>

using namespace orvi;
using namespace orvi::test;

namespace {
// Builds eleven entries, "<phase> (0%)" through "<phase> (100%)" in steps of ten, for example
// "Verifying flash... (30%)". In the expected lists below, a phase with a bar is written as its
// plain text followed by these eleven entries.
QStringList percentages(const QString& phase) {
    QStringList out;
    for (int pct = 0; pct <= 100; pct += 10) out << QStringLiteral("%1 (%2%)").arg(phase).arg(pct);
    return out;
}
}  // namespace

class TestProgrammerRealOutput : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the tool mode, the full status list the view must record, in order, and one
    // line the log must hold. The sector-erase row has no erase statuses and starts at
    // "Programming flash...". The no-bar row keeps the erase and programming texts but has
    // percentages only for verifying.
    void programming_with_real_output_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("logged");  // an ok line the log holds
        QTest::newRow("sector erase")
            << "sector-erase"
            << (QStringList{"Programming flash..."} << percentages("Programming flash...")
                                                    << "Programming complete, verifying..." << "Verifying flash..."
                                                    << percentages("Verifying flash...") << "Verification complete.")
            << "[INFO]   erasing sector 0000 @: 0x08000000 done";
        QTest::newRow("download without a bar")
            << "no-bar"
            << (QStringList{"Erasing flash...", "Erase complete, programming...", "Programming flash...",
                            "Programming complete, verifying...", "Verifying flash..."}
                << percentages("Verifying flash...") << "Verification complete.")
            << "[INFO]   File download complete";
    }
    void programming_with_real_output() {
        QFETCH(QString, mode);
        QFETCH(QStringList, statuses);
        QFETCH(QString, logged);
        // Timings are reset to their defaults and the box is put in its dfu state before the run.
        // The view is attached before begin_session so that every status of the run is recorded,
        // and it is detached before the checks read it.
        auto world = make_world();
        QVERIFY(world);
        set_timings(Timings{});
        QVERIFY(write_box_state(*world, QStringLiteral("dfu")));
        world->setToolMode(QStringLiteral("programmer"), mode);
        auto session = std::make_shared<UpdateSession>(QStringLiteral("developer"));
        RecordingView view;
        session->attach_view(&view);
        session->begin_session();

        const auto [ok, output] = run_cli(*session, 
            cli_program_command(world->programmerPath(), world->firmwarePath(), QStringLiteral("0x08000000")));
        session->detach_view();
        QVERIFY2(ok, qPrintable(output));
        // The comparison is exact, so any extra, missing or reordered status text fails the row.
        QCOMPARE(view.statuses(), statuses);
        QVERIFY2(message_lines(*session).contains(logged), qPrintable(message_lines(*session).join('\n')));
        // The flash must hold the firmware file byte for byte. If the file cannot be opened, the
        // expected bytes are empty, and the check then passes only if the flash is empty too.
        QCOMPARE(world->flashContents(), [&] {
            QFile image(world->firmwarePath());
            return image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
        }());
    }
};

QTEST_GUILESS_MAIN(TestProgrammerRealOutput)
#include "test_programmer_real_output.moc"
