/*
 * Builds two settings pages made of buttons that lead elsewhere. Both constructors take the same
 * path: they create the buttons with empty texts, lay them out through halfWidthButton inside a
 * titled frame, and register one setter with SettingsTexts. That setter runs at once, which fills
 * in the empty texts, and again after a language change. A click logs its usage event first and
 * then opens its target.
 */
#include "view/settings/network_misc_pages.h"

#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/dlg_util.h"
#include "view/log/log_dlg.h"
#include "view/main/main_menu_openers.h"
#include "view/settings/settings_common.h"

#include <QBoxLayout>
#include <QLabel>

namespace {
void recordSettingsEvent(const char *name)
{
    UsageDataCollector::instance().logEvent(QString::fromLatin1(name));
}

// A filled button half the group's width with its caption under it.
QWidget *halfWidthButton(CustomFilledButton *button, QLabel *caption)
{
    // Has no parent yet; the layout that the caller puts it into gives it one, and with that an
    // owner.
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    // The button and the empty stretch both have factor 1, so a 400-pixel row gives each about 200
    // pixels.
    row->addWidget(button, 1);
    row->addStretch(1);
    column->addLayout(row);
    // The caption may run past the button's width.
    column->addWidget(caption);
    return box;
}
} // namespace

void Network::openProxySettings(QWidget *context)
{
    recordSettingsEvent("show_proxy_settings_dlg");
    showFeatureComingSoonDialog(context);
}

Network::Network(QWidget *parent) : QWidget(parent)
{
    auto *texts = new SettingsTexts(this);
    // One click logs two events: click_proxy_settings here, then show_proxy_settings_dlg inside
    // openProxySettings, which is static and logs its own event for other callers too.
    _proxy = new CustomFilledButton(QString(), [this]() {
        recordSettingsEvent("click_proxy_settings");
        openProxySettings(this);
    });
    _proxy->setObjectName(QStringLiteral("proxySettings"));
    // The connection manager belongs to another part of the application;
    // until it is built in, its button is shown disabled.
    const bool haveManager = bool(MainMenuOpeners::instance().connectionManager);
    // The enabled state is fixed when the page is built: an opener registered later does not
    // enable this button until a new page is made.
    _connections = new CustomFilledButton(
        QString(),
        [this]() {
            recordSettingsEvent("click_rclone_connection_manager");
            // Looked up again at the click, because haveManager only tells what was registered at
            // construction.
            if (const auto &open = MainMenuOpeners::instance().connectionManager)
                open(this);
        },
        haveManager);
    _connections->setObjectName(QStringLiteral("rcloneConnectionManager"));
    QLabel *proxyCaption = SettingsCommon::captionLabel(QString());
    QLabel *connectionsCaption = SettingsCommon::captionLabel(QString());

    auto *content = new QWidget;
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(16);
    cl->addWidget(halfWidthButton(_proxy, proxyCaption));
    cl->addWidget(halfWidthButton(_connections, connectionsCaption));
    TitledBorderContainer *group = SettingsCommon::titledBorderContainer(QString(), content);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(8, 8, 16, 0);
    l->addWidget(group);
    // The label and group pointers are captured by value since the setter outlives this
    // constructor; references to the locals would dangle at the next language change.
    texts->add([=, this](const AppLocalizations &t) {
        group->setTexts(t.network());
        _proxy->setText(t.proxySettings());
        proxyCaption->setText(t.proxySettingsSubtitle());
        _connections->setText(t.rcloneConnectionManager());
        connectionsCaption->setText(t.rcloneConnectionManagerSubtitle());
    });
}

Etc::Etc(QWidget *parent) : QWidget(parent)
{
    auto *texts = new SettingsTexts(this);
    _log = new CustomFilledButton(QString(), [this]() {
        recordSettingsEvent("click_application_log");
        openLogView(this);
    });
    _log->setObjectName(QStringLiteral("applicationLog"));
    QLabel *caption = SettingsCommon::captionLabel(QString());
    // With a single row, the box from halfWidthButton serves as the frame's content directly,
    // without the extra column that Network needs for its two rows.
    TitledBorderContainer *group = SettingsCommon::titledBorderContainer(QString(), halfWidthButton(_log, caption));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(8, 0, 16, 8);
    l->addWidget(group);
    texts->add([=, this](const AppLocalizations &t) {
        group->setTexts(t.diagnostics());
        _log->setText(t.applicationLog());
        caption->setText(t.applicationLogSubtitle());
    });
}
