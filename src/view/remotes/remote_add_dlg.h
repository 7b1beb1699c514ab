#pragma once

#include "controller/remotes/remote_form_state.h"
#include "view/components/custom_dialog.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class CustomFilledButton;
class QAction;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QToolButton;

// The remote form: creates a remote of a chosen kind, or edits a stored one,
// from the options rclone reports for its backend. Union and combine
// remotes edit their upstreams as rows; options naming other remotes get a
// folder picker, options with examples or of type bool a value list. Kinds
// that only rclone's interactive configuration can set up get a page that
// opens it in a terminal.
class RemoteAddDialog : public CustomDialog {
    Q_OBJECT
public:
    // Opens the form over `context`'s window; a click outside closes it
    // while no save runs. `onSaved` runs after a successful save (and after
    // the terminal route's OK). Edit mode when `editRemoteName` is given.
    // With a NAS device and connection method, a new remote's name and
    // address are filled in for that device.
    static RemoteAddDialog *show(QWidget *context, std::function<void()> onSaved,
                                 std::optional<NewRemoteProviderItem> providerItem, const QString &title,
                                 std::optional<QString> editRemoteName = std::nullopt,
                                 SynologyDevicePtr synologyDevice = nullptr,
                                 std::optional<QString> synologyConnectionMethod = std::nullopt);

    RemoteAddDialog(std::function<void()> onSaved, std::optional<NewRemoteProviderItem> providerItem,
                    std::optional<QString> editRemoteName, QWidget *parent = nullptr);

    RemoteFormState *state() const { return _state; }
    QLineEdit *nameField() const { return _nameField; }
    // The field of an option shown now, or nullptr.
    QLineEdit *optionField(const QString &name) const { return _fields.value(name); }
    // The trailing button of an option's field, or nullptr.
    QAction *optionAction(const QString &name) const { return _actions.value(name); }
    CustomFilledButton *saveButton() const { return _save; }
    QPushButton *advancedToggle() const { return _advanced; }
    // The value list the drop-down button of `name` opens (caller owns it).
    QMenu *valueMenu(const QString &name);
    bool isBusy() const { return _overlay != nullptr; }

    // The actions behind the buttons (tests call them too).
    QCoro::Task<> onSavePressed();
    QCoro::Task<> pickForOption(QString name);
    QCoro::Task<> pickForUpstream(int index);
    void onClickedUseCLI();

    // A click beside the form does not close it while the busy layer shows.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    QWidget *buildNormalBody();
    QWidget *buildCliBody();
    void rebuild();
    void refresh();
    QString structureKey();
    QWidget *buildOptionsPage();
    QWidget *buildOptionRow(const Option &option);
    QWidget *buildUpstreamsSection(const Option &option);
    void updateTitle();
    void setOverlay(bool on);

    RemoteFormState *_state;
    std::function<void()> _onSaved;
    QLabel *_titleHeading = nullptr;
    QLabel *_titleIcon = nullptr;
    QLabel *_titleName = nullptr;
    QWidget *_body = nullptr;
    QWidget *_holder = nullptr;
    QScrollArea *_scroll = nullptr;
    QLineEdit *_nameField = nullptr;
    ElidedLabel *_nameHint = nullptr;
    QLabel *_oauthWarning = nullptr;
    QPushButton *_advanced = nullptr;
    CustomFilledButton *_save = nullptr;
    QLabel *_saveMessage = nullptr;
    QHash<QString, QLineEdit *> _fields;
    QHash<QString, QLabel *> _hints;
    QHash<QString, QAction *> _actions;
    QList<QLineEdit *> _upstreamFields; // union: one per row; combine: dir, remote per row
    QList<QLabel *> _upstreamHints;
    QWidget *_overlay = nullptr;
    QString _builtKey;
};
