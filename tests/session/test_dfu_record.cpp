// The record of a box left in DFU mode: what parses and what is refused, when it counts as fresh, and
// that it is read and written without following a link planted in the log folder.
#include "log/log_file.h"
#include "session/dfu_record.h"
#include "session/repair_check.h"
#include "session/session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace orvi;

namespace {

const QDateTime NOW = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0), Qt::UTC);

QByteArray record_text(const QString& written = QStringLiteral("2026-12-15T09:00:00Z")) {
    return QStringLiteral("written=%1\r\nport=COM7\r\nfw_pre=0.310\r\nreason=E_PROG_FAILED\r\n").arg(written).toUtf8();
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestDfuRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void a_written_record_reads_back_the_same() {
        DfuRecord record{NOW.addSecs(-60), QStringLiteral("COM12"), QStringLiteral("0.310"), QStringLiteral("user_abort"), {}};
        QString problem;
        const auto parsed = parse_dfu_record(format_dfu_record(record), &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QCOMPARE(parsed->written, record.written);
        QCOMPARE(parsed->port, record.port);
        QCOMPARE(parsed->fw_pre, record.fw_pre);
        QCOMPARE(parsed->reason, record.reason);

        record.fw_pre.reset();
        QVERIFY(!parse_dfu_record(format_dfu_record(record), nullptr)->fw_pre);
    }

    void parsing_refuses_what_a_session_would_not_write_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as written") << record_text() << true;
        QTest::newRow("LF line breaks, no reason") << QByteArray("written=2026-12-15T09:00:00Z\nport=COM7\n") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("no time") << QByteArray("port=COM7\r\nfw_pre=0.310\r\n") << false;
        QTest::newRow("local time") << record_text(QStringLiteral("2026-12-15T09:00:00")) << false;
        QTest::newRow("not a time") << record_text(QStringLiteral("yesterday")) << false;
        QTest::newRow("no port") << QByteArray("written=2026-12-15T09:00:00Z\r\n") << false;
        QTest::newRow("port with a control character")
            << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\x1b[2J\r\n") << false;
        QTest::newRow("port with a path") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=..\\COM7\r\n") << false;
        QTest::newRow("version with letters") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\r\nfw_pre=0.3x\r\n") << false;
        QTest::newRow("key given twice") << record_text() + "port=COM8\r\n" << false;
        QTest::newRow("unknown key") << record_text() + "command=erase\r\n" << false;
        QTest::newRow("line without a key") << record_text() + "COM7\r\n" << false;
        QTest::newRow("not UTF-8") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM\xff\r\n") << false;
    }
    void parsing_refuses_what_a_session_would_not_write() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QString problem;
        QCOMPARE(parse_dfu_record(text, &problem).has_value(), accepted);
        QCOMPARE(problem.isEmpty(), accepted);
    }

    void a_record_is_fresh_for_24_hours_data() {
        QTest::addColumn<qint64>("age_s");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("just written") << qint64(0) << true;
        QTest::newRow("23 h 59 min") << qint64(24 * 3600 - 60) << true;
        QTest::newRow("24 h") << qint64(24 * 3600) << false;
        QTest::newRow("a week") << qint64(7 * 24 * 3600) << false;
        QTest::newRow("two minutes ahead (clock skew)") << qint64(-120) << true;
        QTest::newRow("an hour in the future") << qint64(-3600) << false;
    }
    void a_record_is_fresh_for_24_hours() {
        QFETCH(qint64, age_s);
        QFETCH(bool, fresh);
        const DfuRecord record{NOW.addSecs(-age_s), QStringLiteral("COM7"), {}, QStringLiteral("-"), {}};
        QCOMPARE(dfu_record_is_fresh(record, NOW), fresh);
    }

    void the_verdict_needs_one_device_and_a_fresh_record_data() {
        QTest::addColumn<int>("devices");  // -1: the count is unknown
        QTest::addColumn<int>("record_age_h");  // -1: no record
        QTest::addColumn<RepairVerdict>("verdict");
        QTest::newRow("one device, fresh record") << 1 << 1 << RepairVerdict::offer;
        QTest::newRow("one device, no record") << 1 << -1 << RepairVerdict::no_record;
        QTest::newRow("one device, old record") << 1 << 25 << RepairVerdict::no_record;
        QTest::newRow("two devices, fresh record") << 2 << 1 << RepairVerdict::several_devices;
        QTest::newRow("no device, fresh record") << 0 << 1 << RepairVerdict::no_dfu_device;
        QTest::newRow("count unknown, fresh record") << -1 << 1 << RepairVerdict::no_dfu_device;
    }
    void the_verdict_needs_one_device_and_a_fresh_record() {
        QFETCH(int, devices);
        QFETCH(int, record_age_h);
        QFETCH(RepairVerdict, verdict);
        DfuRecordRead read;
        if (record_age_h >= 0) read.record = DfuRecord{NOW.addSecs(-3600 * record_age_h), QStringLiteral("COM7"), {}, {}, {}};
        const RepairCheck check = judge_repair(devices < 0 ? std::nullopt : std::optional<int>(devices), read, NOW);
        QCOMPARE(check.verdict, verdict);
        QCOMPARE(check.record.has_value(), verdict == RepairVerdict::offer || (record_age_h >= 0 && record_age_h < 24));
    }

    void the_record_lives_beside_the_log_file_and_goes_away() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        QCOMPARE(QFileInfo(dfu_record_path()).absolutePath(), QFileInfo(log_file()).absolutePath());
        QVERIFY(!read_dfu_record().record);
        QVERIFY(read_dfu_record().problem.isEmpty());  // no file is no problem

        const DfuRecord record{NOW, QStringLiteral("COM7"), QStringLiteral("0.310"), QStringLiteral("E_PROG_FAILED"), {}};
        QString error;
        QVERIFY2(write_dfu_record(record, &error), qPrintable(error));
        QVERIFY2(write_dfu_record(record, &error), qPrintable(error));  // replaces the old one
        const DfuRecordRead read = read_dfu_record();
        QVERIFY(read.record);
        QCOMPARE(read.record->port, QStringLiteral("COM7"));
        QCOMPARE(read.record->path, QDir::toNativeSeparators(dfu_record_path()));
        QCOMPARE(QDir(logs.path()).entryList(QDir::Files), QStringList{DFU_RECORD_FILE_NAME});
        QVERIFY(remove_dfu_record(&error));
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
    }

    // The record does not wait for the session's end, which a killed or crashed process never reaches: it
    // is there the moment the box leaves its COM port and gone the moment it comes back.
    void the_session_keeps_the_record_exactly_while_the_box_is_away() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        auto session = std::make_shared<UpdateSession>(QStringLiteral("cli"));
        session->begin_session();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
        session->note_box_left_com_port();
        const DfuRecordRead read = read_dfu_record();
        QVERIFY2(read.record, qPrintable(read.problem));
        QCOMPARE(read.record->reason, DFU_RECORD_REASON_INTERRUPTED);
        QVERIFY(dfu_record_is_fresh(*read.record));
        session->note_box_back();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));

        // Closed before the worker saw the box leave: the record written afterwards carries the close's reason.
        auto closed = std::make_shared<UpdateSession>(QStringLiteral("cli"));
        closed->begin_session();
        closed->on_close();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
        closed->note_box_left_com_port();
        QCOMPARE(read_dfu_record().record->reason, QStringLiteral("window_closed"));
    }

    void a_broken_record_is_ignored_with_a_reason() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        QFile file(dfu_record_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("written=soon\r\nport=COM7\r\n");
        file.close();
        const DfuRecordRead read = read_dfu_record();
        QVERIFY(!read.record);
        QVERIFY2(read.problem.contains(QStringLiteral("cannot parse")), qPrintable(read.problem));
    }

    // A standard user can plant a link in the log folder; the elevated program must neither read the
    // link's target as a record nor write through it.
    void a_link_in_the_records_place_is_never_followed() {
        QTemporaryDir logs;
        QTemporaryDir elsewhere;
        set_log_dir(logs.path());
        const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("precious.txt"));
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write(record_text());  // a valid record's text: following the link would accept it
        precious.close();
        QVERIFY(QFile::link(target, dfu_record_path()));

        const DfuRecordRead read = read_dfu_record();
        QVERIFY(!read.record);
        QVERIFY2(read.problem.contains(QStringLiteral("cannot read")), qPrintable(read.problem));

        QString error;
        QVERIFY2(write_dfu_record({NOW, QStringLiteral("COM9"), {}, QStringLiteral("-"), {}}, &error), qPrintable(error));
        QCOMPARE(read_all(target), record_text());  // untouched
        QVERIFY(!QFileInfo(dfu_record_path()).isSymLink());
        QCOMPARE(read_dfu_record().record->port, QStringLiteral("COM9"));

        QVERIFY(QFile::remove(dfu_record_path()));
        QVERIFY(QFile::link(target, dfu_record_path()));
        QVERIFY(remove_dfu_record(&error));
        QVERIFY(QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestDfuRecord)
#include "test_dfu_record.moc"
