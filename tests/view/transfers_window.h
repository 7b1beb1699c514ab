#pragma once

#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/transfers_state.h"
#include "model/file_item.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QApplication>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMap>
#include <QTableView>
#include <QTest>

// The Transferring tab in a main window of its own over real rclone jobs,
// and what its tests look at: the dialogs it opens, the parent rows of its
// list, the files the jobs left.
namespace transfers {
// The explorer's item of the file `path` on `remote`, in its folder.
inline FileItemPtr fileItem(const QString &remote, const QString &path)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = false;
    f->Name = path.section(QLatin1Char('/'), -1);
    f->parent = FileItem::folder(remote, path.section(QLatin1Char('/'), 0, -2));
    f->parent->IsDir = true;
    return f;
}

inline FileItemPtr folderItem(const QString &remote, const QString &path)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = true;
    return f;
}

// The visible dialog opened last; null when none is.
inline QDialog *activeDialog()
{
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            found = d;
    }
    return found;
}

// The texts of the dialog's labels, the title's first.
inline QStringList dialogTexts(QDialog *d)
{
    QStringList texts;
    for (QLabel *l : d->findChildren<QLabel *>())
        texts << l->text();
    return texts;
}

inline CustomFilledButton *dialogButton(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<CustomFilledButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Every file below `folder` with its bytes, by relative path.
inline QMap<QString, QByteArray> filesBelow(const QString &folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out.insert(path.mid(folder.size()), f.readAll());
    }
    return out;
}

inline int parentRows(TransferTableModel *model)
{
    int n = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        n += !model->row(r).isChild;
    return n;
}

// The job monitor and the transfer list's state as a new start has them.
inline void resetHolders()
{
    JobTransferNotifier::resetInstance();
    TransfersFilterNotifier::resetInstance();
    JobStatusNotifier::resetInstance();
    CoreStatsNotifier::resetInstance();
    CoreTransferredNotifier::resetInstance();
    JobGroupManager::resetInstance();
}

// The main window with the tab; `openLocations` opens a row's places.
struct Window {
    QMainWindow *window = nullptr;
    InfoViewTransfersTab *tab = nullptr;
    OpenLocations openLocations;

    TransferTableModel *model() const { return tab->view()->model(); }
    // Where the Retry link of the parent row `row` is, in the table's
    // viewport.
    QPoint retryPoint(int row) const
    {
        QTableView *table = tab->view()->table();
        return TransferCellDelegate::retryRect(table->visualRect(model()->index(row, TransferTableModel::Status)),
                                               table->font(), model()->row(row).getStatusInfo().label)
            .center();
    }
    // Clicks it, as the user does.
    void clickRetry(int row) const
    {
        QWidget *viewport = tab->view()->table()->viewport();
        const QPoint retry = retryPoint(row);
        QTest::mouseMove(viewport, retry);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, retry);
    }

    void open()
    {
        window = new QMainWindow;
        MainPageContext::set(window);
        tab = new InfoViewTransfersTab(openLocations, window);
        window->setCentralWidget(tab);
        window->resize(1300, 500);
        window->show();
    }
    // Once every job the monitor follows has ended: the window gone and
    // the holders as a new start has them.
    void close()
    {
        QTRY_COMPARE_WITH_TIMEOUT(JobStatusNotifier::instance().registeredJobCount(), 0, 30000);
        delete window;
        window = nullptr;
        tab = nullptr;
        QCoreApplication::processEvents();
        resetHolders();
    }
    // What a new start of the application has: the monitor's state gone,
    // the groups read back from the database into a new list.
    void restart()
    {
        close();
        open();
        QTRY_VERIFY(CoreTransferredNotifier::instance().isLoaded());
    }
};
} // namespace transfers
