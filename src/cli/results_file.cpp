/*
 * Turns production results into CSV rows ending in CR LF and appends them to a shared file under a
 * lock file. format_result_row builds eleven fields from a ResultRow and quotes each one through
 * csv_field. append_results takes the lock, puts the header first when the file is empty, writes
 * all rows at once, then flushes and syncs.
 */
#include "cli/results_file.h"

#include <QFile>
#include <QLockFile>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace orvi::cli {

// Example: `a,b` becomes `"a,b"`, and `say "hi"` becomes `"say ""hi"""`. Text without a comma,
// quote, CR or LF comes back unchanged.
QString csv_field(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('\n'))) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QByteArray results_header() {
    return QByteArrayLiteral(
        "time,station,port,location,serial,version_before,version_after,result,reason,duration_s,log_file\r\n");
}

// An empty optional becomes an empty field, so a missing version and an empty one look the same in
// the file.
QByteArray format_result_row(const ResultRow& row) {
    const QStringList fields = {
        row.time.toUTC().toString(Qt::ISODate),
        row.station,
        row.port,
        row.location,
        row.serial,
        row.fw_before.value_or(QString()),
        row.fw_after.value_or(QString()),
        row.result,
        row.reason,
        row.duration_s ? QString::number(*row.duration_s) : QString(),
        row.log_file,
    };
    QStringList quoted;
    for (const QString& field : fields) quoted << csv_field(field);
    return (quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n")).toUtf8();
}

bool append_results(const QString& path, const QList<ResultRow>& rows, QString* error, int lock_wait_ms) {
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(30000);  // an updater killed while appending does not block the line for good
    // Waits up to lock_wait_ms for the lock (10000 by default); on failure the results file is not
    // even opened.
    if (!lock.tryLock(lock_wait_ms)) {
        if (error) *error = QStringLiteral("another updater holds %1.lock").arg(path);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) *error = file.errorString();
        return false;
    }
    QByteArray bytes;
    // After opening in append mode, a size of 0 means the file is new or empty, and only then is
    // the header written.
    if (file.size() == 0) bytes += results_header();
    for (const ResultRow& row : rows) bytes += format_result_row(row);
    // One write: a reader never sees half a row from us, and the lock keeps other updaters out meanwhile.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        if (error) *error = file.errorString();
        return false;
    }
#ifdef Q_OS_WIN
    // The flush hands the bytes to the OS; _commit or fsync then pushes them to disk before `lock`
    // is released as the function returns.
    _commit(file.handle());
#else
    ::fsync(file.handle());
#endif
    file.close();
    return true;
}

QString station_name() { return QSysInfo::machineHostName(); }

}  // namespace orvi::cli
