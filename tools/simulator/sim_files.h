#pragma once

// The files of the simulated hardware below ORVI_SIM_DIR: the shared device
// list and, per box, its published state, its request drop folder and its flash.
// A box's folder is box/ for the box that owns the sim folder's state (its
// boxes/DEVICE is a link to it) and boxes/DEVICE/ for every other box.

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
    QString location;  // USB location (hub port path, 1-1.7); empty when unknown
    QString serial;    // USB serial number; empty when unknown

    // Seven tab-separated fields; parse() also takes the older five.
    QByteArray toText() const;
    static bool parse(const QByteArray &text, PortLine *line);
};

struct BoxStateFile {
    QString mode;
    bool driver = true;
    QString version;
    QString device;
    QString location;   // the box's USB location, the same in every mode
    QString serial;     // its COM port's USB serial number
    QString dfuSerial;  // its DFU device's USB serial number
};

namespace simfiles {

QString portsPath(const QString &simDir);
// The state-owning box's folder (box/) and its files.
QString statePath(const QString &simDir);
QString requestsDir(const QString &simDir);
QString flashPath(const QString &simDir);
// A box's folder: box/ when it owns the state, else boxes/DEVICE (DEVICE: the name it was started with).
QString boxDir(const QString &simDir, const QString &device, bool ownsState);
// boxes/DEVICE, for any box (the owning box's is a link to box/).
QString boxesEntry(const QString &simDir, const QString &device);
QString stateIn(const QString &boxDir);
QString requestsIn(const QString &boxDir);
QString flashIn(const QString &boxDir);
// The folders of every box, as the stand-ins see them: box/ (when it holds a state) first, then the
// folders of boxes/ that are not links, shorter names first, names of
// one length in byte order (COM7, COM8, COM10).
QStringList boxDirs(const QString &simDir);
// Whether a name can be a box's folder name (a device name): 1 to 64 characters, no '/', no NUL,
// not starting with '.'.
bool isUsableDeviceName(const QString &device);

// Temporary file in the same folder, then rename: readers never see half a file.
bool writeAtomically(const QString &path, const QByteArray &bytes);

// Replaces the lines whose device is one of `ownDevices` by `lines`, leaving
// other writers' lines as they are, under the flock of ports.lock.
bool replacePortLines(const QString &simDir, const QStringList &ownDevices,
                      const QList<PortLine> &lines);
QList<PortLine> readPorts(const QString &simDir);

// These take the sim folder and work on box/.
bool writeState(const QString &simDir, const BoxStateFile &state);
BoxStateFile readState(const QString &simDir);
// These take a box's folder.
bool writeStateIn(const QString &boxDir, const BoxStateFile &state);
BoxStateFile readStateIn(const QString &boxDir);

// Names of the pending requests, each removed from the folder (box/requests, or a box folder's).
QStringList takeRequests(const QString &simDir);
QStringList takeRequestsIn(const QString &boxDir);
bool dropRequest(const QString &simDir, const QString &name);

} // namespace simfiles
} // namespace orvi::sim
