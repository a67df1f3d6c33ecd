/*
 * Reads a log or support file back into sessions, lists them one per row in a ten-column table,
 * and shows the selected session's lines in a LogView with the evidence lines marked. open_file
 * replaces the reading, fills the table with its signals blocked, picks a row and calls
 * show_session itself. Later selection changes reach show_session through currentCellChanged. On
 * the window's side the browser is created on the first open and reused afterwards. While it is
 * visible it acts as the lock that keeps Run and Program DFU device disabled.
 */
#include "ui/developer_log_browser.h"

#include "host/palette.h"
#include "log/log_file.h"
#include "ui/app.h"
#include "ui/developer_window.h"
#include "ui/developer_log_view.h"
#include "ui/developer_style.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QLabel>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace orvi::dev {

// Prefixed to the line number of each evidence line. show_session also quotes it, trimmed, in the
// explanation so the reader knows what to look for.
const QString LogBrowser::EVIDENCE_MARK = QStringLiteral("▶ ");

namespace {

// The colour of a line read back: the level for message lines, the section colour for separators,
// dim for diagnostic blocks.
LogTag tag_of(const ReadLine& line) {
    if (line.level == QLatin1String("ERROR")) return LogTag::error;
    if (line.level == QLatin1String("WARN")) return LogTag::warn;
    // Any other non-empty level is a message line: shown as ok when its text holds a check mark,
    // otherwise as plain info.
    if (!line.level.isEmpty()) return line.text.contains(QStringLiteral("✔")) ? LogTag::ok : LogTag::info;
    // Level-less lines count as separators when they start with a row of '=' or a box-drawing
    // character, or are indented exactly two spaces and hold a spaced dash. Example: "  Step 3 —
    // Flash" is a section, while "   detail — x" has three spaces and falls to dim.
    if (line.text.startsWith(QLatin1String("==========")) || line.text.startsWith(QChar(0x2500)) ||
        (line.text.startsWith(QLatin1String("  ")) && line.text.contains(QStringLiteral(" — ")) &&
         !line.text.startsWith(QLatin1String("   "))))
        return LogTag::section;
    return LogTag::dim;
}

}  // namespace

LogBrowser::LogBrowser(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Open log"));
    // Closing only hides the dialog, so DeveloperFace can keep its pointer, reuse the browser for
    // the next file and test its visibility.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(1000, 720);
    auto* layout = new QVBoxLayout(this);
    file_label_ = new QLabel(this);
    file_label_->setFont(dev::font_small());
    file_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file_label_);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    // Ten columns, matching the ten header labels and the ten cells open_file puts in each row.
    table_ = new QTableWidget(0, 10, splitter);
    table_->setObjectName(QStringLiteral("session_table"));
    table_->setAccessibleName(QStringLiteral("Sessions in the file"));
    table_->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Start"), QStringLiteral("Face"),
                                       QStringLiteral("Port"), QStringLiteral("FW before"), QStringLiteral("FW after"),
                                       QStringLiteral("Result"), QStringLiteral("Reason"), QStringLiteral("Step"),
                                       QStringLiteral("Duration")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);

    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    explanation_ = new QLabel(lower);
    explanation_->setObjectName(QStringLiteral("explanation"));
    explanation_->setWordWrap(true);
    explanation_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lower_layout->addWidget(explanation_);
    lines_ = new LogView(lower);
    lines_->setAccessibleName(QStringLiteral("Lines of the selected session"));
    lower_layout->addWidget(lines_, 1);
    splitter->addWidget(table_);
    splitter->addWidget(lower);
    // Only the lower pane (the explanation and the lines) gets a stretch factor, so extra height
    // goes mostly to the session's lines rather than the table.
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 1);

    // Click or keyboard row changes reach show_session; only the new row is used.
    connect(table_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) { show_session(row); });
}

void LogBrowser::open_file(const QString& path) {
    // Each open replaces the previous reading entirely; nothing from an earlier file remains.
    reading_ = read_log_files({path});
    // The label shows the path and the session count, then any reader notes on the following
    // lines. With no notes the third argument is empty.
    file_label_->setText(QStringLiteral("%1 — %2 session(s)%3")
                             .arg(path)
                             .arg(reading_.sessions.size())
                             .arg(reading_.notes.isEmpty() ? QString()
                                                           : QStringLiteral("\n") + reading_.notes.join(QLatin1Char('\n'))));
    setWindowTitle(QStringLiteral("Open log — %1").arg(path));
    // Blocked so that resizing the table and selecting a row do not call show_session part-way
    // through. show_session is called once, explicitly, at the end.
    const QSignalBlocker block(table_);
    table_->setRowCount(int(reading_.sessions.size()));
    // The default is the last session; with no sessions it is -1.
    int chosen = int(reading_.sessions.size()) - 1;
    for (int row = 0; row < reading_.sessions.size(); ++row) {
        const ReadSession& s = reading_.sessions[row];
        const QStringList cells{QString::number(row + 1), s.start,  s.face,   s.port, s.fw_before,
                                s.fw_after,               s.result, s.reason, s.step, s.duration};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            // Every cell of a failed session is coloured: in the warning colour when its result
            // still reads PASS, in the error colour otherwise.
            if (session_failed(s)) item->setForeground(QColor(s.result == QLatin1String("PASS") ? palette::WARNING : palette::ERR));
            table_->setItem(row, c, item);
        }
        // The first failed row replaces the default only while the last session passed; a failed
        // last session stays chosen. Example: pass, fail, fail, pass selects row 1; pass, fail,
        // fail selects row 2.
        if (session_failed(s) && chosen == int(reading_.sessions.size()) - 1 && !session_failed(reading_.sessions.last()))
            chosen = row;
    }
    table_->resizeColumnsToContents();
    // With -1 no row is selected, and show_session(-1) writes the "No session found" text.
    if (chosen >= 0) table_->selectRow(chosen);
    show_session(chosen);
}

void LogBrowser::show_session(int row) {
    // Cleared first, so the view never mixes two sessions' lines, on the early-return path as
    // well.
    lines_->clear_log();
    if (row < 0 || row >= reading_.sessions.size()) {
        // A row of -1 while sessions exist blanks the explanation; only an empty file gets the
        // message.
        explanation_->setText(reading_.sessions.isEmpty() ? QStringLiteral("No session found in this file.") : QString());
        return;
    }
    const ReadSession& s = reading_.sessions[row];
    if (session_failed(s)) {
        // For a failed session the explanation shows title, explanation, next action, the
        // comma-joined evidence line numbers and the source.
        QStringList numbers;
        for (const int n : s.evidence) numbers << QString::number(n);
        explanation_->setText(QStringLiteral("%1 — %2\nNext: %3\nEvidence (marked %4): line(s) %5 of %6")
                                  .arg(s.title, s.explanation, s.next_action, EVIDENCE_MARK.trimmed(),
                                       numbers.join(QStringLiteral(", ")), s.source));
    } else {
        explanation_->setText(QStringLiteral("Passed (lines %1-%2 of %3).").arg(s.first_line).arg(s.last_line).arg(s.source));
    }
    QList<ScreenLogSegment> segments;
    for (const ReadLine& line : s.lines) {
        const bool evidence = s.evidence.contains(line.number);
        segments << ScreenLogSegment{QStringLiteral("%1%2  ").arg(evidence ? EVIDENCE_MARK : QStringLiteral("  "))
                                         .arg(line.number, 6),
                                     evidence ? LogTag::accent : LogTag::dim};
        segments << ScreenLogSegment{line.text + QLatin1Char('\n'), tag_of(line)};
    }
    lines_->append_segments(segments);
    // Flushed at once, so the whole session is in the view when this returns instead of arriving a
    // bounded chunk per turn.
    lines_->flush_pending();
}

}  // namespace orvi::dev

// ---- the developer window's side: the menu entry and the lock on starting ---------------------------------

namespace orvi {

QMenuBar* DeveloperFace::build_menu_bar() {
    auto* bar = new QMenuBar(this);
    file_menu_ = bar->addMenu(QStringLiteral("&File"));
    file_menu_->setObjectName(QStringLiteral("file_menu"));
    open_log_action_ = file_menu_->addAction(QStringLiteral("Open log…"), this, [this] { open_log(); });
    open_log_action_->setObjectName(QStringLiteral("open_log_action"));
    return bar;
}

void DeveloperFace::open_log() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open log or support file"), log_dir(),
                                                      QStringLiteral("Logs and support files (*.log *.log.* *.txt);;All files (*)"));
    // An empty path means the dialog was cancelled; nothing is opened and the buttons stay as they
    // were.
    if (!path.isEmpty()) open_log_file(path);
}

void DeveloperFace::open_log_file(const QString& path) {
    // The browser is created once and parented to the window; later opens reuse it and only
    // replace its contents.
    if (!log_browser_) {
        log_browser_ = new dev::LogBrowser(this);
        // Made an ordinary top-level window. show() leaves it non-modal, so the developer window
        // stays usable beside it.
        log_browser_->setWindowFlag(Qt::Window);
        // Closing or rejecting the browser emits finished, which releases the lock through
        // close_log_file.
        connect(log_browser_, &QDialog::finished, this, [this] { close_log_file(); });
    }
    log_browser_->open_file(path);
    log_browser_->show();
    log_browser_->raise();
    // Read only: nothing starts while a file is open.
    run_btn_->setEnabled(false);
    program_dfu_btn_->setEnabled(false);
}

void DeveloperFace::close_log_file() {
    if (!log_browser_) return;
    log_browser_->hide();
    const auto session = app()->session();
    // The session pointer may be null here, so a missing session counts as not running.
    const bool running = session && session->running();
    run_btn_->setEnabled(!running);
    program_dfu_btn_->setEnabled(!running);
}

// Open means the browser exists and is visible; hiding it in close_log_file is what lifts the
// lock.
bool DeveloperFace::log_file_open() const { return log_browser_ && log_browser_->isVisible(); }

QString DeveloperFace::start_refusal() const {
    // An empty string means starting is allowed.
    return log_file_open() ? QStringLiteral("A log file is open for reading. Close it before starting a session.") : QString();
}

}  // namespace orvi
