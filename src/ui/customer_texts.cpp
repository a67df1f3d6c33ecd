/*
 * Translates the engine's English texts for the customer window, including texts with values put
 * in. Every known text is listed once. On first use, texts without placeholders go into a hash for
 * exact lookup, and each text with %n placeholders becomes an anchored regular expression that
 * captures the values. translated() tries the exact lookup, then each pattern in list order,
 * translates the matched source and fills the captured values, themselves translated, back in.
 */
#include "ui/customer_texts.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QRegularExpression>

namespace orvi::customer {

namespace {

// The engine's texts the customer window shows, exactly as the engine words them; %1, %2 ... stand for
// the values it puts in. Adding a text the engine gained: add it here, run the translations' update
// target (README, Languages) and translate it in every .ts file.
const char* const ENGINE_TEXTS[] = {
    // The step names of the checklist.
    QT_TRANSLATE_NOOP("CustomerText", "Check Current Firmware"),
    QT_TRANSLATE_NOOP("CustomerText", "Prepare for Update"),
    QT_TRANSLATE_NOOP("CustomerText", "Verify Update Mode"),
    QT_TRANSLATE_NOOP("CustomerText", "Program Firmware"),
    QT_TRANSLATE_NOOP("CustomerText", "Reset Device"),
    QT_TRANSLATE_NOOP("CustomerText", "Wait for Reboot"),
    QT_TRANSLATE_NOOP("CustomerText", "Confirm New Firmware"),
    // A checklist row's result field.
    QT_TRANSLATE_NOOP("CustomerText", "⏳ Running"),
    QT_TRANSLATE_NOOP("CustomerText", "✔  Pass"),
    QT_TRANSLATE_NOOP("CustomerText", "✘  Fail"),
    QT_TRANSLATE_NOOP("CustomerText", "—  Skipped"),
    // The session's status lines (the sub text during an update).
    QT_TRANSLATE_NOOP("CustomerText", "Running..."),
    QT_TRANSLATE_NOOP("CustomerText", "Collecting diagnostic info..."),
    QT_TRANSLATE_NOOP("CustomerText", "Enumerating installed drivers..."),
    QT_TRANSLATE_NOOP("CustomerText", "Snapshotting running processes..."),
    QT_TRANSLATE_NOOP("CustomerText", "Capturing failure diagnostics..."),
    QT_TRANSLATE_NOOP("CustomerText", "Checking current firmware version..."),
    QT_TRANSLATE_NOOP("CustomerText", "Switching device into update mode..."),
    QT_TRANSLATE_NOOP("CustomerText", "Switching device into update mode... (this takes up to %1 seconds)"),
    QT_TRANSLATE_NOOP("CustomerText", "Switching device into update mode... %1s of %2s"),
    QT_TRANSLATE_NOOP("CustomerText", "Installing USB driver (admin permission required)..."),
    QT_TRANSLATE_NOOP("CustomerText", "Programming firmware — please wait..."),
    QT_TRANSLATE_NOOP("CustomerText", "Resetting device..."),
    QT_TRANSLATE_NOOP("CustomerText", "Waiting for device to reboot..."),
    QT_TRANSLATE_NOOP("CustomerText", "Waiting for device... %1s"),
    QT_TRANSLATE_NOOP("CustomerText", "Verifying firmware version..."),
    // The programmer's phases, alone or with the percentage it printed.
    QT_TRANSLATE_NOOP("CustomerText", "Erase complete, programming..."),
    QT_TRANSLATE_NOOP("CustomerText", "Erasing flash..."),
    QT_TRANSLATE_NOOP("CustomerText", "Programming flash..."),
    QT_TRANSLATE_NOOP("CustomerText", "Programming complete, verifying..."),
    QT_TRANSLATE_NOOP("CustomerText", "Verifying flash..."),
    QT_TRANSLATE_NOOP("CustomerText", "Verification complete."),
    QT_TRANSLATE_NOOP("CustomerText", "Starting application..."),
    QT_TRANSLATE_NOOP("CustomerText", "Application started."),
    QT_TRANSLATE_NOOP("CustomerText", "%1 (%2%)"),
    // The legacy box's message.
    QT_TRANSLATE_NOOP("CustomerText", "This Orvi box cannot be updated"),
    QT_TRANSLATE_NOOP("CustomerText",
                      "Detected KT-7100 (firmware v%1). This older hardware uses a different update procedure. "
                      "Please contact %2."),
    // The device auto-scan.
    QT_TRANSLATE_NOOP("CustomerText", "⏳  Scanning for Orvi box..."),
    QT_TRANSLATE_NOOP("CustomerText", "Probing %1 unrecognised port(s) — please wait."),
    QT_TRANSLATE_NOOP("CustomerText", "Please wait."),
    QT_TRANSLATE_NOOP("CustomerText", "⚠  No Orvi box detected"),
    QT_TRANSLATE_NOOP("CustomerText",
                      "Make sure the box is powered on and the Blue USB cable\nis connected from USB-CNTRL to this "
                      "computer."),
    QT_TRANSLATE_NOOP("CustomerText", "⚠  Still not detected"),
    QT_TRANSLATE_NOOP("CustomerText",
                      "Try unplugging the USB cable from this computer,\nwaiting 5 seconds, then plugging it back in."),
    QT_TRANSLATE_NOOP("CustomerText", "✘  Device not found"),
    QT_TRANSLATE_NOOP("CustomerText", "Please contact support: %1\nLog file: %2"),
    QT_TRANSLATE_NOOP("CustomerText", "⏳  Probing %1..."),
    QT_TRANSLATE_NOOP("CustomerText", "Checking if %1 is an Orvi box (%2)"),
    QT_TRANSLATE_NOOP("CustomerText", "✔  Device found: %1"),
    QT_TRANSLATE_NOOP("CustomerText", "⚠  More than one Orvi box detected"),
    QT_TRANSLATE_NOOP("CustomerText",
                      "Please disconnect all but the one you want to update, then wait a few seconds. (Detected: %1)"),
    // Why a session cannot start.
    QT_TRANSLATE_NOOP("CustomerText",
                      "STM32CubeProgrammer CLI not found.\nPlease install STM32CubeProgrammer from ST's website."),
    QT_TRANSLATE_NOOP("CustomerText", "Firmware file not found."),
    QT_TRANSLATE_NOOP("CustomerText", "No device port selected."),
};

// Matches a percent sign followed by one digit. In "%1 (%2%)" the last percent sign is followed by
// a parenthesis, so it stays literal text.
const QRegularExpression PLACEHOLDER(QStringLiteral("%(\\d)"));

// One text with values: the source it came from, and the pattern that recognises it once filled
// in.
struct Template {
    const char* source;
    QRegularExpression pattern;  // the English text with each value captured
    QList<int> numbers;          // the placeholder number of each capture, in order
};

struct Table {
    QHash<QString, const char*> plain;  // texts without values
    QList<Template> templates;
};

// Built once, on the first call, as a function-local static.
const Table& table() {
    static const Table t = [] {
        Table table;
        for (const char* source : ENGINE_TEXTS) {
            const QString text = QString::fromUtf8(source);
            if (!text.contains(PLACEHOLDER)) {
                table.plain.insert(text, source);
                continue;
            }
            Template entry{source, {}, {}};
            // Escapes the literal stretches and puts a lazy group in place of each placeholder.
            // "Waiting for device... %1s" becomes ^Waiting for device\.\.\. (.+?)s$, which
            // captures 12 from "Waiting for device... 12s".
            QString pattern = QStringLiteral("^");
            qsizetype at = 0;
            auto it = PLACEHOLDER.globalMatch(text);
            while (it.hasNext()) {
                const auto match = it.next();
                pattern += QRegularExpression::escape(text.mid(at, match.capturedStart() - at));
                pattern += QStringLiteral("(.+?)");
                // Keeps the placeholder number of each capture, so a text whose placeholders
                // appear as %2 then %1 still hands each value to the right number.
                entry.numbers.append(match.captured(1).toInt());
                at = match.capturedEnd();
            }
            pattern += QRegularExpression::escape(text.mid(at)) + QLatin1Char('$');
            // Dot-matches-everything lets a captured value span the line breaks that some texts
            // hold.
            entry.pattern = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
            table.templates.append(entry);
        }
        return table;
    }();
    return t;
}

// Puts values[n] in place of every %n of `text`, in one pass (a value holding "%1" stays as it is).
QString fill(const QString& text, const QHash<int, QString>& values) {
    QString out;
    qsizetype at = 0;
    auto it = PLACEHOLDER.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        out += text.mid(at, match.capturedStart() - at);
        const int number = match.captured(1).toInt();
        // A placeholder with no captured value is kept as written, for example %3 when only 1 and
        // 2 were captured.
        out += values.contains(number) ? values.value(number) : match.captured(0);
        at = match.capturedEnd();
    }
    return out + text.mid(at);
}

QString translate_source(const char* source) { return QCoreApplication::translate(ENGINE_TEXT_CONTEXT, source); }

}  // namespace

// Empty text is returned at once, and text not in the list comes back unchanged. For "Erasing
// flash... (40%)" the template "%1 (%2%)" matches. "Erasing flash..." is found and translated,
// "40" is not known and stays, and both go into the translated template.
QString translated(const QString& english) {
    if (english.isEmpty()) return english;
    const Table& t = table();
    if (const auto it = t.plain.constFind(english); it != t.plain.constEnd()) return translate_source(it.value());
    // The first pattern in list order that matches wins.
    for (const Template& entry : t.templates) {
        const auto match = entry.pattern.match(english);
        if (!match.hasMatch()) continue;
        QHash<int, QString> values;
        // Each value goes through translated() again, so a known text nested inside a template is
        // translated too.
        for (int i = 0; i < entry.numbers.size(); ++i) values.insert(entry.numbers[i], translated(match.captured(i + 1)));
        return fill(translate_source(entry.source), values);
    }
    return english;
}

// The English sources, plain and with placeholders, in list order.
QStringList engine_text_templates() {
    QStringList out;
    for (const char* source : ENGINE_TEXTS) out << QString::fromUtf8(source);
    return out;
}

}  // namespace orvi::customer
