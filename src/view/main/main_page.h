#pragma once

#include "model/connection_info.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class MainMenuBar;
class MainPageTasks;
class QBoxLayout;
class QLabel;
class QVBoxLayout;

// The one screen of every window process: its own title bar (the window has
// no system frame), the ribbon, one or two explorer panels side by side, the
// resize handle, the info panel and the status bar; without a connection, the
// application log instead. It publishes itself as the main page
// (MainPageContext), tests the selected connection and loads rclone's data
// when it is created, and runs the main window's start tasks after its first
// frame.
class MainPage : public QWidget {
    Q_OBJECT
public:
    // What the explorer panels and the info panel, built elsewhere, give the page.
    struct Hooks {
        // The explorer panel at an index (0 carries the local-disk tab).
        std::function<QWidget *(int panelIndex, QWidget *parent)> explorerPanel;
        // The info panel, made once for the life of the page; gets the
        // maximise flag, the maximise toggle and the opener of a transfer's remotes.
        std::function<QWidget *(QWidget *parent)> infoPanel;
        // Closes every tab of a panel (the selected connection changed).
        std::function<void(int panelIndex)> resetTabs;
        // Selects or opens a tab of the named remote in a panel.
        std::function<void(int panelIndex, QString remoteName)> selectOrAddTabUsingRemoteName;
    };
    static Hooks &hooks();

    static constexpr double kInitialInfoViewHeight = 240;
    static constexpr int kResizeHandleHeight = 10;

    explicit MainPage(QWidget *parent = nullptr);
    ~MainPage() override;

    int viewCount() const { return _viewCount; }
    double infoViewHeight() const { return _infoViewHeight; }
    bool isShellMaximized() const { return _isShellMaximized; }
    ConnectionInfoPtr currentConnection() const { return _currentConnection; }
    bool showsNoConnectionView() const { return !_currentConnection; }
    MainMenuBar *menuBar() const { return _menuBar; }
    MainPageTasks *tasks() const { return _tasks; }
    QWidget *explorerPanel(int index) const;
    QWidget *infoPanel() const { return _infoPanel; }
    QWidget *resizeHandle() const { return _resizeHandle; }

    // The process-wide panel count (1 or 2).
    static int panelCount();

    void togglePanelCount();
    void updateExplorerLayout();
    void toggleShellMaximized();
    void openSourceAndDestinationRemote(const QString &source, const QString &destination);
    // One vertical drag step of the resize handle in a window `windowHeight` high.
    void dragResizeHandle(double dy, double windowHeight);
    // The info panel's height after a drag step, or nothing when the step is ignored.
    static std::optional<double> resizedInfoHeight(double height, double dy, double windowHeight);

    void showNoConnectionDialog();
    // The status bar's connection text of `c`: "Connected to ..." once its
    // rclone answered the version test, else that it is being asked or, for
    // the selection, why it failed.
    static QString connectionText(const ConnectionInfo &c);
    // The chat chips the status bar shows, in order ("Slack", "Discord", "Telegram").
    QStringList chatChips() const;

    // Runs what the end of the first frame starts (once).
    void firstFrameDone();

Q_SIGNALS:
    // A drag on a bare part of the title bar or the ribbon moves the window
    // (the window manager's move starts with it).
    void dragRequested();
    void maximizeToggleRequested();
    // The info panel now fills the page (true) or is back at its place.
    void shellMaximizedChanged(bool maximized);
    void closeRequested();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void build();
    void buildMainView(QVBoxLayout *l);
    void buildMainViewNoConnection(QVBoxLayout *l);
    void buildContent();
    QWidget *buildCustomTitleBar();
    QWidget *buildStatusBar(bool withConnection);
    void refreshTexts();
    void refreshStatus();
    void onConnectionChanged();
    void showPendingAlert();
    void loadPanelCount();
    void initLocalNotification();

    int _viewCount = 1;
    double _infoViewHeight = kInitialInfoViewHeight;
    bool _isShellMaximized = false;
    ConnectionInfoPtr _currentConnection;
    bool _firstFrameDone = false;
    bool _noConnectionDialogShown = false;

    MainPageTasks *_tasks;
    QWidget *_root = nullptr;
    MainMenuBar *_menuBar = nullptr;
    QWidget *_content = nullptr;
    QBoxLayout *_contentLayout = nullptr;
    QList<QPointer<QWidget>> _panels;
    QPointer<QWidget> _infoPanel;
    QWidget *_resizeHandle = nullptr;
    QWidget *_chips = nullptr;
    QLabel *_connectionLabel = nullptr;
    QLabel *_homeIcon = nullptr;
};
