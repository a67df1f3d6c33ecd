// The box's virtual COM port in blocking use: open, read within a time limit, write, close. One link is
// made, used and destroyed on the same worker or probe thread; the destructor closes the port, so every
// exit path of a step or probe releases it.
//
// A port call can fail to return at all: USB-serial drivers are known to block in opens, writes and
// closes, and Wine runs the overlapped WaitCommEvent that QSerialPort issues while opening synchronously,
// so opening an idle UART there never returns. The port therefore lives on a thread of its own (its
// QSerialPort is made, used and deleted there) and the link waits for each call within a limit: the
// call's own time plus the timings' port_call_limit. A call that overruns it is given up: the link throws
// SerialError with the kind PORT_HUNG_KIND, leaves the call and its port behind on their thread, never
// waits for them again (not when closing, not at exit), and the port's device is refused at once until
// that call has returned. The thread closes the port and ends by itself if the call ever returns.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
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

// The kind of a SerialError for a port call that did not return within its limit, or for a device on
// which such a call is still outstanding.
inline const QString PORT_HUNG_KIND = QStringLiteral("PortHungError");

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
    // Never throws; closing a closed link does nothing. Waits for the close at most the port call limit.
    void close();

    // The open port, or null: tests watch its signals. It lives on the port's own thread, where its
    // signals are emitted.
    QSerialPort* port() const;

    struct PortThread;  // the port's own thread and what only it touches

private:
    // Runs `call` on the port's thread and waits for it at most `limit_s` seconds; throws what it threw.
    void run_call(const QString& what, double limit_s, const std::function<void(PortThread&)>& call);
    void start_thread();
    void give_up(const QString& what, double limit_s);  // throws
    void end_thread();

    std::shared_ptr<PortThread> thread_;
    QString device_;
    int read_timeout_ms_ = 100;
    bool open_ = false;
};

// Tests: waits up to `timeout_ms` for the threads of given-up port calls to end (their calls released)
// and frees them. Returns how many are still running.
int reap_given_up_ports(int timeout_ms);

}  // namespace orvi
