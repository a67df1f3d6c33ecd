/*
 * Builds the support file's bytes and writes them to disk. write_support_file picks the target
 * with target_for, then joins a header, the findings, the PC report, any DFU records and the log
 * section. Every section except the raw log bytes passes through text_bytes. The result goes to a
 * randomly named temporary file beside the target, which is then renamed over it.
 * support_log_section reads log files newest first against a byte budget and records each skipped
 * file. SupportFileJob runs write_support_file on a Qt thread and hands the result back through a
 * shared ScanLink.
 */
#include "control/support_file.h"

#include "host/build_info.h"
#include "host/platform.h"
#include "host/safe_file.h"
#include "log/log_file.h"
#include "session/dfu_record.h"
#include "session/pc_report.h"
#include "session/scan_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

namespace orvi {

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

// Each section opens with a blank line, so the previous section's last line is never joined to the
// title.
QString heading(const QString& title) { return QStringLiteral("\n===== %1 =====\n").arg(title); }

// The file's own text in the platform's line breaks; the log's bytes are copied as they are (CR LF).
QByteArray text_bytes(const QString& text) {
    QByteArray bytes = text.toUtf8();
    // Collapsing CR LF to LF first keeps existing pairs from becoming CR CR LF: "a\r\nb\n" becomes
    // "a\nb\n", then "a\r\nb\r\n".
    if (platform().is_windows()) {
        bytes.replace("\r\n", "\n");
        bytes.replace("\n", "\r\n");
    }
    return bytes;
}

QString size_text(qint64 bytes) {
    // Mebibytes with one decimal: the 20 MiB budget, 20971520 bytes, prints as "20.0 MB", and
    // 1572864 bytes as "1.5 MB".
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString header_text(const SupportFileRequest& request, const QDateTime& now) {
    QStringList lines;
    lines << QStringLiteral("Orvi Firmware Updater — support file");
    lines << QStringLiteral("Program: %1 %2 (built %3), platform %4")
                 .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), build_version(), build_date(),
                      platform().name());
    lines << QStringLiteral("Windows: %1 (kernel %2 %3, %4)")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                      QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("Computer: %1").arg(QSysInfo::machineHostName());
    lines << QStringLiteral("Written by: the %1").arg(request.face);
    lines << QStringLiteral("Written: %1").arg(now.toString(Qt::ISODate));
    lines << QStringLiteral("Log folder: %1").arg(native(log_dir()));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString dfu_record_text() {
    // The single-box record and the records of a batch's boxes.
    QStringList paths;
    // The single record is checked without following a link in its place; batch records come from
    // the log folder's listing, sorted by name, with system files included.
    if (safe_file::exists_no_follow(dfu_record_path())) paths << dfu_record_path();
    const QDir logs(log_dir());
    for (const QString& name :
         logs.entryList({QStringLiteral("orvi_box_in_dfu_*.txt")}, QDir::Files | QDir::System, QDir::Name)) {
        paths << logs.filePath(name);
    }
    if (paths.isEmpty()) return QStringLiteral("(none: no box was left in DFU mode)\n");
    QString all;
    for (const QString& path : paths) {
        QString error;
        // Each record is read up to 64 KiB; an unreadable one gets a line of its own and the other
        // records are still included.
        const auto bytes = safe_file::read_regular(path, 64 * 1024, &error);
        if (!bytes) {
            all += QStringLiteral("(left out: the record %1 could not be read: %2)\n").arg(native(path), error);
            continue;
        }
        // Each record is preceded by its path and forced to end in a newline, so the next path
        // starts on a line of its own.
        QString text = QStringLiteral("%1\n").arg(native(path)) + QString::fromUtf8(*bytes);
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        all += text;
    }
    return all;
}

// The folder and file a request names, or an error.
struct Target {
    QString folder;
    QString file;
    QString error;
};

// Three cases: no destination uses the first of support_file_folders; an existing folder gets the
// generated name inside it; anything else is a file path whose parent folder must already exist.
// On failure file stays empty and folder names where it looked, which write_support_file reports
// as the path.
Target target_for(const SupportFileRequest& request, const QString& name) {
    if (request.destination.isEmpty()) {
        const QStringList folders = support_file_folders();
        if (folders.isEmpty()) return {native(log_dir()), {}, QStringLiteral("the log folder does not exist")};
        return {folders.first(), QDir(folders.first()).filePath(name), {}};
    }
    // Converting from native separators lets a Windows path with backslashes be given.
    const QFileInfo given(QDir::fromNativeSeparators(request.destination));
    if (given.isDir()) return {given.absoluteFilePath(), QDir(given.absoluteFilePath()).filePath(name), {}};
    const QString folder = given.absolutePath();
    if (!QFileInfo(folder).isDir()) return {native(folder), {}, QStringLiteral("the folder does not exist")};
    return {folder, given.absoluteFilePath(), {}};
}

}  // namespace

QString support_file_name(const QString& computer, const QDateTime& local_time) {
    QString name;
    for (const QChar c : computer) {
        // Any character outside ASCII letters, digits, '-' and '_' becomes one '_': "Büro PC"
        // gives "B_ro_PC".
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
        name += plain ? c : QLatin1Char('_');
    }
    if (name.isEmpty()) name = QStringLiteral("pc");
    // Only the first 63 characters of the cleaned name are kept; an empty computer name becomes
    // "pc".
    return QStringLiteral("orvi_support_%1_%2.txt").arg(name.left(63), local_time.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

QStringList support_file_folders() {
    QStringList folders;
    for (const UserFolder kind : {UserFolder::desktop, UserFolder::documents}) {
        const QString folder = platform().user_folder(kind);
        // A folder is offered only when the platform names one and it exists as a folder; entries
        // use native separators.
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) folders << native(folder);
    }
    if (QFileInfo(log_dir()).isDir()) folders << native(log_dir());
    return folders;
}

QStringList support_log_files() {
    QStringList files;
    const QString base = log_file();
    if (safe_file::exists_no_follow(base)) files << base;
    // Rotated copies are the base name with ".1" up to ".LOG_KEEP" appended; a missing number is
    // skipped, not taken as the end.
    for (int n = 1; n <= LOG_KEEP; ++n) {
        const QString copy = QStringLiteral("%1.%2").arg(base).arg(n);
        if (safe_file::exists_no_follow(copy)) files << copy;
    }
    return files;
}

QByteArray support_log_section(const QStringList& files, qint64 budget, QStringList* left_out) {
    QByteArray section;
    qint64 used = 0;
    bool full = false;
    // Each left-out line goes into the section, so the file itself says what is missing, and, when
    // a list is given, into the caller's list too.
    const auto leave_out = [&](const QString& line) {
        if (left_out) *left_out << line;
        section += text_bytes(line + QLatin1Char('\n'));
    };
    if (files.isEmpty()) section += text_bytes(QStringLiteral("(no log file yet)\n"));
    for (const QString& file : files) {
        const QString name = native(file);
        const std::optional<qint64> size = safe_file::regular_file_size(file);
        if (!size) {
            leave_out(QStringLiteral("Left out: %1: not a regular file (a link or a folder in its place)").arg(name));
            continue;
        }
        // Once one file exceeds what is left of the budget, full stays set and every later, older
        // file is left out too, even a small one. Example: budget 20 MiB, files of 15, 8 and 1
        // MiB: the 15 is kept, the 8 and the 1 are both left out.
        if (full || used + *size > budget) {
            full = true;
            leave_out(QStringLiteral("Left out: %1 (%2): the support file holds at most %3 of log")
                          .arg(name, size_text(*size), size_text(budget)));
            continue;
        }
        QString error;
        // The remaining budget is passed as the read's limit, and used then counts the bytes
        // actually read, not the size measured before.
        const std::optional<QByteArray> bytes = safe_file::read_regular(file, budget - used, &error);
        if (!bytes) {
            leave_out(QStringLiteral("Left out: %1: could not be read: %2").arg(name, error));
            continue;
        }
        used += bytes->size();
        section += text_bytes(QStringLiteral("----- %1 (%2 bytes) -----\n").arg(name).arg(bytes->size()));
        // The log's bytes go in unconverted; only the framing lines around them pass through
        // text_bytes.
        section += *bytes;
        if (!bytes->endsWith('\n')) section += text_bytes(QStringLiteral("\n"));
        section += text_bytes(QStringLiteral("----- end of %1 -----\n").arg(name));
    }
    return section;
}

SupportFileResult write_support_file(const SupportFileRequest& request) {
    SupportFileResult result;
    const QDateTime now = QDateTime::currentDateTime();
    const QString name = support_file_name(QSysInfo::machineHostName(), now);
    const Target target = target_for(request, name);
    // Set before anything can fail, so even an early error result names the file or, when there is
    // none, the folder.
    result.path = native(target.file.isEmpty() ? target.folder : target.file);
    const auto fail = [&result](const QString& where, const QString& why) {
        result.path = native(where);
        result.reason = why;
        result.error = QStringLiteral("Could not write the support file %1: %2").arg(native(where), why);
        return result;
    };
    if (!target.error.isEmpty()) return fail(target.folder, target.error);

    const QStringList logs = support_log_files();
    QByteArray bytes = text_bytes(header_text(request, now));
    bytes += text_bytes(heading(QStringLiteral("Findings (newest sessions first)")));
    bytes += text_bytes(support_findings(logs));
    bytes += text_bytes(heading(QStringLiteral("PC report")));
    bytes += text_bytes(pc_check_report(request.programmer));
    bytes += text_bytes(heading(QStringLiteral("Record of a box left in DFU mode")));
    bytes += text_bytes(dfu_record_text());
    bytes += text_bytes(heading(QStringLiteral("Log files (newest first, each whole, at most %1)")
                                    .arg(size_text(SUPPORT_LOG_BUDGET_BYTES))));
    // The log section comes last and is already bytes; it fills result.left_out as it goes.
    bytes += support_log_section(logs, SUPPORT_LOG_BUDGET_BYTES, &result.left_out);

    // A temporary file of its own beside the target, renamed over it once whole: no half-written file
    // under the final name, and never written through a link planted there.
    const QString temporary = QStringLiteral("%1.%2.part").arg(target.file).arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    QString error;
    if (!safe_file::create_exclusive(temporary, bytes, &error)) {
        // Nothing of ours is left there: a partial temporary file is removed, and only it.
        if (safe_file::is_regular_file(temporary)) safe_file::remove_tree_no_follow(temporary, nullptr);
        return fail(target.file, error);
    }
    // Only after the whole content is written does the rename put it under the final name; on
    // failure the temporary is deleted and the error names the target.
    if (!safe_file::rename_regular(temporary, target.file, &error)) {
        safe_file::remove_tree_no_follow(temporary, nullptr);
        return fail(target.file, error);
    }
    result.ok = true;
    return result;
}

// ---- the job ------------------------------------------------------------------------------------------

SupportFileJob::SupportFileJob(QObject* parent) : QObject(parent), link_(std::make_shared<ScanLink>()) {
    // Registering the type lets finished carry a SupportFileResult through queued connections.
    qRegisterMetaType<SupportFileResult>();
    // The shared ScanLink is the worker's route back to this object; the thread captures its own
    // copy of the pointer.
    link_->receiver = this;
}

SupportFileJob::~SupportFileJob() {
    {
        // The receiver is cleared under the link's mutex before waiting, because the thread still
        // holds its copy of the link and may post to it.
        std::lock_guard lock(link_->mutex);
        link_->receiver = nullptr;
    }
    // thread_ is a QPointer: once the finished thread has been removed through deleteLater it is
    // null and nothing is waited for.
    if (thread_) thread_->wait();
}

bool SupportFileJob::start(const SupportFileRequest& request) {
    // running_ is reset only in arrived, so a second start before the result arrives returns
    // false.
    if (running_) return false;
    running_ = true;
    auto link = link_;
    SupportFileJob* job = this;
    // The request is captured by value, so the caller's copy may change or go away while the
    // thread works.
    QThread* thread = QThread::create([link, job, request] {
        SupportFileResult result;
        try {
            result = write_support_file(request);
        } catch (const std::exception& error) {
            result.reason = QString::fromLocal8Bit(error.what());
            result.error = QStringLiteral("Could not write the support file: %1").arg(result.reason);
        }
        // The result goes through the link instead of a direct call, so arrived runs where the
        // link delivers it.
        link->post([job, result] { job->arrived(result); });
    });
    thread->setObjectName(QStringLiteral("support-file"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    thread->start();
    return true;
}

// True with no thread, or once the thread finishes within timeout_ms.
bool SupportFileJob::wait(int timeout_ms) { return !thread_ || thread_->wait(timeout_ms); }

void SupportFileJob::arrived(const SupportFileResult& result) {
    // running_ is cleared before the signal, so a handler of finished can start the next job.
    running_ = false;
    Q_EMIT finished(result);
}

}  // namespace orvi
