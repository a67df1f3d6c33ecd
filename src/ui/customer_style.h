// Fonts and looks of the customer window: the palette applied to labels, panels and buttons, and the look
// of a checklist row in each step state.
#pragma once

#include "session/session_view.h"

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace orvi::customer {

// The customer fonts. Segoe UI where installed; elsewhere the nearest sans-serif face, at the same size.
QFont font_bold();   // CFONT_BOLD: 11 bold
QFont font_title();  // CFONT_TITLE: 18 bold
QFont font_step();   // CFONT_STEP: 10
QFont font_btn();    // CFONT_BTN: 13 bold
QFont font_big();    // CFONT_BIG: 14 bold
QFont font_small();  // the log-folder line and its button: 8

// Text colour (and, when `background` is valid, a filled background) of a label or panel.
void set_colors(QWidget* widget, const QColor& text, const QColor& background = QColor());
void set_text_color(QWidget* widget, const QColor& text);

// The two session buttons and the small log-folder button. Flat, with a visible focus frame for keyboard
// users; a disabled button keeps its face and greys its text, as the platform shows disabled buttons.
void style_start_button(QPushButton* button);
void style_abort_button(QPushButton* button);
void style_small_button(QPushButton* button);

// How a checklist row looks in a step state.
struct StepLook {
    QColor badge_text;
    QColor badge_background;
    QString result_text;
    QColor result_color;
};
StepLook step_look(StepState state);

}  // namespace orvi::customer
