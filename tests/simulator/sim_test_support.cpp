#include "sim_test_support.h"

#include <QDeadlineTimer>
#include <QSerialPort>

namespace orvi::sim::test {

std::unique_ptr<QSerialPort> openPort(const QString &path)
{
    auto port = std::make_unique<QSerialPort>(path);
    port->setBaudRate(QSerialPort::Baud115200);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    if (!port->open(QIODevice::ReadWrite))
        return nullptr;
    return port;
}

// Until the first byte arrives each wait may use the whole remaining window; after it each wait is
// capped at kQuietMs. For example, with a 300 ms window and a reply at 20 ms followed by silence,
// the call returns at about 80 ms.
QByteArray exchange(QSerialPort &port, const QByteArray &command, int windowMs)
{
    // A reply is complete once the line has been quiet this long after its first byte.
    constexpr int kQuietMs = 60;
    // Stale input from an earlier reply is dropped both in the driver and in QSerialPort's buffer,
    // so the result holds only the answer to this command.
    port.clear(QSerialPort::Input);
    port.readAll();
    port.write(command);
    port.waitForBytesWritten(1000);
    QByteArray received;
    const QDeadlineTimer window(windowMs);
    while (!window.hasExpired()) {
        // Clamped to at least 1 ms: a 0 would make the wait return at once, and waitForReadyRead
        // treats -1 as waiting forever.
        const qint64 left = qMax<qint64>(1, window.remainingTime());
        const int wait = int(received.isEmpty() ? left : qMin<qint64>(left, kQuietMs));
        if (port.waitForReadyRead(wait)) {
            received += port.readAll();
        } else if (!received.isEmpty()
                   || (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError)) {
            // Ends on silence after data, or on an error other than a timeout; a timeout error is
            // just a wait that ran out, so the loop goes on while nothing has arrived.
            break;
        }
    }
    return received + port.readAll();
}

// Unlike exchange, silence does not end the read: only a port error other than a timeout, or the
// deadline, stops it. `failed` stays false when the deadline ran out.
QByteArray readUntilError(QSerialPort &port, int timeoutMs, bool *failed)
{
    QByteArray received = port.readAll();
    *failed = false;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (port.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            received += port.readAll();
            continue;
        }
        if (port.error() != QSerialPort::NoError && port.error() != QSerialPort::TimeoutError) {
            *failed = true;
            break;
        }
    }
    return received + port.readAll();
}

ToolRun runTool(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                const QString &workingDir, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.start(program, arguments);
    // A program that cannot start within 5 s returns with started and finished false, and the
    // other fields keep their defaults.
    run.started = process.waitForStarted(5000);
    if (!run.started)
        return run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        // A child still running at the timeout is killed and given up to 2 s to stop, so the
        // status, exit code and output read below come from a process that has ended.
        process.kill();
        process.waitForFinished(2000);
    }
    run.status = process.exitStatus();
    run.exitCode = process.exitCode();
    // Both streams are merged, so this is the child's combined stdout and stderr.
    run.output = process.readAll();
    return run;
}

} // namespace orvi::sim::test
