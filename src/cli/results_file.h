// The results file of a production line (--results FILE): one CSV row per box (RFC 4180), appended, with
// a header when the file is new. Several updaters may append to one file at once: each append holds a
// lock file beside it and writes its rows in one write, so no row is lost and none is interleaved.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace orvi::cli {

struct ResultRow {
    QDateTime time;    // when the box's session ended (written in UTC)
    QString station;   // the computer's name
    QString port;
    QString location;  // the box's USB location; empty when unknown
    QString serial;    // the box's USB serial; empty when unknown
    std::optional<QString> fw_before;
    std::optional<QString> fw_after;
    QString result;    // PASS, FAIL, ABORTED, NO_BOX
    QString reason;
    std::optional<int> duration_s;
    QString log_file;
};

// One field, quoted when it holds a comma, a quote, CR or LF (quotes doubled).
QString csv_field(const QString& text);
// The header line and a row, each ending in CR LF.
QByteArray results_header();
QByteArray format_result_row(const ResultRow& row);

// Appends `rows` to `path` (the header first when the file is empty or new). Waits up to `lock_wait_ms`
// for another updater's append to end. False with `error` set when the rows could not be written.
bool append_results(const QString& path, const QList<ResultRow>& rows, QString* error, int lock_wait_ms = 10000);

// The computer's name for the station column.
QString station_name();

}  // namespace orvi::cli
