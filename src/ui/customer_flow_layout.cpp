/*
 * Lays out its visible items in centred lines that wrap greedily. arrange() measures each item's
 * size hint, starts a new line when the next item would overflow the width, and centres each line.
 * setGeometry() calls it to place the items, and heightForWidth() calls it only to measure, so the
 * layout's height follows its width. Items taken out through takeAt() leave the layout; the
 * destructor deletes each one still held.
 */
#include "ui/customer_flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace orvi::customer {

CentredFlowLayout::CentredFlowLayout(int h_spacing, int v_spacing, QWidget* parent)
    : QLayout(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {}

CentredFlowLayout::~CentredFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CentredFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* CentredFlowLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem* CentredFlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Measures only: a zero-height rectangle of the given width with apply false, so no item moves.
int CentredFlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize CentredFlowLayout::minimumSize() const {
    // As narrow as the widest button; as high as the buttons side by side.
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        size = size.expandedTo(item->sizeHint());
    }
    const QMargins m = contentsMargins();
    return size.grownBy(m);
}

QSize CentredFlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    int visible = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += item->sizeHint().width() + (visible++ > 0 ? h_spacing_ : 0);
        height = std::max(height, item->sizeHint().height());
    }
    const QMargins m = contentsMargins();
    return QSize(width, height).grownBy(m);
}

void CentredFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CentredFlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Greedy lines: each holds as many buttons as fit side by side.
    QList<QList<QLayoutItem*>> lines(1);
    int line_width = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const int w = item->sizeHint().width();
        // An item that begins a line is always placed there, even when it is wider than the area.
        // With an area 300 wide and spacing 10, buttons of 120 and 200 need 330, so the 200 goes
        // to a second line.
        if (!lines.last().isEmpty() && line_width + h_spacing_ + w > area.width()) {
            lines.append(QList<QLayoutItem*>());
            line_width = 0;
        }
        line_width += (lines.last().isEmpty() ? 0 : h_spacing_) + w;
        lines.last().append(item);
    }
    int y = area.top();
    for (const auto& line : lines) {
        if (line.isEmpty()) continue;
        int width = 0;
        int height = 0;
        for (QLayoutItem* item : line) {
            width += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        width += h_spacing_ * (static_cast<int>(line.size()) - 1);
        // Centres the line: the 120 line starts (300 − 120) / 2 = 90 in from the left. A line
        // wider than the area starts at the area's left edge rather than before it.
        int x = area.left() + std::max(0, (area.width() - width) / 2);
        for (QLayoutItem* item : line) {
            const QSize hint = item->sizeHint();
            // Clamps each item's width to the area, so a lone over-wide button is not drawn past
            // the edge.
            if (apply) item->setGeometry(QRect(QPoint(x, y), QSize(std::min(hint.width(), area.width()), hint.height())));
            x += hint.width() + h_spacing_;
        }
        y += height + v_spacing_;
    }
    const QMargins m = contentsMargins();
    // The last line adds no spacing below it, so that spacing is taken back before the margins are
    // added.
    return y - v_spacing_ - area.top() + m.top() + m.bottom();
}

}  // namespace orvi::customer
