// The shared simulated host (support/sim_host.h) with the serial waits shortened and an update session
// attached to a recording view: what the serial tests drive the steps and the probe through.
#pragma once

#include "host/sim_platform.h"
#include "host/timings.h"
#include "log/log_file.h"
#include "session/session.h"
#include "simulator/sim_world.h"
#include "support/recording_view.h"
#include "support/sim_host.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <memory>

namespace orvi::test {

class SerialBench {
public:
    explicit SerialBench(const QString& ui_mode = QStringLiteral("developer")) {
        session = std::make_shared<UpdateSession>(ui_mode);
        session->attach_view(&view);
        session->begin_session();
    }
    ~SerialBench() { session->detach_view(); }

    // The session's buffered file lines without their time stamp: "[WARN] step=1 message".
    QStringList file_lines() const {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        QStringList lines;
        for (const QString& entry : session->buffered_entries()) {
            if (stamp.match(entry).hasMatch()) lines << entry.mid(11);
        }
        return lines;
    }
    // Every message the developer screen showed (screen-only lines included), without time stamps.
    QStringList screen_lines() const {
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\]  $"));
        QStringList lines;
        for (QString text : view.screen()) {
            if (stamp.match(text).hasMatch() || text.startsWith(QLatin1Char('\n'))) continue;
            if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
            lines << text;
        }
        return lines;
    }
    // How many descriptors of this process have `device_path` open. The emulator keeps one on its own
    // pseudo-terminal; a second one is the host's open port. (QSerialPort's lock file is no such sign: it
    // is taken before the device is opened.)
    static int open_descriptors(const QString& device_path) {
        int count = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = fd.symLinkTarget();
            if (target == device_path || target.startsWith(device_path + QLatin1Char(' '))) ++count;
        }
        return count;
    }

    SimHost host{fast_serial_timings()};
    sim::SimWorld& world = *host.world;
    RecordingView view;
    std::shared_ptr<UpdateSession> session;
};

// Runs `fn` on a thread that Qt started, as the worker and probe threads are; the caller waits on it.
template <typename Fn>
std::unique_ptr<QThread> start_thread(Fn fn) {
    std::unique_ptr<QThread> thread(QThread::create(std::move(fn)));
    thread->start();
    return thread;
}

}  // namespace orvi::test
