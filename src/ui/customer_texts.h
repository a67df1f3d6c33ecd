// The customer window's words for the texts the engine hands it in English: step names, status lines,
// the scan's device texts, the legacy-box message, the reasons a session cannot start. The engine (and with
// it the log, the developer window and the command line) keeps its English; the customer window looks the
// text up here where it shows it. A text with values in it (seconds, ports, percentages) is matched
// against its template and the values are put into the translated template.
#pragma once

#include <QString>
#include <QStringList>

namespace orvi::customer {

// The translation context of the engine's texts in the .ts files.
inline constexpr const char* ENGINE_TEXT_CONTEXT = "CustomerText";

// The translation of a known engine text, with its values inserted (themselves looked up, so a status
// such as "Programming flash... (40%)" is translated as a whole); an unknown text comes back unchanged.
// Without a translator installed every text comes back unchanged.
QString translated(const QString& english);

// Every template of the table, as its English source (tests check that the engine's tables are covered).
QStringList engine_text_templates();

}  // namespace orvi::customer
