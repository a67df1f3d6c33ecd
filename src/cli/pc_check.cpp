/*
 * Builds the PC report, writes it into the log folder and prints it together with a line saying
 * where it went. write_pc_check_file makes a fresh temporary file beside the report and renames it
 * over the old one, returning the path or an empty string with `error` filled. run_pc_check prints
 * the report in either case.
 */
#include "cli/pc_check.h"

#include "host/safe_file.h"
#include "log/log_file.h"
#include "session/pc_report.h"

#include <QDir>

namespace orvi::cli {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

QString write_pc_check_file(const QString& report, QString* error) {
    if (!ensure_log_dir()) {
        if (error) *error = QStringLiteral("the log folder %1 could not be made").arg(log_dir());
        return {};
    }
    const QString path = native(QDir(log_dir()).filePath(PC_CHECK_FILE_NAME));
    const QString temporary = path + QStringLiteral(".new");
    QByteArray bytes = report.toUtf8();
#ifdef Q_OS_WIN
    // Only the file's bytes get CR LF; the copy printed by run_pc_check keeps the report's own
    // line ends.
    bytes.replace("\n", "\r\n");
#endif
    // Made afresh beside it and renamed over the old report: never written through a link planted there.
    if (safe_file::is_regular_file(temporary) || safe_file::is_link(temporary)) {
        // Clears a .new file or link left by an earlier run, without following it, so that the
        // exclusive create below can take the name.
        safe_file::remove_tree_no_follow(temporary, nullptr);
    }
    if (!safe_file::create_exclusive(temporary, bytes, error)) return {};
    if (!safe_file::rename_regular(temporary, path, error)) {
        // `error` has already been set by rename_regular; the temporary is removed so that no .new
        // file stays behind.
        safe_file::remove_tree_no_follow(temporary, nullptr);
        return {};
    }
    return path;
}

int run_pc_check(const QString& programmer, std::FILE* out) {
    const QString report = pc_check_report(programmer);
    QString error;
    const QString path = write_pc_check_file(report, &error);
    const QString where = path.isEmpty() ? QStringLiteral("The report could not be written: %1\n").arg(error)
                                         : QStringLiteral("Report written to %1\n").arg(path);
    const QByteArray bytes = (report + where).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    std::fflush(out);
    // The exit code is 0 even when the file could not be written; that failure is told on `out`
    // instead.
    return 0;
}

}  // namespace orvi::cli
