// The box's virtual COM port in blocking use: open, read within a time limit, write, close. One link is
// made, used and destroyed on the same worker or probe thread (a QSerialPort belongs to the thread that
// made it); the destructor closes the port, so every exit path of a step or probe releases it.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <utility>
#include <stdexcept>

class QSerialPort;

namespace orvi {

// A serial failure: `kind` is a short name for the sort of failure (DeviceNotFoundError, ReadError ...),
// `message` says what happened in words. Log lines print them as "{kind}: {message}" or the message alone.
class SerialError : public std::runtime_error {
public:
    SerialError(const QString& kind, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(kind), message_(message) {}
    QString kind() const { return kind_; }
    QString message() const { return message_; }

private:
    QString kind_;
    QString message_;
};

// A baud rate given as text ("115200"). Throws SerialError when it is not a positive whole number.
int parse_baud(const QString& text);

class SerialLink {
public:
    SerialLink();
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // Opens `device` (COM7) at `baud`, 8 data bits, no parity, 1 stop bit, no flow control. Reads wait at
    // most `read_timeout` seconds. Throws SerialError when the port cannot be opened.
    void open(const QString& device, int baud, double read_timeout);
    bool is_open() const;

    // Reads until `max_bytes` have arrived or the read timeout has run out, appending to `buffer`.
    // Returns how many bytes it appended. Throws SerialError when the port fails (a device that left the
    // bus); the bytes that arrived before the failure stay appended.
    qint64 read(QByteArray& buffer, qint64 max_bytes);
    // Hands `bytes` to the port; returns how many it accepted. Throws SerialError.
    qint64 write(const QByteArray& bytes);
    // Blocks until everything written has left for the device. Throws SerialError.
    void wait_written();
    // Drops what the device sent and nobody read yet. Throws SerialError.
    void discard_input();
    // Never throws; closing a closed link does nothing.
    void close();

    // The open port, or null: tests watch its signals.
    QSerialPort* port() const { return port_.get(); }

private:
    void begin_operation();
    void fail_if_broken(const QString& what);

    std::unique_ptr<QSerialPort> port_;
    // The first failure of the current operation that is not a time-out, with the text the system gave
    // for it. Qt on Windows records a failed read and then overwrites it with a time-out when the wait's
    // deadline passes, so the port's own error() would report "no response" for an unplugged box.
    std::optional<std::pair<int, QString>> first_failure_;
    QString device_;
    int read_timeout_ms_ = 100;
};

}  // namespace orvi
