// A piece of blocking work (in practice one or a few tool runs) started on a thread of its own, so that
// runs that do not depend on each other overlap, while the starting thread goes on and later takes the
// result where it needs it. The thread is a QThread: QProcess needs a thread that Qt started, and every
// object the work creates (its QProcess above all) is made on that thread and dies there.
//
// The work keeps its own limits (each tool run has its time limit); taking the result waits for it to end,
// and so does destruction, so no thread outlives the object that started it.
#pragma once

#include <QList>

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <utility>

class QThread;

namespace orvi {

// The untyped part: one thread running one function.
class BackgroundThread {
public:
    explicit BackgroundThread(std::function<void()> work);
    ~BackgroundThread();  // waits for the work to end
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    void wait();  // until the work has ended; at once when it already has

private:
    std::unique_ptr<QThread> thread_;
    bool joined_ = false;
};

template <typename T>
class BackgroundRun {
public:
    explicit BackgroundRun(std::function<T()> work)
        : state_(std::make_shared<State>()),
          thread_([state = state_, work = std::move(work)] {
              try {
                  state->value.emplace(work());
              } catch (...) {
                  state->error = std::current_exception();
              }
          }) {}

    // Waits for the work and hands over its result (or rethrows what it threw). Once only.
    T take() {
        thread_.wait();
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> state_;
    BackgroundThread thread_;
};

// Runs every piece of work at the same time, each on its own thread (the first on the calling thread),
// and returns their results in the order given.
template <typename T>
QList<T> run_side_by_side(const QList<std::function<T()>>& works) {
    std::list<BackgroundRun<T>> others;
    for (qsizetype i = 1; i < works.size(); ++i) others.emplace_back(works[i]);
    QList<T> results;
    if (works.isEmpty()) return results;
    results << works.first()();
    for (BackgroundRun<T>& other : others) results << other.take();
    return results;
}

}  // namespace orvi
