// The customer window's language: German or French beside English (the source of every text). It follows
// the system's display language, first match of its list; ORVI_LANG=de|fr|en overrides it (support, tests).
// The log, the developer window and the command line stay English: only the customer window's program
// installs the translators.
#pragma once

#include <QString>
#include <QStringList>

namespace orvi {

inline constexpr const char* LANGUAGE_ENV = "ORVI_LANG";

// The languages the customer window speaks: "en" (the source) and those with a translation built in.
QStringList customer_languages();

// The language for a system whose display languages are `ui_languages` (QLocale::uiLanguages(): "de-DE",
// "fr", "en-US" ...), in their order: the first whose language the window speaks, else English. An
// `override_lang` the window speaks wins; any other override is ignored.
QString choose_language(const QStringList& ui_languages, const QString& override_lang = {});

// The language of this run: ORVI_LANG, else the system's display languages.
QString system_language();

// Installs the translators of `lang` into the application: the window's own texts (built into the
// program) and Qt's (message-box buttons and the like: qtbase_<lang>.qm from the translations folder beside
// the program, else Qt's own). Earlier ones installed here are removed first; "en" installs none.
// Returns false when the window's own translation of a language other than English is missing.
bool install_language(const QString& lang);

// The language installed last ("en" before any).
QString installed_language();

}  // namespace orvi
