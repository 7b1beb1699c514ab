/*
 * Builds the page that edits the interface language, the start-up options and the app lock, and
 * writes each change straight to where it is kept. Language and start-up options go through
 * SettingsController, whose stateChanged signal comes back into refresh. The app lock takes
 * another path: AppLock stores the switch and the password, and _initializeControllers reads them
 * once the event loop runs. A typed password goes from the row through onPasswordReported to the
 * storePassword coroutine, which may outlive the page. _hasPassword and _enableWhenPasswordSet
 * carry the state between these steps, and updatePasswordRow must follow a change to either so
 * that the hint agrees.
 */
#include "view/settings/general_page.h"

#include "util/global.h"
#include "platform/launch_at_login.h"
#include "controller/shell/app_lock.h"
#include "view/components/form_rows.h"
#include "view/components/workflow_errors.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

const QStringList &General::languageTitles()
{
    // A title's position is the value its dropdown entry carries: a stored uiLanguage of 3 selects
    // "German". Inserting or reordering titles would therefore make existing settings show another
    // language.
    static const QStringList titles{QStringLiteral("English"),
                                    QStringLiteral("Korean"),
                                    QStringLiteral("French"),
                                    QStringLiteral("German"),
                                    QStringLiteral("Chinese Simplified"),
                                    QStringLiteral("Chinese Traditional"),
                                    QStringLiteral("Japanese"),
                                    QStringLiteral("Spanish"),
                                    QStringLiteral("Indonesian")};
    return titles;
}

General::General(QWidget *parent) : QWidget(parent)
{
    using namespace SettingsCommon;
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();
    auto *texts = new SettingsTexts(this);

    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(8, 8, 16, 8);
    l->setSpacing(6);

    QLabel *languageTitle = fieldTitle(QString());
    l->addWidget(languageTitle);
    QList<DropdownItem> languages;
    for (int i = 0; i < languageTitles().size(); ++i)
        languages.append({i, languageTitles()[i], QIcon(), QColor()});
    _language = buildDropdownFormField(
        static_cast<int>(s->uiLanguage), languages,
        [](const QVariant &v) { SettingsController::instance().updateUILanguage(uiLanguageFromIndex(v.toInt())); },
        QString());
    l->addWidget(_language);
    // The widgets are created with empty strings and get their wording from functions registered
    // like this one, each added after the widgets it touches exist.
    texts->add([this, languageTitle](const AppLocalizations &t) {
        languageTitle->setText(t.language());
        _language->setCaption(t.selectLanguageSubtitle());
    });

    // This box has two effects: it stores the setting and also adds or removes the registration
    // that makes the launch happen.
    _launchAtLogin = buildDenseCheckboxListTile(QString(), QString(), s->launchAtLogin, [](bool value) {
        SettingsController::instance().updateLaunchAtLogin(value);
        if (value)
            LaunchAtLoginRegistration::enable();
        else
            LaunchAtLoginRegistration::disable();
    });
    _startMinimized = buildDenseCheckboxListTile(QString(), QString(), s->startMinimized, [](bool value) {
        SettingsController::instance().updateStartMinimized(value);
    });
    _autoDetectNas = buildDenseCheckboxListTile(QString(), QString(), s->autoDetectSynologyNAS, [](bool value) {
        SettingsController::instance().updateAutoDetectSynologyNAS(value);
    });
    // The lock's state comes from Global, not from the settings record, so refresh leaves this
    // tile alone.
    _appLock = buildDenseCheckboxListTile(QString(), QString(), Global::appLockOn(),
                                          [this](bool value) { onAppLockChanged(value); });
    for (QWidget *tile : {_launchAtLogin, _startMinimized, _autoDetectNas, _appLock})
        l->addWidget(tile);
    texts->add([this](const AppLocalizations &t) {
        _launchAtLogin->setTexts(t.launchAtLogin(), t.launchAtLoginSubtitle());
        _startMinimized->setTexts(t.startMinimized(), t.startMinimizedSubtitle());
        _autoDetectNas->setTexts(t.autoDetectSynologyNAS(), t.autoDetectSynologyNASSubtitle());
        _appLock->setTexts(t.enableAppLock(), t.enableAppLockSubtitle());
    });

    // The password row, indented under its checkbox.
    _passwordBox = new QWidget;
    auto *pl = new QVBoxLayout(_passwordBox);
    pl->setContentsMargins(36, 0, 0, 0);
    pl->setSpacing(2);
    _passwordField = new QLineEdit;
    _passwordField->setObjectName(QStringLiteral("appLockPasswordField"));
    _passwordRow = new TextInputRow(QString(), QString(), QString(), _passwordField, true,
                                    [this](const QString &text) { onPasswordReported(text); });
    pl->addWidget(_passwordRow);
    _passwordHint = captionLabel(QString());
    pl->addWidget(_passwordHint);
    l->addWidget(_passwordBox);
    texts->add([this](const AppLocalizations &t) {
        _passwordRow->setTexts(t.appLockPassword() + QLatin1Char(':'), t.appLockPasswordDescription());
        updatePasswordRow();
    });
    l->addStretch(1);

    _scroll = scrollingPage(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_scroll);

    // Until the stored values are read, the page assumes that there is no password, which keeps
    // the hint hidden.
    _hasPassword = false;
    updatePasswordRow();
    connect(&settings, &SettingsController::stateChanged, this, [this](SettingsStatePtr next) { refresh(*next); });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this]() { updatePasswordRow(); });
    // The stored app-lock values are read after the first frame.
    QTimer::singleShot(0, this, [this]() { _initializeControllers(); });
}

General::~General()
{
    // Disconnected first, so that a settings change during the teardown below cannot call refresh
    // on a page that is going away.
    disconnect(&SettingsController::instance(), nullptr, this, nullptr);
    // A password typed just before the page closes is still stored: the row
    // reports it as it goes, while this page can still take it.
    delete _passwordRow;
    // Deleting a child widget also takes it out of its parent, so the base destructor does not
    // delete the row a second time.
    _passwordRow = nullptr;
}

void General::_initializeControllers()
{
    // The stored switch overrides what Global held until now. When it is off, the locked flag is
    // cleared as well, so the application cannot stay locked by a lock that is not on.
    const bool on = AppLock::storedLockOn();
    Global::setAppLockOn(on);
    if (!on)
        Global::setAppLocked(false);
    _hasPassword = AppLock::hasPassword();
    _appLock->setValue(on);
    _enableWhenPasswordSet = false;
    _initialized = true;
    updatePasswordRow();
    // A password an older installation kept in the clear becomes a verifier.
    startUserTask(this, QStringLiteral("Upgrade the stored password"), AppLock::upgradeStoredPassword());
}

void General::refresh(const SettingsState &s)
{
    _language->setValue(static_cast<int>(s.uiLanguage));
    _launchAtLogin->setValue(s.launchAtLogin);
    _startMinimized->setValue(s.startMinimized);
    _autoDetectNas->setValue(s.autoDetectSynologyNAS);
}

void General::onAppLockChanged(bool value)
{
    if (value) {
        // Read again rather than trusted from earlier, because the hint chosen below depends on
        // whether a password is stored at this moment.
        _hasPassword = AppLock::hasPassword();
        // Without a password the lock stays off until one is entered.
        _enableWhenPasswordSet = !AppLock::setEnabled(true);
        updatePasswordRow();
        // Deferred to the next event loop pass: the password row has only just been made visible,
        // and the scroll bar's maximum grows only after the layout has taken it in.
        QTimer::singleShot(0, this, [this]() { scrollToEnd(); });
    } else {
        // Unchecking also drops a pending switch-on, so a password typed later is stored without
        // enabling the lock.
        _enableWhenPasswordSet = false;
        AppLock::setEnabled(false);
        updatePasswordRow();
    }
}

void General::onPasswordReported(const QString &text)
{
    // An empty field keeps the stored password.
    if (text.isEmpty())
        return;
    // Decided here and handed on as a value, because the coroutine may finish when the page's
    // members no longer exist.
    const bool enableAfter = _enableWhenPasswordSet && _appLock->value();
    startUserTask(this, QStringLiteral("Store the password"), storePassword(text, enableAfter));
}

// Both parameters are taken by value: they are used after the co_await, when a caller's string
// could already be gone.
QCoro::Task<> General::storePassword(QString password, bool enableAfter)
{
    QPointer<General> self(this);
    // A counter rather than a flag, since a second password can be reported while the first is
    // still being stored; isStoringPassword stays true until both are done.
    ++_storing;
    const bool stored = co_await AppLock::setPassword(password);
    // The lock goes on with its first password even when the page has
    // closed meanwhile.
    if (stored && enableAfter)
        AppLock::setEnabled(true);
    // From here on members are used, so a page destroyed during the wait must end the coroutine
    // now.
    if (!self)
        co_return;
    --_storing;
    // When storing fails, both flags keep their values: a lock waiting for its first password goes
    // on waiting and the hint still asks for one. The signal below is emitted either way.
    if (stored) {
        _hasPassword = true;
        if (enableAfter)
            _enableWhenPasswordSet = false;
    }
    updatePasswordRow();
    Q_EMIT passwordStored();
}

// Picks one of three hints, a required password taking precedence. Checking the box with nothing
// stored shows the request in the error colour; once the password is stored,
// _enableWhenPasswordSet is false and _hasPassword true, so the caption about keeping it replaces
// the request. With neither flag set the hint is hidden. The colours are written into the style
// sheet, which is why a theme change has to call this again.
void General::updatePasswordRow()
{
    const AppLocalizations &t = AppLocalizations::of();
    _passwordBox->setVisible(_appLock->value());
    if (_enableWhenPasswordSet) {
        _passwordHint->setText(t.appLockPasswordRequired());
        _passwordHint->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
        _passwordHint->show();
    } else if (_hasPassword) {
        _passwordHint->setText(t.appLockPasswordKeep());
        SettingsCommon::captionStyle(_passwordHint);
        _passwordHint->show();
    } else {
        _passwordHint->hide();
    }
}

void General::scrollToEnd()
{
    QScrollBar *bar = _scroll->verticalScrollBar();
    // The scroll bar owns the animation, so closing the page halfway ends it too; otherwise it
    // deletes itself when it stops.
    auto *anim = new QPropertyAnimation(bar, "value", bar);
    anim->setDuration(300);
    anim->setEasingCurve(QEasingCurve::InOutCubic);
    anim->setStartValue(bar->value());
    anim->setEndValue(bar->maximum());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}
