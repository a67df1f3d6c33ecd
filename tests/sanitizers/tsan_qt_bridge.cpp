// Preloaded into the ThreadSanitizer suite (LD_PRELOAD, see sanitizer-env.sh); never part of a product.
// It sits between the uninstrumented Qt libraries and the ThreadSanitizer runtime and fixes two things
// the runtime gets wrong about Qt:
//
// 1. QProcess starts its children with vfork semantics: clone(CLONE_VM | CLONE_VFORK), the child running
//    in the parent's memory until it execs. The runtime of GCC 12 / LLVM 14 intercepts clone() as if it
//    were fork(): the child then runs the runtime's after-fork code on the parent thread's own state,
//    after which that thread's synchronisation is no longer tracked at all. Clones that share memory are
//    passed straight to the C library here; to the runtime the child is the parent thread's own system
//    calls until exec, which is what it is.
// 2. QThread::wait() learns that a thread ended through a futex inside QtCore, which the runtime cannot
//    see, so everything the thread did looks raced against whoever waited for it. Qt's threads are made
//    joinable here, and a successful wait() also joins the thread: the join is the ordering the runtime
//    understands. (A thread nobody waits for keeps its stack until the test program exits.)
#include <QDeadlineTimer>
#include <QThread>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>
#include <map>
#include <mutex>

namespace {

template <typename Fn>
Fn next_symbol(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// ---- clone ------------------------------------------------------------------------------------------------

using CloneFn = int (*)(int (*)(void*), void*, int, void*, ...);

CloneFn libc_clone() {
    static const CloneFn fn = [] {
        void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<CloneFn>(dlsym(libc, "clone")) : nullptr;
    }();
    return fn;
}

// ---- threads ----------------------------------------------------------------------------------------------

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using WaitFn = bool (*)(QThread*, QDeadlineTimer);

// QThread::start() hands its QThread to the new thread's start routine: that argument names the thread.
struct Registry {
    std::mutex mutex;
    std::map<void*, pthread_t> joinable;  // by the QThread that started the thread
};

Registry& registry() {
    static auto* r = new Registry;  // never destroyed: threads may still end during exit
    return *r;
}

}  // namespace

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parent_tid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* child_tid = va_arg(rest, pid_t*);
    va_end(rest);
    static const CloneFn runtime_clone = next_symbol<CloneFn>("clone");
    const CloneFn target = (flags & CLONE_VM) && libc_clone() ? libc_clone() : runtime_clone;
    return target(fn, stack, flags, arg, parent_tid, tls, child_tid);
}

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static const CreateFn runtime_create = next_symbol<CreateFn>("pthread_create");
    int detach = PTHREAD_CREATE_JOINABLE;
    if (!attr || pthread_attr_getdetachstate(attr, &detach) != 0 || detach != PTHREAD_CREATE_DETACHED) {
        return runtime_create(thread, attr, start, arg);
    }
    // Only QtCore creates detached threads here; make them joinable so that wait() can join them.
    pthread_attr_t joinable = *attr;
    pthread_attr_setdetachstate(&joinable, PTHREAD_CREATE_JOINABLE);
    std::lock_guard lock(registry().mutex);  // the thread is known before anyone can wait for it
    const int result = runtime_create(thread, &joinable, start, arg);
    if (result == 0) registry().joinable[arg] = *thread;
    return result;
}

bool QThread::wait(QDeadlineTimer deadline) {
    static const WaitFn qt_wait = next_symbol<WaitFn>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = qt_wait(this, deadline);
    if (ended) {
        pthread_t native{};
        bool found = false;
        {
            std::lock_guard lock(registry().mutex);
            const auto it = registry().joinable.find(this);
            if (it != registry().joinable.end()) {
                native = it->second;
                registry().joinable.erase(it);
                found = true;
            }
        }
        if (found) pthread_join(native, nullptr);
    }
    return ended;
}
