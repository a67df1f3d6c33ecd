// What the device scan's probe thread shares with the scan. The thread may outlive the scan: it reaches the
// scan only through post(), which does nothing once the scan has gone.
#pragma once

#include "host/thread_handoff.h"
#include "host/timings.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <mutex>

namespace orvi {

struct ScanLink {
    std::mutex mutex;
    QObject* receiver = nullptr;     // the scan; cleared (under the mutex) when it is destroyed
    std::atomic<bool> stop{false};  // the face is closing: probe no further port

    // Queues fn on the scan's thread if the scan still exists. Qt drops a queued call whose receiver is
    // destroyed before it runs, and the mutex keeps the receiver alive while the call is queued.
    template <typename Fn>
    void post(Fn&& fn) {
        std::lock_guard lock(mutex);
        if (receiver) QMetaObject::invokeMethod(receiver, handed_over(std::forward<Fn>(fn)), Qt::QueuedConnection);
    }
};

// The longest a running probe may still take: the rest of one port's probe (ports after it are skipped
// once the face closes), with a margin for opening and closing the port.
inline double probe_budget_s() { return timings().probe_settle + timings().probe_timeout + 1.5; }

}  // namespace orvi
