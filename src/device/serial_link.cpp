#include "device/serial_link.h"

#include "host/platform.h"
#include "host/timings.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace orvi {

// Shared by the link and the port's thread under `mutex`: the one call waiting to run, whether it has
// run, and whether the thread is to end (or has). The port and its first failure are the thread's alone.
struct SerialLink::PortThread {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;
    bool call_done = false;
    bool stop = false;
    bool ended = false;
    QThread* thread = nullptr;
    QString device;

    std::unique_ptr<QSerialPort> port;
    // The first failure of the current operation that is not a time-out, with the text the system gave
    // for it. Qt on Windows records a failed read and then overwrites it with a time-out when the wait's
    // deadline passes, so the port's own error() would report "no response" for an unplugged box.
    std::optional<std::pair<int, QString>> first_failure;
};

namespace {

using PortThread = SerialLink::PortThread;

// Writing a four-byte command never takes long; a port that cannot take it within this time is broken.
constexpr int WRITE_TIMEOUT_MS = 5000;
// Waits run in slices of this length. Qt's Windows backend goes on waiting to the deadline after a failed
// read (a box that left USB), so one wait over the whole window would last the full window; between
// slices the first failure the port reported ends the operation.
constexpr qint64 WAIT_SLICE_MS = 50;
// A thread whose call has returned ends within moments; this is only a bound for freeing it.
constexpr int THREAD_END_WAIT_MS = 1000;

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

SerialError not_open_error() {
    return SerialError(error_kind(QSerialPort::NotOpenError), QStringLiteral("port not open"));
}

std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// ---- on the port's thread ----

void begin_operation(PortThread& t) {
    t.port->clearError();
    t.first_failure.reset();
}

void fail_if_broken(PortThread& t, const QString& what) {
    QSerialPort::SerialPortError error = t.port->error();
    QString text = t.port->errorString();
    if (t.first_failure) {
        error = static_cast<QSerialPort::SerialPortError>(t.first_failure->first);
        text = t.first_failure->second;
    }
    t.first_failure.reset();
    t.port->clearError();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
    // The text of a failed read on a device that left the bus can be a stale system message; the kind
    // says what failed, the text what the system reported.
    throw SerialError(error_kind(error), QStringLiteral("%1 failed: %2").arg(what, text));
}

void close_port(PortThread& t) {
    if (!t.port) return;
    // Also a port that Qt already closed after a failure: its handle goes with the object.
    platform().before_port_call(PortCall::close, t.device);
    if (t.port->isOpen()) t.port->close();
    t.port.reset();
}

void port_thread_main(PortThread& t) {
    std::unique_lock lock(t.mutex);
    for (;;) {
        t.changed.wait(lock, [&t] { return t.call || t.stop; });
        if (!t.call) break;
        const std::function<void()> call = std::move(t.call);
        t.call = nullptr;
        lock.unlock();
        call();
        lock.lock();
        t.call_done = true;
        t.changed.notify_all();
    }
    lock.unlock();
    // A link that was given up never closed its port: the thread does, should its call ever return.
    close_port(t);
    lock.lock();
    t.ended = true;
    t.changed.notify_all();
}

bool thread_ended(PortThread& t) {
    std::lock_guard lock(t.mutex);
    return t.ended;
}

// The threads of given-up calls. Never destroyed: at exit the process does not wait for them. A thread
// is freed once its call has returned and it has ended; until then its device is refused, so a port that
// hangs does not gather one stuck thread per attempt or scan pass.
class GivenUpPorts {
public:
    void add(std::shared_ptr<PortThread> thread) {
        std::lock_guard lock(mutex_);
        prune();
        threads_.push_back(std::move(thread));
    }
    bool outstanding(const QString& device) {
        std::lock_guard lock(mutex_);
        prune();
        return std::any_of(threads_.begin(), threads_.end(),
                           [&device](const auto& thread) { return thread->device == device; });
    }
    int reap(int timeout_ms) {
        const QDeadlineTimer deadline(timeout_ms);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                prune();
                if (threads_.empty() || deadline.hasExpired()) return static_cast<int>(threads_.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    void prune() {
        std::erase_if(threads_, [](const std::shared_ptr<PortThread>& thread) {
            if (!thread_ended(*thread) || !thread->thread->wait(THREAD_END_WAIT_MS)) return false;
            delete thread->thread;
            return true;
        });
    }

    std::mutex mutex_;
    std::vector<std::shared_ptr<PortThread>> threads_;
};

GivenUpPorts& given_up_ports() {
    static auto* ports = new GivenUpPorts;
    return *ports;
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

int reap_given_up_ports(int timeout_ms) { return given_up_ports().reap(timeout_ms); }

SerialLink::SerialLink() = default;

SerialLink::~SerialLink() { close(); }

QSerialPort* SerialLink::port() const { return thread_ ? thread_->port.get() : nullptr; }

void SerialLink::start_thread() {
    auto state = std::make_shared<PortThread>();
    state->device = device_;
    // A thread that Qt started: QSerialPort needs one, even in blocking use.
    QThread* thread = QThread::create([state] { port_thread_main(*state); });
    thread->setObjectName(QStringLiteral("serial-port"));
    state->thread = thread;
    thread->start();
    thread_ = std::move(state);
}

void SerialLink::run_call(const QString& what, double limit_s, const std::function<void(PortThread&)>& call) {
    if (!thread_) start_thread();
    PortThread& t = *thread_;
    auto failure = std::make_shared<std::exception_ptr>();
    std::unique_lock lock(t.mutex);
    // The call owns what it uses (copies, or the shared failure): once given up it may still run after
    // the caller has gone.
    t.call = [&t, call, failure] {
        try {
            call(t);
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    t.call_done = false;
    t.changed.notify_all();
    const bool done = t.changed.wait_for(lock, seconds(limit_s), [&t] { return t.call_done; });
    lock.unlock();
    if (!done) give_up(what, limit_s);
    if (*failure) std::rethrow_exception(*failure);
}

void SerialLink::give_up(const QString& what, double limit_s) {
    std::shared_ptr<PortThread> thread = std::move(thread_);
    open_ = false;
    {
        std::lock_guard lock(thread->mutex);
        thread->call = nullptr;  // a call that has not even started never will
        thread->stop = true;
        thread->changed.notify_all();
    }
    given_up_ports().add(std::move(thread));
    throw SerialError(PORT_HUNG_KIND, QStringLiteral("%1 did not return within %2s; the port %3 is given up")
                                          .arg(what)
                                          .arg(limit_s, 0, 'f', 1)
                                          .arg(device_));
}

void SerialLink::end_thread() {
    std::shared_ptr<PortThread> thread = std::move(thread_);
    open_ = false;
    if (!thread) return;
    std::unique_lock lock(thread->mutex);
    thread->stop = true;
    thread->changed.notify_all();
    const bool ended = thread->changed.wait_for(lock, seconds(timings().port_call_limit), [&thread] { return thread->ended; });
    lock.unlock();
    if (ended && thread->thread->wait(THREAD_END_WAIT_MS)) {
        delete thread->thread;
    } else {
        given_up_ports().add(std::move(thread));
    }
}

void SerialLink::open(const QString& device, int baud, double read_timeout) {
    close();
    device_ = device;
    read_timeout_ms_ = std::max(0, static_cast<int>(std::lround(read_timeout * 1000)));
    // On Windows the stuck call still holds the port; elsewhere another one would only get stuck too.
    if (given_up_ports().outstanding(device)) {
        throw SerialError(PORT_HUNG_KIND,
                          QStringLiteral("could not open port %1: an earlier call on it has not returned").arg(device));
    }
    try {
        run_call(QStringLiteral("opening %1").arg(device), timings().port_call_limit, [device, baud](PortThread& t) {
            auto port = std::make_unique<QSerialPort>();
            // A device the platform does not know is still tried, so it fails exactly like a missing COM port.
            platform().locate_serial_port(*port, device);
            port->setBaudRate(baud);
            port->setDataBits(QSerialPort::Data8);
            port->setParity(QSerialPort::NoParity);
            port->setStopBits(QSerialPort::OneStop);
            port->setFlowControl(QSerialPort::NoFlowControl);
            QObject::connect(port.get(), &QSerialPort::errorOccurred, port.get(),
                             [&t, raw = port.get()](QSerialPort::SerialPortError error) {
                                 if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) return;
                                 if (!t.first_failure) t.first_failure = std::pair{int(error), raw->errorString()};
                             });
            platform().before_port_call(PortCall::open, device);
            if (!port->open(QIODevice::ReadWrite)) {
                throw SerialError(error_kind(port->error()),
                                  QStringLiteral("could not open port %1: %2").arg(device, port->errorString()));
            }
            t.port = std::move(port);
        });
    } catch (const SerialError& error) {
        if (error.kind() != PORT_HUNG_KIND) end_thread();
        throw;
    }
    open_ = true;
}

bool SerialLink::is_open() const { return open_ && thread_; }

qint64 SerialLink::read(QByteArray& buffer, qint64 max_bytes) {
    if (!is_open()) throw not_open_error();
    const int timeout_ms = read_timeout_ms_;
    auto received = std::make_shared<QByteArray>();
    try {
        run_call(QStringLiteral("a read on %1").arg(device_), timeout_ms / 1000.0 + timings().port_call_limit,
                 [timeout_ms, max_bytes, received](PortThread& t) {
                     begin_operation(t);
                     const QDeadlineTimer deadline(timeout_ms);
                     while (received->size() < max_bytes) {
                         if (t.port->bytesAvailable() > 0) {
                             *received += t.port->read(max_bytes - received->size());
                             continue;
                         }
                         // What arrived is taken first; a failure reported meanwhile means the device is gone
                         // and ends the read at once, with those bytes appended.
                         fail_if_broken(t, QStringLiteral("read"));
                         const qint64 remaining = deadline.remainingTime();
                         if (remaining <= 0) break;
                         // A slice that ends without data is the normal course of a read.
                         t.port->waitForReadyRead(static_cast<int>(std::min(remaining, WAIT_SLICE_MS)));
                     }
                     fail_if_broken(t, QStringLiteral("read"));
                 });
    } catch (const SerialError& error) {
        // A given-up read's bytes are the stuck thread's; only a read that returned hands over its bytes.
        if (error.kind() != PORT_HUNG_KIND) buffer += *received;
        throw;
    }
    buffer += *received;
    return received->size();
}

qint64 SerialLink::write(const QByteArray& bytes) {
    if (!is_open()) throw not_open_error();
    auto written = std::make_shared<qint64>(0);
    run_call(QStringLiteral("a write to %1").arg(device_), timings().port_call_limit, [bytes, written](PortThread& t) {
        begin_operation(t);
        platform().before_port_call(PortCall::write, t.device);
        *written = t.port->write(bytes);
        fail_if_broken(t, QStringLiteral("write"));
    });
    if (*written < 0) throw SerialError(error_kind(QSerialPort::WriteError), QStringLiteral("write failed"));
    return *written;
}

void SerialLink::wait_written() {
    if (!is_open()) throw not_open_error();
    run_call(QStringLiteral("a write to %1").arg(device_), WRITE_TIMEOUT_MS / 1000.0 + timings().port_call_limit,
             [](PortThread& t) {
                 begin_operation(t);
                 const QDeadlineTimer deadline(WRITE_TIMEOUT_MS);
                 while (t.port->bytesToWrite() > 0) {
                     const qint64 remaining = deadline.remainingTime();
                     if (remaining <= 0) {
                         throw SerialError(error_kind(QSerialPort::TimeoutError), QStringLiteral("write timeout"));
                     }
                     if (!t.port->waitForBytesWritten(static_cast<int>(std::min(remaining, WAIT_SLICE_MS)))) {
                         fail_if_broken(t, QStringLiteral("write"));
                     }
                 }
                 fail_if_broken(t, QStringLiteral("write"));
             });
}

void SerialLink::discard_input() {
    if (!is_open()) throw not_open_error();
    run_call(QStringLiteral("discarding input of %1").arg(device_), timings().port_call_limit, [](PortThread& t) {
        begin_operation(t);
        t.port->clear(QSerialPort::Input);
        fail_if_broken(t, QStringLiteral("discarding input"));
    });
}

void SerialLink::close() {
    if (!thread_) return;
    try {
        run_call(QStringLiteral("closing %1").arg(device_), timings().port_call_limit, [](PortThread& t) { close_port(t); });
    } catch (const SerialError&) {
        return;  // given up: the close stays behind on the port's thread
    } catch (...) {
    }
    end_thread();
}

}  // namespace orvi
