#pragma once

#include "model/file_item.h"

#include <QFrame>
#include <QWidget>

class ExplorerViewState;
class QLabel;
class QLineEdit;
class QToolButton;

// The folder suggestions under the path field: one line per folder, the
// chosen one bold on a highlight. Placed over the window, 40 pixels below
// the field's top-left corner, 300 pixels wide and at most 300 high.
class FolderSuggestionPopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kMaxHeight = 300;
    static constexpr int kLineHeight = 28;

    FolderSuggestionPopup(ExplorerViewState *state, QWidget *window);
    void place(QWidget *field);
    // Scrolls so that the chosen line shows (200 ms).
    void scrollToSelected();
    int scrollOffset() const { return _offset; }

Q_SIGNALS:
    void folderChosen(FileItemPtr folder);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    int maxOffset() const;
    int lineAt(int y) const;
    ExplorerViewState *_state;
    int _offset = 0;
    int _hover = -1;
};

// The 40-pixel strip above a tab's tree and listing: the shown remote and a
// path field to type a folder into (with suggestions while typing), and the
// buttons create alias, mount, edit remote and reload.
class PathBar : public QWidget {
    Q_OBJECT
public:
    PathBar(ExplorerViewState *state, QWidget *parent = nullptr);

    QLineEdit *field() const { return _field; }
    QLabel *remoteLabel() const { return _remote; }
    QToolButton *aliasButton() const { return _alias; }
    QToolButton *mountButton() const { return _mount; }
    QToolButton *editButton() const { return _edit; }
    QToolButton *reloadButton() const { return _reload; }
    FolderSuggestionPopup *popup() const { return _popup; }
    // What "Copy Full Path (with Remote)" puts on the clipboard.
    QString fullPathWithRemote() const;
    // The field's context menu: the standard entries and copy full path.
    void showFieldMenu(const QPoint &globalPos);

Q_SIGNALS:
    void aliasRequested();
    void mountRequested();
    void editRemoteRequested();
    void reloadRequested();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    void onTextChanged();
    void onFocusChanged();
    void setFieldText(const QString &text);
    void refresh();
    void refreshPopup();
    void applyTheme();

    ExplorerViewState *_state;
    QFrame *_box;
    QLabel *_remote;
    QLabel *_chevron;
    QLineEdit *_field;
    QToolButton *_alias;
    QToolButton *_mount;
    QToolButton *_edit;
    QToolButton *_reload;
    FolderSuggestionPopup *_popup = nullptr;
    quint64 _typingTimer = 0;
    bool _settingText = false;
};
