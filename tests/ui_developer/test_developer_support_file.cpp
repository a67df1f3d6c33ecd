// The developer window's File menu entry "Save support file…": the file is written where asked, on a
// worker thread, the status line names it and its folder is shown with it selected.
#include "developer_fixture.h"
#include "support/sim_host.h"

#include "control/support_file.h"
#include "host/sim_platform.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QTemporaryDir>

using namespace orvi;
using namespace orvi::test;

class TestDeveloperSupportFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The save is started through the face rather than through the menu action, whose presence,
    // text and enabled state are checked first. The target folder is a temporary one, removed when
    // the test ends.
    void save_support_file_from_the_menu() {
        SimHost host(TimingPreset::scan_fast);
        auto app = open_developer_window();
        DeveloperFace* face = face_of(*app);
        auto* action = app->findChild<QAction*>(QStringLiteral("save_support_file_action"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("Save support file…"));
        QVERIFY(action->isEnabled());

        QTemporaryDir target;
        face->save_support_file_to(target.path());
        // Straight after the call the save is still running, so the call only starts the work and
        // returns.
        QVERIFY(face->saving_support_file());
        QCOMPARE(face->status_label()->text(), QStringLiteral("Saving support file…"));
        // Polls for up to 60 s until the worker has finished; the saved file's path is only known
        // after that.
        QTRY_VERIFY_WITH_TIMEOUT(!face->saving_support_file(), 60000);
        const QString path = face->last_support_file();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(target.path()).absoluteFilePath());
        QCOMPARE(face->status_label()->text(), QStringLiteral("Support file saved: %1").arg(path));
        // The platform is read as a SimPlatform to get the files it was asked to show: exactly
        // one, the saved file.
        QCOMPARE(static_cast<const SimPlatform&>(platform()).shown_files(), QStringList{path});
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Written by: the developer window"));
    }
};

QTEST_MAIN(TestDeveloperSupportFile)
#include "test_developer_support_file.moc"
