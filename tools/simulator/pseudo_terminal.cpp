#include "simulator/pseudo_terminal.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvi::sim {

namespace {

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PseudoTerminal::PseudoTerminal() = default;

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(QString *error)
{
    close();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        *error = systemError("posix_openpt");
        return false;
    }
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        *error = systemError("grantpt/unlockpt");
        ::close(master);
        return false;
    }
    char name[128] = {};
    if (::ptsname_r(master, name, sizeof name) != 0) {
        *error = systemError("ptsname");
        ::close(master);
        return false;
    }
    // Replies must not block the emulator when the host does not read.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = systemError("open slave");
        ::close(master);
        return false;
    }
    // Raw from the start: a cooked terminal would echo the box's own output
    // back to it, and translate CR/LF, while no host has the port open.
    termios settings{};
    if (::tcgetattr(slave, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::cfsetspeed(&settings, B115200);
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
    return true;
}

void PseudoTerminal::close()
{
    release();
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = -1;
    m_slave = -1;
    m_slavePath.clear();
}

bool PseudoTerminal::hold(QString *error)
{
    if (m_held)
        return true;
    if (m_slave < 0) {
        *error = QStringLiteral("no port to hold");
        return false;
    }
    // Exclusive mode stops other openers (except privileged ones) with EBUSY.
    ::ioctl(m_slave, TIOCEXCL);
    const QString lockPath = serialLockFilePath(m_slavePath);
    if (!lockPath.isEmpty()) {
        m_lock = std::make_unique<QLockFile>(lockPath);
        // A lock never ages out: the holder is alive for as long as it holds.
        m_lock->setStaleLockTime(0);
        if (!m_lock->tryLock(0)) {
            *error = QStringLiteral("cannot take %1").arg(lockPath);
            m_lock.reset();
        }
    }
    m_held = true;
    return true;
}

void PseudoTerminal::release()
{
    if (!m_held)
        return;
    if (m_slave >= 0)
        ::ioctl(m_slave, TIOCNXCL);
    m_lock.reset();  // unlocks and removes the lock file
    m_held = false;
}

QString PseudoTerminal::serialLockFilePath(const QString &devicePath)
{
    // The same folder search and file name QSerialPort uses on Unix.
    const QStringList folders{
        QStringLiteral("/var/lock"),        QStringLiteral("/etc/locks"),
        QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
        QStringLiteral("/tmp"),             QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    QString name = devicePath.startsWith(QLatin1String("/dev/")) ? devicePath.mid(5) : devicePath;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QLatin1String("/LCK.."));
    for (const QString &folder : folders) {
        const QFileInfo info(folder);
        if (info.isReadable() && (QFile::exists(folder + name) || info.isWritable()))
            return folder + name;
    }
    return {};
}

} // namespace orvi::sim
