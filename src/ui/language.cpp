/*
 * Picks and installs the application's translations: it lists the languages built into the
 * resources, matches the override and then the system's display languages against them, and swaps
 * QTranslators in and out of QCoreApplication. The installed translators live in a function-local
 * vector so they stay alive as long as the application uses them. install_language always removes
 * the previous set before loading a new one and records the language that installed_language
 * reports.
 */
#include "ui/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>
#include <memory>
#include <vector>

namespace orvi {

namespace {

// The window's translations, built from translations/orvi_<lang>.ts and embedded under this prefix.
const QString OWN_PREFIX = QStringLiteral(":/i18n/orvi_");

// Owns every translator installed here; an entry is only dropped after
// QCoreApplication::removeTranslator has been called on it, so the application never holds a
// dangling pointer.
std::vector<std::unique_ptr<QTranslator>>& installed() {
    static std::vector<std::unique_ptr<QTranslator>> translators;
    return translators;
}

QString& current() {
    static QString lang = QStringLiteral("en");
    return lang;
}

// The folders Qt's own translations are looked for in: beside the program (the Windows package), then Qt's.
QStringList qt_translation_folders() {
    QStringList folders;
    if (QCoreApplication::instance()) {
        folders << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    }
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

}  // namespace

QStringList customer_languages() {
    // Every translation built in: orvi_<lang>.qm under :/i18n/.
    QStringList langs{QStringLiteral("en")};
    for (const QString& file : QDir(QStringLiteral(":/i18n")).entryList({QStringLiteral("orvi_*.qm")}, QDir::Files, QDir::Name)) {
        // Strips the "orvi_" prefix and the ".qm" suffix, e.g. "orvi_de.qm" gives mid(5, 10 - 5 -
        // 3) = mid(5, 2) = "de".
        langs << file.mid(5, file.size() - 5 - 3);
    }
    return langs;
}

QString choose_language(const QStringList& ui_languages, const QString& override_lang) {
    const QStringList known = customer_languages();
    const QString wanted = override_lang.trimmed().toLower();
    // An empty or unknown override falls through to the display languages.
    if (known.contains(wanted)) return wanted;
    for (const QString& entry : ui_languages) {
        // "de-DE", "de_AT", "fr": the language is the part before the region.
        const QString lang = entry.section(QRegularExpression(QStringLiteral("[-_]")), 0, 0).toLower();
        if (known.contains(lang)) return lang;
    }
    return QStringLiteral("en");
}

QString system_language() {
    return choose_language(QLocale::system().uiLanguages(), qEnvironmentVariable(LANGUAGE_ENV));
}

bool install_language(const QString& lang) {
    for (auto& translator : installed()) QCoreApplication::removeTranslator(translator.get());
    installed().clear();
    // Reset to English before loading, so a failed load below leaves English with no translators
    // installed.
    current() = QStringLiteral("en");
    if (lang == QLatin1String("en") || lang.isEmpty()) return true;

    auto own = std::make_unique<QTranslator>();
    if (!own->load(OWN_PREFIX + lang + QStringLiteral(".qm"))) return false;
    for (const QString& folder : qt_translation_folders()) {
        auto qt = std::make_unique<QTranslator>();
        if (qt->load(QStringLiteral("qtbase_") + lang, folder)) {
            QCoreApplication::installTranslator(qt.get());
            installed().push_back(std::move(qt));
            // The first folder holding qtbase_<lang> wins; finding none is not an error, and only
            // the window's own texts are then translated.
            break;
        }
    }
    // Qt consults the most recently installed translator first, so the window's own texts take
    // precedence over qtbase for the same source string.
    QCoreApplication::installTranslator(own.get());  // installed last: asked first
    installed().push_back(std::move(own));
    current() = lang;
    return true;
}

QString installed_language() { return current(); }

}  // namespace orvi
