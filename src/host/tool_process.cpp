#include "host/tool_process.h"

#include "host/platform.h"
#include "host/tool_output.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <algorithm>

namespace orvi {

namespace {

thread_local std::shared_ptr<const ToolRunStop> current_stop;

ToolResult stopped_result() {
    ToolResult result;
    result.status = ToolResult::Status::failed;
    result.error_kind = QStringLiteral("Stopped");
    result.error_text = QStringLiteral("stopped: the program is closing");
    return result;
}

// Waits for the process to end within `limit_ms`; false on the limit, or at once when `stop` is stopped.
bool wait_for_end(QProcess& process, int limit_ms, const ToolRunStop* stop) {
    if (!stop) return process.waitForFinished(limit_ms);
    constexpr int slice_ms = 20;
    QElapsedTimer clock;
    clock.start();
    while (!stop->stopped()) {
        const qint64 left = limit_ms - clock.elapsed();
        if (left <= 0) return false;
        if (process.waitForFinished(static_cast<int>(std::min<qint64>(left, slice_ms)))) return true;
        if (process.state() == QProcess::NotRunning) return true;
    }
    return false;
}

}  // namespace

ToolRunStopScope::ToolRunStopScope(std::shared_ptr<const ToolRunStop> stop) : outer_(std::move(current_stop)) {
    current_stop = std::move(stop);
}

ToolRunStopScope::~ToolRunStopScope() { current_stop = std::move(outer_); }

QString decode_tool_output(const QByteArray& bytes) {
    ToolOutputDecoder decoder;
    QString text = decoder.decode(bytes);
    text += decoder.finish();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString exit_code_text(int code) {
    if (code >= -1) return QString::number(code);
    return QStringLiteral("0x%1").arg(QString::number(static_cast<quint32>(code), 16).toUpper());
}

QStringList split_lines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    return text.split(breaks);
}

ToolResult run_tool(const QString& program, const QStringList& arguments, double timeout_s,
                    const QString& working_dir, const ToolEnvironment& environment) {
    ToolResult result;
    // Only absolute paths run: a bare name would be searched for in PATH and the current folder.
    if (program.isEmpty() || QDir::isRelativePath(program) || !QFileInfo(program).isFile()) {
        result.status = ToolResult::Status::not_found;
        result.error_kind = QStringLiteral("FileNotFoundError");
        result.error_text = QStringLiteral("No such file: '%1'").arg(program);
        return result;
    }
    const std::shared_ptr<const ToolRunStop> stop = current_stop;
    if (stop && stop->stopped()) return stopped_result();
    auto process = platform().new_process();
    if (!working_dir.isEmpty()) process->setWorkingDirectory(working_dir);
    if (!environment.isEmpty()) {
        // On top of the system-only variables new_process() gave it, never of the caller's environment.
        QProcessEnvironment variables = process->processEnvironment();
        for (const auto& [name, value] : environment) variables.insert(name, value);
        process->setProcessEnvironment(variables);
    }
    process->start(program, arguments, QIODevice::ReadOnly);
    if (!process->waitForStarted(10000)) {
        result.status = ToolResult::Status::failed;
        result.error_kind = QStringLiteral("OSError");
        result.error_text = process->errorString();
        kill_process(*process);
        process->waitForFinished(1000);
        return result;
    }
    const int limit_ms = static_cast<int>(timeout_s * 1000);
    if (!wait_for_end(*process, limit_ms, stop.get())) {
        kill_process(*process);
        process->waitForFinished(5000);
        if (stop && stop->stopped()) return stopped_result();
        result.status = ToolResult::Status::timed_out;
        result.error_kind = QStringLiteral("TimeoutExpired");
        const QByteArray bytes = process->readAll();
        result.encoding = detect_tool_encoding(bytes);
        result.output = decode_tool_output(bytes);
        return result;
    }
    result.status = ToolResult::Status::finished;
    result.crashed = process->exitStatus() == QProcess::CrashExit;
#ifdef Q_OS_WIN
    // QProcess takes an exit code from 0x80000000 up (below 0xD0000000) for a crash, yet the code is what
    // the process returned and the only clue to why it ended (0xC0000135: a DLL was not found).
    result.exit_code = process->exitCode();
#else
    result.exit_code = result.crashed ? -1 : process->exitCode();
#endif
    const QByteArray bytes = process->readAll();
    result.encoding = detect_tool_encoding(bytes);
    result.output = decode_tool_output(bytes);
    return result;
}

}  // namespace orvi
