// The developer window's "Open log…": a log or support file read back, its sessions in a table and the
// selected session's lines in the coloured log view with the evidence marked. Read only: while a file is
// open the window starts no session.
#pragma once

#include "log/log_reader.h"

#include <QDialog>

class QLabel;
class QTableWidget;

namespace orvi::dev {

class LogView;

class LogBrowser final : public QDialog {
public:
    explicit LogBrowser(QWidget* parent = nullptr);

    // Reads `path` (a log, a rotated copy or a support file) and shows its sessions; the first one that
    // did not pass, or else the last, is selected.
    void open_file(const QString& path);
    void show_session(int row);

    const LogReading& reading() const { return reading_; }
    QTableWidget* table() const { return table_; }
    LogView* lines_view() const { return lines_; }
    QLabel* explanation_label() const { return explanation_; }
    // The text the marked evidence lines start with.
    static const QString EVIDENCE_MARK;

private:
    LogReading reading_;
    QLabel* file_label_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* explanation_ = nullptr;
    LogView* lines_ = nullptr;
};

}  // namespace orvi::dev
