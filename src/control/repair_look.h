// The look for a box left in DFU mode, shared by every face that offers a repair: the count of DFU devices
// and the record run on a background thread (the detection tools block), and the result comes back to
// the thread that owns the look as one finding, which each face words its own way.
#pragma once

#include "session/repair_check.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QThread;

namespace orvi {

class ToolRunStop;
class UpdateSession;
struct ScanLink;

// What a look found, as the faces tell it apart.
enum class RepairFinding {
    count_unknown,      // the number of DFU devices could not be established
    no_device,          // nothing in DFU mode
    several_devices,    // two or more DFU devices: never programmed
    unrecorded_device,  // exactly one, with no fresh record: not known to be an Orvi box
    recorded_device,    // exactly one, with a fresh record: the box a failed update left there
};

RepairFinding repair_finding(const RepairCheck& check);

// The longest a look may still take once it was ended by close(): killing and reaping its tool.
int ended_look_wait_ms();

class RepairLook final : public QObject {
    Q_OBJECT
public:
    // A record that is there but ignored is logged through `session`.
    explicit RepairLook(std::shared_ptr<UpdateSession> session, QObject* parent = nullptr);
    // Ends a look still running (close()) and waits for its thread, which by then only reaps the tool it
    // killed (at most ended_look_wait_ms()): no tool it started outlives it, and nothing of it reaches a
    // log or a face once this has gone.
    ~RepairLook() override;

    // Starts a look unless one runs; false when one does.
    bool start();
    bool running() const;
    bool wait(int timeout_ms);
    // Whatever a look started before now still reports is dropped, and not logged.
    void drop_pending();
    // The face is closing: a look running now is ended at once (its tool killed, with everything that
    // tool started), and a look whose thread has not begun yet runs no tool. Does not wait.
    void close();
    // close(), then waits for a look that was running to be gone (its killed tool reaped): at most
    // ended_look_wait_ms(), never the tools' own limits. For a program about to end.
    bool end();
    // The customer window looks again every few seconds: its record problem is logged once while it
    // stays the same. The other faces look on request, and log it every time.
    void report_record_problem_once(bool once) { problem_once_ = once; }

Q_SIGNALS:
    // On this object's thread, after an ignored record has been logged.
    void looked(RepairFinding finding, const RepairCheck& check);

private:
    void arrived(quint64 generation, const RepairCheck& check);

    std::shared_ptr<UpdateSession> session_;
    std::shared_ptr<ScanLink> link_;
    std::shared_ptr<ToolRunStop> tools_;  // stopped by close(): ends the look's tool runs
    QPointer<QThread> thread_;
    quint64 generation_ = 0;
    bool problem_once_ = false;
    QString reported_problem_;
};

}  // namespace orvi
