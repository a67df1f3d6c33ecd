// The command line's contract page names everything a script can meet: every reason code the code can end
// a run with, every exit code and every JSON event. Read from the sources, so a new code without its line
// in docs/command-line.md fails here.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString source_dir() { return qEnvironmentVariable("ORVI_SOURCE_DIR"); }

QString read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Every capture of `pattern` in the sources under src/.
QSet<QString> found_in_sources(const QString& pattern) {
    const QRegularExpression re(pattern);
    QSet<QString> found;
    QDirIterator it(QDir(source_dir()).filePath(QStringLiteral("src")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString text = read(it.next());
        for (auto match = re.globalMatch(text); match.hasNext();) found.insert(match.next().captured(1));
    }
    return found;
}

}  // namespace

class TestCommandLineDoc : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void names_everything_a_script_can_meet_data();
    void names_everything_a_script_can_meet();
};

void TestCommandLineDoc::names_everything_a_script_can_meet_data() {
    QTest::addColumn<QString>("pattern");  // one capture: the name as the page writes it, in backticks
    QTest::addColumn<QString>("known");    // one the pattern must find (the scan itself works)
    QTest::newRow("session reason codes") << QStringLiteral("\"(E_[A-Z0-9_]+)\"") << QStringLiteral("E_HW_LEGACY");
    QTest::newRow("reasons of runs without a session")
        << QStringLiteral("EXIT_[A-Z_]+,\\s*QStringLiteral\\(\"([a-z_]+)\"\\)") << QStringLiteral("several_boxes");
    QTest::newRow("reasons set on a result")
        << QStringLiteral("reason = QStringLiteral\\(\"([a-z_]+)\"\\)") << QStringLiteral("bad_usage");
    QTest::newRow("reasons the engine writes")
        << QStringLiteral("QStringLiteral\\(\"(user_abort|window_closed)\"\\)") << QStringLiteral("window_closed");
    QTest::newRow("results of runs without a session")
        << QStringLiteral("QStringLiteral\\(\"([A-Z_]+)\"\\),\\s*EXIT_") << QStringLiteral("NO_BOX");
    QTest::newRow("results") << QStringLiteral("result = QStringLiteral\\(\"([A-Z_]+)\"\\)") << QStringLiteral("USAGE");
    QTest::newRow("JSON events") << QStringLiteral("QStringLiteral\\(\"event\"\\), QStringLiteral\\(\"([a-z_]+)\"\\)")
                                 << QStringLiteral("result");
    QTest::newRow("exit codes") << QStringLiteral("EXIT_[A-Z_]+ = (\\d+)") << QStringLiteral("64");
}

void TestCommandLineDoc::names_everything_a_script_can_meet() {
    QFETCH(QString, pattern);
    QFETCH(QString, known);
    const QString page = read(QDir(source_dir()).filePath(QStringLiteral("docs/command-line.md")));
    QVERIFY2(!page.isEmpty(), "docs/command-line.md not found (ORVI_SOURCE_DIR)");
    const QSet<QString> names = found_in_sources(pattern);
    QVERIFY2(names.contains(known), qPrintable(QStringList(names.values()).join(QLatin1Char(' '))));
    QStringList missing;
    for (const QString& name : names) {
        if (!page.contains(QStringLiteral("`%1`").arg(name))) missing << name;
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in docs/command-line.md: ") + missing.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestCommandLineDoc)
#include "test_command_line_doc.moc"
