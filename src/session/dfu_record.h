// The record of a box left in DFU mode, a small file beside the log file: when, the box's COM port, the
// version it ran before and the session's reason. It is written, and put on the disk, the moment the box
// leaves its COM port (DPL acknowledged, the port gone, or the DFU device seen), with the reason
// "interrupted", so a session cut short by a kill, a crash, a forced shutdown or a power loss still leaves
// it. It is removed the moment the COM port comes back; a session that ends while the box is away
// rewrites it with the session's reason. A session of a batch (several boxes at once) keeps a record of
// its own box, named by the box's USB location and serial, and touches no other: one box coming back
// never removes the record of another that failed in DFU mode. A single-box session keeps the one record
// file of old. It is the only thing that tells an
// Orvi box in its bootloader from any other STM32 device in DFU mode, so a repair is offered only with a
// fresh record. The folder is writable by standard users while the program runs elevated: the record is
// read and written without following links, and a record that does not parse is ignored.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace orvi {

struct DfuRecord {
    QDateTime written;              // UTC
    QString port;                   // the box's COM port before DPL; empty when not known
    std::optional<QString> fw_pre;  // the version it ran before
    QString reason;                 // the session's reason code, "user_abort", "window_closed" or "-"
    QString location;               // the box's USB location (hub port path); empty when not known
    QString serial;                 // the box's CDC serial; empty when not known
    QString path;                   // where it was read from (empty for a record not read from a file)
};

inline const QString DFU_RECORD_FILE_NAME = QStringLiteral("orvi_box_in_dfu.txt");
inline constexpr qint64 DFU_RECORD_MAX_AGE_S = 24 * 3600;
// The reason a record carries while its session still runs: the session never reached its end when the
// record is found with it.
inline const QString DFU_RECORD_REASON_INTERRUPTED = QStringLiteral("interrupted");

// Pure: the file's text (key=value lines) and back. Parsing refuses anything a session would not have
// written (unknown or repeated keys, a port or version of unexpected form, a missing time).
QByteArray format_dfu_record(const DfuRecord& record);
std::optional<DfuRecord> parse_dfu_record(const QByteArray& text, QString* problem);
// Younger than 24 hours (and not dated in the future beyond a few minutes of clock skew).
bool dfu_record_is_fresh(const DfuRecord& record, const QDateTime& now_utc = QDateTime::currentDateTimeUtc());
// "COM7, written 2026-12-15 09:40:12 UTC, fw_pre 0.310, reason E_PROG_FAILED": for log lines.
QString describe_dfu_record(const DfuRecord& record);

// Beside the log file: the single-box record.
QString dfu_record_path();
// Beside the log file: the record of the box at `location` with `serial` in a batch,
// "orvi_box_in_dfu_<12 hex digits of a hash of location and serial>.txt".
QString dfu_record_path_for(const QString& location, const QString& serial);

struct DfuRecordRead {
    std::optional<DfuRecord> record;
    QString problem;  // not empty when a file was there but is ignored
};
// The record at `path` (the single-box record without one).
DfuRecordRead read_dfu_record(const QString& path = QString());
// Every record in the log folder: the single-box one first, then the boxes' records by name. Entries
// with a problem are listed too (record empty).
QList<DfuRecordRead> read_dfu_records();
// Durable: the record is on the disk when this returns true.
bool write_dfu_record(const DfuRecord& record, QString* error, const QString& path = QString());
// Removes the record (a link in its place is removed itself). True when none is left.
bool remove_dfu_record(QString* error, const QString& path = QString());

// The fresh record that belongs to the one DFU device `device` (location and serial as its USB listing
// shows them; nullopt when not listed). A record names its box when its location equals the device's;
// without a location on either side, when its serial equals the device's. With one fresh record that
// names no other box it is that one (as with the single record of old); with several, only the one that
// names the device, and none when that is not certain. `ambiguous` is set when several records were
// there and none could be picked for sure.
struct DfuDeviceId {
    QString location;
    QString serial;
};
std::optional<DfuRecord> pick_dfu_record(const QList<DfuRecord>& fresh_records, const std::optional<DfuDeviceId>& device,
                                         bool* ambiguous);

}  // namespace orvi
