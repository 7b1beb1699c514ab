#pragma once

#include "view/components/window_drag.h"
#include "view/main/main_menu_openers.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class CustomIconButton;
class CustomMainMenuButton;
class CustomMenuItem;
class QHBoxLayout;
class QStackedWidget;
class QVariantAnimation;

// The ribbon under the title bar: four tab headers (Home, Remote, Settings,
// Help) and the command row of the selected tab. It is either pinned open
// (the preference "isMenuVisible"), or collapsed to its headers, where a
// header click opens one tab's row until a command runs, the same header is
// clicked again or the empty part of the row is clicked.
class MainMenuBar : public QWidget {
    Q_OBJECT
public:
    enum Tab { Home = 0, Remote = 1, Settings = 2, Help = 3 };
    static constexpr int kHeaderHeight = 30;
    static constexpr int kRowHeight = 52;

    MainMenuBar(int viewCount, std::function<void()> onTogglePanelCount, std::function<void()> onToggleLayout,
                QWidget *parent = nullptr);

    void setViewCount(int viewCount);

    int selectedMenuIndex() const { return _selectedMenuIndex; }
    bool isMenuPinned() const { return _isMenuPinned; }
    bool isTemporarilyShown() const { return _isTemporarilyShown; }
    bool isCommandAreaShown() const { return _isMenuPinned || _isTemporarilyShown; }
    QStringList menuTitles() const { return _menuTitles; }

    void selectMenu(int index);
    void toggleMenuVisibility();
    void collapseTemporaryMenu();
    static int calculateTextWidth(const QString &text);

    // The header of a tab and a command button by its label (tests, look-ups).
    CustomMenuItem *header(int index) const;
    QWidget *commandButton(int tab, const QString &label) const;
    QWidget *emptyArea(int tab) const;
    QWidget *pinButton() const;

    // The support page and the feedback address behind the Help commands.
    static QUrl supportPageUrl();
    static QUrl feedbackUrl();

Q_SIGNALS:
    // A drag started on a bare part of the ribbon: the window follows it.
    void dragStarted();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void loadMenuVisibility();
    void readTitles();
    void rebuildRows();
    QWidget *buildHomeMenu();
    QWidget *buildRemoteMenu();
    QWidget *buildSettingsMenu();
    QWidget *buildHelpMenu();
    QWidget *buildAddJobMenuButton();
    QWidget *row(const QList<QWidget *> &first, const QList<QWidget *> &second);
    CustomMainMenuButton *command(const QString &iconName, const QString &label, bool available,
                                  std::function<void()> action, bool emphasised = false, bool rotate = false);
    void applyState(bool animate);
    void saveMenuVisibility(bool visible);

    int _viewCount;
    std::function<void()> _onTogglePanelCount;
    std::function<void()> _onToggleLayout;
    int _selectedMenuIndex = 0;
    bool _isMenuPinned = true;
    bool _isTemporarilyShown = false;
    QStringList _menuTitles;

    QWidget *_headerStrip;
    QHBoxLayout *_headerLayout;
    QList<CustomMenuItem *> _headers;
    QWidget *_commandArea;
    QStackedWidget *_rows;
    QWidget *_pinButton = nullptr;
    QHBoxLayout *_commandLayout;
    QVariantAnimation *_anim;
    WindowDrag _windowDrag;
};
