// Building the developer window. Its handlers and the engine's view calls are in developer_actions.cpp.
#include "ui/developer_window.h"

#include "host/config.h"
#include "host/palette.h"
#include "host/paths.h"
#include "log/log_file.h"
#include "step/step_table.h"
#include "ui/app.h"
#include "ui/developer_log_view.h"
#include "ui/developer_style.h"
#include "ui/faces.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvi {

namespace {

// The style sheet targets QLabel only, and the transparent background lets the panel's colour show
// through.
QLabel* text_label(QWidget* parent, const QString& text, const QFont& font, const QString& color) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(color));
    return label;
}

// A panel on BG2 headed by its section label; returns the panel and the layout that takes its content.
std::pair<QFrame*, QVBoxLayout*> make_panel(QWidget* parent, const QString& name, const QString& title) {
    // The object name set here is the same one handed to panel_style, so a panel and its style
    // must always be given the same name.
    auto* panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setStyleSheet(dev::panel_style(name, palette::BG2));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 6, 10, 8);
    layout->setSpacing(6);
    // The section label is added first so it heads the panel; callers add their content to the
    // returned layout below it.
    layout->addWidget(dev::section_label(panel, title, palette::BG2));
    return {panel, layout};
}

// Every entry gets the developer font and entry style; the accessible name is how screen readers
// and tests find it.
QLineEdit* make_entry(QWidget* parent, const QString& text, const QString& accessible_name) {
    auto* entry = new QLineEdit(text, parent);
    entry->setFont(dev::font());
    entry->setStyleSheet(dev::entry_style());
    entry->setAccessibleName(accessible_name);
    return entry;
}

// StrongFocus lets the button take focus both by Tab and by click; the pointing cursor marks it as
// clickable.
QPushButton* make_button(QWidget* parent, const QString& text, const QFont& font, const QString& style,
                         const QString& accessible_name) {
    auto* button = new QPushButton(text, parent);
    button->setFont(font);
    button->setStyleSheet(style);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(accessible_name);
    return button;
}

}  // namespace

// The list order is the combo box order. Because the box is not editable, setCurrentText with a
// rate missing from this list changes nothing and the first item, "9600", stays selected.
const QStringList DeveloperFace::BAUD_RATES = {QStringLiteral("9600"), QStringLiteral("19200"),
                                               QStringLiteral("38400"), QStringLiteral("57600"),
                                               QStringLiteral("115200")};

// The repair look is connected before anything is built so a DFU check result always reaches
// program_dfu_device_checked. Every step starts idle to match the labels' initial idle style, and
// the size calls act on the App window, not on the face.
DeveloperFace::DeveloperFace(App* app) : Face(app) {
    connect(&app->controller().repair_look(), &RepairLook::looked, this, &DeveloperFace::program_dfu_device_checked);
    step_states_.fill(StepState::idle);
    build_developer();
    app->resize(900, 820);
    app->setMinimumSize(820, 700);
}

// Widgets stack top to bottom in the order added; only the log panel has stretch 1, so any extra
// height goes to the log.
void DeveloperFace::build_developer() {
    setFont(dev::font());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    layout->setMenuBar(build_menu_bar());
    // Must follow build_menu_bar, because it adds its action to the File menu that call creates.
    add_support_file_entry();
    layout->addWidget(build_title_row());
    layout->addWidget(build_config_panel());
    layout->addWidget(build_port_panel());
    layout->addWidget(build_progress_panel());
    layout->addWidget(build_log_panel(), /*stretch=*/1);
    layout->addWidget(build_button_row());
}

// A 5-pixel accent bar sits left of the two title lines, and the titles layout takes all remaining
// width.
QWidget* DeveloperFace::build_title_row() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* bar = new QFrame(row);
    bar->setFixedWidth(5);
    bar->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(palette::ACCENT));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(
        text_label(row, QStringLiteral("ORVI FIRMWARE UPDATER  [DEVELOPER]"), dev::font_title(), palette::ACCENT));
    titles->addWidget(text_label(row, QStringLiteral("KT-7200  ·  New Hardware  ·  USB DFU"), dev::font_small(),
                                 palette::TEXT_DIM));
    layout->addWidget(bar);
    layout->addLayout(titles, 1);
    return row;
}

QWidget* DeveloperFace::build_config_panel() {
    auto [panel, outer] = make_panel(this, QStringLiteral("config_panel"), QStringLiteral("CONFIGURATION"));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    // One width of 20 average characters is shared by every row label in this grid, so the three
    // entries start at the same x.
    const int column = dev::char_width(dev::font(), 20);
    // The buddy links each label to its field for keyboard focus and accessibility.
    auto row_label = [&](const QString& text, QWidget* buddy) {
        QLabel* label = text_label(panel, text, dev::font(), palette::TEXT_DIM);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFixedWidth(column);
        label->setBuddy(buddy);
        return label;
    };

    // The programmer path starts empty here, unlike the firmware, address and baud fields below.
    cube_var_ = make_entry(panel, {}, QStringLiteral("STM32 CLI path"));
    cube_var_->setObjectName(QStringLiteral("cube_var"));
    browse_cube_btn_ = make_button(panel, QStringLiteral("Browse"), dev::font_small(), dev::browse_button_style(),
                                   QStringLiteral("Browse for STM32_Programmer_CLI.exe"));
    connect(browse_cube_btn_, &QPushButton::clicked, this, [this] { browse_cube(); });
    grid->addWidget(row_label(QStringLiteral("STM32 CLI Path:"), cube_var_), 0, 0);
    grid->addWidget(cube_var_, 0, 1);
    grid->addWidget(browse_cube_btn_, 0, 2);

    // Firmware, address and baud start from the controller's defaults applied to empty settings.
    const SessionSettings defaults = SessionController::with_defaults({});
    bin_var_ = make_entry(panel, defaults.bin_file, QStringLiteral("Firmware file"));
    bin_var_->setObjectName(QStringLiteral("bin_var"));
    browse_bin_btn_ = make_button(panel, QStringLiteral("Browse"), dev::font_small(), dev::browse_button_style(),
                                  QStringLiteral("Browse for firmware binary"));
    connect(browse_bin_btn_, &QPushButton::clicked, this, [this] { browse_bin(); });
    grid->addWidget(row_label(QStringLiteral("Firmware (.bin):"), bin_var_), 1, 0);
    grid->addWidget(bin_var_, 1, 1);
    grid->addWidget(browse_bin_btn_, 1, 2);

    addr_var_ = make_entry(panel, defaults.addr, QStringLiteral("Flash address"));
    addr_var_->setObjectName(QStringLiteral("addr_var"));
    // 14 characters of the 9-point font plus 12 pixels for the frame and padding.
    addr_var_->setFixedWidth(dev::char_width(dev::font(), 14) + 12);
    baud_var_ = new QComboBox(panel);
    baud_var_->setObjectName(QStringLiteral("baud_var"));
    baud_var_->setEditable(false);  // read-only: only the listed rates
    baud_var_->addItems(BAUD_RATES);
    baud_var_->setCurrentText(defaults.baud);
    baud_var_->setFont(dev::font());
    baud_var_->setStyleSheet(dev::combo_style());
    baud_var_->setAccessibleName(QStringLiteral("Baud rate"));
    QLabel* baud_label = text_label(panel, QStringLiteral("  Baud:"), dev::font(), palette::TEXT_DIM);
    baud_label->setBuddy(baud_var_);
    auto* addr_row = new QHBoxLayout;
    addr_row->setSpacing(4);
    addr_row->addWidget(addr_var_);
    addr_row->addWidget(baud_label);
    addr_row->addWidget(baud_var_);
    addr_row->addStretch(1);
    grid->addWidget(row_label(QStringLiteral("Flash Address:"), addr_var_), 2, 0);
    // The address row spans columns 1 and 2, so the baud box sits partly under the Browse column;
    // column 1 takes all extra width.
    grid->addLayout(addr_row, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);
    return panel;
}

QWidget* DeveloperFace::build_port_panel() {
    auto [panel, outer] = make_panel(this, QStringLiteral("port_panel"), QStringLiteral("PORT SELECTION"));
    auto* caption = new QVBoxLayout;
    caption->setSpacing(0);
    QLabel* name = text_label(panel, QStringLiteral("Virtual COM Port"), dev::font(), palette::TEXT);
    QLabel* cable =
        text_label(panel, QStringLiteral("(Blue Cable / USB-CNTRL):"), dev::font_small(), palette::TEXT_DIM);
    // Both caption lines get the same 22-character width, so the port box beside them keeps a
    // fixed left edge.
    const int column = dev::char_width(dev::font(), 22);
    name->setFixedWidth(column);
    cable->setFixedWidth(column);
    caption->addWidget(name);
    caption->addWidget(cable);

    vcp_cb_ = new QComboBox(panel);
    vcp_cb_->setObjectName(QStringLiteral("vcp_cb"));
    vcp_cb_->setEditable(false);  // read-only: the port is picked from the scan, never typed
    vcp_cb_->setFont(dev::font());
    vcp_cb_->setStyleSheet(dev::combo_style());
    // At least 44 characters plus 30 pixels for the drop-down arrow; the size policy keeps long
    // port descriptions from widening the window beyond that.
    vcp_cb_->setMinimumWidth(dev::char_width(dev::font(), 44) + 30);
    vcp_cb_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    vcp_cb_->setAccessibleName(QStringLiteral("Virtual COM port"));
    name->setBuddy(vcp_cb_);
    auto* select_row = new QHBoxLayout;
    select_row->setSpacing(8);
    select_row->addLayout(caption);
    select_row->addWidget(vcp_cb_);
    select_row->addStretch(1);

    refresh_btn_ = make_button(panel, QStringLiteral("↺  Refresh Ports"), dev::font_small(),
                               dev::browse_button_style(), QStringLiteral("Refresh ports"));
    // Refresh only rescans; the combo box stays read-only.
    connect(refresh_btn_, &QPushButton::clicked, this, [this] { dev_refresh_ports(); });
    auto* refresh_row = new QHBoxLayout;
    refresh_row->setSpacing(4);
    refresh_row->addWidget(refresh_btn_);
    refresh_row->addWidget(text_label(panel, QStringLiteral("  Select STMicroelectronics VCP (Blue Orvi cable)."),
                                      dev::font_small(), palette::TEXT_DIM));
    refresh_row->addStretch(1);
    program_dfu_btn_ = make_button(panel, QStringLiteral("Program DFU device"), dev::font_small(),
                                   dev::browse_button_style(), QStringLiteral("Program DFU device"));
    program_dfu_btn_->setObjectName(QStringLiteral("program_dfu_btn"));
    // The description warns that any STM32 in DFU mode is programmed, which the button text alone
    // does not say.
    program_dfu_btn_->setAccessibleDescription(
        QStringLiteral("Programs the one STM32 device in DFU mode with the firmware file, after a confirmation"));
    connect(program_dfu_btn_, &QPushButton::clicked, this, [this] { program_dfu_device(); });
    refresh_row->addWidget(program_dfu_btn_);

    outer->addLayout(select_row);
    outer->addLayout(refresh_row);
    return panel;
}

QWidget* DeveloperFace::build_progress_panel() {
    auto [panel, outer] = make_panel(this, QStringLiteral("progress_panel"), QStringLiteral("PROGRESS"));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Each step label is at least 9 small characters plus 8 pixels wide; with equal stretch the
    // labels share the row evenly.
    const int width = dev::char_width(dev::font_small(), 9) + 8;
    // The step table fixes the label order, and step_row maps each step to its index into
    // step_labels_, which holds 7 entries, so every row must fall within 0 to 6. The first text
    // line is the step number, the second its developer label.
    for (const StepInfo& step : step_table()) {
        const int i = step_row(step.step);
        auto* label = new QLabel(
            QStringLiteral("%1\n%2").arg(step_number(step.step)).arg(step_developer_label(step.step)), panel);
        label->setObjectName(QStringLiteral("step_%1").arg(i));
        label->setFont(dev::font_small());
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumWidth(width);
        label->setStyleSheet(dev::step_label_style(StepState::idle));
        step_labels_[static_cast<size_t>(i)] = label;
        row->addWidget(label, 1);
    }
    reset_steps();  // the steps' accessible names, which say their state
    outer->addLayout(row);
    return panel;
}

QWidget* DeveloperFace::build_log_panel() {
    auto [panel, outer] = make_panel(this, QStringLiteral("log_panel"), QStringLiteral("LOG"));
    log_view_ = new dev::LogView(panel);
    log_view_->setObjectName(QStringLiteral("log_view"));
    log_view_->setAccessibleName(QStringLiteral("Session log"));
    // Stretch here and on the panel in build_developer lets the log view take the window's spare
    // height.
    outer->addWidget(log_view_, 1);
    return panel;
}

QWidget* DeveloperFace::build_button_row() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(10);
    run_btn_ = make_button(row, QStringLiteral("▶  START UPDATE"), dev::font_btn(), dev::start_button_style(),
                           QStringLiteral("Start update"));
    run_btn_->setObjectName(QStringLiteral("run_btn"));
    abort_btn_ = make_button(row, QStringLiteral("■  ABORT"), dev::font_btn(), dev::abort_button_style(),
                             QStringLiteral("Abort update"));
    abort_btn_->setObjectName(QStringLiteral("abort_btn"));
    // Abort starts disabled. Both buttons are wired to App's start and request_abort rather than
    // to the face, so App handles a session's start and abort.
    abort_btn_->setEnabled(false);
    connect(run_btn_, &QPushButton::clicked, app(), &App::start);
    connect(abort_btn_, &QPushButton::clicked, app(), &App::request_abort);

    // The object name "status_var" is how tests find this label.
    status_lbl_ = text_label(row, QStringLiteral("Ready."), dev::font_small(), palette::TEXT_DIM);
    status_lbl_->setObjectName(QStringLiteral("status_var"));
    // No accessible name: a label's name is its text, and a fixed "Status" would hide the outcome.
    status_lbl_->setMinimumWidth(dev::char_width(dev::font_small(), 20));

    // Shows the log folder as it is at construction; the read-only line edit keeps the path
    // selectable.
    log_folder_ = new QLineEdit(QStringLiteral("Log folder: %1").arg(log_dir()), row);
    log_folder_->setObjectName(QStringLiteral("log_folder"));
    log_folder_->setReadOnly(true);  // selectable and copyable, not editable
    log_folder_->setFont(dev::font_small());
    log_folder_->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: none; }")
                                   .arg(palette::TEXT_DIM, palette::BG));
    log_folder_->setMaximumWidth(dev::char_width(dev::font_small(), 60));
    log_folder_->setMinimumWidth(dev::char_width(dev::font_small(), 24));
    // Puts the cursor at the start, so when the path is too long for its width its beginning is
    // shown rather than its end.
    log_folder_->setCursorPosition(0);
    log_folder_->setAccessibleName(QStringLiteral("Log folder"));

    layout->addWidget(run_btn_);
    layout->addWidget(abort_btn_);
    layout->addWidget(status_lbl_, 1);
    // Spare width is split 1:2 between the status label and the log folder entry.
    layout->addWidget(log_folder_, 2);
    return row;
}

// App takes the face returned here; face.h says App owns exactly one.
Face* make_developer_face(App* app) { return new DeveloperFace(app); }

}  // namespace orvi
