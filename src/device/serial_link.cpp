#include "device/serial_link.h"

#include "host/platform.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <algorithm>
#include <cmath>

namespace orvi {

namespace {

// Writing a four-byte command never takes long; a port that cannot take it within this time is broken.
constexpr int WRITE_TIMEOUT_MS = 5000;
// Waits run in slices of this length. Qt's Windows backend goes on waiting to the deadline after a failed
// read (a box that left USB), so one wait over the whole window would last the full window; between
// slices the first failure the port reported ends the operation.
constexpr qint64 WAIT_SLICE_MS = 50;

QString error_kind(QSerialPort::SerialPortError error) {
    switch (error) {
    case QSerialPort::NoError: return QStringLiteral("NoError");
    case QSerialPort::DeviceNotFoundError: return QStringLiteral("DeviceNotFoundError");
    case QSerialPort::PermissionError: return QStringLiteral("PermissionError");
    case QSerialPort::OpenError: return QStringLiteral("OpenError");
    case QSerialPort::NotOpenError: return QStringLiteral("NotOpenError");
    case QSerialPort::WriteError: return QStringLiteral("WriteError");
    case QSerialPort::ReadError: return QStringLiteral("ReadError");
    case QSerialPort::ResourceError: return QStringLiteral("ResourceError");
    case QSerialPort::UnsupportedOperationError: return QStringLiteral("UnsupportedOperationError");
    case QSerialPort::TimeoutError: return QStringLiteral("TimeoutError");
    case QSerialPort::UnknownError: break;
    }
    return QStringLiteral("UnknownError");
}

}  // namespace

int parse_baud(const QString& text) {
    bool ok = false;
    const int baud = text.trimmed().toInt(&ok);
    if (!ok || baud <= 0) {
        throw SerialError(QStringLiteral("ValueError"), QStringLiteral("invalid baud rate: '%1'").arg(text));
    }
    return baud;
}

SerialLink::SerialLink() = default;

SerialLink::~SerialLink() { close(); }

void SerialLink::open(const QString& device, int baud, double read_timeout) {
    close();
    device_ = device;
    read_timeout_ms_ = std::max(0, static_cast<int>(std::lround(read_timeout * 1000)));
    auto port = std::make_unique<QSerialPort>();
    // A device the platform does not know is still tried, so it fails exactly like a missing COM port.
    platform().locate_serial_port(*port, device);
    port->setBaudRate(baud);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    QObject::connect(port.get(), &QSerialPort::errorOccurred, port.get(),
                     [this, raw = port.get()](QSerialPort::SerialPortError error) {
                         if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
                         if (!first_failure_) first_failure_ = std::pair{int(error), raw->errorString()};
                     });
    if (!port->open(QIODevice::ReadWrite)) {
        throw SerialError(error_kind(port->error()),
                          QStringLiteral("could not open port %1: %2").arg(device, port->errorString()));
    }
    port_ = std::move(port);
}

bool SerialLink::is_open() const { return port_ && port_->isOpen(); }

void SerialLink::begin_operation() {
    port_->clearError();
    first_failure_.reset();
}

void SerialLink::fail_if_broken(const QString& what) {
    QSerialPort::SerialPortError error = port_->error();
    QString text = port_->errorString();
    if (first_failure_) {
        error = static_cast<QSerialPort::SerialPortError>(first_failure_->first);
        text = first_failure_->second;
    }
    first_failure_.reset();
    port_->clearError();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    // The text of a failed read on a device that left the bus can be a stale system message; the kind
    // says what failed, the text what the system reported.
    throw SerialError(error_kind(error), QStringLiteral("%1 failed: %2").arg(what, text));
}

qint64 SerialLink::read(QByteArray& buffer, qint64 max_bytes) {
    if (!is_open()) throw SerialError(error_kind(QSerialPort::NotOpenError), QStringLiteral("port not open"));
    begin_operation();
    const QDeadlineTimer deadline(read_timeout_ms_);
    qint64 appended = 0;
    while (appended < max_bytes) {
        if (port_->bytesAvailable() > 0) {
            const QByteArray chunk = port_->read(max_bytes - appended);
            buffer += chunk;
            appended += chunk.size();
            continue;
        }
        // What arrived is taken first; a failure reported meanwhile means the device is gone and ends
        // the read at once, with those bytes appended.
        fail_if_broken(QStringLiteral("read"));
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) break;
        // A slice that ends without data is the normal course of a read.
        port_->waitForReadyRead(static_cast<int>(std::min(remaining, WAIT_SLICE_MS)));
    }
    fail_if_broken(QStringLiteral("read"));
    return appended;
}

qint64 SerialLink::write(const QByteArray& bytes) {
    if (!is_open()) throw SerialError(error_kind(QSerialPort::NotOpenError), QStringLiteral("port not open"));
    begin_operation();
    const qint64 written = port_->write(bytes);
    fail_if_broken(QStringLiteral("write"));
    if (written < 0) throw SerialError(error_kind(QSerialPort::WriteError), QStringLiteral("write failed"));
    return written;
}

void SerialLink::wait_written() {
    if (!is_open()) throw SerialError(error_kind(QSerialPort::NotOpenError), QStringLiteral("port not open"));
    begin_operation();
    const QDeadlineTimer deadline(WRITE_TIMEOUT_MS);
    while (port_->bytesToWrite() > 0) {
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0) {
            throw SerialError(error_kind(QSerialPort::TimeoutError), QStringLiteral("write timeout"));
        }
        if (!port_->waitForBytesWritten(static_cast<int>(std::min(remaining, WAIT_SLICE_MS)))) {
            fail_if_broken(QStringLiteral("write"));
        }
    }
    fail_if_broken(QStringLiteral("write"));
}

void SerialLink::discard_input() {
    if (!is_open()) throw SerialError(error_kind(QSerialPort::NotOpenError), QStringLiteral("port not open"));
    begin_operation();
    port_->clear(QSerialPort::Input);
    fail_if_broken(QStringLiteral("discarding input"));
}

void SerialLink::close() {
    if (!port_) return;
    if (port_->isOpen()) port_->close();
    port_.reset();
}

}  // namespace orvi
