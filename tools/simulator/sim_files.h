#pragma once

// The files of the simulated hardware below ORVI_SIM_DIR: the shared device
// list, the box's published state, the request drop folder and its flash.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvi::sim {

struct PortLine {
    QString device;
    QString description;
    QString vid;   // four lowercase hex digits, or empty
    QString pid;
    QString path;  // pseudo-terminal to open, or empty for a device that is not a serial port

    QByteArray toText() const;
    static bool parse(const QByteArray &text, PortLine *line);
};

struct BoxStateFile {
    QString mode;
    bool driver = true;
    QString version;
    QString device;
};

namespace simfiles {

QString portsPath(const QString &simDir);
QString statePath(const QString &simDir);
QString requestsDir(const QString &simDir);
QString flashPath(const QString &simDir);

// Temporary file in the same folder, then rename: readers never see half a file.
bool writeAtomically(const QString &path, const QByteArray &bytes);

// Replaces the lines whose device is one of `ownDevices` by `lines`, leaving
// other writers' lines as they are, under the flock of ports.lock.
bool replacePortLines(const QString &simDir, const QStringList &ownDevices,
                      const QList<PortLine> &lines);
QList<PortLine> readPorts(const QString &simDir);

bool writeState(const QString &simDir, const BoxStateFile &state);
BoxStateFile readState(const QString &simDir);

// Names of the pending requests, each removed from the folder.
QStringList takeRequests(const QString &simDir);
bool dropRequest(const QString &simDir, const QString &name);

} // namespace simfiles
} // namespace orvi::sim
