#pragma once

// Small helpers shared by the simulator's tests: a host-side serial exchange
// over the emulator's pseudo-terminal and a run of a stand-in as a child process.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class QSerialPort;

namespace orvi::sim::test {

std::unique_ptr<QSerialPort> openPort(const QString &path);

// Discards pending input, writes `command` and collects the reply: what arrives
// until the line goes quiet, at most `windowMs` (a silent box takes the whole window).
QByteArray exchange(QSerialPort &port, const QByteArray &command, int windowMs = 300);

// Reads until the port reports an error (the device left) or `timeoutMs` passes.
// Returns the bytes read before the error; `failed` tells whether it came.
QByteArray readUntilError(QSerialPort &port, int timeoutMs, bool *failed);

struct ToolRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray output;
    bool started = false;
    bool finished = false;
};

ToolRun runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                const QString &workingDir = {}, int timeoutMs = 10000);

} // namespace orvi::sim::test
