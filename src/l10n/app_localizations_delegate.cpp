#include "app_localizations_delegate.h"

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

const QStringList &supportedLanguages()
{
    static const QStringList languages{
        QStringLiteral("de"), QStringLiteral("en"), QStringLiteral("es"), QStringLiteral("fr"),
        QStringLiteral("id"), QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("zh"),
    };
    return languages;
}

} // namespace

QList<QLocale> AppLocalizationsDelegate::supportedLocales()
{
    QList<QLocale> locales;
    for (const QString &language : supportedLanguages())
        locales.append(QLocale(QLocale::codeToLanguage(language), QLocale::AnyTerritory));
    locales.append(QLocale(QLocale::Chinese, QLocale::Taiwan));
    return locales;
}

bool AppLocalizationsDelegate::isSupported(const QLocale &locale)
{
    return supportedLanguages().contains(languageCode(locale));
}

std::unique_ptr<AppLocalizations> AppLocalizationsDelegate::load(const QLocale &locale)
{
    return lookupAppLocalizations(locale);
}

QLocale AppLocalizationsDelegate::resolve(const QLocale &locale)
{
    const QString language = languageCode(locale);
    if (language == QLatin1String("zh") && countryCode(locale) == QLatin1String("TW"))
        return QLocale(QLocale::Chinese, QLocale::Taiwan);
    if (supportedLanguages().contains(language))
        return QLocale(locale.language(), QLocale::AnyTerritory);
    return QLocale(QLocale::English, QLocale::AnyTerritory);
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale)
{
    const QString language = languageCode(locale);
    if (language == QLatin1String("zh") && countryCode(locale) == QLatin1String("TW"))
        return std::make_unique<AppLocalizationsZhTw>(QStringLiteral("zh_TW"));
    if (language == QLatin1String("de"))
        return std::make_unique<AppLocalizationsDe>(language);
    if (language == QLatin1String("en"))
        return std::make_unique<AppLocalizationsEn>(language);
    if (language == QLatin1String("es"))
        return std::make_unique<AppLocalizationsEs>(language);
    if (language == QLatin1String("fr"))
        return std::make_unique<AppLocalizationsFr>(language);
    if (language == QLatin1String("id"))
        return std::make_unique<AppLocalizationsId>(language);
    if (language == QLatin1String("ja"))
        return std::make_unique<AppLocalizationsJa>(language);
    if (language == QLatin1String("ko"))
        return std::make_unique<AppLocalizationsKo>(language);
    if (language == QLatin1String("zh"))
        return std::make_unique<AppLocalizationsZh>(language);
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
