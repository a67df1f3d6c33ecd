/*
 * Reads and writes the plain-text files through which simulated boxes and their tools share state
 * below a sim folder. The shared ports list is rewritten whole under an exclusive flock on a
 * separate ports.lock. Every file replacement goes through writeAtomically, so readers see either
 * the old or the new contents. Box state is key=value lines. Requests are empty files whose name
 * is the request, and they are consumed by deleting them.
 */
#include "simulator/sim_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvi::sim {

QByteArray PortLine::toText() const
{
    // The caller adds the newline, so no field may hold a tab or newline: parse splits on tabs and
    // readPorts splits on newlines.
    return QStringList{device, description, vid, pid, path, location, serial}.join(QLatin1Char('\t')).toUtf8();
}

bool PortLine::parse(const QByteArray &text, PortLine *line)
{
    const QStringList fields = QString::fromUtf8(text).split(QLatin1Char('\t'));
    // A blank line splits into one field and is rejected here, so readPorts skips the empty piece
    // after the last newline. A five-field line gets empty location and serial, because value()
    // returns an empty string past the end.
    if ((fields.size() != 5 && fields.size() != 7) || fields[0].isEmpty())
        return false;
    *line = {fields[0], fields[1], fields[2], fields[3], fields[4], fields.value(5), fields.value(6)};
    return true;
}

namespace simfiles {

namespace {

// flock held for the lifetime of the object.
class PortsLock
{
public:
    // Blocks in flock until no other process holds ports.lock; a failed open leaves isValid false
    // with no lock taken. The lock is on its own file because rename replaces the ports file, so a
    // lock on that file would stay with the old copy.
    explicit PortsLock(const QString &simDir)
    {
        const QByteArray path = QFile::encodeName(simDir + QStringLiteral("/ports.lock"));
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~PortsLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the flock
    }
    PortsLock(const PortsLock &) = delete;
    PortsLock &operator=(const PortsLock &) = delete;
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QString portsPath(const QString &simDir) { return simDir + QStringLiteral("/ports"); }
QString statePath(const QString &simDir) { return simDir + QStringLiteral("/box/state"); }
QString requestsDir(const QString &simDir) { return simDir + QStringLiteral("/box/requests"); }
QString flashPath(const QString &simDir) { return simDir + QStringLiteral("/box/flash.bin"); }

QString boxDir(const QString &simDir, const QString &device, bool ownsState)
{
    return ownsState ? simDir + QStringLiteral("/box") : boxesEntry(simDir, device);
}
QString boxesEntry(const QString &simDir, const QString &device)
{
    return simDir + QStringLiteral("/boxes/") + device;
}
QString stateIn(const QString &boxDir) { return boxDir + QStringLiteral("/state"); }
QString requestsIn(const QString &boxDir) { return boxDir + QStringLiteral("/requests"); }
QString flashIn(const QString &boxDir) { return boxDir + QStringLiteral("/flash.bin"); }

QStringList boxDirs(const QString &simDir)
{
    QStringList dirs;
    if (QFileInfo::exists(statePath(simDir)))
        dirs.append(simDir + QStringLiteral("/box"));
    QStringList names = QDir(simDir + QStringLiteral("/boxes")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    // Orders by length first: COM10, COM2 and COM9 come out as COM2, COM9, COM10, where plain byte
    // order would put COM10 first.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() < b.size() : a.toUtf8() < b.toUtf8(); });
    for (const QString &name : names)
        dirs.append(boxesEntry(simDir, name));
    return dirs;
}

bool isUsableDeviceName(const QString &device)
{
    // Tab and newline are refused because a device name becomes the first field of a ports line. A
    // leading dot would make the folder hidden, and boxDirs lists boxes/ without hidden entries.
    return !device.isEmpty() && device.size() <= 64 && !device.startsWith(QLatin1Char('.'))
           && !device.contains(QLatin1Char('/')) && !device.contains(QChar(0)) && !device.contains(QLatin1Char('\t'))
           && !device.contains(QLatin1Char('\n'));
}

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    // The process id and a per-process counter keep temporary names apart across processes and
    // across concurrent calls in this one. The leading dot keeps takeRequestsIn from taking a
    // request that is still being written.
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    const QString temp = QStringLiteral("%1/.%2.tmp-%3-%4")
                             .arg(info.absolutePath(), info.fileName())
                             .arg(::getpid())
                             .arg(counter++);
    {
        QFile file(temp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (file.write(bytes) != bytes.size()) {
            file.remove();
            return false;
        }
    }
    // rename within one folder replaces the target in one step on POSIX, so a reader opens either
    // the old file or the complete new one.
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool replacePortLines(const QString &simDir, const QStringList &ownDevices,
                      const QList<PortLine> &lines)
{
    // Holding the lock across read, filter and write stops two boxes updating at once from each
    // writing back a list that lacks the other's lines.
    const PortsLock lock(simDir);
    if (!lock.isValid())
        return false;
    QByteArray text;
    const QList<QByteArray> existing = readAll(portsPath(simDir)).split('\n');
    for (const QByteArray &raw : existing) {
        if (raw.isEmpty())
            continue;
        // The device is the text before the first tab. With COM7 and COM9 lines on file,
        // ownDevices {COM7} and one new COM7 line, the result is the COM9 line then the new COM7
        // line. An empty `lines` just removes the caller's entries.
        const QString device = QString::fromUtf8(raw.left(raw.indexOf('\t')));
        if (ownDevices.contains(device))
            continue;
        text += raw + '\n';
    }
    for (const PortLine &line : lines)
        text += line.toText() + '\n';
    return writeAtomically(portsPath(simDir), text);
}

QList<PortLine> readPorts(const QString &simDir)
{
    QList<PortLine> ports;
    for (const QByteArray &raw : readAll(portsPath(simDir)).split('\n')) {
        PortLine line;
        if (PortLine::parse(raw, &line))
            ports.append(line);
    }
    return ports;
}

bool writeState(const QString &simDir, const BoxStateFile &state)
{
    return writeStateIn(simDir + QStringLiteral("/box"), state);
}

BoxStateFile readState(const QString &simDir)
{
    return readStateIn(simDir + QStringLiteral("/box"));
}

bool writeStateIn(const QString &boxDir, const BoxStateFile &state)
{
    const QString text = QStringLiteral("mode=%1\ndriver=%2\nversion=%3\ndevice=%4\nlocation=%5\nserial=%6\ndfu_serial=%7\n")
                             .arg(state.mode, state.driver ? QStringLiteral("1") : QStringLiteral("0"),
                                  state.version, state.device, state.location, state.serial, state.dfuSerial);
    return writeAtomically(stateIn(boxDir), text.toUtf8());
}

BoxStateFile readStateIn(const QString &boxDir)
{
    BoxStateFile state;
    // Each line is split at its first '=', so a value may itself contain '='. Lines without '='
    // and unknown keys are ignored. Missing keys keep the BoxStateFile defaults, so a missing file
    // gives driver true and empty strings.
    for (const QByteArray &raw : readAll(stateIn(boxDir)).split('\n')) {
        const qsizetype eq = raw.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = raw.left(eq);
        const QString value = QString::fromUtf8(raw.mid(eq + 1));
        // driver is true only for exactly "1", as writeStateIn writes it; "true" reads as false.
        if (key == "mode")
            state.mode = value;
        else if (key == "driver")
            state.driver = value == QLatin1String("1");
        else if (key == "version")
            state.version = value;
        else if (key == "device")
            state.device = value;
        else if (key == "location")
            state.location = value;
        else if (key == "serial")
            state.serial = value;
        else if (key == "dfu_serial")
            state.dfuSerial = value;
    }
    return state;
}

QStringList takeRequests(const QString &simDir)
{
    return takeRequestsIn(simDir + QStringLiteral("/box"));
}

QStringList takeRequestsIn(const QString &boxDir)
{
    QDir dir(requestsIn(boxDir));
    // Hidden names are requests still being written by a stand-in.
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList taken;
    for (const QString &name : names) {
        if (name.startsWith(QLatin1Char('.')))
            continue;
        // A request counts as taken only if this call removed it, so when two readers race over
        // one folder, each request goes to at most one of them.
        if (dir.remove(name))
            taken.append(name);
    }
    return taken;
}

bool dropRequest(const QString &simDir, const QString &name)
{
    // writeAtomically makes no folders, so box/requests is created here if it is missing.
    QDir().mkpath(requestsDir(simDir));
    return writeAtomically(requestsDir(simDir) + QLatin1Char('/') + name, QByteArray());
}

} // namespace simfiles
} // namespace orvi::sim
