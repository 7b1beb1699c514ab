/*
 * Shows a tray icon with a menu built from the item list of TrayCommands, and passes clicks back
 * there by key. setupTray makes the icon once; each further call, like each change of the
 * language, only starts a rebuild of the menu. The rebuild waits for the items and then refills
 * the same QMenu, so the icon keeps its menu.
 */
#include "view/shell/tray.h"

#include "l10n/localization_scope.h"
#include "util/dprint.h"
#include "util/started_task.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {
Tray *g_tray = nullptr;
} // namespace

// Made on first use. After resetInstance the next call makes a new object, which has no icon and
// is not listening yet.
Tray &Tray::instance()
{
    if (!g_tray)
        g_tray = new Tray;
    return *g_tray;
}

void Tray::resetInstance()
{
    // The pointer is cleared before the destructor runs, so it does not refer to a half-destroyed
    // object.
    delete std::exchange(g_tray, nullptr);
}

void Tray::setupTray()
{
    if (!_icon) {
        _icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")), this);
        _menu = new QMenu;
        _menu->setObjectName(QStringLiteral("trayMenu"));
        // The tray icon does not own its menu, and a QMenu can only have a widget as parent, so
        // its deletion is tied to the end of this object.
        connect(this, &QObject::destroyed, _menu, &QObject::deleteLater);
        _icon->setContextMenu(_menu);
        // A press of either button opens the menu.
        connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && _menu)
                _menu->popup(QCursor::pos());
        });
        if (QSystemTrayIcon::isSystemTrayAvailable())
            _icon->show();
        // A live switch of the language reaches the menu at once, not only
        // at the next hide of the main window.
        connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this] {
            startTask(setTrayContextMenu(), QStringLiteral("Building the tray menu"));
        });
    }
    startTask(setTrayContextMenu(), QStringLiteral("Building the tray menu"));
}

QCoro::Task<> Tray::setTrayContextMenu()
{
    QPointer<Tray> self(this);
    // Each build takes a number before it waits. If builds 4 and 5 overlap and 4 finishes last, it
    // finds _generation at 5 and returns without replacing the newer menu.
    const quint64 generation = ++_generation;
    const QList<TrayMenuItem> items = co_await TrayCommands::currentMenu();
    // A later build supersedes this one.
    if (!self || generation != _generation)
        co_return;
    _items = items;
    if (!_menu) {
        _menu = new QMenu;
        _menu->setObjectName(QStringLiteral("trayMenu"));
        connect(this, &QObject::destroyed, _menu, &QObject::deleteLater);
    }
    _menu->clear();
    fillMenu(_menu, _items);
}

void Tray::fillMenu(QMenu *menu, const QList<TrayMenuItem> &items)
{
    for (const TrayMenuItem &item : items) {
        switch (item.kind) {
        case TrayMenuItem::Kind::separator:
            menu->addSeparator();
            break;
        case TrayMenuItem::Kind::submenu: {
            QMenu *sub = menu->addMenu(item.label);
            fillMenu(sub, item.submenu);
            break;
        }
        case TrayMenuItem::Kind::checkbox:
        case TrayMenuItem::Kind::normal: {
            QAction *action = menu->addAction(item.label);
            action->setData(item.key);
            action->setEnabled(!item.disabled);
            if (item.kind == TrayMenuItem::Kind::checkbox) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            if (!item.icon.isEmpty())
                action->setIcon(tarnIcon(QStringLiteral("local_drive")));
            // The handler needs its own copy, since the item belongs to a list that the next
            // rebuild replaces.
            const QString key = item.key;
            connect(action, &QAction::triggered, this, [this, key] { onItemClicked(key); });
            break;
        }
        }
    }
}

void Tray::onItemClicked(const QString &key)
{
    // Clicks are dropped, not queued, until registerListener has been called.
    if (!_listening)
        return;
    startTask(TrayCommands::onTrayMenuItemClick(key), QStringLiteral("A tray menu command"));
}
