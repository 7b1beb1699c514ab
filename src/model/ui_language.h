#pragma once

#include <QLocale>
#include <QString>

#include <array>

// The nine interface languages, in their stored order: the member index is
// what the preference "tarn.uiLanguage" holds.
enum class UILanguage {
    english = 0,
    korean = 1,
    french = 2,
    german = 3,
    chineseSimplified = 4,
    chineseTraditional = 5,
    japanese = 6,
    spanish = 7,
    indonesian = 8,
};

struct UILanguageInfo {
    UILanguage member;
    const char *name;        // member name as stored in texts
    const char *languageCode;
    const char *countryCode;
};

inline constexpr std::array<UILanguageInfo, 9> kUILanguages{{
    {UILanguage::english, "english", "en", "US"},
    {UILanguage::korean, "korean", "ko", "KR"},
    {UILanguage::french, "french", "fr", "FR"},
    {UILanguage::german, "german", "de", "DE"},
    {UILanguage::chineseSimplified, "chineseSimplified", "zh", "CN"},
    {UILanguage::chineseTraditional, "chineseTraditional", "zh", "TW"},
    {UILanguage::japanese, "japanese", "ja", "JP"},
    {UILanguage::spanish, "spanish", "es", "ES"},
    {UILanguage::indonesian, "indonesian", "id", "ID"},
}};

inline const UILanguageInfo &uiLanguageInfo(UILanguage l)
{
    return kUILanguages[static_cast<size_t>(l)];
}

// The member at a stored index; english for an index outside the table.
inline UILanguage uiLanguageFromIndex(qint64 index)
{
    if (index < 0 || index >= static_cast<qint64>(kUILanguages.size()))
        return UILanguage::english;
    return static_cast<UILanguage>(index);
}

// The locale a language stands for ("zh" with "TW" for Traditional Chinese).
inline QLocale uiLanguageLocale(UILanguage l)
{
    const auto &i = uiLanguageInfo(l);
    return QLocale(QString::fromLatin1(i.languageCode) + QLatin1Char('_') + QString::fromLatin1(i.countryCode));
}
