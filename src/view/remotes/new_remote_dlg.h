#pragma once

#include "controller/remotes/remote_chooser.h"
#include "view/components/custom_dialog.h"

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QGridLayout;
class QLineEdit;
class QTabBar;
class QToolButton;

// The new-remote chooser: every kind of storage the catalogue knows and
// rclone offers, as tiles filtered by a search text and a category tab.
// A tile opens the remote form on top; the chooser stays open so that
// several remotes can be added in a row.
class NewRemoteDialog : public CustomDialog {
    Q_OBJECT
public:
    // Opens the chooser over `context`'s window; a click outside closes it.
    static NewRemoteDialog *show(QWidget *context);

    explicit NewRemoteDialog(QWidget *parent = nullptr);

    QLineEdit *searchField() const { return _search; }
    QTabBar *tabBar() const { return _tabs; }
    RemoteTabCategory currentTab() const;
    // The entries the current tab shows for the current search.
    QList<NewRemoteProviderItem> shownProviders() const;
    const QList<NewRemoteProviderItem> &filteredProviders() const { return _filtered; }
    void filterSearchResults(const QString &text);
    // Opens the remote form for an entry.
    void showRemoteAddDialog(const NewRemoteProviderItem &item);
    // "Detected Synology NAS": shown while the discovery has found a NAS.
    CustomFilledButton *nasButton() const { return _nasButton; }
    // The NAS dialog, then the remote form of the chosen method's entry
    // (from every entry, whatever the search shows) for the chosen device.
    QCoro::Task<> openNasRoute();

private:
    void rebuildTiles();

    QList<NewRemoteProviderItem> _providers;
    QList<NewRemoteProviderItem> _filtered;
    QLineEdit *_search = nullptr;
    QTabBar *_tabs = nullptr;
    QWidget *_grid = nullptr;
    CustomFilledButton *_nasButton = nullptr;
    class QScrollArea *_scroll = nullptr;
};
