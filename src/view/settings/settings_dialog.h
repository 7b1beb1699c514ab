#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QLabel;
class QPushButton;
class QTabBar;
class QVBoxLayout;

// The notification pages of the "Interfaces & Notifications" tab. Each is
// built in by the part of the application that sends those notifications,
// by setting its factory (once, before a settings dialog opens); the tab
// shows the set ones under the Interface page in this order, 20 pixels
// apart. A factory makes a fresh page each time the tab is shown; the page
// is deleted when another tab is selected or the dialog closes.
struct SettingsPageFactories {
    using Factory = std::function<QWidget *()>;
    Factory emailNotifications;
    Factory telegramNotifications;
    Factory slackNotifications;
    Factory discordNotifications;

    static SettingsPageFactories &instance();
};

// The first tab: the General page and, under it at the right, the button
// that restores the default settings.
class SettingsGeneralTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsGeneralTab(QWidget *parent = nullptr);
    QPushButton *restoreButton() const { return _restore; }
    // The button's flow: the question, the reset, the restart.
    QCoro::Task<> onRestorePressed();

Q_SIGNALS:
    void restoreEnded();

private:
    QPushButton *_restore;
};

// The second tab: the Interface page and the notification pages in one
// scrolling list.
class SettingsInterfaceTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsInterfaceTab(QWidget *parent = nullptr);
};

// The third tab: the Embedded Rclone page.
class SettingsEmbeddedRcloneTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsEmbeddedRcloneTab(QWidget *parent = nullptr);
};

// The fourth tab: the Network page, then the diagnostics page.
class SettingsNetworkMiscTab : public QWidget {
    Q_OBJECT
public:
    explicit SettingsNetworkMiscTab(QWidget *parent = nullptr);
};

// The settings dialog: four tabs whose pages store every change at once
// (there is no Save step) and a Close button. Leaving the Embedded Rclone
// tab while the rclone settings differ from what the running rclone uses
// asks whether to restart rclone now, discard the changes or go back.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    enum Tab { generalTab = 0, interfacesAndNotificationsTab = 1, embeddedRcloneTab = 2, networkAndMiscTab = 3 };
    static constexpr QSize kSize{800, 700};

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Opens the dialog over `context`'s window: modal, not closed by a click
    // outside it.
    static SettingsDialog *open(QWidget *context);

    QTabBar *tabBar() const { return _tabs; }
    int currentTab() const;
    // The view of the selected tab (made when the tab was selected).
    QWidget *tabView() const { return _view; }
    // Selects a tab as a click on its label does.
    void selectTab(int index);
    CustomFilledButton *closeButton() const { return _close; }
    bool isAskingAboutRcloneChanges() const { return _asking; }

Q_SIGNALS:
    // The question on leaving the Embedded Rclone tab was answered and its
    // choice carried out.
    void rcloneQuestionEnded();

private:
    void onTabChanged(int index);
    QWidget *makeTabView(int index);
    QCoro::Task<> askAboutRcloneChanges();

    QTabBar *_tabs;
    QVBoxLayout *_area;
    QPointer<QWidget> _view;
    QLabel *_title;
    CustomFilledButton *_close;
    int _shownTab = 0;
    bool _asking = false;
};
