// Colours shared by both faces and by the colour arguments of the engine.
#pragma once

#include <QString>

namespace orvi::palette {

inline const QString BG = QStringLiteral("#1a1f2e");
inline const QString BG2 = QStringLiteral("#232a3b");
inline const QString BG3 = QStringLiteral("#2c3347");
inline const QString ACCENT = QStringLiteral("#00c4a0");
inline const QString ACCENT2 = QStringLiteral("#4da6ff");
inline const QString TEXT = QStringLiteral("#e8eaf0");
inline const QString TEXT_DIM = QStringLiteral("#8892a4");
inline const QString SUCCESS = QStringLiteral("#3dd68c");
inline const QString WARNING = QStringLiteral("#f5a623");
inline const QString ERR = QStringLiteral("#ff5f5f");
// Literals: dark text on coloured badges and buttons (also the log background), pressed start button,
// text on an error badge, log text.
inline const QString DARK = QStringLiteral("#0d1117");
inline const QString ACCENT_PRESSED = QStringLiteral("#00a888");
inline const QString WHITE = QStringLiteral("#ffffff");
inline const QString LOG_TEXT = QStringLiteral("#c9d1d9");

}  // namespace orvi::palette
