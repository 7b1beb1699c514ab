#pragma once

#include "controller/pickers/picker_states.h"

#include <QObject>

class CustomDialog;
class PickerFolderTreeView;
class PickerTitleRow;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// The folder picker's screen inside one known remote or local root: the
// folder tree, Cancel and OK (always enabled). It lives inside the dialog it
// builds (create()).
class BrowseFolderSelectView : public QObject {
    Q_OBJECT
public:
    static constexpr int kBoxSize = 500;
    static constexpr int kTreeIndent = 25;
    static constexpr int kTreeNameWidth = 350;

    // The dialog; the initial path is followed on the next turn of the event loop.
    static CustomDialog *create(QString remoteName, QString initPath, QWidget *parent);
    static BrowseFolderSelectView *of(QDialog *dialog);

    FolderSelectState *state() const { return _state; }
    PickerTitleRow *titleRow() const { return _titleRow; }
    PickerFolderTreeView *treeView() const { return _treeView; }
    QLabel *treeError() const { return _treeError; }
    QPushButton *okButton() const { return _ok; }
    QPushButton *cancelButton() const { return _cancel; }

    void accept();
    void cancel();

private:
    BrowseFolderSelectView(QString remoteName, QString initPath);
    void retranslate();
    void refreshTreeError();
    void styleButtons();

    FolderSelectState *_state;
    QDialog *_dialog = nullptr;
    PickerTitleRow *_titleRow;
    QWidget *_content = nullptr;
    PickerFolderTreeView *_treeView = nullptr;
    QLabel *_treeError = nullptr;
    QPushButton *_cancel;
    QPushButton *_ok;
};
