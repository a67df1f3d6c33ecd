// The customer window: one fixed-size window for non-technical users. It finds the box by itself (the
// auto-scan), offers a single start button, shows the seven steps as a checklist with pass or fail marks
// and ends with plain instructions. No paths, addresses or logs are shown, only the log folder.
#pragma once

#include "device/ports.h"
#include "host/palette.h"
#include "control/repair_look.h"
#include "ui/face.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace orvi {

class DeviceScan;
class SupportFileJob;
class UpdateSession;
struct SupportFileResult;

class CustomerFace final : public Face {
    Q_OBJECT
public:
    // Monotonic seconds; tests replace it to walk the scan's one-minute timeline without waiting.
    using Clock = std::function<double()>;

    explicit CustomerFace(App* app);
    ~CustomerFace() override;

    // ---- Face ----
    SessionSettings settings() const override;
    QPushButton* run_button() const override { return run_btn_; }
    QPushButton* abort_button() const override { return abort_btn_; }
    void session_started() override;
    void window_shown() override;
    void window_closing() override;
    void set_step(int row, StepState state) override;
    void reset_steps() override;
    void set_status(const QString& message) override;
    void set_customer_main(const QString& message, const QString& color) override;
    void set_customer_sub(const QString& message) override;
    void show_status_kind(StatusKind kind) override;
    void show_outcome(const SessionOutcome& outcome) override;

    // ---- device auto-scan (UI thread unless noted); the scan itself is the engine's DeviceScan ----
    void customer_scan_start();
    void customer_scan_tick();
    void accept_port(const QString& dev, const QString& desc, bool via_probe = false);
    void show_port_selector(const QList<PortPair>& stm_list);
    // Any thread: applied at once on the UI thread, posted from any other.
    void set_device_status(const QString& main, const QString& sub = {}, const QString& color = palette::WARNING);
    // Handler of "START NEW UPDATE": the next unit, from a clean slate.
    void start_new();

    // ---- repair of a box left in DFU mode (UI thread) ----
    // Starts a look for a DFU device and the record on a background thread, unless one runs or the last
    // started less than the scan interval ago: a scan pass itself never waits for the detection tools.
    void check_for_repair_soon();
    // Applies a look's result: the repair offer, the contact-support text or the several-devices text.
    void apply_repair_check(RepairFinding finding, const RepairCheck& check);
    bool repair_offered() const { return repair_record_.has_value(); }
    bool checking_for_repair() const;
    bool wait_for_repair_check(int timeout_ms);

    // ---- the support file, offered after a failed or aborted update (customer_support.cpp) ----
    // Handler of "Save support file": gathers and writes it on a worker thread; the button says it works.
    void save_support_file();
    QPushButton* support_button() const { return support_btn_; }
    // The line under the sub text that names the saved file (or why it could not be saved).
    QString support_text() const;
    bool saving_support_file() const;
    bool wait_for_support_file(int timeout_ms);

    // ---- what the window holds (tests, screenshots) ----
    QString device_port() const { return vcp_; }
    QString status_text() const { return status_; }
    QString main_text() const;
    QString sub_text() const;
    QString device_status_text() const;
    QString device_sub_text() const;
    bool start_runs_start_new() const { return start_new_mode_; }
    bool scan_pending() const;
    bool probing() const;
    bool progress_running() const;
    // Waits until no probe thread runs (tests and teardown).
    bool wait_for_probe(int timeout_ms);
    void set_clock(Clock clock);

Q_SIGNALS:
    // Every device-status change as it reaches the screen (tests follow the scan's history with it).
    void device_status_changed(const QString& main, const QString& sub, const QString& color);

private:
    void build();
    QWidget* build_instructions();
    QWidget* build_device_panel();
    QWidget* build_progress_panel();
    QWidget* build_log_folder_row();
    QWidget* build_button_row();
    void fix_window_size();
    void on_run_clicked();
    // Drops the scan's pending pass and whatever an older look for a DFU device still posts.
    void stop_scan();
    // Shows the last look's verdict while no box is on a COM port; false when there is nothing to show.
    bool show_repair_state();
    void withdraw_repair_offer();
    void set_progress_running(bool running);
    void on_port_accepted(const QString& dev, const QString& desc);
    void on_several_boxes();
    QPushButton* build_support_button(QWidget* row);
    QLabel* build_support_line();
    // Shows or withdraws the support file's button (and its line).
    void offer_support_file(bool offer);
    void support_file_saved(const SupportFileResult& result);

    // Widgets.
    QFrame* accent_bar_ = nullptr;
    QWidget* instr_frame_ = nullptr;
    QWidget* device_frame_ = nullptr;
    QLabel* device_status_lbl_ = nullptr;
    QLabel* device_sub_lbl_ = nullptr;
    QList<QLabel*> step_badges_;
    QList<QLabel*> step_labels_;  // the step names
    QList<QLabel*> step_results_;
    QProgressBar* spinner_ = nullptr;
    QLabel* cstatus_lbl_ = nullptr;
    QLabel* csub_lbl_ = nullptr;
    QLineEdit* log_folder_line_ = nullptr;
    QPushButton* open_log_btn_ = nullptr;
    QPushButton* run_btn_ = nullptr;
    QPushButton* abort_btn_ = nullptr;
    QPushButton* support_btn_ = nullptr;
    QLabel* support_lbl_ = nullptr;
    SupportFileJob* support_job_ = nullptr;  // a child of this face

    // Settings and state.
    QString vcp_;     // the device port the scan chose
    QString status_;  // the status line (shown as the sub text)
    bool start_new_mode_ = false;

    DeviceScan* scan_ = nullptr;  // a child of this face

    // Repair state.
    QElapsedTimer last_repair_check_;       // when the last look started (invalid: never)
    std::optional<RepairCheck> repair_check_;  // the last look's result
    RepairFinding repair_finding_ = RepairFinding::no_device;
    std::optional<DfuRecord> repair_record_;   // set while the repair offer is shown
};

}  // namespace orvi
