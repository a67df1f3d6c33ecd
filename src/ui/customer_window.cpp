// The customer window: construction, the screen services the engine calls, and the outcome texts.
#include "ui/customer_window.h"

#include "host/config.h"
#include "host/paths.h"
#include "log/log_file.h"
#include "ui/app.h"
#include "ui/customer_flow_layout.h"
#include "session/device_scan.h"
#include "session/scan_link.h"
#include "step/step_table.h"
#include "ui/customer_style.h"
#include "ui/customer_texts.h"
#include "ui/faces.h"

#include <QDir>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace orvi {

namespace {

constexpr int WINDOW_WIDTH = 640;
constexpr int WINDOW_HEIGHT = 700;
constexpr int WRAP_WIDTH = 580;

// The device panel's colour for what the scan says.
QString device_status_color(DeviceStatusKind kind) {
    switch (kind) {
    case DeviceStatusKind::searching: return palette::WARNING;
    case DeviceStatusKind::found: return palette::SUCCESS;
    case DeviceStatusKind::not_found: return palette::ERR;
    }
    return palette::WARNING;
}

QLabel* make_label(const QString& text, const QFont& font, const QString& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // keeps the double spaces and indents of the texts
    label->setFont(font);
    customer::set_text_color(label, QColor(color));
    return label;
}

// A wrapped, centred text line of at most the wrap width.
QLabel* make_wrapped_label(const QFont& font, const QString& color, QWidget* parent) {
    QLabel* label = make_label(QString(), font, color, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setMaximumWidth(WRAP_WIDTH);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Centres a wrapped label in the row: it takes up to its maximum width and wraps inside it. (A wrapped
// label placed with an alignment flag would get its narrow preferred width and break every few words.)
QHBoxLayout* centred(QLabel* label) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(label, 100);
    row->addStretch(1);
    return row;
}

QWidget* make_panel(const QString& name, QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    customer::set_colors(panel, QColor(palette::TEXT), QColor(palette::BG2));
    return panel;
}

}  // namespace

CustomerFace::CustomerFace(App* app) : Face(app) {
    RepairLook& look = app->controller().repair_look();
    look.report_record_problem_once(true);
    connect(&look, &RepairLook::looked, this, &CustomerFace::apply_repair_check);
    scan_ = new DeviceScan(app->session(), this);
    // No box on a COM port: perhaps one left in DFU mode, whose state the window shows instead of the
    // scan's advice (and the scan does not give up while it is there).
    scan_->set_quiet_pass_hook([this] {
        check_for_repair_soon();
        if (show_repair_state()) return true;
        withdraw_repair_offer();
        return false;
    });
    connect(scan_, &DeviceScan::device_status, this,
            [this](const QString& main, const QString& sub, DeviceStatusKind kind) {
                set_device_status(customer::translated(main), customer::translated(sub), device_status_color(kind));
            });
    connect(scan_, &DeviceScan::port_accepted, this,
            [this](const QString& dev, const QString& desc, bool) { on_port_accepted(dev, desc); });
    connect(scan_, &DeviceScan::several_boxes, this, [this] { on_several_boxes(); });
    connect(scan_, &DeviceScan::no_box_yet, this, [this] { run_btn_->setEnabled(false); });
    build();
    fix_window_size();
}

void CustomerFace::build() {
    customer::set_colors(this, QColor(palette::TEXT), QColor(palette::BG));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    accent_bar_ = new QFrame(this);
    accent_bar_->setObjectName(QStringLiteral("accent_bar"));
    accent_bar_->setFixedHeight(4);
    customer::set_colors(accent_bar_, QColor(palette::ACCENT), QColor(palette::ACCENT));
    outer->addWidget(accent_bar_);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 12, 24, 12);
    body->setSpacing(8);
    outer->addLayout(body, 1);

    auto* title = make_label(tr("Orvi Box Firmware Update"), customer::font_title(), palette::TEXT, this);
    title->setObjectName(QStringLiteral("title"));
    title->setAlignment(Qt::AlignHCenter);
    body->addWidget(title);
    auto* version = make_label(tr("KT-7200  ·  Firmware v%1").arg(EXPECTED_FW_VERSION),
                               customer::font_step(), palette::TEXT_DIM, this);
    version->setObjectName(QStringLiteral("version_line"));
    version->setAlignment(Qt::AlignHCenter);
    body->addWidget(version);
    body->addSpacing(4);

    instr_frame_ = build_instructions();
    body->addWidget(instr_frame_);
    device_frame_ = build_device_panel();
    body->addWidget(device_frame_);
    body->addWidget(build_progress_panel());
    body->addStretch(1);

    // From the bottom up: buttons, log folder, sub text, main text.
    cstatus_lbl_ = make_wrapped_label(customer::font_big(), palette::TEXT, this);
    cstatus_lbl_->setObjectName(QStringLiteral("_cstatus_lbl"));
    body->addLayout(centred(cstatus_lbl_));
    csub_lbl_ = make_wrapped_label(customer::font_step(), palette::TEXT_DIM, this);
    csub_lbl_->setObjectName(QStringLiteral("_csub_lbl"));
    body->addLayout(centred(csub_lbl_));
    body->addLayout(centred(build_support_line()));
    // Room for the usual one-line main text and two-line sub text even while they are empty, so the
    // window's size (fixed once, below) already holds them when large text settings are in use.
    cstatus_lbl_->setMinimumHeight(QFontMetrics(customer::font_big()).lineSpacing());
    csub_lbl_->setMinimumHeight(2 * QFontMetrics(customer::font_step()).lineSpacing());
    body->addWidget(build_log_folder_row());
    body->addWidget(build_button_row());
}

QWidget* CustomerFace::build_instructions() {
    QWidget* panel = make_panel(QStringLiteral("_instr_frame"), this);
    panel->setAccessibleName(tr("Before you begin"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(4);
    layout->addWidget(make_label(tr("Before you begin, make sure:"), customer::font_bold(), palette::TEXT, panel));
    for (const QString& line : {
             tr("•  The Orvi box is powered on (power adapter connected)"),
             tr("•  The Blue Orvi USB cable is connected from the\n     box USB-CNTRL port to this computer"),
             tr("•  Only one Orvi box is connected to this computer"),
         }) {
        QLabel* label = make_label(line, customer::font_step(), palette::TEXT, panel);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        layout->addWidget(label);
    }
    return panel;
}

QWidget* CustomerFace::build_device_panel() {
    QWidget* panel = make_panel(QStringLiteral("_device_frame"), this);
    panel->setAccessibleName(tr("Device"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(2);
    device_status_lbl_ = make_label(tr("⏳  Scanning for device..."), customer::font_bold(), palette::WARNING, panel);
    device_status_lbl_->setObjectName(QStringLiteral("_device_status_lbl"));
    device_status_lbl_->setWordWrap(true);
    device_sub_lbl_ = make_label(QString(), customer::font_step(), palette::TEXT_DIM, panel);
    device_sub_lbl_->setObjectName(QStringLiteral("_device_sub_lbl"));
    device_sub_lbl_->setWordWrap(true);
    device_sub_lbl_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    device_sub_lbl_->setMinimumHeight(2 * QFontMetrics(customer::font_step()).lineSpacing());  // the advice texts
    layout->addWidget(device_status_lbl_);
    layout->addWidget(device_sub_lbl_);
    return panel;
}

QWidget* CustomerFace::build_progress_panel() {
    QWidget* panel = make_panel(QStringLiteral("progress_frame"), this);
    panel->setAccessibleName(tr("Progress"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(6);
    layout->addWidget(make_label(tr("Progress"), customer::font_step(), palette::TEXT_DIM, panel));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    const QFontMetrics bold(customer::font_bold());
    for (const StepInfo& step : step_table()) {
        const int row = step_row(step.step);
        auto* badge =
            make_label(QString::number(step_number(step.step)), customer::font_bold(), palette::TEXT_DIM, panel);
        badge->setObjectName(QStringLiteral("step_badge_%1").arg(row));
        badge->setAlignment(Qt::AlignCenter);
        badge->setMinimumWidth(bold.horizontalAdvance(QLatin1Char('0')) * 3 + 4);  // three characters wide
        auto* name = make_label(customer::translated(step_customer_name(step.step)), customer::font_step(), palette::TEXT_DIM, panel);
        name->setObjectName(QStringLiteral("step_name_%1").arg(row));
        auto* result = make_label(QString(), customer::font_bold(), palette::TEXT_DIM, panel);
        result->setObjectName(QStringLiteral("step_result_%1").arg(row));
        result->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        result->setMinimumWidth(bold.horizontalAdvance(QLatin1Char('0')) * 10);  // ten characters wide
        grid->addWidget(badge, row, 0);
        grid->addWidget(name, row, 1);
        grid->addWidget(result, row, 2);
        step_badges_.append(badge);
        step_labels_.append(name);
        step_results_.append(result);
        set_step(row, StepState::idle);
    }
    layout->addLayout(grid);

    spinner_ = new QProgressBar(panel);
    spinner_->setObjectName(QStringLiteral("_spinner"));
    spinner_->setAccessibleName(tr("Update progress"));
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(8);
    spinner_->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; }"
                                           "QProgressBar::chunk { background-color: %2; }")
                                .arg(palette::BG3, palette::ACCENT));
    set_progress_running(false);
    layout->addSpacing(4);
    layout->addWidget(spinner_);
    return panel;
}

QWidget* CustomerFace::build_log_folder_row() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // Read-only but selectable, so the path can be copied into an e-mail to support.
    log_folder_line_ = new QLineEdit(tr("Activity log folder: %1").arg(QDir::toNativeSeparators(log_dir())), row);
    log_folder_line_->setObjectName(QStringLiteral("log_folder_line"));
    log_folder_line_->setAccessibleName(tr("Activity log folder"));
    log_folder_line_->setReadOnly(true);
    log_folder_line_->setFrame(false);
    log_folder_line_->setFont(customer::font_small());
    log_folder_line_->setCursorPosition(0);
    customer::set_colors(log_folder_line_, QColor(palette::TEXT_DIM), QColor(palette::BG));
    // Seventy-two characters wide when there is room; narrower (scrolling its text) when there is not.
    const QFontMetrics small(customer::font_small());
    log_folder_line_->setMinimumWidth(small.averageCharWidth() * 20);
    log_folder_line_->setMaximumWidth(small.averageCharWidth() * 72 + 8);
    log_folder_line_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    open_log_btn_ = new QPushButton(tr("Open Log Folder"), row);
    open_log_btn_->setObjectName(QStringLiteral("open_log_btn"));
    open_log_btn_->setAccessibleName(tr("Open Log Folder"));
    customer::style_small_button(open_log_btn_);
    connect(open_log_btn_, &QPushButton::clicked, app(), &App::open_log_folder);
    layout->addStretch(1);
    layout->addWidget(log_folder_line_, 10);
    layout->addWidget(open_log_btn_);
    layout->addWidget(build_support_button(row));
    layout->addStretch(1);
    return row;
}

QWidget* CustomerFace::build_button_row() {
    auto* row = new QWidget(this);
    auto* layout = new customer::CentredFlowLayout(10, 8, row);  // abort 10 px right of start
    layout->setContentsMargins(0, 4, 0, 0);
    run_btn_ = new QPushButton(tr("▶  START UPDATE"), row);
    run_btn_->setObjectName(QStringLiteral("run_btn"));
    run_btn_->setAccessibleName(tr("Start update"));
    customer::style_start_button(run_btn_);
    run_btn_->setEnabled(false);
    abort_btn_ = new QPushButton(tr("■  ABORT"), row);
    abort_btn_->setObjectName(QStringLiteral("abort_btn"));
    abort_btn_->setAccessibleName(tr("Abort update"));
    customer::style_abort_button(abort_btn_);
    abort_btn_->setEnabled(false);
    connect(run_btn_, &QPushButton::clicked, this, &CustomerFace::on_run_clicked);
    connect(abort_btn_, &QPushButton::clicked, app(), &App::request_abort);
    layout->addWidget(run_btn_);
    layout->addWidget(abort_btn_);
    return row;
}

// 640 x 700 and not resizable. When large text settings make the content larger than that, the window
// is made large enough to hold it rather than clipping the texts.
void CustomerFace::fix_window_size() {
    // The abort button's longest text, the graceful-abort countdown of step 4, must fit on one line.
    const QString abort_text = abort_btn_->text();
    abort_btn_->setText(App::countdown_text(220));
    const int widest_button = abort_btn_->sizeHint().width();
    abort_btn_->setText(abort_text);
    QLayout* lay = layout();
    lay->activate();
    const int width = std::max({WINDOW_WIDTH, lay->totalMinimumSize().width(), widest_button + 2 * 24});
    const int needed_height = lay->hasHeightForWidth() ? lay->totalHeightForWidth(width) : lay->totalSizeHint().height();
    const QSize size(width, std::max(WINDOW_HEIGHT, needed_height));
    app()->setFixedSize(size);  // fixed, so also never below the 580 x 620 minimum
}

// The scan, a child, waits for a running probe as it is destroyed; the window waits for a look for a DFU
// device.
CustomerFace::~CustomerFace() = default;

SessionSettings CustomerFace::settings() const {
    SessionSettings settings;
    settings.vcp = vcp_;
    return SessionController::with_defaults(settings);
}

void CustomerFace::on_run_clicked() {
    if (start_new_mode_) {
        start_new();
    } else if (repair_record_) {
        app()->start_repair(*repair_record_);
    } else {
        app()->start();
    }
}

void CustomerFace::session_started() {
    stop_scan();
    offer_support_file(false);
    repair_record_.reset();
    // The keyboard focus follows the action that is possible now, instead of falling to the next widget.
    const bool had_focus = run_btn_->hasFocus();
    abort_btn_->setEnabled(true);
    if (had_focus) abort_btn_->setFocus(Qt::OtherFocusReason);
    run_btn_->setEnabled(false);
    set_status(QStringLiteral("Running..."));
    set_customer_main(tr("Updating firmware…"), palette::ACCENT2);
    instr_frame_->hide();
    set_progress_running(true);
}

void CustomerFace::window_shown() { customer_scan_start(); }

void CustomerFace::window_closing() {
    app()->controller().repair_look().close();
    stop_scan();
    scan_->close();
    if (probing()) {
        // Let the probe of the current port finish (at most a few seconds, with the window already off
        // the screen): its last log line then reaches the file with the closing flush, and no probe thread
        // is left running while the program tears down.
        app()->hide();
        wait_for_probe(static_cast<int>(probe_budget_s() * 1000));
    }
}

// ---- screen services ------------------------------------------------------------------------------------

void CustomerFace::set_step(int row, StepState state) {
    if (row < 0 || row >= step_badges_.size()) return;
    const customer::StepLook look = customer::step_look(state);
    customer::set_colors(step_badges_[row], look.badge_text, look.badge_background);
    step_results_[row]->setText(customer::translated(look.result_text));
    customer::set_text_color(step_results_[row], look.result_color);
    const QString state_text = look.result_text.isEmpty() ? tr("not started") : customer::translated(look.result_text);
    step_badges_[row]->setAccessibleName(tr("Step %1: %2").arg(row + 1).arg(state_text));
}

void CustomerFace::reset_steps() {
    for (int row = 0; row < step_badges_.size(); ++row) set_step(row, StepState::idle);
}

void CustomerFace::set_status(const QString& message) {
    status_ = message;
    set_customer_sub(customer::translated(message));  // step status messages appear under the main text
}

void CustomerFace::set_customer_main(const QString& message, const QString& color) {
    cstatus_lbl_->setText(message);
    customer::set_text_color(cstatus_lbl_, QColor(color));
}

void CustomerFace::set_customer_sub(const QString& message) { csub_lbl_->setText(message); }

void CustomerFace::show_status_kind(StatusKind kind) {
    // Each lands after the status line the step set just before it, so its sub line is the one that stays.
    switch (kind) {
    case StatusKind::installing_driver:
        set_customer_main(tr("Installing USB driver…"), palette::WARNING);
        set_customer_sub(tr("Windows may ask for administrator permission. Please click Yes if prompted."));
        break;
    case StatusKind::driver_installed:
        set_customer_main(tr("Updating firmware…"), palette::ACCENT2);
        set_customer_sub(QString());
        break;
    }
}

QString CustomerFace::main_text() const { return cstatus_lbl_->text(); }
QString CustomerFace::sub_text() const { return csub_lbl_->text(); }
QString CustomerFace::device_status_text() const { return device_status_lbl_->text(); }
QString CustomerFace::device_sub_text() const { return device_sub_lbl_->text(); }

bool CustomerFace::progress_running() const { return spinner_->maximum() == 0; }

void CustomerFace::set_progress_running(bool running) {
    // An indeterminate bar (range 0..0) animates by itself; a stopped one shows an empty trough.
    if (running) {
        spinner_->setRange(0, 0);
    } else {
        spinner_->setRange(0, 1);
        spinner_->setValue(0);
    }
}

// ---- outcome ----------------------------------------------------------------------------------------------

void CustomerFace::show_outcome(const SessionOutcome& outcome) {
    if (outcome.ok && outcome.fw_version) {
        // The version read back, as the session's last log lines report it; the outcome's own texts below
        // then take its place.
        set_customer_main(tr("✔  Updated to v%1").arg(*outcome.fw_version), palette::SUCCESS);
        set_customer_sub(outcome.fw_version_expected
                             ? tr("Version confirmed. Verify operation in the Orvi app.")
                             : tr("⚠  Version v%1 does not match expected v%2. Contact %3.")
                                   .arg(*outcome.fw_version, EXPECTED_FW_VERSION, SUPPORT_EMAIL));
    }
    set_progress_running(false);
    if (outcome.ok) {
        set_customer_main(outcome.fw_version
                              ? tr("✔  Firmware v%1 successfully installed.").arg(*outcome.fw_version)
                              : tr("✔  Firmware update complete!"),
                          palette::SUCCESS);
        set_customer_sub(tr("Unplug the Orvi box's power adapter, wait 10 seconds, plug it back in, "
                            "then test the box with the Orvi App."));
    } else if (outcome.aborted) {
        set_customer_main(tr("✘  Aborted."), palette::ERR);
        set_customer_sub(tr("Please disconnect and reconnect power to the Orvi box, then click START NEW UPDATE."));
    } else if (outcome.customer_fail_msg) {
        set_customer_main(customer::translated(outcome.customer_fail_msg->first), palette::WARNING);
        set_customer_sub(customer::translated(outcome.customer_fail_msg->second));
    } else {
        set_customer_main(tr("✘  Update failed."), palette::ERR);
        set_customer_sub(tr("Please contact %1 and send the log file:\n%2").arg(SUPPORT_EMAIL, QDir::toNativeSeparators(log_file())));
    }
    offer_support_file(!outcome.ok);
    run_btn_->setText(tr("▶  START NEW UPDATE"));
    run_btn_->setAccessibleName(tr("Start new update"));
    start_new_mode_ = true;
    run_btn_->setEnabled(true);
    run_btn_->setFocus(Qt::OtherFocusReason);  // the next action; the abort button, just disabled, had it
    // The focus passed through the log-folder line on its way: show the line from its start again.
    log_folder_line_->deselect();
    log_folder_line_->setCursorPosition(0);
}

Face* make_customer_face(App* app) { return new CustomerFace(app); }

}  // namespace orvi
