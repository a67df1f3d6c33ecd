// The support file: the one file a customer sends to support after a failed update. It holds, in this
// order, a short header (program, build, Windows version, the face that wrote it, when), the findings of
// the log reader for the newest sessions, the PC report (read only: no port opened, nothing installed),
// the record of a box left in DFU mode when there is one, and the log with its rotated copies, newest
// first and each whole, up to SUPPORT_LOG_BUDGET_BYTES; whatever had to be left out is said on a line of
// its own. The log is only read, never changed. Gathering runs tools (the PC report): blocking, on a
// thread Qt started; SupportFileJob runs it off the UI thread.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QThread;

namespace orvi {

struct ScanLink;

inline constexpr qint64 SUPPORT_LOG_BUDGET_BYTES = 20LL * 1024 * 1024;  // 20 MiB of log at most
// How many of the newest sessions the findings explain.
inline constexpr int SUPPORT_FINDINGS_SESSIONS = 5;

// The face that writes a support file, as the header names it.
inline const QString SUPPORT_FACE_CUSTOMER = QStringLiteral("customer window");
inline const QString SUPPORT_FACE_DEVELOPER = QStringLiteral("developer window");
inline const QString SUPPORT_FACE_CLI = QStringLiteral("command line");

struct SupportFileRequest {
    QString face;         // one of SUPPORT_FACE_*
    QString destination;  // a folder or a file name; empty: support_file_folders()'s first
    QString programmer;   // the programmer the PC report looks at; empty: the shipped or installed one
};

struct SupportFileResult {
    bool ok = false;
    QString path;          // where it was written (native separators), or the file or folder it was tried at
    QString reason;        // when not ok: why it could not be written
    QString error;         // when not ok: where it tried and why, in one sentence
    QStringList left_out;  // the "left out" lines the file holds
};

// "orvi_support_<computer>_<yyyymmdd-hhmmss>.txt"; the computer name reduced to letters, digits, '-'
// and '_' (it comes from the network settings and names a file).
QString support_file_name(const QString& computer, const QDateTime& local_time);

// Where a support file goes without a destination: the Desktop, else Documents, else the log folder
// (each only when it is an existing folder), in that order.
QStringList support_file_folders();

// The log and its rotated copies that exist, newest first.
QStringList support_log_files();

// The log section: each file whole, newest first, while the total stays within `budget`; each file left
// out (too large for what is left of the budget, or unreadable) gets a line saying so, as does every
// older one after the first that did not fit. `left_out` receives those lines.
QByteArray support_log_section(const QStringList& files, qint64 budget, QStringList* left_out);

// The findings for the newest sessions in `files` (newest first), as text.
QString support_findings(const QStringList& files);

// Gathers everything and writes the file (a temporary file beside it, then a rename). Blocking.
SupportFileResult write_support_file(const SupportFileRequest& request);

// One support file written on a worker thread; the result comes back on the thread that owns the job.
class SupportFileJob final : public QObject {
    Q_OBJECT
public:
    explicit SupportFileJob(QObject* parent = nullptr);
    // Waits for a running job (its tools have their own limits).
    ~SupportFileJob() override;
    // Starts one unless one runs; false when one does.
    bool start(const SupportFileRequest& request);
    bool running() const { return running_; }
    bool wait(int timeout_ms);

Q_SIGNALS:
    void finished(const orvi::SupportFileResult& result);

private:
    void arrived(const SupportFileResult& result);
    std::shared_ptr<ScanLink> link_;
    QPointer<QThread> thread_;
    bool running_ = false;
};

}  // namespace orvi

Q_DECLARE_METATYPE(orvi::SupportFileResult)
