// A simulated platform whose environment variables and home folder come from the test, not the process.
#pragma once

#include "host/sim_platform.h"

#include <QHash>

namespace orvi::test {

// Takes the environment variables and home folder from its public fields. Port listing, port
// lookup, folder opening and the resource folder go to a SimPlatform built on `sim_dir`. It always
// reports Windows with administrator rights.
class EnvPlatform final : public Platform {
public:
    explicit EnvPlatform(QString sim_dir = {}) : sim_(std::move(sim_dir)) {}
    // A name the test did not set reads as an empty string through env().
    QHash<QString, QString> environment;
    QString home;

    QList<PortEntry> list_ports() const override { return sim_.list_ports(); }
    bool locate_serial_port(QSerialPort& port, const QString& device) const override {
        return sim_.locate_serial_port(port, device);
    }
    QString env(const QString& name) const override { return environment.value(name); }
    QString home_dir() const override { return home; }
    // Fixed answers, so code under test takes its Windows, administrator path on any host.
    bool is_windows() const override { return true; }
    bool is_admin() const override { return true; }
    bool open_folder(const QString& path, QString* error) const override { return sim_.open_folder(path, error); }
    QString resource_dir() const override { return sim_.resource_dir(); }
    QString name() const override { return QStringLiteral("test"); }

private:
    SimPlatform sim_;
};

}  // namespace orvi::test
