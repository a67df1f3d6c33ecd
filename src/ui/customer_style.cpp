/*
 * Builds the customer window's fonts, palette colours and button style sheets, and maps each step
 * state to the badge and result look of a checklist row. Every font comes from one family list at
 * a different size. The three button stylers differ only in font, colours and padding.
 */
#include "ui/customer_style.h"

#include "host/palette.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QWidget>

namespace orvi::customer {

namespace {

// The platform's grey for the text of a disabled button.
const QString DISABLED_TEXT = QStringLiteral("#6d6d6d");

QFont ui_font(int point_size, bool bold) {
    QFont font;
    // Segoe UI ships with Windows; the others keep the layout close to it where it is missing.
    font.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

// A 2-pixel frame that is transparent until the button has keyboard focus, so focusing never moves the text.
QString button_sheet(const QString& background, const QString& text, const QString& pressed, int pad_x, int pad_y) {
    // Each .arg fills the lowest placeholder left. The first call fills %1 to %3, then pad_y
    // becomes %4 and pad_x becomes %5, so the CSS padding is vertical first, then horizontal; %6
    // and %7 take the focus and disabled colours. The border starts in the background colour, so
    // it stays invisible until focus recolours it.
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: 2px solid %1; border-radius: 0px;"
               " padding: %4px %5px; }"
               "QPushButton:pressed { background-color: %3; border-color: %3; }"
               "QPushButton:focus { border-color: %6; }"
               "QPushButton:disabled { color: %7; }")
        .arg(background, text, pressed)
        .arg(pad_y)
        .arg(pad_x)
        .arg(palette::TEXT, DISABLED_TEXT);
}

}  // namespace

QFont font_bold() { return ui_font(11, true); }
QFont font_title() { return ui_font(18, true); }
QFont font_step() { return ui_font(10, false); }
QFont font_btn() { return ui_font(13, true); }
QFont font_big() { return ui_font(14, true); }
QFont font_small() { return ui_font(8, false); }

// Text and WindowText both get the colour, so it reaches labels as well as text-entry widgets.
void set_colors(QWidget* widget, const QColor& text, const QColor& background) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    // An invalid colour, the default, leaves the inherited background and auto-fill as they are; a
    // valid one fills both Window and Base.
    if (background.isValid()) {
        pal.setColor(QPalette::Window, background);
        pal.setColor(QPalette::Base, background);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(pal);
}

void set_text_color(QWidget* widget, const QColor& text) { set_colors(widget, text); }

// Padding is 12 above and below and 28 at each side; unlike the abort button, this button shows a
// pointing hand.
void style_start_button(QPushButton* button) {
    button->setFont(font_btn());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(button_sheet(palette::ACCENT, palette::DARK, palette::ACCENT_PRESSED, 28, 12));
}

void style_abort_button(QPushButton* button) {
    button->setFont(font_btn());
    button->setFlat(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(button_sheet(palette::BG3, palette::ERR, palette::BG2, 16, 12));
}

void style_small_button(QPushButton* button) {
    button->setFont(font_small());
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(button_sheet(palette::BG3, palette::TEXT, palette::BG2, 8, 2));
}

// Each named state pairs a badge text and background colour with an English result text, which is
// also listed among the engine texts that customer::translated() knows.
StepLook step_look(StepState state) {
    switch (state) {
    case StepState::active:
        return {QColor(palette::DARK), QColor(palette::ACCENT2), QStringLiteral("⏳ Running"), QColor(palette::ACCENT2)};
    case StepState::done:
        return {QColor(palette::DARK), QColor(palette::SUCCESS), QStringLiteral("✔  Pass"), QColor(palette::SUCCESS)};
    case StepState::error:
        return {QColor(palette::WHITE), QColor(palette::ERR), QStringLiteral("✘  Fail"), QColor(palette::ERR)};
    case StepState::skipped:
        return {QColor(palette::TEXT_DIM), QColor(palette::BG3), QStringLiteral("—  Skipped"), QColor(palette::TEXT_DIM)};
    case StepState::idle:
        break;
    }
    // Idle, and any state the switch does not name, shows dim text on the panel grey with no
    // result text.
    return {QColor(palette::TEXT_DIM), QColor(palette::BG3), QString(), QColor(palette::TEXT_DIM)};
}

}  // namespace orvi::customer
