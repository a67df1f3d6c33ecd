// What the auto-scan's probe thread shares with the window. The thread may outlive the window: it reaches
// the window only through post(), which does nothing once the window has gone.
#pragma once

#include "host/thread_handoff.h"
#include "host/timings.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <mutex>

namespace orvi::customer {

struct ScanLink {
    std::mutex mutex;
    QObject* receiver = nullptr;     // the window; cleared (under the mutex) when it is destroyed
    std::atomic<bool> stop{false};  // the window is closing: probe no further port

    // Queues fn on the window's thread if the window still exists. Qt drops a queued call whose receiver
    // is destroyed before it runs, and the mutex keeps the receiver alive while the call is queued.
    template <typename Fn>
    void post(Fn&& fn) {
        std::lock_guard lock(mutex);
        if (receiver) QMetaObject::invokeMethod(receiver, handed_over(std::forward<Fn>(fn)), Qt::QueuedConnection);
    }
};

// The longest a running probe may still take: the rest of one port's probe (ports after it are skipped
// once the window closes), with a margin for opening and closing the port.
inline double probe_budget_s() { return timings().probe_settle + timings().probe_timeout + 1.5; }

// The longest a look for a box left in DFU mode may still take: pnputil, then wmic when pnputil fails.
inline double repair_check_budget_s() { return timings().pnputil_detect_timeout + timings().wmic_timeout + 1.5; }

}  // namespace orvi::customer
