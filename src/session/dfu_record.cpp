#include "session/dfu_record.h"

#include "host/safe_file.h"
#include "log/log_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace orvi {

namespace {

constexpr qint64 MAX_RECORD_BYTES = 4096;
constexpr qint64 CLOCK_SKEW_S = 5 * 60;

const QString KEY_WRITTEN = QStringLiteral("written");
const QString KEY_PORT = QStringLiteral("port");
const QString KEY_FW_PRE = QStringLiteral("fw_pre");
const QString KEY_REASON = QStringLiteral("reason");
const QString KEY_LOCATION = QStringLiteral("location");
const QString KEY_SERIAL = QStringLiteral("serial");
const QString BOX_RECORD_PREFIX = QStringLiteral("orvi_box_in_dfu_");

// What a session writes. The record comes from a folder that other users can write, and its port and
// reason reach log lines: anything else is refused rather than cleaned.
const QRegularExpression PORT_FORM(QStringLiteral("^[A-Za-z0-9_.-]{1,32}$"));
const QRegularExpression VERSION_FORM(QStringLiteral("^[0-9]{1,6}(\\.[0-9]{1,6}){0,3}$"));
// A hub port path ("1-1.7") or Windows' location path ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)").
const QRegularExpression LOCATION_FORM(QStringLiteral("^[A-Za-z0-9_.#()&:-]{1,200}$"));
const QRegularExpression SERIAL_FORM(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
const QRegularExpression REASON_FORM(QStringLiteral("^([A-Za-z_]{1,40}|-)$"));

QString time_text(const QDateTime& utc) { return utc.toUTC().toString(Qt::ISODate); }

}  // namespace

QByteArray format_dfu_record(const DfuRecord& record) {
    QStringList lines;
    lines << KEY_WRITTEN + QLatin1Char('=') + time_text(record.written);
    lines << KEY_PORT + QLatin1Char('=') + record.port;
    lines << KEY_FW_PRE + QLatin1Char('=') + record.fw_pre.value_or(QStringLiteral("-"));
    lines << KEY_REASON + QLatin1Char('=') + (record.reason.isEmpty() ? QStringLiteral("-") : record.reason);
    // Only when known: a record without them reads as the single-box record always did.
    if (!record.location.isEmpty()) lines << KEY_LOCATION + QLatin1Char('=') + record.location;
    if (!record.serial.isEmpty()) lines << KEY_SERIAL + QLatin1Char('=') + record.serial;
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8();
}

std::optional<DfuRecord> parse_dfu_record(const QByteArray& text, QString* problem) {
    const auto fail = [problem](const QString& why) {
        if (problem) *problem = why;
        return std::nullopt;
    };
    const QString decoded = QString::fromUtf8(text);
    if (decoded.toUtf8() != text) return fail(QStringLiteral("not UTF-8 text"));
    DfuRecord record;
    QSet<QString> seen;
    for (QString line : decoded.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        if (line.isEmpty()) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) return fail(QStringLiteral("a line without key=value"));
        const QString key = line.left(eq);
        const QString value = line.mid(eq + 1);
        if (seen.contains(key)) return fail(QStringLiteral("%1 given twice").arg(key));
        seen.insert(key);
        if (key == KEY_WRITTEN) {
            record.written = QDateTime::fromString(value, Qt::ISODate);
            if (!record.written.isValid() || !value.endsWith(QLatin1Char('Z'))) return fail(QStringLiteral("bad time"));
        } else if (key == KEY_PORT) {
            if (!value.isEmpty() && !PORT_FORM.match(value).hasMatch()) return fail(QStringLiteral("bad port name"));
            record.port = value;
        } else if (key == KEY_FW_PRE) {
            if (value != QLatin1String("-")) {
                if (!VERSION_FORM.match(value).hasMatch()) return fail(QStringLiteral("bad version"));
                record.fw_pre = value;
            }
        } else if (key == KEY_REASON) {
            if (!REASON_FORM.match(value).hasMatch()) return fail(QStringLiteral("bad reason"));
            record.reason = value;
        } else if (key == KEY_LOCATION) {
            if (!LOCATION_FORM.match(value).hasMatch()) return fail(QStringLiteral("bad location"));
            record.location = value;
        } else if (key == KEY_SERIAL) {
            if (!SERIAL_FORM.match(value).hasMatch()) return fail(QStringLiteral("bad serial"));
            record.serial = value;
        } else {
            return fail(QStringLiteral("unknown key"));
        }
    }
    if (!seen.contains(KEY_WRITTEN)) return fail(QStringLiteral("no time"));
    if (!seen.contains(KEY_PORT)) return fail(QStringLiteral("no port"));
    return record;
}

bool dfu_record_is_fresh(const DfuRecord& record, const QDateTime& now_utc) {
    if (!record.written.isValid()) return false;
    const qint64 age = record.written.secsTo(now_utc);
    return age >= -CLOCK_SKEW_S && age < DFU_RECORD_MAX_AGE_S;
}

QString describe_dfu_record(const DfuRecord& record) {
    QString text = QStringLiteral("%1, written %2 UTC, fw_pre %3, reason %4")
                       .arg(record.port.isEmpty() ? QStringLiteral("port unknown") : record.port,
                            record.written.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                            record.fw_pre.value_or(QStringLiteral("-")),
                            record.reason.isEmpty() ? QStringLiteral("-") : record.reason);
    if (!record.location.isEmpty()) text += QStringLiteral(", location ") + record.location;
    if (!record.serial.isEmpty()) text += QStringLiteral(", serial ") + record.serial;
    return text;
}

QString dfu_record_path() { return QDir(log_dir()).filePath(DFU_RECORD_FILE_NAME); }

QString dfu_record_path_for(const QString& location, const QString& serial) {
    const QByteArray key = (location + QLatin1Char('\n') + serial).toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(12);
    return QDir(log_dir()).filePath(BOX_RECORD_PREFIX + QString::fromLatin1(hash) + QStringLiteral(".txt"));
}

QList<DfuRecordRead> read_dfu_records() {
    QList<DfuRecordRead> reads;
    const DfuRecordRead single = read_dfu_record();
    if (single.record || !single.problem.isEmpty()) reads << single;
    const QStringList names =
        QDir(log_dir()).entryList({BOX_RECORD_PREFIX + QStringLiteral("*.txt")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const DfuRecordRead read = read_dfu_record(QDir(log_dir()).filePath(name));
        if (read.record || !read.problem.isEmpty()) reads << read;
    }
    return reads;
}

std::optional<DfuRecord> pick_dfu_record(const QList<DfuRecord>& fresh_records, const std::optional<DfuDeviceId>& device,
                                         bool* ambiguous) {
    if (ambiguous) *ambiguous = false;
    if (fresh_records.isEmpty()) return std::nullopt;
    // Whether the record names the device (true), another device (false), or cannot tell (nullopt).
    const auto names_device = [&device](const DfuRecord& record) -> std::optional<bool> {
        if (!device) return std::nullopt;
        if (!record.location.isEmpty() && !device->location.isEmpty()) return record.location == device->location;
        if (!record.serial.isEmpty() && !device->serial.isEmpty() && record.serial == device->serial) return true;
        return std::nullopt;
    };
    if (fresh_records.size() == 1) {
        const std::optional<bool> names = names_device(fresh_records.first());
        if (names && !*names) return std::nullopt;  // the record of another box: this device is not known
        return fresh_records.first();
    }
    QList<DfuRecord> matching;
    for (const DfuRecord& record : fresh_records) {
        if (names_device(record).value_or(false)) matching << record;
    }
    if (matching.size() == 1) return matching.first();
    if (ambiguous) *ambiguous = true;
    return std::nullopt;
}

DfuRecordRead read_dfu_record(const QString& given_path) {
    const QString path = given_path.isEmpty() ? dfu_record_path() : given_path;
    if (!safe_file::exists_no_follow(path)) return {};
    QString error;
    const auto content = safe_file::read_regular(path, MAX_RECORD_BYTES, &error);
    if (!content) return {std::nullopt, QStringLiteral("cannot read %1 (%2)").arg(QDir::toNativeSeparators(path), error)};
    QString problem;
    auto record = parse_dfu_record(*content, &problem);
    if (!record) return {std::nullopt, QStringLiteral("cannot parse %1 (%2)").arg(QDir::toNativeSeparators(path), problem)};
    record->path = QDir::toNativeSeparators(path);
    return {record, {}};
}

bool write_dfu_record(const DfuRecord& record, QString* error, const QString& given_path) {
    if (!ensure_log_dir()) {
        if (error) *error = QStringLiteral("the log folder cannot be made");
        return false;
    }
    const QString path = given_path.isEmpty() ? dfu_record_path() : given_path;
    const QString temporary = path + QStringLiteral(".new");
    // Whatever stands at either name (a planted link, a leftover) is removed itself, never followed; the
    // new file is created exclusively and renamed into place, so a reader sees the old record or the new.
    // The record must outlive a process that is killed or a PC that loses power the moment after: its
    // content is on the disk before the rename, and the folder's entry after it.
    if (!safe_file::remove_tree_no_follow(temporary, error)) return false;
    if (!safe_file::create_exclusive_durable(temporary, format_dfu_record(record), error)) return false;
    if (safe_file::exists_no_follow(path) && !safe_file::is_regular_file(path) &&
        !safe_file::remove_tree_no_follow(path, error)) {
        QFile::remove(temporary);
        return false;
    }
    if (!safe_file::rename_regular(temporary, path, error)) {
        QFile::remove(temporary);
        return false;
    }
    // Best effort: where the folder cannot be flushed, the rename still reaches the disk with the system's
    // next write-back, and the record is in place for anyone who looks now.
    safe_file::flush_folder(log_dir(), nullptr);
    return true;
}

bool remove_dfu_record(QString* error, const QString& given_path) {
    const QString path = given_path.isEmpty() ? dfu_record_path() : given_path;
    if (!safe_file::exists_no_follow(path)) return true;
    if (!safe_file::remove_tree_no_follow(path, error)) return false;
    // A record that came back after a power loss would offer a repair for a box that is fine again.
    safe_file::flush_folder(log_dir(), nullptr);
    return true;
}

}  // namespace orvi
