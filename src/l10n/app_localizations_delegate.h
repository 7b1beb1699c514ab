#pragma once

#include "app_localizations.h"

#include <QList>
#include <QLocale>

#include <memory>

class AppLocalizationsEn; // app_localizations_tables.h

// Choosing a table for a locale.
class AppLocalizationsDelegate {
public:
    // The supported locales, in order: de, en, es, fr, id, ja, ko, zh, zh_TW.
    static QList<QLocale> supportedLocales();
    // True when the locale's language is one of the nine tables' languages;
    // the country is not looked at.
    static bool isSupported(const QLocale &locale);
    // A new table for a supported locale (lookupAppLocalizations).
    static std::unique_ptr<AppLocalizations> load(const QLocale &locale);
    // The supported locale an applied locale matches: the entry with the same
    // language and country when there is one (zh_TW), else the entry with the
    // same language (en_US gives en, zh_CN gives zh). A locale that matches
    // none gives English.
    static QLocale resolve(const QLocale &locale);
};

// A new table for a locale: zh with the country TW gives the Traditional
// Chinese table, every other locale the table of its language. Deprecated
// codes count as their current ones ("in" is Indonesian). Throws
// std::invalid_argument for a language outside the nine, which marks a
// programming fault: only supported locales are ever asked for.
std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale);

// The fixed English table of the chat services (Discord and Slack): made on
// first use, kept for the life of the process, whatever the interface language.
const AppLocalizationsEn &chatLocalizations();
