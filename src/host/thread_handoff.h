// Hand-overs between threads that pass through Qt's own locks: a closure posted to the UI thread's event
// queue, a worker thread that has ended. Those locks live in the Qt libraries, which a ThreadSanitizer
// build does not instrument, so it cannot see them and would report the data handed over as a race.
// These calls describe such a hand-over to ThreadSanitizer; in every other build they are nothing.
#pragma once

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ORVI_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVI_THREAD_SANITIZER 1
#endif
#endif

#ifdef ORVI_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace orvi {

// Everything this thread did before handoff_release(token) happens before everything another thread
// does after a later handoff_acquire(token).
inline void handoff_release([[maybe_unused]] const void* token) {
#ifdef ORVI_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(token));
#endif
}

inline void handoff_acquire([[maybe_unused]] const void* token) {
#ifdef ORVI_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(token));
#endif
}

#ifdef ORVI_THREAD_SANITIZER
// A closure that announces its own hand-over. Qt moves it into the object it queues; once that copy is
// complete (the end of the move) the hand-over is released from its final address, and the receiving
// thread acquires it from the same address before running it. The way back too: Qt frees the queued
// object in whichever thread lets go of it last, often the posting one, so running it releases again and
// destroying it acquires.
template <typename Fn>
class HandedOver {
public:
    explicit HandedOver(Fn fn) : fn_(std::move(fn)) {}
    HandedOver(HandedOver&& other) : fn_(std::move(other.fn_)) { handoff_release(this); }
    HandedOver(const HandedOver& other) : fn_(other.fn_) { handoff_release(this); }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { handoff_acquire(this); }

    void operator()() {
        handoff_acquire(this);
        fn_();
        handoff_release(this);
    }

private:
    Fn fn_;
};
#endif

// `fn` for posting to another thread's event queue: running it first takes over what the posting thread
// did before the call. In builds without ThreadSanitizer, `fn` itself.
template <typename Fn>
decltype(auto) handed_over(Fn&& fn) {
#ifdef ORVI_THREAD_SANITIZER
    return HandedOver<std::decay_t<Fn>>(std::forward<Fn>(fn));
#else
    return std::forward<Fn>(fn);
#endif
}

}  // namespace orvi
