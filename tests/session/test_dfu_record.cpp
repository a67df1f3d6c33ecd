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

// A fixed UTC instant stands in for the clock, so freshness and verdicts never depend on when the
// test runs.
const QDateTime NOW = QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0), Qt::UTC);

// Builds a well-formed record with CR LF line breaks, written one hour before NOW by default; rows
// pass another time text to test the parser's handling of "written".
QByteArray record_text(const QString& written = QStringLiteral("2026-12-15T09:00:00Z")) {
    return QStringLiteral("written=%1\r\nport=COM7\r\nfw_pre=0.310\r\nreason=E_PROG_FAILED\r\n").arg(written).toUtf8();
}

// Returns the file's bytes, or an empty array when it cannot be opened, so a compare against
// expected text fails instead of crashing.
QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestDfuRecord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A format-then-parse round trip must keep every field; the fifth field left empty is the
    // location.
    void a_written_record_reads_back_the_same() {
        DfuRecord record{NOW.addSecs(-60), QStringLiteral("COM12"), QStringLiteral("0.310"), QStringLiteral("user_abort"), {}};
        QString problem;
        const auto parsed = parse_dfu_record(format_dfu_record(record), &problem);
        QVERIFY2(parsed, qPrintable(problem));
        QCOMPARE(parsed->written, record.written);
        QCOMPARE(parsed->port, record.port);
        QCOMPARE(parsed->fw_pre, record.fw_pre);
        QCOMPARE(parsed->reason, record.reason);

        // With fw_pre cleared, the formatted text must parse back with no firmware version at all,
        // not an empty one.
        record.fw_pre.reset();
        QVERIFY(!parse_dfu_record(format_dfu_record(record), nullptr)->fw_pre);
    }

    // Each row is raw file text and whether the parser takes it; only text a session would write
    // is accepted, and every other row names one rule being broken.
    void parsing_refuses_what_a_session_would_not_write_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("as written") << record_text() << true;
        // Bare LF line breaks are accepted too, and a record without fw_pre or reason is still
        // complete.
        QTest::newRow("LF line breaks, no reason") << QByteArray("written=2026-12-15T09:00:00Z\nport=COM7\n") << true;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("no time") << QByteArray("port=COM7\r\nfw_pre=0.310\r\n") << false;
        // A time without the trailing Z is refused: "written" must be an explicit UTC time.
        QTest::newRow("local time") << record_text(QStringLiteral("2026-12-15T09:00:00")) << false;
        QTest::newRow("not a time") << record_text(QStringLiteral("yesterday")) << false;
        QTest::newRow("no port") << QByteArray("written=2026-12-15T09:00:00Z\r\n") << false;
        // Location and serial are optional keys; the next two rows show their values must be free
        // of control and space characters.
        QTest::newRow("with the box's location and serial")
            << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\r\nlocation=1-1.7\r\nserial=3473356B3107\r\n") << true;
        QTest::newRow("location with a control character")
            << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\r\nlocation=1-1\x1b[2J\r\n") << false;
        QTest::newRow("serial with a space") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\r\nserial=A B\r\n")
                                             << false;
        QTest::newRow("port with a control character")
            << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\x1b[2J\r\n") << false;
        // A port that carries path characters is refused, so the port text cannot name anything
        // but a port.
        QTest::newRow("port with a path") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=..\\COM7\r\n") << false;
        QTest::newRow("version with letters") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM7\r\nfw_pre=0.3x\r\n") << false;
        // A key given a second time makes the whole record invalid instead of the later value
        // winning.
        QTest::newRow("key given twice") << record_text() + "port=COM8\r\n" << false;
        QTest::newRow("unknown key") << record_text() + "command=erase\r\n" << false;
        QTest::newRow("line without a key") << record_text() + "COM7\r\n" << false;
        // A 0xff byte is not valid UTF-8, so the text is refused before any field is judged.
        QTest::newRow("not UTF-8") << QByteArray("written=2026-12-15T09:00:00Z\r\nport=COM\xff\r\n") << false;
    }
    void parsing_refuses_what_a_session_would_not_write() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        QString problem;
        // Acceptance and the problem text must agree: a refused record always explains itself, and
        // an accepted one leaves the problem empty.
        QCOMPARE(parse_dfu_record(text, &problem).has_value(), accepted);
        QCOMPARE(problem.isEmpty(), accepted);
    }

    // Age in seconds before NOW; a negative age puts "written" in the future. Exactly 24 h is
    // already stale, so freshness means age below 24 h, and two minutes ahead is still fresh while
    // an hour ahead is not.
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

    // The verdict is "offer" only for exactly one DFU device with a fresh record; an unknown count
    // is judged like no device at all.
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
        // The read stays without a record for rows with age -1; ages are in hours, so 25 is past
        // the 24-hour limit.
        if (record_age_h >= 0) read.record = DfuRecord{NOW.addSecs(-3600 * record_age_h), QStringLiteral("COM7"), {}, {}, {}};
        // A negative row value becomes std::nullopt, the unknown device count.
        const RepairCheck check = judge_repair(devices < 0 ? std::nullopt : std::optional<int>(devices), read, NOW);
        QCOMPARE(check.verdict, verdict);
        // The check carries the fresh record whatever the verdict, for example with two devices,
        // and no record once it is 24 hours old or more.
        QCOMPARE(check.record.has_value(), verdict == RepairVerdict::offer || (record_age_h >= 0 && record_age_h < 24));
    }

    // Records of several boxes (a batch): the repair of the one DFU device takes the record that names it
    // by location (or, where no location is known, by serial), and none where that is not certain.
    void the_repair_takes_the_record_of_its_own_box_data() {
        QTest::addColumn<QStringList>("records");  // "LOCATION/SERIAL" each; "-" for an empty part
        QTest::addColumn<QString>("device");        // "LOCATION/SERIAL"; empty: the device is not listed
        QTest::addColumn<RepairVerdict>("verdict");
        QTest::addColumn<QString>("port");  // the record taken: its port is COMn for the n-th record
        QTest::newRow("two boxes, the device at the first's place")
            << QStringList{"1-1.2/AAA", "1-1.3/BBB"} << "1-1.2/DF1" << RepairVerdict::offer << "COM1";
        QTest::newRow("two boxes, the device at the second's place")
            << QStringList{"1-1.2/AAA", "1-1.3/BBB"} << "1-1.3/DF2" << RepairVerdict::offer << "COM2";
        QTest::newRow("two boxes, the device elsewhere")
            << QStringList{"1-1.2/AAA", "1-1.3/BBB"} << "1-1.4/DF3" << RepairVerdict::no_record << "";
        QTest::newRow("two boxes, the device not listed")
            << QStringList{"1-1.2/AAA", "1-1.3/BBB"} << "" << RepairVerdict::no_record << "";
        QTest::newRow("two boxes, no locations, the serial names the second")
            << QStringList{"-/AAA", "-/BBB"} << "-/BBB" << RepairVerdict::offer << "COM2";
        // Two records at the same place could both name the device, so neither is taken.
        QTest::newRow("two boxes at the same place: not certain")
            << QStringList{"1-1.2/AAA", "1-1.2/BBB"} << "1-1.2/DF1" << RepairVerdict::no_record << "";
        QTest::newRow("one record of another place") << QStringList{"1-1.2/AAA"} << "1-1.3/DF1"
                                                     << RepairVerdict::no_record << "";
        // A lone record without a location is taken even though the device is elsewhere: with one
        // box there is nothing to confuse it with.
        QTest::newRow("one record without a place (single box)")
            << QStringList{"-/-"} << "1-1.3/DF1" << RepairVerdict::offer << "COM1";
        // A lone record is taken when the device is not listed, but the row above shows a lone
        // record naming another place is not.
        QTest::newRow("one record, the device not listed") << QStringList{"1-1.2/AAA"} << ""
                                                           << RepairVerdict::offer << "COM1";
    }
    void the_repair_takes_the_record_of_its_own_box() {
        QFETCH(QStringList, records);
        QFETCH(QString, device);
        QFETCH(RepairVerdict, verdict);
        QFETCH(QString, port);
        // Splits "LOCATION/SERIAL" at the slash; "-" becomes an empty string, the field left
        // unknown.
        const auto part = [](const QString& pair, int i) {
            const QString text = pair.section(QLatin1Char('/'), i, i);
            return text == QLatin1String("-") ? QString() : text;
        };
        QList<DfuRecordRead> reads;
        for (int i = 0; i < records.size(); ++i) {
            DfuRecordRead read;
            // Record i gets port COM(i+1), so the expected port names which record the repair
            // took, for example COM2 for the second.
            read.record = DfuRecord{NOW.addSecs(-60), QStringLiteral("COM%1").arg(i + 1), {}, {}, part(records[i], 0),
                                    part(records[i], 1)};
            reads << read;
        }
        std::optional<DfuDeviceId> id;
        // An empty device text leaves the id unset, the case of a device that is not listed.
        if (!device.isEmpty()) id = DfuDeviceId{part(device, 0), part(device, 1)};
        // The device count is fixed at one, so only the matching of records to the device decides
        // the verdict here.
        const RepairCheck check = judge_repair(1, reads, id, NOW);
        QCOMPARE(check.verdict, verdict);
        QCOMPARE(check.record ? check.record->port : QString(), port);
    }

    void each_box_of_a_batch_has_a_record_of_its_own() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        // Paths are derived from location and serial, so two boxes get two different files.
        const QString a = dfu_record_path_for(QStringLiteral("1-1.2"), QStringLiteral("AAA"));
        const QString b = dfu_record_path_for(QStringLiteral("1-1.3"), QStringLiteral("BBB"));
        QVERIFY(a != b);
        // The per-box records share the folder of the plain record path.
        QCOMPARE(QFileInfo(a).absolutePath(), QFileInfo(dfu_record_path()).absolutePath());
        DfuRecord record{NOW, QStringLiteral("COM7"), QStringLiteral("0.310"), QStringLiteral("E_PROG_FAILED"),
                         QStringLiteral("1-1.2"), QStringLiteral("AAA")};
        QString error;
        QVERIFY2(write_dfu_record(record, &error, a), qPrintable(error));
        record.port = QStringLiteral("COM8");
        record.location = QStringLiteral("1-1.3");
        record.serial = QStringLiteral("BBB");
        QVERIFY2(write_dfu_record(record, &error, b), qPrintable(error));
        // Writing to an explicit path leaves the default record path untouched.
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
        QVERIFY(remove_dfu_record(&error, b));  // box B came back
        // read_dfu_records finds the per-box files in the folder; after B's removal only A's
        // record is left.
        const QList<DfuRecordRead> left = read_dfu_records();
        QCOMPARE(left.size(), 1);
        QVERIFY(left[0].record);
        QCOMPARE(left[0].record->port, QStringLiteral("COM7"));
        QCOMPARE(left[0].record->location, QStringLiteral("1-1.2"));
        QCOMPARE(left[0].record->serial, QStringLiteral("AAA"));
        // The record remembers the file it came from, in native separators.
        QCOMPARE(left[0].record->path, QDir::toNativeSeparators(a));
    }

    void the_record_lives_beside_the_log_file_and_goes_away() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        // The record lives in the log file's folder, so set_log_dir moves both.
        QCOMPARE(QFileInfo(dfu_record_path()).absolutePath(), QFileInfo(log_file()).absolutePath());
        QVERIFY(!read_dfu_record().record);
        // A missing record is not an error: no record and an empty problem.
        QVERIFY(read_dfu_record().problem.isEmpty());  // no file is no problem

        const DfuRecord record{NOW, QStringLiteral("COM7"), QStringLiteral("0.310"), QStringLiteral("E_PROG_FAILED"), {}};
        QString error;
        QVERIFY2(write_dfu_record(record, &error), qPrintable(error));
        // A second write over an existing record must succeed and replace it.
        QVERIFY2(write_dfu_record(record, &error), qPrintable(error));  // replaces the old one
        const DfuRecordRead read = read_dfu_record();
        QVERIFY(read.record);
        QCOMPARE(read.record->port, QStringLiteral("COM7"));
        QCOMPARE(read.record->path, QDir::toNativeSeparators(dfu_record_path()));
        // Only the record's own file is left in the folder, so writing leaves no temporary file
        // beside it.
        QCOMPARE(QDir(logs.path()).entryList(QDir::Files), QStringList{DFU_RECORD_FILE_NAME});
        QVERIFY(remove_dfu_record(&error));
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
    }

    // The record does not wait for the session's end, which a killed or crashed process never reaches: it
    // is there the moment the box leaves its COM port and gone the moment it comes back.
    void the_session_keeps_the_record_exactly_while_the_box_is_away() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        // Each step checks the file directly, so a record must be written or removed at the call
        // itself, not at the session's end.
        auto session = std::make_shared<UpdateSession>(QStringLiteral("cli"));
        session->begin_session();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
        session->note_box_left_com_port();
        const DfuRecordRead read = read_dfu_record();
        QVERIFY2(read.record, qPrintable(read.problem));
        // A box that leaves its COM port with no close seen is recorded with the interrupted
        // reason, and the record is fresh right away.
        QCOMPARE(read.record->reason, DFU_RECORD_REASON_INTERRUPTED);
        QVERIFY(dfu_record_is_fresh(*read.record));
        session->note_box_back();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));

        // Closed before the worker saw the box leave: the record written afterwards carries the close's reason.
        auto closed = std::make_shared<UpdateSession>(QStringLiteral("cli"));
        closed->begin_session();
        // A close while the box is still on its port writes no record yet.
        closed->on_close();
        QVERIFY(!QFileInfo::exists(dfu_record_path()));
        closed->note_box_left_com_port();
        // The reason from on_close is kept and written later, when the box leaves.
        QCOMPARE(read_dfu_record().record->reason, QStringLiteral("window_closed"));
    }

    void a_broken_record_is_ignored_with_a_reason() {
        QTemporaryDir logs;
        set_log_dir(logs.path());
        QFile file(dfu_record_path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "soon" is not a time, so the file exists but cannot be parsed.
        file.write("written=soon\r\nport=COM7\r\n");
        file.close();
        const DfuRecordRead read = read_dfu_record();
        QVERIFY(!read.record);
        // The problem names the failure kind, "cannot parse", which tells a broken file apart from
        // an unreadable one.
        QVERIFY2(read.problem.contains(QStringLiteral("cannot parse")), qPrintable(read.problem));
    }

    // A standard user can plant a link in the log folder; the elevated program must neither read the
    // link's target as a record nor write through it.
    void a_link_in_the_records_place_is_never_followed() {
        // The target lives in a second folder outside the log folder, so any change to it can only
        // come through the link.
        QTemporaryDir logs;
        QTemporaryDir elsewhere;
        set_log_dir(logs.path());
        const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("precious.txt"));
        QFile precious(target);
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write(record_text());  // a valid record's text: following the link would accept it
        precious.close();
        // The link takes the record's own place, the path the program reads, writes and removes.
        QVERIFY(QFile::link(target, dfu_record_path()));

        const DfuRecordRead read = read_dfu_record();
        QVERIFY(!read.record);
        // Reading refuses the link with "cannot read", although its target holds a valid record.
        QVERIFY2(read.problem.contains(QStringLiteral("cannot read")), qPrintable(read.problem));

        QString error;
        // The write must succeed by putting a plain file in the link's place; the target keeps its
        // bytes and the path is no longer a link.
        QVERIFY2(write_dfu_record({NOW, QStringLiteral("COM9"), {}, QStringLiteral("-"), {}}, &error), qPrintable(error));
        QCOMPARE(read_all(target), record_text());  // untouched
        QVERIFY(!QFileInfo(dfu_record_path()).isSymLink());
        QCOMPARE(read_dfu_record().record->port, QStringLiteral("COM9"));

        // A fresh link is planted to check that removing the record deletes the link only, never
        // the file it points to.
        QVERIFY(QFile::remove(dfu_record_path()));
        QVERIFY(QFile::link(target, dfu_record_path()));
        QVERIFY(remove_dfu_record(&error));
        QVERIFY(QFileInfo::exists(target));
    }
};

// A main with a QCoreApplication and no GUI, running every slot of the class.
QTEST_GUILESS_MAIN(TestDfuRecord)
#include "test_dfu_record.moc"
