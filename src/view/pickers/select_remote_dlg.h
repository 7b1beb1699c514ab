#pragma once

#include "controller/pickers/picker_states.h"

#include <QObject>

class CustomDialog;
class CustomFilledButton;
class PickerRemoteList;
class PickerTitleRow;
class QDialog;
class QLabel;
class QWidget;

// The remote picker's screen: the list of local roots and remotes, Cancel
// and OK (enabled while an entry is selected). It lives inside the dialog
// it builds (create()).
class SelectRemoteView : public QObject {
    Q_OBJECT
public:
    static constexpr int kBoxWidth = 350;
    static constexpr int kBoxHeight = 400;

    static CustomDialog *create(QWidget *parent);
    static SelectRemoteView *of(QDialog *dialog);

    RemotePickerState *state() const { return _state; }
    PickerTitleRow *titleRow() const { return _titleRow; }
    PickerRemoteList *remoteList() const { return _list; }
    CustomFilledButton *okButton() const { return _ok; }
    CustomFilledButton *cancelButton() const { return _cancel; }

    void accept();
    void cancel();

private:
    SelectRemoteView();
    void retranslate();

    RemotePickerState *_state;
    QDialog *_dialog = nullptr;
    PickerTitleRow *_titleRow;
    QWidget *_content = nullptr;
    QLabel *_label = nullptr;
    PickerRemoteList *_list = nullptr;
    CustomFilledButton *_cancel;
    CustomFilledButton *_ok;
};
