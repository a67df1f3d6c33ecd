// The developer window's look: its Consolas fonts (any monospace font where Consolas is missing), the
// colours of the live log's tags and of the step labels, the section label and the style sheets of its
// entries and buttons. Kept apart from the customer window's style, which has its own fonts.
#pragma once

#include "log/log_format.h"
#include "session/session_view.h"

#include <QColor>
#include <QFont>
#include <QString>

class QWidget;

namespace orvi::dev {

// FONT 9, FONT_BOLD 9 bold, FONT_TITLE 13 bold, FONT_SMALL 8, FONT_BTN 10 bold.
QFont font(int point_size = 9, bool bold = false);
inline QFont font_bold() { return font(9, true); }
inline QFont font_title() { return font(13, true); }
inline QFont font_small() { return font(8); }
inline QFont font_btn() { return font(10, true); }

// Width in pixels of `chars` average characters of `f` (the column widths are given in characters).
int char_width(const QFont& f, int chars);

// The colour a tag's text takes in the live log; `section` is also bold.
QColor tag_color(LogTag tag);

// Text on background for a step label (DEV_STEP_COLORS); an unknown state looks like `idle`.
struct StepColors {
    QString fg;
    QString bg;
};
StepColors DEV_STEP_COLORS(StepState state);

// "  {text}" under a one-pixel ACCENT rule, on `bg`.
QWidget* section_label(QWidget* parent, const QString& text, const QString& bg);

// Style sheets (selectors by object name keep them from leaking into child widgets).
QString panel_style(const QString& object_name, const QString& bg);
QString entry_style();
QString combo_style();
QString browse_button_style();
QString start_button_style();
QString abort_button_style();
QString step_label_style(StepState state);

}  // namespace orvi::dev
