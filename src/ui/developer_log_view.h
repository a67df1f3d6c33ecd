// The developer window's live log: a read-only, word-wrapped text view with one colour per log tag.
//
// The programmer can stream thousands of lines in a few seconds and every line reaches the UI thread as
// its own posted call. Inserting each one on arrival would lay the document out and repaint once per
// line; instead the view queues what arrives and inserts the queue on the next turn of the event loop in
// one edit block, a bounded amount per turn, so input and painting keep their turns however fast the
// lines come.
#pragma once

#include "session/session_view.h"

#include <QPlainTextEdit>
#include <QTextCharFormat>
#include <QTimer>
#include <array>
#include <deque>

namespace orvi::dev {

class LogView final : public QPlainTextEdit {
public:
    explicit LogView(QWidget* parent = nullptr);

    // Queues text for insertion at the end; it appears on a later turn of the event loop, in order.
    void append_segments(const QList<ScreenLogSegment>& segments);
    // Empties the view and drops whatever is still queued.
    void clear_log();
    // Inserts everything queued now.
    void flush_pending();
    bool has_pending() const { return !pending_.empty(); }

    QSize sizeHint() const override;

    // Work bounds of one turn of the event loop.
    static constexpr int MAX_CHARS_PER_TURN = 256 * 1024;
    static constexpr int MAX_MS_PER_TURN = 12;

private:
    void insert_queued(bool bounded);
    void scroll_to_end();

    std::array<QTextCharFormat, 7> formats_;
    std::deque<ScreenLogSegment> pending_;
    QTimer flush_timer_;
};

}  // namespace orvi::dev
