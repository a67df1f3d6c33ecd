// The results file: RFC 4180 fields, the header once, and appends from several writers at once that lose
// no row and interleave none.
#include "cli/results_file.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace orvi::cli;

class TestResultsFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void field_data();
    void field();
    void row_columns();
    void header_only_when_new();
    void writers_at_once_lose_no_row();
};

// Only fields that contain a comma, a double quote, CR or LF are quoted, and inner quotes are
// doubled: say "hi" becomes "say ""hi""" inside outer quotes. An empty field stays empty, not "".
void TestResultsFile::field_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "COM7" << "COM7";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("comma") << "C:\\logs,old\\orvi.log" << "\"C:\\logs,old\\orvi.log\"";
    QTest::newRow("quote") << "say \"hi\"" << "\"say \"\"hi\"\"\"";
    QTest::newRow("line break") << "a\r\nb" << "\"a\r\nb\"";
    QTest::newRow("bare LF") << "a\nb" << "\"a\nb\"";
}

void TestResultsFile::field() {
    QFETCH(QString, text);
    QFETCH(QString, written);
    QCOMPARE(csv_field(text), written);
}

// One row gives eleven comma-separated fields. The field left unset shows up as the empty pair
// after 0.310, the UTC time is written with a trailing Z, only the log path is quoted (it holds ",
// "), and the row ends with CRLF.
void TestResultsFile::row_columns() {
    ResultRow row;
    row.time = QDateTime(QDate(2026, 12, 16), QTime(12, 45, 20), Qt::UTC);
    row.station = QStringLiteral("LINE-3");
    row.port = QStringLiteral("COM7");
    row.location = QStringLiteral("1-1.7");
    row.serial = QStringLiteral("3473356B3107");
    row.fw_before = QStringLiteral("0.310");
    row.result = QStringLiteral("FAIL");
    row.reason = QStringLiteral("E_PROG_FAILED");
    row.duration_s = 18;
    row.log_file = QStringLiteral("C:\\a, b\\orvi_updater.log");
    QCOMPARE(format_result_row(row),
             QByteArray("2026-12-16T12:45:20Z,LINE-3,COM7,1-1.7,3473356B3107,0.310,,FAIL,E_PROG_FAILED,18,"
                        "\"C:\\a, b\\orvi_updater.log\"\r\n"));
    // Ten commas means eleven header columns, the same count as a row.
    QCOMPARE(results_header().count(','), 10);
}

// The first append creates the file with the header and one row. The second adds two rows and no
// header. Four CRLFs is one header plus three rows.
void TestResultsFile::header_only_when_new() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    ResultRow row;
    row.port = QStringLiteral("COM7");
    QString error;
    QVERIFY2(append_results(path, {row}, &error), qPrintable(error));
    QVERIFY2(append_results(path, {row, row}, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.count("time,station"), 1);
    QVERIFY(text.startsWith(results_header()));
    QCOMPARE(text.count("\r\n"), 4);
    // No lock file is left behind after an append returns.
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

// Eight writers, each appending its own rows one by one, all at once: every row is there, whole.
void TestResultsFile::writers_at_once_lose_no_row() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("results.csv"));
    // 8 writers times 20 rows gives 160 rows expected.
    constexpr int writers = 8;
    constexpr int rows_each = 20;
    std::vector<std::thread> threads;
    // Atomic because every writer thread may count a failure.
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        // w is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&, w] {
            for (int r = 0; r < rows_each; ++r) {
                ResultRow row;
                row.port = QStringLiteral("COM%1").arg(w);
                // Writer 0 fills its serial with 'A' and writer 7 with 'H'. A row broken by
                // another writer's bytes then shows up as a wrong serial or a wrong field count.
                row.serial = QString(200, QLatin1Char('A' + w));  // long rows make a torn write visible
                row.reason = QString::number(r);
                if (!append_results(path, {row}, nullptr)) ++failures;
            }
        });
    }
    // All threads are joined before the file is read.
    for (std::thread& t : threads) t.join();
    QCOMPARE(failures.load(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting on LF leaves CR at each line's end, which trimmed() removes below. The empty piece
    // after the final CRLF is skipped.
    const QList<QByteArray> lines = file.readAll().split('\n');
    QSet<QByteArray> seen;
    int rows = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith("time,")) continue;
        ++rows;
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Exactly eleven fields works here because no field in these rows needs quoting.
        QCOMPARE(fields.size(), 11);
        // The port "COM3" gives mid(3) "3", the writer number that decides which letter the serial
        // must hold.
        const int w = fields[2].mid(3).toInt();
        QCOMPARE(fields[4], QByteArray(200, char('A' + w)));
        // The key is port/reason, for example "COM3/17". 160 distinct keys and 160 rows mean no
        // row was lost or written twice.
        seen.insert(fields[2] + '/' + fields[8]);
    }
    QCOMPARE(rows, writers * rows_each);
    QCOMPARE(seen.size(), writers * rows_each);
}

QTEST_GUILESS_MAIN(TestResultsFile)
#include "test_results_file.moc"
