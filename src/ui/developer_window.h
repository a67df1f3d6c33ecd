// The developer window: every setting editable, the port chosen by hand from all serial ports, the seven
// steps as coloured labels and a live coloured log of every message (dim ones included).
#pragma once

#include "control/repair_look.h"
#include "ui/face.h"

#include <QStringList>
#include <array>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QAction;
class QMenu;
class QMenuBar;
class QPushButton;

namespace orvi {

class SupportFileJob;
struct SupportFileResult;

namespace dev {
class LogBrowser;
class LogView;
}

class DeveloperFace final : public Face {
public:
    explicit DeveloperFace(App* app);
    ~DeveloperFace() override;

    // Face
    SessionSettings settings() const override;
    QPushButton* run_button() const override { return run_btn_; }
    QPushButton* abort_button() const override { return abort_btn_; }
    void session_started() override;
    void window_shown() override;
    void set_step(int row, StepState state) override;
    void reset_steps() override;
    void set_status(const QString& message) override;
    void append_screen_log(const QList<ScreenLogSegment>& segments) override;
    void clear_screen_log() override;
    void show_outcome(const SessionOutcome& outcome) override;

    // Handlers (UI thread).
    void detect_cube();
    void dev_refresh_ports();
    void browse_cube();
    void browse_bin();
    // "Program DFU device": counts the DFU devices off the UI thread, then asks before a repair session
    // programs the one that is there (any STM32 in DFU mode would be programmed).
    void program_dfu_device();
    // The second half, on the UI thread, with the count and the record.
    void program_dfu_device_checked(RepairFinding finding, const RepairCheck& check);
    bool checking_dfu_devices() const;
    // "Save support file…" (developer_support.cpp): asks where, then writes it on a worker thread; the
    // status line says where it went. Possible at any time, during a session too.
    void save_support_file();
    void save_support_file_to(const QString& destination);
    bool saving_support_file() const;
    QString last_support_file() const { return last_support_file_; }
    bool wait_for_dfu_check(int timeout_ms);
    // "Open log…": a log or support file read back in its own window; while it is open no session starts.
    void open_log();
    void open_log_file(const QString& path);
    void close_log_file();
    bool log_file_open() const;
    QString start_refusal() const override;
    QMenu* file_menu() const { return file_menu_; }
    QAction* open_log_action() const { return open_log_action_; }
    dev::LogBrowser* log_browser() const { return log_browser_; }

    // The widgets, for tests and accessibility checks.
    QLineEdit* cube_var() const { return cube_var_; }
    QLineEdit* bin_var() const { return bin_var_; }
    QLineEdit* addr_var() const { return addr_var_; }
    QComboBox* baud_var() const { return baud_var_; }
    QComboBox* vcp_cb() const { return vcp_cb_; }
    QLabel* status_label() const { return status_lbl_; }
    QLabel* step_label(int row) const { return step_labels_.at(static_cast<size_t>(row)); }
    StepState step_state(int row) const { return step_states_.at(static_cast<size_t>(row)); }
    dev::LogView* log_view() const { return log_view_; }
    QLineEdit* log_folder_entry() const { return log_folder_; }
    QPushButton* browse_cube_button() const { return browse_cube_btn_; }
    QPushButton* browse_bin_button() const { return browse_bin_btn_; }
    QPushButton* refresh_button() const { return refresh_btn_; }
    QPushButton* program_dfu_button() const { return program_dfu_btn_; }

    static const QStringList BAUD_RATES;

private:
    void build_developer();
    QMenuBar* build_menu_bar();
    // Adds "Save support file…" to the File menu (developer_support.cpp).
    void add_support_file_entry();
    void support_file_saved(const SupportFileResult& result);
    QWidget* build_title_row();
    QWidget* build_config_panel();
    QWidget* build_port_panel();
    QWidget* build_progress_panel();
    QWidget* build_log_panel();
    QWidget* build_button_row();
    // A file-open dialog; empty when cancelled.
    QString choose_file(const QString& title, const QStringList& filters, const QString& current);

    QLineEdit* cube_var_ = nullptr;
    QLineEdit* bin_var_ = nullptr;
    QLineEdit* addr_var_ = nullptr;
    QComboBox* baud_var_ = nullptr;
    QComboBox* vcp_cb_ = nullptr;
    QLabel* status_lbl_ = nullptr;
    QPushButton* browse_cube_btn_ = nullptr;
    QPushButton* browse_bin_btn_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QPushButton* program_dfu_btn_ = nullptr;
    QPushButton* run_btn_ = nullptr;
    QPushButton* abort_btn_ = nullptr;
    QLineEdit* log_folder_ = nullptr;
    dev::LogView* log_view_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QAction* open_log_action_ = nullptr;
    dev::LogBrowser* log_browser_ = nullptr;
    std::array<QLabel*, 7> step_labels_{};
    std::array<StepState, 7> step_states_{};
    SupportFileJob* support_job_ = nullptr;
    QString last_support_file_;
};

}  // namespace orvi
