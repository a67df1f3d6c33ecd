// The one test platform: the simulated platform (SimPlatform on a sim folder) with switches a test flips to
// make the host differ or fail. Every switch starts as the simulated host behaves, except the in-process
// USB query, which starts absent (the tool-based detection then does the work).
#pragma once

#include "host/sim_platform.h"

#include <QHash>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvi::test {

class TestPlatform final : public Platform {
public:
    explicit TestPlatform(QString sim_dir = {}) : sim_(std::move(sim_dir)) {}
    // Blocked port calls are released, and have left this object, before it goes.
    ~TestPlatform() override { release_port_calls(); }

    // "Is this Windows?"
    bool windows = true;
    // Environment variables and the home folder: the process's (where a simulated host applied its own), or,
    // with test_environment set, only what the test put in `environment` and `home`.
    bool test_environment = false;
    QHash<QString, QString> environment;
    QString home;
    // The port enumeration: the sim folder's ports file, the test's list, or a failure thrown as Windows can.
    std::optional<QList<PortEntry>> ports;
    std::optional<PlatformError> port_failure;
    // The administrator query fails with this.
    std::optional<PlatformError> admin_failure;
    // The in-process Plug and Play query: absent, or answered by the simulated platform (counted).
    bool usb_query = false;
    mutable std::atomic<int> usb_queries{0};

    // A port whose calls never return, as a USB-serial driver's can: every listed call (open, write,
    // close) on `device` blocks until release_port_calls(), which the destructor also does. Set it before
    // the port is used.
    void block_port_calls(const QString& device, const QList<PortCall>& calls) {
        std::lock_guard lock(blocking_.mutex);
        blocking_.device = device;
        blocking_.calls = calls;
        blocking_.released = false;
    }
    // Lets every blocked call go on, and waits until each has left before_port_call().
    void release_port_calls() {
        std::unique_lock lock(blocking_.mutex);
        blocking_.released = true;
        blocking_.changed.notify_all();
        blocking_.changed.wait(lock, [this] { return blocking_.inside == 0; });
    }
    // How many port calls block now.
    int blocked_port_calls() const {
        std::lock_guard lock(blocking_.mutex);
        return blocking_.inside;
    }
    void before_port_call(PortCall call, const QString& device) const override {
        std::unique_lock lock(blocking_.mutex);
        if (blocking_.released || device != blocking_.device || !blocking_.calls.contains(call)) return;
        ++blocking_.inside;
        blocking_.changed.notify_all();
        blocking_.changed.wait(lock, [this] { return blocking_.released; });
        --blocking_.inside;
        blocking_.changed.notify_all();
    }

    // A platform whose environment and home folder come from the test alone.
    static std::unique_ptr<TestPlatform> with_test_environment(QString sim_dir = {}) {
        auto platform = std::make_unique<TestPlatform>(std::move(sim_dir));
        platform->test_environment = true;
        return platform;
    }

    QList<PortEntry> list_ports() const override {
        if (port_failure) throw *port_failure;
        return ports ? *ports : sim_.list_ports();
    }
    bool locate_serial_port(QSerialPort& port, const QString& device) const override {
        return sim_.locate_serial_port(port, device);
    }
    std::optional<bool> usb_device_present(quint16 vid, quint16 pid) const override {
        if (!usb_query) return std::nullopt;
        ++usb_queries;
        return sim_.usb_device_present(vid, pid);
    }
    std::optional<QList<UsbDevice>> usb_devices(quint16 vid, quint16 pid) const override {
        if (!usb_query) return std::nullopt;
        ++usb_queries;
        return sim_.usb_devices(vid, pid);
    }
    QString env(const QString& name) const override {
        return test_environment ? environment.value(name) : Platform::env(name);
    }
    QString home_dir() const override { return test_environment ? home : Platform::home_dir(); }
    bool is_windows() const override { return windows; }
    bool is_admin() const override {
        if (admin_failure) throw *admin_failure;
        return true;
    }
    bool open_folder(const QString& path, QString* error) const override { return sim_.open_folder(path, error); }
    QString resource_dir() const override { return sim_.resource_dir(); }
    QString name() const override { return QStringLiteral("test"); }
    QString sim_dir() const { return sim_.sim_dir(); }

private:
    struct Blocking {
        std::mutex mutex;
        std::condition_variable changed;
        QString device;
        QList<PortCall> calls;
        bool released = false;
        int inside = 0;
    };
    mutable Blocking blocking_;
    SimPlatform sim_;
};

}  // namespace orvi::test
