#pragma once

#include "controller/shell/tray_commands.h"

#include <QObject>
#include <QPointer>

#include <QSystemTrayIcon>

class QMenu;

// The main window's tray icon and its menu. Set up 1 s after the main page's
// first frame once the background notice has been shown in an earlier run,
// else when the main window is first hidden; set up again at every hide and
// at every switch of the language (the texts follow it). Menu clicks reach
// the tray commands once the main page has registered as the listener.
class Tray : public QObject {
    Q_OBJECT
public:
    static Tray &instance();
    static void resetInstance();

    // Makes the icon (when none is there) and builds the menu.
    void setupTray();
    // Builds the menu from the current remotes and saved mounts.
    QCoro::Task<> setTrayContextMenu();
    void registerListener() { _listening = true; }
    bool isListening() const { return _listening; }
    bool isSetUp() const { return _icon != nullptr; }

    // The menu last handed to the tray (tests).
    const QList<TrayMenuItem> &menuItems() const { return _items; }
    QMenu *menu() const { return _menu; }
    // What a click on an entry does.
    void onItemClicked(const QString &key);

private:
    void fillMenu(QMenu *menu, const QList<TrayMenuItem> &items);

    QPointer<QSystemTrayIcon> _icon;
    QMenu *_menu = nullptr;
    QList<TrayMenuItem> _items;
    bool _listening = false;
    quint64 _generation = 0;
};
