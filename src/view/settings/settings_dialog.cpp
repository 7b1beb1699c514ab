/*
 * Builds the settings dialog and its four tab views. One view exists at a time: makeTabView
 * creates it, and onTabChanged deletes the old one first, which makes its pages store edits still
 * waiting. Leaving the Embedded Rclone tab then checks the stored settings against the rclone
 * record and, if they differ, starts a coroutine that asks what to do. That question and the
 * restore button's flow both run across co_await, so they hold a QPointer and test it before using
 * the widget again.
 */
#include "view/settings/settings_dialog.h"

#include "controller/shared_state/settings_controller.h"
#include "controller/settings/rclone_settings_record.h"
#include "platform/launch_at_login.h"
#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/settings/embedded_rclone_page.h"
#include "view/settings/general_page.h"
#include "view/settings/interface_page.h"
#include "view/settings/network_misc_pages.h"
#include "view/settings/restart_rclone.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTimer>

SettingsPageFactories &SettingsPageFactories::instance()
{
    static SettingsPageFactories f;
    return f;
}

// --- the tabs ------------------------------------------------------------------

SettingsGeneralTab::SettingsGeneralTab(QWidget *parent) : QWidget(parent)
{
    auto *texts = new SettingsTexts(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new General, 1);

    _restore = new QPushButton;
    _restore->setObjectName(QStringLiteral("restoreDefaultSettings"));
    _restore->setCursor(Qt::PointingHandCursor);
    QLabel *caption = SettingsCommon::captionLabel(QString());
    caption->setAlignment(Qt::AlignRight);
    caption->setWordWrap(false);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 8, 16, 0);
    column->setSpacing(2);
    column->addWidget(_restore, 0, Qt::AlignRight);
    column->addWidget(caption, 0, Qt::AlignRight);
    l->addLayout(column);

    // The icon is a pixmap with the theme's text colour and the pixel ratio drawn into it, so it
    // has to be painted again whenever the theme changes.
    const auto paintIcon = [this]() {
        _restore->setIcon(QIcon(tintedIcon(tarnIcon(QStringLiteral("restore")), QSize(18, 18), currentTheme().text,
                                           devicePixelRatioF())));
    };
    paintIcon();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, paintIcon);
    connect(_restore, &QPushButton::clicked, this, [this]() {
        startUserTask(this, QStringLiteral("Restore the settings"), onRestorePressed());
    });
    texts->add([this, caption](const AppLocalizations &t) {
        _restore->setText(t.restoreDefaultSettings());
        caption->setText(t.restoreDefaultSettingsSubtitle());
    });
}

// Asks first, then resets the stored settings, turns off launch at login and restarts rclone, in
// that order, so the restart is given the restored settings. restoreEnded goes out after Cancel
// too: it tells a listener that the flow is over, not that anything was reset.
QCoro::Task<> SettingsGeneralTab::onRestorePressed()
{
    QPointer<SettingsGeneralTab> self(this);
    SettingsInputShade shade(this);
    const AppLocalizations &t = AppLocalizations::of();
    // The two buttons read the same in every language.
    const QList<ButtonAction> actions{{QStringLiteral("OK"), []() { closeTopDialog(true); }},
                                      {QStringLiteral("Cancel"), []() { closeTopDialog(false); }, true}};
    const QVariant answer =
        co_await showChoiceDialog(t.restoreDefaultSettings(), t.restoreDefaultSettingsContent(), actions);
    // An answer without a value reads as false and leaves the settings alone.
    if (answer.toBool()) {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_restore_all_settings"));
        auto &settings = SettingsController::instance();
        settings.restoreAll();
        // As clearing "Launch at login" does.
        LaunchAtLoginRegistration::disable();
        co_await restartAndForgetSnapshot(*settings.state());
    }
    // The tab may have been deleted during either wait; the reset itself goes through singletons
    // and does not depend on it.
    if (self)
        Q_EMIT self->restoreEnded();
}

SettingsInterfaceTab::SettingsInterfaceTab(QWidget *parent) : QWidget(parent)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(20);
    l->addWidget(new Interface);
    const SettingsPageFactories &pages = SettingsPageFactories::instance();
    // The order of this list is the order on the page. An unset factory is skipped, since calling
    // an empty std::function throws, and a factory that returns null adds nothing. With just
    // Telegram and Discord set, their pages follow Interface directly, with no gap for the other
    // two.
    for (const auto *factory : {&pages.emailNotifications, &pages.telegramNotifications, &pages.slackNotifications,
                                &pages.discordNotifications}) {
        if (*factory) {
            if (QWidget *page = (*factory)())
                l->addWidget(page);
        }
    }
    l->addStretch(1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(SettingsCommon::scrollingPage(content));
}

SettingsEmbeddedRcloneTab::SettingsEmbeddedRcloneTab(QWidget *parent) : QWidget(parent)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new EmbeddedRclone);
}

SettingsNetworkMiscTab::SettingsNetworkMiscTab(QWidget *parent) : QWidget(parent)
{
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(20);
    l->addWidget(new Network);
    l->addWidget(new Etc);
    l->addStretch(1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(SettingsCommon::scrollingPage(content));
}

// --- the dialog ----------------------------------------------------------------

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent), _tabs(new QTabBar), _area(new QVBoxLayout), _title(new QLabel)
{
    setWindowFlag(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kSize);
    auto *texts = new SettingsTexts(this);

    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("settingsDialogFrame"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto *l = new QVBoxLayout(frame);
    l->setContentsMargins(20, 16, 20, 16);
    l->setSpacing(10);

    _title->setTextFormat(Qt::PlainText);
    QFont titleFont = _title->font();
    titleFont.setPointSizeF(18);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    l->addWidget(_title);

    _tabs->setUsesScrollButtons(true);
    _tabs->setExpanding(false);
    _tabs->setDrawBase(true);
    // The tabs need to exist before their texts are set, because QTabBar ignores setTabText for an
    // index it does not have. Their number must match enum Tab.
    for (int i = 0; i < 4; ++i)
        _tabs->addTab(QString());
    l->addWidget(_tabs);
    _area->setContentsMargins(0, 0, 0, 0);
    l->addLayout(_area, 1);

    _close = new CustomFilledButton(QString(), [this]() { DialogHost::closeDialog(this); });
    _close->setObjectName(QStringLiteral("settingsClose"));
    DialogHost::setDefaultButton(_close);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(_close);
    l->addLayout(bottom);

    texts->add([this](const AppLocalizations &t) {
        _title->setText(t.settings());
        // Qt reads a single ampersand in a tab label as the mark of a shortcut key, so a title
        // such as "Interfaces & Notifications" would lose it without literalAmpersands.
        _tabs->setTabText(generalTab, literalAmpersands(t.general()));
        _tabs->setTabText(interfacesAndNotificationsTab, literalAmpersands(t.interfacesAndNotifications()));
        _tabs->setTabText(embeddedRcloneTab, literalAmpersands(t.embeddedRclone()));
        _tabs->setTabText(networkAndMiscTab, literalAmpersands(t.networkAndMisc()));
        _close->setText(t.close());
    });

    // HexArgb keeps the alpha, as #AARRGGBB, which plain name() would drop. Tabs that are not
    // selected carry a transparent 2 px bottom border, so selecting one colours the line without
    // changing the tab's height.
    const auto applyTheme = [frame, this]() {
        const AppTheme &t = currentTheme();
        frame->setStyleSheet(QStringLiteral("#settingsDialogFrame { background: %1; border: 1px solid %2;"
                                            " border-radius: 12px; }")
                                 .arg(t.dialogBackground.name(QColor::HexArgb), t.primary.name(QColor::HexArgb)));
        _tabs->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 8px 18px; background: transparent; color: %1;"
                                            " border: none; border-bottom: 2px solid transparent; }"
                                            "QTabBar::tab:selected { border-bottom: 2px solid %2; font-weight: bold; }"
                                            "QTabBar::tab:hover { background: %3; }")
                                 .arg(t.text.name(), t.firstAccent().name(),
                                      AppTheme::withAlpha(t.firstAccent(), 30).name(QColor::HexArgb)));
    };
    applyTheme();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, applyTheme);

    // The first view is made by hand before currentChanged is connected, so onTabChanged does not
    // run for it. _shownTab must agree with the index, or the next change would be judged against
    // the wrong tab.
    _tabs->setCurrentIndex(generalTab);
    _shownTab = generalTab;
    _view = makeTabView(generalTab);
    _area->addWidget(_view);
    _view->show();
    connect(_tabs, &QTabBar::currentChanged, this, &SettingsDialog::onTabChanged);
}

SettingsDialog::~SettingsDialog()
{
    // The tab's pages go first, while the dialog is whole: they store edits
    // that were still waiting for a pause in typing.
    delete _view.data();
}

SettingsDialog *SettingsDialog::open(QWidget *context)
{
    QWidget *host = context ? context->window() : MainPageContext::get();
    auto *dialog = new SettingsDialog(host ? host->window() : nullptr);
    DialogHost::open(dialog, false);
    return dialog;
}

int SettingsDialog::currentTab() const
{
    return _tabs->currentIndex();
}

// Goes through the tab bar, whose currentChanged runs onTabChanged, so a call from code can raise
// the rclone question as well. Selecting the current tab changes nothing.
void SettingsDialog::selectTab(int index)
{
    _tabs->setCurrentIndex(index);
}

QWidget *SettingsDialog::makeTabView(int index)
{
    switch (index) {
    case generalTab: return new SettingsGeneralTab;
    case interfacesAndNotificationsTab: return new SettingsInterfaceTab;
    case embeddedRcloneTab: return new SettingsEmbeddedRcloneTab;
    default: return new SettingsNetworkMiscTab;
    }
}

// Going from tab 2 to tab 0, previous is 2, _shownTab becomes 0, the views are swapped, and then
// refresh decides whether to ask. Going from 0 to 2 swaps the views and stops before refresh.
void SettingsDialog::onTabChanged(int index)
{
    if (index < 0 || index == _shownTab)
        return;
    const int previous = _shownTab;
    _shownTab = index;
    // The old tab's pages go before the new ones are made: what they still
    // had to store is stored, and the Embedded Rclone page of the new tab
    // compares with settings that are complete.
    delete _view.data();
    _view = makeTabView(index);
    _area->addWidget(_view);
    // Shown now, not at the layout's next pass: the new tab is complete
    // before any question about the old one opens over it.
    _view->show();

    if (previous != embeddedRcloneTab || index == embeddedRcloneTab)
        return;
    // Checked after the old view is deleted, as that may have stored a last edit which decides
    // whether the settings differ.
    if (!RcloneSettingsRecord::refresh(*SettingsController::instance().state()))
        return;
    startUserTask(this, QStringLiteral("Apply the rclone settings"), askAboutRcloneChanges());
}

QCoro::Task<> SettingsDialog::askAboutRcloneChanges()
{
    // One question at a time: leaving the tab again through selectTab while the first is open does
    // not stack a second.
    if (_asking)
        co_return;
    QPointer<SettingsDialog> self(this);
    _asking = true;
    {
        // The shade belongs to the inner block, so it is destroyed before _asking is cleared and
        // rcloneQuestionEnded goes out.
        SettingsInputShade shade(this);
        // Numbered from 1 because an answer without a value reads as 0, which falls to default:
        // the settings stay as edited and nothing restarts.
        enum Choice { restartNow = 1, discard = 2, goBack = 3 };
        const AppLocalizations &t = AppLocalizations::of();
        const QList<ButtonAction> actions{{t.restartRcloneNow(), []() { closeTopDialog(int(restartNow)); }},
                                          {t.discardChanges(), []() { closeTopDialog(int(discard)); }},
                                          {t.goBack(), []() { closeTopDialog(int(goBack)); }, true}};
        const QVariant answer =
            co_await showChoiceDialog(t.unsavedChangesToRcloneSettings(), t.unsavedChangesToRcloneSettingsMessage(),
                                      actions);
        switch (answer.toInt()) {
        case restartNow:
            // The changed flag is cleared once the restart has worked; after a
            // failure the Embedded Rclone tab keeps warning.
            co_await restartAndForgetSnapshot(*SettingsController::instance().state());
            break;
        case discard:
            RcloneSettingsRecord::restoreSettingsForRclone();
            RcloneSettingsRecord::reset();
            break;
        case goBack:
            // The switch waits for the event loop, so this coroutine first runs to its end and
            // clears _asking. The new index is then embeddedRcloneTab and the previous one is not,
            // so onTabChanged does not ask again. The timer is tied to the dialog and does not
            // fire once that is deleted.
            if (self)
                QTimer::singleShot(0, self, [self]() {
                    if (self)
                        self->selectTab(embeddedRcloneTab);
                });
            break;
        default: break;
        }
    }
    if (!self)
        co_return;
    _asking = false;
    Q_EMIT rcloneQuestionEnded();
}
