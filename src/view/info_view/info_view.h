#pragma once

#include "controller/transfers/transfer_job.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;

// The info panel at the bottom of the main page: one tab button per visible
// tab (Transferring, Terminal, Log while the setting shows it, Features), the
// controls of the tab shown (the transfer filter and clear-completed buttons,
// the clear-log button, the maximise button) and the tabs' bodies. The tabs
// are made once with the panel and keep their state and work while hidden;
// the Log tab is not built while the setting leaves it out.
class InfoView : public QWidget {
    Q_OBJECT
public:
    InfoView(OpenLocations onOpenLocations, std::function<bool()> isMaximized, std::function<void()> onToggleMaximized,
             QWidget *parent = nullptr);

    static QString transferringLabel() { return QStringLiteral("Transferring"); }
    static QString terminalLabel() { return QStringLiteral("Terminal"); }
    static QString logLabel() { return QStringLiteral("Log"); }
    static QString featuresLabel() { return QStringLiteral("Features"); }

    // A tab button's width for a panel `panelWidth` wide with `tabCount`
    // visible tabs; titles show only on panels wider than 800.
    static double tabWidth(double panelWidth, int tabCount);
    static bool showsTitles(double panelWidth) { return panelWidth > 800; }
    // The localised title and the icon of a tab by its label.
    static QString localizedTabLabel(const QString &label);
    static QString tabIconName(const QString &label);

    QStringList visibleTabs() const;
    int selectedIndex() const { return _selectedIndex; }
    // The position shown: the selected one brought into the visible tabs.
    int shownIndex() const;
    QString shownLabel() const;
    // Shows the tab at `index` among the visible ones; an index outside
    // them does nothing.
    void selectTab(int index);
    QWidget *tabBody(const QString &label) const;
    InfoViewTransfersTab *transfersTab() const { return _transfers; }

    void applyFilter(TransfersFilter filter);
    void clearJobStateLogs();
    void clearCompleted();
    // The main page changed its maximised state.
    void maximizedChanged();

    // The header's widgets (tests): tab buttons, then the controls.
    QList<QWidget *> tabButtons() const;
    QWidget *controlsBox() const { return _controls; }

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void rebuild();
    void buildHeader();
    void buildHeaderControls();
    void syncBody();
    void onJobStatusChanged();

    OpenLocations _onOpenLocations;
    std::function<bool()> _isMaximized;
    std::function<void()> _onToggleMaximized;
    int _selectedIndex = 0;

    InfoViewTransfersTab *_transfers = nullptr;
    QWidget *_terminal = nullptr;
    QPointer<QWidget> _log;
    QWidget *_features = nullptr;

    QScrollArea *_strip = nullptr;
    QWidget *_tabsBox = nullptr;
    QHBoxLayout *_tabsLayout = nullptr;
    QWidget *_controls = nullptr;
    QHBoxLayout *_controlsLayout = nullptr;
    QStackedWidget *_body = nullptr;
    int _builtWidth = -1;
};

// Puts the info panel into the main page (its place hook).
void installInfoPanel();
