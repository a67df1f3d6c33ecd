/*
 * Shows log segments in a read-only plain-text view with one character format per log tag.
 * append_segments only queues and arms a zero-interval single-shot timer. On timeout insert_queued
 * moves queued text into the document in one edit block, bounded by MAX_CHARS_PER_TURN and
 * MAX_MS_PER_TURN, and re-arms the timer while text is left. flush_pending inserts the rest
 * unbounded at once; clear_log drops the queue along with the text.
 */
#include "ui/developer_log_view.h"

#include "host/palette.h"
#include "ui/developer_style.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextCursor>

namespace orvi::dev {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    // Read-only text stays selectable, by keyboard as well, so a line can be copied into a report.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(dev::font());
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(QStringLiteral("QPlainTextEdit { color: %1; background: %2; border: none; padding: 6px 10px;"
                                 " selection-background-color: %3; selection-color: %2; }"
                                 "QScrollBar:vertical { background: %2; width: 10px; margin: 0; }"
                                 "QScrollBar::handle:vertical { background: %4; min-height: 24px; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(palette::LOG_TEXT, palette::DARK, palette::ACCENT2, palette::BG3));

    for (LogTag tag : {LogTag::info, LogTag::ok, LogTag::warn, LogTag::error, LogTag::accent, LogTag::dim,
                       LogTag::section}) {
        QTextCharFormat format;
        format.setForeground(tag_color(tag));
        format.setFontWeight(tag == LogTag::section ? QFont::Bold : QFont::Normal);
        // Indexed by the tag's integer value; insert_queued falls back to formats_[0] for any
        // value past the array.
        formats_[static_cast<size_t>(tag)] = format;
    }

    flush_timer_.setSingleShot(true);
    flush_timer_.setInterval(0);
    connect(&flush_timer_, &QTimer::timeout, this, [this] { insert_queued(/*bounded=*/true); });
}

QSize LogView::sizeHint() const {
    const QFontMetrics metrics(font());
    // Height for 16 lines, plus the 6px top and bottom padding from the style sheet and the frame
    // on both sides.
    return {QPlainTextEdit::sizeHint().width(), metrics.lineSpacing() * 16 + 2 * 6 + 2 * frameWidth()};
}

void LogView::append_segments(const QList<ScreenLogSegment>& segments) {
    for (const ScreenLogSegment& segment : segments) {
        // Empty segments are dropped so they never arm the timer or count toward a run.
        if (segment.text.isEmpty()) continue;
        pending_.push_back(segment);
    }
    // The timer is started only when idle, so one flush is scheduled at a time and order is kept.
    if (!pending_.empty() && !flush_timer_.isActive()) flush_timer_.start();
}

void LogView::clear_log() {
    flush_timer_.stop();
    pending_.clear();
    clear();
}

void LogView::flush_pending() {
    flush_timer_.stop();
    insert_queued(/*bounded=*/false);
}

void LogView::insert_queued(bool bounded) {
    if (pending_.empty()) return;
    QElapsedTimer clock;
    clock.start();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    qsizetype inserted = 0;
    while (!pending_.empty()) {
        // Neighbouring segments of one tag become one insertion.
        const LogTag tag = pending_.front().tag;
        QString run;
        while (!pending_.empty() && pending_.front().tag == tag &&
               (!bounded || run.size() < MAX_CHARS_PER_TURN)) {
            run += pending_.front().text;
            pending_.pop_front();
        }
        const auto index = static_cast<size_t>(tag);
        cursor.insertText(run, index < formats_.size() ? formats_[index] : formats_[0]);
        inserted += run.size();
        // Limits are checked only after a whole run is inserted, so a turn ends on a run boundary.
        if (bounded && (inserted >= MAX_CHARS_PER_TURN || clock.elapsed() >= MAX_MS_PER_TURN)) break;
    }
    cursor.endEditBlock();
    scroll_to_end();
    // What is left goes in on the next turn, after the events that queued up meanwhile.
    if (!pending_.empty()) flush_timer_.start();
}

void LogView::scroll_to_end() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace orvi::dev
