/*
 * Keeps the table of interface texts in force and switches it when a locale is applied.
 * setUILanguage() turns the setting into a locale for applyLocale(), which resolves it, reuses or
 * adds a table, sets Qt's default locale and translator, and announces the change last, so that
 * listeners already read the new texts. The scope is made by the first instance() or of() call.
 */
#include "localization_scope.h"

#include "app_localizations_tables.h"

#include <algorithm>

#include "l10n/app_localizations_delegate.h"
#include "util/dprint.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace {
std::unique_ptr<LocalizationScope> &scopeSlot()
{
    static std::unique_ptr<LocalizationScope> scope;
    return scope;
}
} // namespace

const AppLocalizations &AppLocalizations::of()
{
    return LocalizationScope::instance().current();
}

LocalizationScope &LocalizationScope::instance()
{
    auto &slot = scopeSlot();
    if (!slot)
        slot = std::make_unique<LocalizationScope>();
    return *slot;
}

void LocalizationScope::resetForTests()
{
    // Destroys the scope with its tables, so references taken earlier from instance() or of() must
    // not be used afterwards.
    scopeSlot().reset();
}

LocalizationScope::LocalizationScope()
{
    _tables.push_back(std::make_unique<AppLocalizationsEn>());
    _table = _tables.back().get();
}

bool LocalizationScope::setUILanguage(UILanguage language)
{
    return applyLocale(uiLanguageLocale(language));
}

bool LocalizationScope::applyLocale(const QLocale &locale)
{
    // Compares the requested locale, not the table: en_GB after en_US goes on, because the default
    // locale changes although both use the en table.
    if (_applied && *_applied == locale)
        return false;
    const QLocale supported = AppLocalizationsDelegate::resolve(locale);
    std::unique_ptr<AppLocalizations> loaded = AppLocalizationsDelegate::load(supported);
    const auto kept = std::find_if(_tables.cbegin(), _tables.cend(), [&](const auto &t) {
        return t->localeName == loaded->localeName;
    });
    if (kept != _tables.cend()) {
        _table = kept->get();
    } else {
        _tables.push_back(std::move(loaded));
        _table = _tables.back().get();
    }
    _applied = locale;
    QLocale::setDefault(locale);

    _qtTexts.reset(); // a destroyed translator removes itself from the application
    auto qtTexts = std::make_unique<QTranslator>();
    // Without an application object, or when no Qt texts load, _qtTexts stays null and the unused
    // translator is destroyed on return.
    if (QCoreApplication::instance()
        && qtTexts->load(supported, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        && QCoreApplication::installTranslator(qtTexts.get())) {
        _qtTexts = std::move(qtTexts);
    }
    appLogDebug(QStringLiteral("Interface locale %1 uses the %2 table").arg(locale.name(), _table->localeName));
    Q_EMIT localeChanged();
    return true;
}
