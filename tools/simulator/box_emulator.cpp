/*
 * Emulates one box on a pseudo-terminal, with a background thread that owns the terminal, the
 * protocol state and a list of timers. Public calls from other threads reach that thread through
 * run: it queues a packaged task, wakes the loop through an eventfd and waits, or it runs the
 * change directly while no thread exists. Every change of attachment (app with a serial port, DFU
 * without one, or gone) goes through setMode. setMode rewrites the shared port list and the box's
 * state file first, then updates the mode under the mutex and wakes waitForMode. Requests such as
 * boot and install-driver arrive as files in the box folder, which the loop reads about every 20
 * ms.
 */
#include "simulator/box_emulator.h"

#include "simulator/box_protocol.h"
#include "simulator/pseudo_terminal.h"
#include "simulator/sim_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace orvi::sim {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// How often the loop reads the box folder for request files. It is also the longest timeout of
// each poll call.
constexpr auto kRequestPollInterval = 20ms;
// The gap between debug lines in Flood behaviour, so at most about 500 lines a second.
constexpr auto kFloodInterval = 2ms;
// Bytes kept from the host stop at 1 MiB. A read that starts below the cap is appended whole, so
// the buffer can pass the cap by less than one 4096-byte read.
constexpr qsizetype kReceivedCap = 1 << 20;

// Gives four lowercase hex digits with leading zeros: 0x483 gives "0483".
QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

} // namespace

struct BoxEmulator::Impl
{
    // Derives the version, description, USB location and serials from the options. Without a sim
    // folder or a usable device name it stops there with an empty folder, which turns off request
    // polling and the state file. Otherwise it replaces the boxes/DEVICE entry. A symlink there is
    // always removed, a real folder only when this box owns the state, and an owning box then
    // links the entry to ../box.
    explicit Impl(BoxOptions opts)
        : options(std::move(opts))
    {
        version = effectiveVersion(options);
        description = effectiveDescription(options);
        location = effectiveUsbLocation(options);
        serial = effectiveUsbSerial(options);
        dfuSerial = effectiveDfuSerial(options);
        if (options.simDir.isEmpty() || !simfiles::isUsableDeviceName(options.device))
            return;
        folder = simfiles::boxDir(options.simDir, options.device, options.ownsState);
        // boxes/DEVICE names every box's folder; the owning box's is a link to box/.
        const QString entry = simfiles::boxesEntry(options.simDir, options.device);
        const QFileInfo existing(entry);
        if (existing.isSymLink())
            QFile::remove(entry);
        else if (options.ownsState && existing.isDir())
            QDir(entry).removeRecursively();
        // Makes the requests folder that serveRequests reads later.
        QDir().mkpath(simfiles::requestsIn(folder));
        if (options.ownsState) {
            QDir().mkpath(options.simDir + QStringLiteral("/boxes"));
            QFile::link(QStringLiteral("../box"), entry);
        }
    }

    // Shared with callers: written only by the emulator thread (or by the
    // caller while the thread is not running), always under `mutex`.
    mutable std::mutex mutex;
    // setMode signals this after every mode change; waitForMode waits on it while holding mutex.
    mutable std::condition_variable modeChanged;
    BoxOptions options;
    BoxMode mode = BoxMode::Gone;
    // The time stamp of the last setMode, taken before the files were written.
    Clock::time_point modeSince = Clock::now();
    QString version;
    QString description;
    QString portPath;
    QString error;
    // Fixed at construction.
    QString folder;  // box/ or boxes/DEVICE; empty without a usable sim folder and device name
    QString location;
    QString serial;
    QString dfuSerial;
    // Counts of the Gv and Dpl responses the protocol has produced; gvCount and dplCount read
    // them.
    int gvCount = 0;
    int dplCount = 0;
    QByteArray received;

    // Emulator thread only.
    struct Timer {
        Clock::time_point due;
        // The epoch when the timer was set. When it no longer matches the current epoch, the timer
        // is dropped without running.
        quint64 epoch;
        std::function<void()> action;
    };
    PseudoTerminal pty;
    BoxProtocol protocol;
    std::vector<Timer> timers;
    quint64 epoch = 0;  // bumped by every USB change: timers of an earlier attachment lapse
    // This starts at the clock's epoch, so the first pass of the loop reads the request folder at
    // once.
    Clock::time_point nextRequestPoll{};
    // attachApp resets this to now, so flooding starts at once after each attachment.
    Clock::time_point nextFlood{};
    // Numbers the flood lines; it is never reset, so the numbering carries on across attachments.
    int floodLine = 0;

    std::thread thread;
    std::atomic<bool> stopping{false};
    // The eventfd that wakes poll; it is -1 while no thread runs.
    int wakeFd = -1;
    std::mutex taskMutex;
    // True only from start until the loop ends. While it is false, run executes the function on
    // the calling thread.
    bool acceptingTasks = false;
    std::deque<std::packaged_task<void()>> tasks;

    // A box named DEV is listed as "DFU-DEV" while it is in DFU mode.
    QString dfuDevice() const { return QStringLiteral("DFU-") + options.device; }

    void run(std::function<void()> fn);
    void loop();
    void runTasks();
    void runDueTimers();
    int pollTimeoutMs() const;
    void after(int ms, std::function<void()> action);

    bool attachApp();
    void leaveUsb();
    void attachDfu();
    void leaveForDfu();
    void loadFlash();
    void publish(BoxMode newMode);
    void setMode(BoxMode newMode);
    void applyHold();

    void readHost();
    void writeHost(const QByteArray &bytes);
    void serveRequests();
    void flood();
};

// Callers must be threads other than the emulator thread, because the emulator thread would be
// waiting on a task that only it can run.
void BoxEmulator::Impl::run(std::function<void()> fn)
{
    std::future<void> done;
    {
        std::lock_guard lock(taskMutex);
        if (acceptingTasks) {
            std::packaged_task<void()> task(std::move(fn));
            done = task.get_future();
            tasks.push_back(std::move(task));
        }
    }
    if (!done.valid()) {
        fn();  // no emulator thread: the caller is the only actor
        return;
    }
    const quint64 one = 1;
    // The eventfd counter makes poll return; the loop then reads the counter back to zero.
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
    // Blocks until the loop has run the task, so the change is in place when the public call
    // returns.
    done.wait();
}

// Takes one task at a time and runs it outside taskMutex, so run can queue more tasks meanwhile.
// It returns once the queue is empty.
void BoxEmulator::Impl::runTasks()
{
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::lock_guard lock(taskMutex);
            if (tasks.empty())
                return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

void BoxEmulator::Impl::after(int ms, std::function<void()> action)
{
    // The timer is stamped with the current epoch, so any USB change before it is due cancels it.
    timers.push_back({Clock::now() + std::chrono::milliseconds(ms), epoch, std::move(action)});
}

// Timers of an older epoch are dropped, and the due ones are moved out of timers before any action
// runs, because an action may call after and add to timers. An action may also bump the epoch
// (leaveForDfu does both). The check before each action then skips the rest of the batch that was
// set under the old epoch.
void BoxEmulator::Impl::runDueTimers()
{
    const auto now = Clock::now();
    std::vector<Timer> due;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->epoch != epoch) {
            it = timers.erase(it);
        } else if (it->due <= now) {
            due.push_back(std::move(*it));
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
    // A stable sort keeps timers with the same due time in the order they were set.
    std::stable_sort(due.begin(), due.end(), [](const Timer &a, const Timer &b) { return a.due < b.due; });
    for (Timer &timer : due) {
        if (timer.epoch == epoch)
            timer.action();
    }
}

// The timeout is at most 20 ms, and shorter when a live timer or the next flood line is due
// sooner. ceil rounds up, so a timer due in 3.2 ms gives 4. An overdue timer gives 0.
int BoxEmulator::Impl::pollTimeoutMs() const
{
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kRequestPollInterval);
    const auto now = Clock::now();
    for (const Timer &timer : timers) {
        if (timer.epoch == epoch)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(timer.due - now));
    }
    if (options.behaviour == BoxBehaviour::Flood && pty.isOpen())
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(nextFlood - now));
    return int(std::max<qint64>(0, wait.count()));
}

void BoxEmulator::Impl::loop()
{
    while (!stopping.load()) {
        // The master descriptor is always put in the array, but count leaves it out while no port
        // is open.
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pty.masterFd(), POLLIN, 0}};
        const nfds_t count = pty.isOpen() ? 2 : 1;
        ::poll(fds, count, pollTimeoutMs());
        // Reading the eventfd resets its counter, so the next poll does not return at once.
        if (fds[0].revents & POLLIN) {
            quint64 value = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd, &value, sizeof value);
        }
        // Queued calls run before the host's bytes are read, so a change made through a public
        // call applies before new input is answered.
        runTasks();
        if (count == 2 && (fds[1].revents & POLLIN))
            readHost();
        runDueTimers();
        if (!folder.isEmpty() && Clock::now() >= nextRequestPoll) {
            serveRequests();
            nextRequestPoll = Clock::now() + kRequestPollInterval;
        }
        flood();
    }
    {
        // Acceptance is closed under taskMutex, and the queue is drained one last time. A task
        // queued just before stop is still run, and later calls run directly.
        std::lock_guard lock(taskMutex);
        acceptingTasks = false;
    }
    runTasks();
}

// In App mode one line is listed with the pty path; VID, PID, location and serial are filled only
// when usbIds is set. In DFU mode a bootloader line is listed only when dfuInPortList is set. When
// the box is gone no line is listed.
void BoxEmulator::Impl::publish(BoxMode newMode)
{
    QList<PortLine> lines;
    if (newMode == BoxMode::App) {
        lines.append({options.device, description, options.usbIds ? hex4(options.vid) : QString(),
                      options.usbIds ? hex4(options.pid) : QString(), pty.slavePath(),
                      options.usbIds ? location : QString(), options.usbIds ? serial : QString()});
    } else if (newMode == BoxMode::Dfu && options.dfuInPortList) {
        // The bootloader is no serial port: listed without a path to open, at the same USB location.
        lines.append({dfuDevice(), QStringLiteral("STM32  BOOTLOADER"), QStringLiteral("0483"),
                      QStringLiteral("df11"), QString(), location, dfuSerial});
    }
    // Both the app name and the DFU name are passed, so the line of the mode being left is
    // removed.
    simfiles::replacePortLines(options.simDir, {options.device, dfuDevice()}, lines);
    if (!folder.isEmpty()) {
        simfiles::writeStateIn(folder, {modeName(newMode), options.dfuDriverInstalled, version, options.device,
                                        location, serial, dfuSerial});
    }
}

void BoxEmulator::Impl::setMode(BoxMode newMode)
{
    // Files first: whoever wakes on the new mode finds them in place. The stamp is taken before them, so a
    // latency measured from it is never flattered by the time the files take.
    const Clock::time_point since = Clock::now();
    publish(newMode);
    {
        std::lock_guard lock(mutex);
        mode = newMode;
        modeSince = since;
    }
    // Waiters are notified after the lock is released, once the mode and the stamp are both set.
    modeChanged.notify_all();
}

// The epoch is bumped first, so timers from an earlier attachment lapse. If the pty cannot open,
// the error is recorded, the mode stays as it was, and the result is false.
bool BoxEmulator::Impl::attachApp()
{
    ++epoch;
    QString failure;
    if (!pty.open(&failure)) {
        std::lock_guard lock(mutex);
        error = failure;
        return false;
    }
    applyHold();
    protocol.restart();
    nextFlood = Clock::now();
    {
        std::lock_guard lock(mutex);
        // The path is set before setMode, so anyone woken on App already reads the new path.
        portPath = pty.slavePath();
    }
    setMode(BoxMode::App);
    return true;
}

void BoxEmulator::Impl::leaveUsb()
{
    ++epoch;
    pty.close();
    {
        std::lock_guard lock(mutex);
        portPath.clear();
    }
    setMode(BoxMode::Gone);
}

// Works like leaveUsb, but publishes DFU mode, which has no port path.
void BoxEmulator::Impl::attachDfu()
{
    ++epoch;
    pty.close();
    {
        std::lock_guard lock(mutex);
        portPath.clear();
    }
    setMode(BoxMode::Dfu);
}

// The box first drops off the bus. With an appear delay, the DFU attachment becomes a timer of the
// new epoch, so an unplug in between cancels it.
void BoxEmulator::Impl::leaveForDfu()
{
    leaveUsb();
    if (options.dfuAppearDelayMs > 0)
        after(options.dfuAppearDelayMs, [this] { attachDfu(); });
    else
        attachDfu();
}

void BoxEmulator::Impl::loadFlash()
{
    QFile flash(simfiles::flashIn(folder));
    if (!flash.open(QIODevice::ReadOnly))
        return;  // never programmed: the old application starts again
    // The version becomes the one read from the programmed image instead of the one the options
    // gave.
    const QString flashed = versionFromImage(flash.readAll());
    std::lock_guard lock(mutex);
    version = flashed;
}

// PortHeld holds the pty; any other behaviour releases it, so switching away from PortHeld undoes
// the hold. Nothing happens while no port is open.
void BoxEmulator::Impl::applyHold()
{
    if (!pty.isOpen())
        return;
    QString ignored;
    if (options.behaviour == BoxBehaviour::PortHeld)
        pty.hold(&ignored);
    else
        pty.release();
}

// Keeps reading while the port stays open and returns on a read of zero or an error. Each chunk
// read is recorded up to the cap and fed to the protocol with the current behaviour and version.
void BoxEmulator::Impl::readHost()
{
    char buffer[4096];
    while (pty.isOpen()) {
        const ssize_t count = ::read(pty.masterFd(), buffer, sizeof buffer);
        if (count <= 0)
            return;
        const QByteArrayView bytes(buffer, count);
        {
            std::lock_guard lock(mutex);
            if (received.size() < kReceivedCap)
                received.append(bytes);
        }
        const QList<BoxResponse> responses =
            protocol.feed(bytes, options.behaviour, version, options.answerFromGv);
        for (const BoxResponse &response : responses) {
            {
                std::lock_guard lock(mutex);
                gvCount += response.command == BoxResponse::Command::Gv;
                dplCount += response.command == BoxResponse::Command::Dpl;
            }
            for (const ReplyChunk &chunk : response.chunks) {
                if (chunk.afterMs == 0)
                    writeHost(chunk.bytes);
                else
                    after(chunk.afterMs, [this, bytes = chunk.bytes] { writeHost(bytes); });
            }
            if (response.usb == BoxResponse::Usb::LeaveNow)
                leaveForDfu();
            else if (response.usb == BoxResponse::Usb::LeaveAfterDelay)
                after(options.detachDelayMs, [this] { leaveForDfu(); });
            // If a response took the box off the bus, the rest of this read's responses are not
            // sent.
            if (!pty.isOpen())
                return;
        }
    }
}

void BoxEmulator::Impl::writeHost(const QByteArray &bytes)
{
    qsizetype sent = 0;
    // A partial write continues from where it stopped until every byte is written or the port
    // closes.
    while (pty.isOpen() && sent < bytes.size()) {
        const ssize_t count = ::write(pty.masterFd(), bytes.constData() + sent, size_t(bytes.size() - sent));
        if (count <= 0)
            return;  // the host's input queue is full: the bytes are lost, as on a real UART
        sent += count;
    }
}

// install-driver marks the driver as installed and republishes the state. boot is served only in
// DFU mode, and every other request is ignored.
void BoxEmulator::Impl::serveRequests()
{
    for (const QString &request : simfiles::takeRequestsIn(folder)) {
        if (request == QLatin1String("install-driver")) {
            {
                std::lock_guard lock(mutex);
                options.dfuDriverInstalled = true;
            }
            publish(mode);
        } else if (request == QLatin1String("boot") && mode == BoxMode::Dfu) {
            // The box leaves the bus at once; after bootDelayMs it loads the flash and attaches as
            // an app. An unplug in between bumps the epoch and cancels the return.
            leaveUsb();
            after(options.bootDelayMs, [this] {
                loadFlash();
                if (!options.deviceAfterBoot.isEmpty() && options.deviceAfterBoot != options.device) {
                    // Windows gave the rebooted box another COM number; the old name stays unlisted.
                    std::lock_guard lock(mutex);
                    options.device = options.deviceAfterBoot;
                    // The description is recomputed, because it is derived from the options, which
                    // now hold the new device name.
                    description = effectiveDescription(options);
                }
                attachApp();
            });
        }
    }
}

void BoxEmulator::Impl::flood()
{
    if (options.behaviour != BoxBehaviour::Flood || !pty.isOpen() || Clock::now() < nextFlood)
        return;
    ++floodLine;
    writeHost(QStringLiteral("DBG t=%1 adc=%2 state=IDLE\r\n").arg(floodLine).arg(floodLine * 37 % 4096).toLatin1());
    nextFlood = Clock::now() + kFloodInterval;
}

BoxEmulator::BoxEmulator(BoxOptions options)
    : d(std::make_unique<Impl>(std::move(options)))
{
}

BoxEmulator::~BoxEmulator()
{
    stop();
}

// If the thread already runs, this returns true. A missing sim folder or an unusable device name
// is recorded as the error. The first attachment happens on the caller's thread before the thread
// exists, so the first mode is published by the time start returns.
bool BoxEmulator::start()
{
    if (d->thread.joinable())
        return true;
    if (d->options.simDir.isEmpty()) {
        std::lock_guard lock(d->mutex);
        d->error = QStringLiteral("no sim folder given");
        return false;
    }
    if (!simfiles::isUsableDeviceName(d->options.device)) {
        std::lock_guard lock(d->mutex);
        d->error = QStringLiteral("unusable device name '%1'").arg(d->options.device);
        return false;
    }
    // Starting in DFU opens no pty, so only an app start can fail here.
    if (d->options.startInDfu)
        d->attachDfu();
    else if (!d->attachApp())
        return false;
    d->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d->stopping = false;
    {
        std::lock_guard lock(d->taskMutex);
        d->acceptingTasks = true;
    }
    d->thread = std::thread([this] { d->loop(); });
    return true;
}

// Sets stopping, wakes poll, and joins the thread. Then, on the caller's thread, the box leaves
// the bus, so its port closes and its lines leave the port list. Pending timers never run.
void BoxEmulator::stop()
{
    if (d->thread.joinable()) {
        d->stopping = true;
        const quint64 one = 1;
        [[maybe_unused]] const auto written = ::write(d->wakeFd, &one, sizeof one);
        d->thread.join();
        ::close(d->wakeFd);
        d->wakeFd = -1;
        d->leaveUsb();
    }
}

bool BoxEmulator::isRunning() const
{
    return d->thread.joinable();
}

// While attached, the box leaves the bus. While it is already gone, only the epoch is bumped,
// which cancels a pending DFU appearance or boot return.
void BoxEmulator::unplug()
{
    d->run([this] {
        if (d->mode != BoxMode::Gone)
            d->leaveUsb();
        else
            ++d->epoch;  // between attachments (after DPL, while booting): the pending return lapses
    });
}

// Does nothing when the box is already an app. From DFU or gone it attaches, which opens a new pty
// with a new path.
void BoxEmulator::plug()
{
    d->run([this] {
        if (d->mode != BoxMode::App)
            d->attachApp();
    });
}

void BoxEmulator::enterDfu()
{
    d->run([this] {
        if (d->mode != BoxMode::Dfu)
            d->attachDfu();
    });
}

// Republishing puts the new driver state in the state file.
void BoxEmulator::setDfuDriver(bool installed)
{
    d->run([this, installed] {
        {
            std::lock_guard lock(d->mutex);
            d->options.dfuDriverInstalled = installed;
        }
        d->publish(d->mode);
    });
}

// The description depends on the behaviour, so it is recomputed. LegacyVersion also resets the
// version from the options, and the port hold is applied again.
void BoxEmulator::setBehaviour(BoxBehaviour behaviour)
{
    d->run([this, behaviour] {
        {
            std::lock_guard lock(d->mutex);
            d->options.behaviour = behaviour;
            d->description = effectiveDescription(d->options);
            if (behaviour == BoxBehaviour::LegacyVersion)
                d->version = effectiveVersion(d->options);
        }
        d->applyHold();
        d->publish(d->mode);
    });
}

// Changes the reported version without touching the flash. A later boot loads the flash image over
// it, if there is one.
void BoxEmulator::setVersion(const QString &version)
{
    d->run([this, version] {
        {
            std::lock_guard lock(d->mutex);
            d->version = version;
        }
        d->publish(d->mode);
    });
}

// Like the other delays, this applies only to timers set afterwards, because after reads the value
// when the timer is created.
void BoxEmulator::setBootDelay(int ms)
{
    d->run([this, ms] {
        std::lock_guard lock(d->mutex);
        d->options.bootDelayMs = ms;
    });
}

void BoxEmulator::setDetachDelay(int ms)
{
    d->run([this, ms] {
        std::lock_guard lock(d->mutex);
        d->options.detachDelayMs = ms;
    });
}

void BoxEmulator::setDfuAppearDelay(int ms)
{
    d->run([this, ms] {
        std::lock_guard lock(d->mutex);
        d->options.dfuAppearDelayMs = ms;
    });
}

void BoxEmulator::setDeviceAfterBoot(const QString &device)
{
    d->run([this, device] {
        std::lock_guard lock(d->mutex);
        d->options.deviceAfterBoot = device;
    });
}

BoxMode BoxEmulator::mode() const
{
    std::lock_guard lock(d->mutex);
    return d->mode;
}

// Returns true at once when the box is already in that mode, and false when the timeout passes
// first.
bool BoxEmulator::waitForMode(BoxMode mode, int timeoutMs) const
{
    std::unique_lock lock(d->mutex);
    return d->modeChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return d->mode == mode; });
}

std::chrono::steady_clock::time_point BoxEmulator::modeSince() const
{
    std::lock_guard lock(d->mutex);
    return d->modeSince;
}

bool BoxEmulator::dfuDriverInstalled() const
{
    std::lock_guard lock(d->mutex);
    return d->options.dfuDriverInstalled;
}

BoxBehaviour BoxEmulator::behaviour() const
{
    std::lock_guard lock(d->mutex);
    return d->options.behaviour;
}

QString BoxEmulator::version() const
{
    std::lock_guard lock(d->mutex);
    return d->version;
}

QString BoxEmulator::device() const
{
    std::lock_guard lock(d->mutex);
    return d->options.device;  // changes only when a boot brings the box back under deviceAfterBoot
}

QString BoxEmulator::description() const
{
    std::lock_guard lock(d->mutex);
    return d->description;
}

QString BoxEmulator::portPath() const
{
    std::lock_guard lock(d->mutex);
    return d->portPath;
}

QString BoxEmulator::simDir() const
{
    return d->options.simDir;  // fixed at construction
}

// These four values are fixed at construction, so they are read without the lock.
QString BoxEmulator::folder() const { return d->folder; }
QString BoxEmulator::usbLocation() const { return d->location; }
QString BoxEmulator::usbSerial() const { return d->serial; }
QString BoxEmulator::dfuSerial() const { return d->dfuSerial; }

QString BoxEmulator::errorString() const
{
    std::lock_guard lock(d->mutex);
    return d->error;
}

int BoxEmulator::gvCount() const
{
    std::lock_guard lock(d->mutex);
    return d->gvCount;
}

int BoxEmulator::dplCount() const
{
    std::lock_guard lock(d->mutex);
    return d->dplCount;
}

QByteArray BoxEmulator::receivedBytes() const
{
    std::lock_guard lock(d->mutex);
    return d->received;
}

// Once cleared, the 1 MiB cap applies again to bytes that arrive later.
void BoxEmulator::clearReceivedBytes()
{
    std::lock_guard lock(d->mutex);
    d->received.clear();
}

} // namespace orvi::sim
