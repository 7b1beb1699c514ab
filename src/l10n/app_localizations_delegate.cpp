/*
 * Picks the table of interface texts for a locale. resolve() narrows a locale to a supported one,
 * and load() then builds a new table through lookupAppLocalizations(), which looks the language
 * code up in kTables. Traditional Chinese shares the code "zh" with the other Chinese table, so it
 * has no row there and is tested ahead of the lookup. The caller owns each table load() returns;
 * chatLocalizations() hands out a shared one.
 */
#include "app_localizations_delegate.h"

#include "app_localizations_tables.h"

#include <stdexcept>

namespace {

// QLocale already reads deprecated and retired codes as their current ones
// ("in" as id, "iw" as he, the country "DD" as DE).
QString languageCode(const QLocale &locale)
{
    return QLocale::languageToCode(locale.language());
}

QString countryCode(const QLocale &locale)
{
    return QLocale::territoryToCode(locale.territory());
}

template <typename Table>
std::unique_ptr<AppLocalizations> make(const QString &localeName)
{
    return std::make_unique<Table>(localeName);
}

// The tables by language, in the order of the supported locales.
struct LanguageTable {
    const char *language;
    std::unique_ptr<AppLocalizations> (*create)(const QString &localeName);
};
constexpr LanguageTable kTables[] = {
    {"de", make<AppLocalizationsDe>}, {"en", make<AppLocalizationsEn>}, {"es", make<AppLocalizationsEs>},
    {"fr", make<AppLocalizationsFr>}, {"id", make<AppLocalizationsId>}, {"ja", make<AppLocalizationsJa>},
    {"ko", make<AppLocalizationsKo>}, {"zh", make<AppLocalizationsZh>},
};

// Returns null for a language without a row; isSupported() and lookupAppLocalizations() both rest
// on that. The pointer stays valid, as it points into the constant kTables.
const LanguageTable *tableFor(const QString &language)
{
    for (const LanguageTable &t : kTables) {
        if (language == QLatin1String(t.language))
            return &t;
    }
    return nullptr;
}

bool isTraditionalChinese(const QLocale &locale)
{
    return languageCode(locale) == QLatin1String("zh") && countryCode(locale) == QLatin1String("TW");
}

} // namespace

QList<QLocale> AppLocalizationsDelegate::supportedLocales()
{
    QList<QLocale> locales;
    for (const LanguageTable &t : kTables)
        locales.append(QLocale(QLocale::codeToLanguage(QString::fromLatin1(t.language)), QLocale::AnyTerritory));
    // kTables has one row per language, so the country variant is added by hand, after plain zh.
    locales.append(QLocale(QLocale::Chinese, QLocale::Taiwan));
    return locales;
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale)
{
    return tableFor(languageCode(locale)) != nullptr;
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QLocale &locale)
{
    return lookupAppLocalizations(locale);
}

QLocale AppLocalizationsDelegate::resolve(const QLocale &locale)
{
    // Must come before isSupported(), which also accepts zh_TW by its language and would reduce it
    // to plain zh.
    if (isTraditionalChinese(locale))
        return QLocale(QLocale::Chinese, QLocale::Taiwan);
    if (isSupported(locale))
        return QLocale(locale.language(), QLocale::AnyTerritory);
    return QLocale(QLocale::English, QLocale::AnyTerritory);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale)
{
    if (isTraditionalChinese(locale))
        return std::make_unique<AppLocalizationsZhTw>(QStringLiteral("zh_TW"));
    const QString language = languageCode(locale);
    // The bare language code is passed on as the table's locale name: "en" for en_US.
    if (const LanguageTable *t = tableFor(language))
        return t->create(language);
    throw std::invalid_argument(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                       "Please report this fault together with the catalogue configuration that produced the tables.")
            .arg(locale.name())
            .toStdString());
}

const AppLocalizationsEn &chatLocalizations()
{
    static const AppLocalizationsEn table(QStringLiteral("en"));
    return table;
}
