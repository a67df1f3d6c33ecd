#include "host/background_run.h"

#include "host/thread_handoff.h"

#include <QThread>

namespace orvi {

BackgroundThread::BackgroundThread(std::function<void()> work) {
    // What the starting thread did before is visible to the work (QThread::start orders it, inside Qt).
    handoff_release(this);
    thread_.reset(QThread::create([this, work = std::move(work)] {
        handoff_acquire(this);
        work();
        handoff_release(this);
    }));
    thread_->setObjectName(QStringLiteral("tool-run"));
    thread_->start();
}

BackgroundThread::~BackgroundThread() { wait(); }

void BackgroundThread::wait() {
    if (joined_) return;
    thread_->wait();
    joined_ = true;
    handoff_acquire(this);  // QThread::wait learns of the end inside Qt, out of ThreadSanitizer's sight
}

}  // namespace orvi
