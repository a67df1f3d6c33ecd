/*
 * Holds the developer window's visual rules: fixed-pitch fonts, the colour of each log tag and
 * step state, and Qt style-sheet strings for entries, combo boxes, buttons, panels, section
 * headers and step labels. Every colour is a palette constant. step_label_style goes through
 * DEV_STEP_COLORS, so a step label's look follows only its state.
 */
#include "ui/developer_style.h"

#include "host/palette.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace orvi::dev {

QFont font(int point_size, bool bold) {
    // Consolas ships with Windows; elsewhere (and on stripped-down systems) the system's fixed-pitch font
    // keeps the columns of the log and the port list lined up.
    QFont f;
    f.setFamilies({QStringLiteral("Consolas"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    f.setStyleHint(QFont::Monospace, QFont::PreferMatch);
    f.setFixedPitch(true);
    f.setPointSize(point_size);
    f.setBold(bold);
    return f;
}

int char_width(const QFont& f, int chars) {
    // Measures a run of zeros. Example: chars 10 gives the width of "0000000000", which in a
    // fixed-pitch font matches any ten characters.
    return QFontMetrics(f).horizontalAdvance(QString(chars, QLatin1Char('0')));
}

QColor tag_color(LogTag tag) {
    switch (tag) {
    case LogTag::info: return QColor(palette::LOG_TEXT);
    case LogTag::ok: return QColor(palette::SUCCESS);
    case LogTag::warn: return QColor(palette::WARNING);
    case LogTag::error: return QColor(palette::ERR);
    case LogTag::accent: return QColor(palette::ACCENT);
    case LogTag::dim: return QColor(palette::TEXT_DIM);
    case LogTag::section: return QColor(palette::ACCENT2);
    }
    // Reached only by a tag value outside the listed cases; it is drawn like info.
    return QColor(palette::LOG_TEXT);
}

StepColors DEV_STEP_COLORS(StepState state) {
    switch (state) {
    case StepState::active: return {palette::DARK, palette::ACCENT2};
    case StepState::done: return {palette::DARK, palette::SUCCESS};
    case StepState::error: return {palette::WHITE, palette::ERR};
    case StepState::skipped: return {palette::TEXT_DIM, palette::BG};
    case StepState::idle: break;
    }
    // Idle, and any value not listed, gets the dim text on BG3.
    return {palette::TEXT_DIM, palette::BG3};
}

// A header made of a one-pixel accent rule over a small label whose text is indented two spaces.
// An empty bg means BG2.
QWidget* section_label(QWidget* parent, const QString& text, const QString& bg) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(2);
    auto* rule = new QFrame(box);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(palette::ACCENT));
    auto* label = new QLabel(QStringLiteral("  ") + text, box);
    label->setFont(font_small());
    label->setStyleSheet(
        QStringLiteral("color: %1; background: %2;").arg(palette::ACCENT, bg.isEmpty() ? palette::BG2 : bg));
    layout->addWidget(rule);
    layout->addWidget(label);
    return box;
}

QString panel_style(const QString& object_name, const QString& bg) {
    // The #name selector styles only the frame with that object name, not frames nested inside it.
    return QStringLiteral("QFrame#%1 { background: %2; border: none; }").arg(object_name, bg);
}

QString entry_style() {
    // The unfocused border is the background colour, so focus changes only the border's colour and
    // the 3px width keeps the field's size fixed.
    return QStringLiteral(
               "QLineEdit { color: %1; background: %2; border: 3px solid %2; selection-background-color: %3;"
               " selection-color: %4; }"
               "QLineEdit:focus { border: 3px solid %3; }")
        .arg(palette::TEXT, palette::BG3, palette::ACCENT, palette::DARK);
}

QString combo_style() {
    return QStringLiteral(
               "QComboBox { color: %1; background: %2; border: 3px solid %2; padding: 0 4px; }"
               "QComboBox:focus { border: 3px solid %3; }"
               "QComboBox::drop-down { border: none; width: 18px; }"
               "QComboBox QAbstractItemView { color: %1; background: %2; selection-background-color: %3;"
               " selection-color: %4; border: 1px solid %3; }")
        .arg(palette::TEXT, palette::BG3, palette::ACCENT, palette::DARK);
}

QString browse_button_style() {
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: none; padding: 3px 10px; }"
               "QPushButton:pressed { color: %3; background: %1; }"
               "QPushButton:focus { border: 1px solid %1; }")
        .arg(palette::ACCENT, palette::BG3, palette::BG);
}

QString start_button_style() {
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: none; padding: 8px 18px; }"
               "QPushButton:pressed { background: %3; }"
               "QPushButton:focus { border: 2px solid %4; }"
               "QPushButton:disabled { color: %5; background: %6; }")
        .arg(palette::DARK, palette::ACCENT, palette::ACCENT_PRESSED, palette::TEXT, palette::TEXT_DIM,
             palette::BG3);
}

QString abort_button_style() {
    return QStringLiteral(
               "QPushButton { color: %1; background: %2; border: none; padding: 8px 14px; }"
               "QPushButton:pressed { background: %3; }"
               "QPushButton:focus { border: 2px solid %1; }"
               "QPushButton:disabled { color: %4; }")
        .arg(palette::ERR, palette::BG3, palette::BG2, palette::TEXT_DIM);
}

QString step_label_style(StepState state) {
    const StepColors c = DEV_STEP_COLORS(state);
    // The style is regenerated on each call, so set_step can restyle a label for every state
    // change.
    return QStringLiteral("QLabel { color: %1; background: %2; padding: 4px 2px; }").arg(c.fg, c.bg);
}

}  // namespace orvi::dev
