/*
 * Watches another thread for stalls from a separate watchdog thread. Every 5 ms it compares the
 * meter's last tick time with the steady clock. When a gap runs past the threshold, it takes one
 * sample for that gap. It first reads the thread's current system call and kernel stack from
 * /proc. It then sends the thread a real-time signal, whose handler fills a shared global frame
 * buffer, and turns those frames into demangled text. Samples are stored under a mutex, keyed by
 * the tick the gap began at, which is how sample_for finds them.
 */
#include "bench/stall_sampler.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace orvi::bench {

namespace {

const int SAMPLE_SIGNAL = SIGRTMIN + 3;

// Filled by the signal handler on the sampled thread; one sample at a time.
void* g_frames[64];
std::atomic<int> g_frame_count{0};
std::atomic<bool> g_captured{false};

void capture_frames(int) {
    g_frame_count = ::backtrace(g_frames, 64);
    g_captured = true;
}

qint64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString proc_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// "module(mangled+0x1f) [0x...]" -> "module: demangled+0x1f".
QString readable_frame(const char* symbol) {
    const QString text = QString::fromLocal8Bit(symbol);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype plus = text.indexOf(QLatin1Char('+'), open);
    // With no parenthesised symbol, or an empty one as in "lib.so(+0x1f)", the raw line is
    // returned unchanged.
    if (open < 0 || plus < 0 || plus == open + 1) return text;
    const QByteArray mangled = text.mid(open + 1, plus - open - 1).toLatin1();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    const QString name = status == 0 && demangled ? QString::fromLocal8Bit(demangled) : QString::fromLatin1(mangled);
    std::free(demangled);
    // Only the module's file name is kept, so "/usr/lib/libfoo.so" becomes "libfoo.so".
    const QString module = text.left(open).section(QLatin1Char('/'), -1);
    return QStringLiteral("%1: %2").arg(module, name.left(160));
}

}  // namespace

StallSampler::StallSampler(pid_t thread_id, const std::atomic<qint64>& last_tick_ns, double threshold_ms)
    : thread_id_(thread_id), last_tick_ns_(last_tick_ns), threshold_ms_(threshold_ms) {
    struct sigaction action = {};
    action.sa_handler = capture_frames;
    // SA_RESTART asks the kernel to restart the system calls the signal interrupts, where they can
    // be restarted.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SAMPLE_SIGNAL, &action, nullptr);
    capture_frames(0);  // backtrace() loads its unwinder on first use; not in a signal handler, please
    // The handler is installed before the watchdog starts, so no signal is sent without it.
    thread_ = std::thread([this] { run(); });
}

StallSampler::~StallSampler() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool StallSampler::sample_for(qint64 tick_ns, StallSample* out) const {
    std::lock_guard lock(mutex_);
    const auto found = samples_.find(tick_ns);
    if (found == samples_.end()) return false;
    *out = found->second;
    return true;
}

StallSample StallSampler::take(double late_ms) const {
    StallSample sample;
    sample.late_ms = late_ms;
    const QString task = QStringLiteral("/proc/self/task/%1/").arg(thread_id_);
    sample.syscall = proc_text(task + QStringLiteral("syscall"));
    sample.kernel = proc_text(task + QStringLiteral("stack")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The flag is cleared before signalling, so an earlier capture cannot be mistaken for this
    // one.
    g_captured = false;
    ::syscall(SYS_tgkill, ::getpid(), thread_id_, SAMPLE_SIGNAL);
    // Waits at most about 200 ms for the handler; if it never runs, the sample keeps only the
    // /proc parts.
    for (int i = 0; i < 200 && !g_captured; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (g_captured) {
        char** symbols = ::backtrace_symbols(g_frames, g_frame_count);
        // The first two frames are the handler and the signal trampoline.
        for (int i = 2; symbols && i < g_frame_count; ++i) sample.user << readable_frame(symbols[i]);
        std::free(symbols);
    }
    return sample;
}

void StallSampler::run() {
    qint64 sampled_gap = -1;
    while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const qint64 tick = last_tick_ns_.load();
        // The 10 ms tick period is subtracted; a tick 100 ms old gives 90 ms late.
        const double late_ms = double(steady_ns() - tick) / 1e6 - 10;
        // Zero means no tick yet. Skipping a tick already sampled limits each gap to one sample,
        // since the stale tick stays in place over many 5 ms polls.
        if (tick == 0 || tick == sampled_gap || late_ms < threshold_ms_) continue;
        sampled_gap = tick;
        StallSample sample = take(late_ms);
        std::lock_guard lock(mutex_);
        samples_[tick] = std::move(sample);
    }
}

}  // namespace orvi::bench
