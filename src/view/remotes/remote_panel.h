#pragma once

#include "controller/explorer/remote_card_state.h"
#include "model/remote_item.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QBoxLayout;
class QLabel;
class QStackedWidget;
class CustomFilledButton;

enum class RemoteViewMode { grid, list };
// "RemoteViewMode.grid" / "RemoteViewMode.list".
QString remoteViewModeName(RemoteViewMode mode);

// One configured remote as a card (grid) or a row (list): its icon, name
// and type, how much of its storage is used and free, and buttons to open
// it in an explorer tab, edit it and delete it. In an explorer panel
// without tabs it has only Open and no chart.
class RemotePanel : public QFrame {
    Q_OBJECT
public:
    // `fetcher`: where the usage comes from (rclone when not given).
    RemotePanel(RemoteItemPtr remoteItem, std::function<void()> onChanged, bool inExplorerPanel, int panelIndex,
                RemoteViewMode viewMode, QWidget *parent = nullptr, RemoteCardState::Fetcher fetcher = {});

    RemoteItemPtr remoteItem() const { return _remote; }
    RemoteCardState *state() const { return _state; }
    bool inExplorerPanel() const { return _inExplorerPanel; }
    // What the usage area shows now: the legend lines' texts, or the failure.
    QStringList usageTexts() const;
    bool hasChart() const;

    // Runs before Open adds the tab (the remote manager closes itself).
    void setBeforeOpen(std::function<void()> f) { _beforeOpen = std::move(f); }

    void open();
    void edit();
    // The alias check, then the confirmation and the deletion.
    void requestDelete();
    // The deletion itself (after the confirmation): rclone deletes the
    // remote, its tabs close in every panel; false when rclone refused.
    static QCoro::Task<bool> deleteRemote(QPointer<RemotePanel> panel, QString name, std::function<void()> onChanged);

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    void buildGrid();
    void buildList();
    void refreshUsage();
    void applyTheme();
    void fitCardName();
    // The width the card's text sizes follow.
    int laidOutWidth() const;
    // One line of the usage legend (a dot, the figure's name and its value)
    // `width` wide, and the width it needs at least.
    QWidget *legendLine(const QString &label, qint64 bytes, QRgb color, int fontBase, double scale, int width);
    int legendLineWidth(const QString &label, qint64 bytes, int fontBase, double scale) const;

    RemoteItemPtr _remote;
    std::function<void()> _onChanged;
    bool _inExplorerPanel;
    int _panelIndex;
    RemoteViewMode _mode;
    RemoteCardState *_state;
    std::function<void()> _beforeOpen;
    QWidget *_usage = nullptr;
    QBoxLayout *_usageLayout = nullptr;
    QStringList _usageTexts;
    bool _chartShown = false;
    std::optional<GridCardMetrics> _builtMetrics;
    QPointer<QLabel> _cardName; // the grid card's name, cut to the card's width
};
