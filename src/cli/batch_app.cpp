/*
 * Runs a production batch: start() takes the wanted ports, either every port whose verdict is
 * "box" (--all) or each listed port looked up in the current listing. For each port it builds a
 * CliApp with its own copy of the options, the batch's box identity and the shared DFU gate, then
 * starts them all. box_finished counts finished signals; after the last one it prints the summary
 * once and emits the exit code of the first non-passing box. hang_up closes every box, prints the
 * summary and ends the process at once.
 */
#include "cli/batch_app.h"

#include "cli/console_setup.h"
#include "session/port_verdict.h"
#include "cli/start_checks.h"
#include "host/platform.h"
#include "session/signal_bridge.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace orvi::cli {

namespace {

// Both a missing value and an empty one show as "-".
QString text_or_dash(const std::optional<QString>& text) { return text && !text->isEmpty() ? *text : QStringLiteral("-"); }

}  // namespace

// Each column is as wide as its widest cell, header included; for example, "PORT" and "COM12" give
// width 5. Cells are joined by two spaces.
QString summary_table(const QList<std::pair<BoxIdentity, RunResult>>& rows) {
    const QStringList header = {QStringLiteral("PORT"),   QStringLiteral("SERIAL"),  QStringLiteral("RESULT"),
                                QStringLiteral("REASON"), QStringLiteral("BEFORE"),  QStringLiteral("AFTER"),
                                QStringLiteral("DURATION")};
    QList<QStringList> table{header};
    for (const auto& [box, r] : rows) {
        table.append({box.port, box.serial.isEmpty() ? QStringLiteral("-") : box.serial, r.result,
                      r.reason.isEmpty() ? QStringLiteral("-") : r.reason, text_or_dash(r.fw_pre), text_or_dash(r.fw_post),
                      r.duration_s ? QStringLiteral("%1 s").arg(*r.duration_s) : QStringLiteral("-")});
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList& row : table) {
        for (qsizetype i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    QString text;
    for (const QStringList& row : table) {
        QStringList cells;
        // The last cell is not padded, so rows carry no trailing spaces.
        for (qsizetype i = 0; i < row.size(); ++i) cells << (i + 1 < row.size() ? row[i].leftJustified(widths[i]) : row[i]);
        text += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    return text;
}

BatchApp::BatchApp(CliOptions options, ConsoleStyle style, QObject* parent)
    : QObject(parent), options_(std::move(options)), style_(style), printer_(style, stdout) {}

BatchApp::~BatchApp() = default;

std::vector<std::shared_ptr<UpdateSession>> BatchApp::sessions() const {
    std::vector<std::shared_ptr<UpdateSession>> all;
    for (const auto& box : boxes_) all.push_back(box->session());
    return all;
}

void BatchApp::start() {
    QList<PortEntry> ports;
    try {
        // If listing fails, ports stays empty. With --all this leads to NO_BOX; with --ports each
        // name is passed on as typed.
        ports = platform().list_ports();
    } catch (const PlatformError& error) {
        printer_.notice(QStringLiteral("Cannot list the serial ports: %1").arg(error.message()));
    }
    QStringList wanted;
    if (options_.all) {
        const QList<PortVerdict> verdicts = port_verdicts(ports);
        for (qsizetype i = 0; i < ports.size(); ++i) {
            // value() rather than [] keeps a verdict list shorter than the ports from indexing out
            // of range.
            if (verdicts.value(i).kind == QLatin1String("box")) wanted << ports[i].device;
        }
    } else {
        for (const QString& port : options_.ports) {
            const PortLookup lookup = find_listed_port(port, ports, platform().is_windows());
            wanted << (lookup.device ? *lookup.device : port);  // a missing one is refused by its own run
        }
    }
    if (wanted.isEmpty()) {
        printer_.notice(QStringLiteral("No Orvi box is connected."));
        RunResult r;
        r.result = QStringLiteral("NO_BOX");
        r.exit_code = EXIT_NO_BOX;
        r.reason = QStringLiteral("no_box");
        r.step = QStringLiteral("-");
        // Set before the result is printed, so a later hang_up does nothing.
        done_ = true;
        printer_.result(r);
        Q_EMIT finished(EXIT_NO_BOX);
        return;
    }
    for (const QString& port : wanted) {
        // Each box gets exactly one port and no --all, so its CliApp takes the single-port path.
        CliOptions one = options_;
        one.all = false;
        one.ports.clear();
        one.port = port;
        auto app = std::make_unique<CliApp>(one, style_);
        // Set before start(), so the box knows its identity from the one listing taken here and
        // shares the batch's gate.
        app->join_batch(box_identity_of(port, ports), gate_);
        connect(app.get(), &CliApp::finished, this, &BatchApp::box_finished);
        boxes_.push_back(std::move(app));
    }
    // The boxes start only after all are created and connected. A box that finishes inside its own
    // start() is then counted against the full number of boxes.
    for (const auto& box : boxes_) box->start();
}

void BatchApp::interrupt() {
    for (const auto& box : boxes_) box->interrupt();
}

void BatchApp::hang_up() {
    // Boxes in a batch return from their own hang_up without exiting, so the process ends only
    // here, once.
    if (done_) return;
    // Every box closes as its window would; the process then ends at once.
    for (const auto& box : boxes_) box->hang_up();
    done_ = true;
    print_summary();
    SignalBridge::hangup_handled();
    exit_now(EXIT_ABORTED);
}

void BatchApp::box_finished() {
    // With three boxes, the third finished signal makes finished_ 3 and prints the summary. done_
    // stops a second summary after hang_up.
    if (++finished_ < int(boxes_.size()) || done_) return;
    done_ = true;
    print_summary();
    Q_EMIT finished(exit_code());
}

int BatchApp::exit_code() const {
    // Boxes are kept in the order of the wanted ports. PASS, then FAIL, then ABORTED gives the
    // FAIL box's code.
    for (const auto& box : boxes_) {
        if (box->last_result().exit_code != EXIT_PASS) return box->last_result().exit_code;
    }
    return EXIT_PASS;
}

void BatchApp::print_summary() {
    QList<std::pair<BoxIdentity, RunResult>> rows;
    for (const auto& box : boxes_) rows.append({box->box(), box->last_result()});
    if (style_.json) {
        QJsonArray array;
        for (const auto& [box, r] : rows) {
            array.append(QJsonObject{
                {QStringLiteral("box"), QJsonObject{{QStringLiteral("port"), box.port},
                                                    {QStringLiteral("location"), box.location},
                                                    {QStringLiteral("serial"), box.serial}}},
                {QStringLiteral("result"), r.result},
                {QStringLiteral("exit_code"), r.exit_code},
                {QStringLiteral("reason"), r.reason},
                {QStringLiteral("fw_pre"), r.fw_pre ? QJsonValue(*r.fw_pre) : QJsonValue()},
                {QStringLiteral("fw_post"), r.fw_post ? QJsonValue(*r.fw_post) : QJsonValue()},
                {QStringLiteral("duration_s"), r.duration_s ? QJsonValue(*r.duration_s) : QJsonValue()}});
        }
        printer_.summary_json(array, exit_code());
    } else {
        printer_.summary_text(summary_table(rows), exit_code());
    }
}

}  // namespace orvi::cli
