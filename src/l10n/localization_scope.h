#pragma once

#include "app_localizations.h"
#include "model/ui_language.h"

#include <QLocale>
#include <QObject>
#include <QTranslator>

#include <memory>
#include <vector>

// The table of interface texts in force in this window process. Screens read
// their texts through AppLocalizations::of() when they show them and listen to
// localeChanged() to read them again. The language setting applies its locale
// here (setUILanguage); a change in one window process does not reach the
// others until they restart.
class LocalizationScope : public QObject {
    Q_OBJECT
public:
    static LocalizationScope &instance();
    // Tests: drops the process-wide scope; the next instance() starts afresh.
    static void resetForTests();

    LocalizationScope();

    // The table in force; English until a locale is applied.
    const AppLocalizations &current() const { return *_table; }
    // The locale last applied (unset until the first one).
    std::optional<QLocale> appliedLocale() const { return _applied; }

    // Applies the locale of a language member (en_US, ko_KR, ... zh_TW).
    // Returns false, and changes nothing, when that locale is already in force.
    bool setUILanguage(UILanguage language);
    // Makes the locale the application's current one and the table of the
    // supported locale it matches the table in force, switches Qt's own texts
    // of standard controls to the same language (when Qt ships them), then
    // announces the change. Returns false, and changes nothing, for the
    // locale in force.
    bool applyLocale(const QLocale &locale);

Q_SIGNALS:
    // The table changed: every open screen reads its texts again.
    void localeChanged();

private:
    // Every table loaded stays for the process: work that took the table in
    // force before a wait (a message it shows afterwards) may still read
    // it after the language changed meanwhile. There are nine at most.
    std::vector<std::unique_ptr<AppLocalizations>> _tables;
    const AppLocalizations *_table = nullptr;
    std::optional<QLocale> _applied;
    std::unique_ptr<QTranslator> _qtTexts; // installed while it holds a language
};
