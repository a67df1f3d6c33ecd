/*
 * Runs check_for_repair on a background thread that deletes itself when done, and sends the result
 * back through a ScanLink to the look's own thread. There, arrived() drops results older than
 * drop_pending(), logs an ignored record and emits looked(). The thread captures the link and the
 * tool stopper as shared pointers, so it can still test `stop` while close() or the destructor end
 * it. close() sets that flag and stops the tool runs.
 */
#include "control/repair_look.h"

#include "host/timings.h"
#include "host/tool_process.h"
#include "session/scan_link.h"
#include "session/session.h"

#include <QThread>

namespace orvi {

RepairFinding repair_finding(const RepairCheck& check) {
    switch (check.verdict) {
    case RepairVerdict::no_dfu_device: return check.dfu_devices ? RepairFinding::no_device : RepairFinding::count_unknown;
    case RepairVerdict::several_devices: return RepairFinding::several_devices;
    case RepairVerdict::no_record: return RepairFinding::unrecorded_device;
    case RepairVerdict::offer: return RepairFinding::recorded_device;
    }
    // Reached only for a verdict outside the listed ones, and treated as an unknown count.
    return RepairFinding::count_unknown;
}

// A killed tool is reaped within 5 s (run_tool); a look between two tools notices the stop at once.
int ended_look_wait_ms() { return 6000; }

RepairLook::RepairLook(std::shared_ptr<UpdateSession> session, QObject* parent)
    : QObject(parent),
      session_(std::move(session)),
      link_(std::make_shared<ScanLink>()),
      tools_(std::make_shared<ToolRunStop>()) {
    // The link posts its results to this receiver; the destructor clears it again under the link's
    // mutex.
    link_->receiver = this;
}

RepairLook::~RepairLook() {
    {
        std::lock_guard lock(link_->mutex);
        // Cleared before end() waits, so that from here on the link holds no pointer to this look.
        link_->receiver = nullptr;
    }
    end();
}

bool RepairLook::end() {
    close();
    // Only the kill of its tool is left to wait for, never the tool's own time limit.
    return wait(ended_look_wait_ms());
}

bool RepairLook::running() const { return thread_ && thread_->isRunning(); }

// A look that never started counts as finished. Because thread_ is a QPointer, a thread already
// deleted through deleteLater also reads null, and wait returns true.
bool RepairLook::wait(int timeout_ms) { return !thread_ || thread_->wait(timeout_ms); }

// arrived() discards any result tagged with an older generation than the current one.
void RepairLook::drop_pending() { ++generation_; }

void RepairLook::close() {
    // The thread tests `stop` before running the check and again after it returns; tools_->stop()
    // ends a tool that is running meanwhile.
    link_->stop = true;
    tools_->stop();
}

bool RepairLook::start() {
    if (running()) return false;
    auto link = link_;
    RepairLook* look = this;
    const quint64 generation = generation_;
    QThread* thread = QThread::create([link, look, generation, tools = tools_] {
        if (link->stop) return;
        // Ties this thread's tool runs to tools_ so that close() can stop them.
        const ToolRunStopScope scope(tools);
        const RepairCheck check = check_for_repair();
        if (link->stop) return;  // ended by close(): what it found is incomplete
        link->post([look, generation, check] { look->arrived(generation, check); });
    });
    thread->setObjectName(QStringLiteral("repair-check"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread_ = thread;
    thread->start();
    return true;
}

void RepairLook::arrived(quint64 generation, const RepairCheck& check) {
    if (generation != generation_) return;
    // With problem_once_, a problem equal to the last one logged is skipped, while a new one is
    // logged and remembered. Example: "stale", "stale", "old" logs twice.
    if (!check.record_problem.isEmpty() && !(problem_once_ && check.record_problem == reported_problem_)) {
        reported_problem_ = check.record_problem;
        session_->log(QStringLiteral("Record of a box left in DFU mode ignored: %1").arg(check.record_problem),
                       LogTag::warn);
    }
    Q_EMIT looked(repair_finding(check), check);
}

}  // namespace orvi
