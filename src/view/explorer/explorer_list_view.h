#pragma once

#include "model/file_item.h"
#include "model/remote_item.h"

#include <QTableView>
#include <QWidget>

class ExplorerListModel;
class ExplorerListState;
class ProgressSpinner;
class QLabel;
class QStackedLayout;
class QToolButton;

// The listing's table: rows of 32 pixels, a tick box and an icon in the name
// cell, selection shown as a highlight behind the name. Clicks go to the
// listing's state; the table itself neither selects nor sorts.
class ExplorerListTable : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 32;
    static constexpr int kTickBoxLeft = 8;
    static constexpr int kTickBoxSize = 18;

    ExplorerListTable(ExplorerListState *state, ExplorerListModel *model, QWidget *parent = nullptr);
    int hoveredRow() const { return _hoverRow; }
    // The tick box of a row in viewport coordinates.
    QRect tickBoxRect(int row) const;

Q_SIGNALS:
    void contextMenuRequested(QPoint globalPos, FileItemPtr row);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void fitColumns();
    ExplorerListState *_state;
    ExplorerListModel *_model;
    int _hoverRow = -1;
    FileItemPtr _pressedRow;
    FileItemPtr _lastTapped;
};

// One tab's folder listing: a spinner while loading, the no-files panel
// when there are no rows, otherwise the table above a summary line with the
// counts and the duplicate-names button. A failed load shows its fault
// above the rows it kept.
class ExplorerListView : public QWidget {
    Q_OBJECT
public:
    enum class Face { loading, noFiles, fileList };

    ExplorerListView(QList<RemoteItemPtr> rootItems, RemoteItemPtr selectedRoot, FileItemPtr folder, int panelIndex,
                     int tabIndex, QWidget *parent = nullptr);

    ExplorerListState *state() const { return _state; }
    ExplorerListModel *model() const { return _model; }
    ExplorerListTable *table() const { return _table; }
    Face face() const;
    QString noticeText() const;
    QString summaryText() const;
    bool isDuplicatesButtonShown() const;

    // The tab body shows another folder.
    void updateFolder(RemoteItemPtr selectedRoot, FileItemPtr folder);
    void reloadRequired(const QString &path);
    // The duplicate-names dialog of the shown folder (modal; Rename runs rclone's dedupe).
    void showDuplicateNameDialog();

Q_SIGNALS:
    void folderOpened(FileItemPtr folder);
    void contextMenuRequested(QPoint globalPos, FileItemPtr row);

private:
    void refreshFace();
    void refreshSummary();
    void refreshHeader();
    void applyTheme();

    ExplorerListState *_state;
    ExplorerListModel *_model;
    ExplorerListTable *_table;
    QStackedLayout *_faces;
    QWidget *_loadingFace;
    QWidget *_noFilesFace;
    QWidget *_fileListFace;
    QLabel *_noFilesLabel;
    QLabel *_notice;
    QLabel *_summary;
    QToolButton *_duplicates;
    QWidget *_summaryRow;
};
