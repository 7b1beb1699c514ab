/*
 * Lets the user create or edit a mount: a remote folder on one side, a drive or local folder on
 * the other, plus rclone mount options. The values live in the form held by the notifier, not in
 * the widgets: edits are written to it, and rebuildBody() recreates the rows from it when the
 * layout has to change. Loading, saving and driver checks are coroutines, so the dialog may be
 * gone when one resumes; those that touch it afterwards test a QPointer first. Failures arrive
 * through the notifier's failed signal and are shown over the dialog, which closes with true once
 * a mount is saved.
 */
#include "view/mount_and_sync/mount_dlg.h"

#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/workflow_errors.h"
#include "view/connection/connection_widgets.h"
#include "view/main/main_page.h"
#include "view/pickers/pickers.h"
#include "view/resources_init.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {
// True from show() until the dialog it opened is destroyed. showModal() neither reads nor sets it,
// so isOpenFlagSet() tells nothing about a dialog opened that way.
bool g_openFlag = false;

// Forces plain text because QLabel otherwise guesses the format, and a message or name that looks
// like markup would be rendered instead of shown as written.
QLabel *mountPlainLabel(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}

QToolButton *mountLinkButton(const QString &text, const QString &objectName)
{
    auto *b = new QToolButton;
    b->setObjectName(objectName);
    b->setText(text);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { text-decoration: underline; border: none; }"));
    return b;
}

// Lays the widgets out in one row without margins. The stretch list is matched by position and may
// be shorter than the widget list: value(i, 0) gives 0 to a widget without an entry, so a call
// without stretches lets no widget claim spare width.
QWidget *mountHBox(const QList<QWidget *> &widgets, const QList<int> &stretch = {})
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < widgets.size(); ++i)
        l->addWidget(widgets[i], stretch.value(i, 0));
    return w;
}

// Falls back to the local drive icon both for a null item and for an item whose image is null, so
// a row in the remote list never lacks an icon for these reasons.
QIcon remoteIcon(const RemoteItemPtr &item)
{
    if (item) {
        const QImage image = item->getIconImage(20);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    }
    return tarnIcon(QStringLiteral("local_drive"));
}
} // namespace

// ---- Opening ---------------------------------------------------------------------------------

bool MountDialog::isOpenFlagSet()
{
    return g_openFlag;
}

// Opens the dialog for a new mount, one at a time: a second call returns before it logs or builds
// anything. Without a context widget the main page supplies the window, and without either the
// dialog has no parent.
void MountDialog::show(QWidget *context, int panelIndex)
{
    if (g_openFlag)
        return;
    UsageDataCollector::instance().logEvent(QStringLiteral("show_mount_dialog"));
    g_openFlag = true;
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new MountDialog(panelIndex, std::nullopt, host ? host->window() : nullptr);
    // The flag is cleared on destruction rather than on closing, so however the dialog goes away,
    // show() works again afterwards. The lambda captures nothing of the dialog, which is already
    // being torn down when the signal fires.
    connect(dialog, &QObject::destroyed, [] { g_openFlag = false; });
    DialogHost::open(dialog, true);
}

// Opens the dialog and waits for its result; an id makes it edit that mount. The result is true
// when closeWith(true) ended the dialog, and toBool() turns an unset result into false, so callers
// needn't tell cancelling from a failed load.
QCoro::Task<bool> MountDialog::showModal(QWidget *context, int panelIndex, std::optional<qint64> mountId)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new MountDialog(panelIndex, mountId, host ? host->window() : nullptr);
    const QVariant result = co_await DialogHost::show(dialog, false);
    co_return result.toBool();
}

// The base class gets an empty widget as content, which is filled here through content(). The
// title's close action only captures this and runs on a click, long after construction, so it may
// be handed over before the members exist.
MountDialog::MountDialog(int panelIndex, std::optional<qint64> mountId, QWidget *parent)
    : CustomDialog(connectionTitleRow(mountId ? AppLocalizations::of().editMount() : AppLocalizations::of().mount(),
                                      [this] { DialogHost::closeDialog(this); }),
                   new QWidget, {}, std::nullopt, parent),
      _panelIndex(panelIndex), _notifier(new MountEditorNotifier(mountId, this))
{
    setObjectName(QStringLiteral("mountDialog"));
    const AppLocalizations &t = AppLocalizations::of();
    const bool editMode = isEditMode();
    // Connected before any task starts, so that an error raised while a saved mount is being read
    // already reaches showError().
    connect(_notifier, &Workflow::failed, this, &MountDialog::showError);
    connect(_notifier, &MountEditorNotifier::drivesChanged, this, &MountDialog::fillDriveCombo);

    // The frame: a scrolling body 800 wide and the action buttons.
    auto *holder = new QWidget;
    // The scroll area and this layout last as long as the dialog; rebuildBody() replaces just the
    // one widget inside. The action buttons stay outside the scroll area and so remain visible
    // when the advanced options make the body tall.
    _bodyLayout = new QVBoxLayout(holder);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(holder);
    scroll->setMinimumHeight(320);
    auto *box = new CustomContainerInDlg(scroll, 800, std::nullopt, QMargins(16, 16, 16, 16));
    content()->setLayout(new QVBoxLayout);
    content()->layout()->setContentsMargins(0, 0, 0, 0);
    content()->layout()->addWidget(box);

    auto *cancel = new CustomFilledButton(t.cancel(), [this] { DialogHost::closeDialog(this); });
    cancel->setObjectName(QStringLiteral("cancelButton"));
    _saveButton = new CustomFilledButton(editMode ? t.saveChanges() : t.save(), [this] {
        startUserTask(this, QStringLiteral("Saving a mount"), handleSaveAction());
    });
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    auto *actions = new QWidget;
    auto *al = new QHBoxLayout(actions);
    al->setContentsMargins(0, 0, 0, 0);
    al->addStretch(1);
    al->addWidget(cancel);
    al->addWidget(_saveButton);
    // Editing offers no mounting, so the button is made for a new mount only, and code that uses
    // it has to allow for its absence.
    if (!editMode) {
        _saveAndMountButton = new CustomFilledButton(t.saveAndMount(), [this] {
            startUserTask(this, QStringLiteral("Saving and mounting a mount"), handleSaveAndMountAction());
        });
        _saveAndMountButton->setObjectName(QStringLiteral("saveAndMountButton"));
        al->addWidget(_saveAndMountButton);
    }
    // Enter does what the rightmost button does: a new mount is saved and
    // mounted, an edited one saved.
    DialogHost::setDefaultButton(_saveAndMountButton ? _saveAndMountButton : _saveButton);
    content()->layout()->addWidget(actions);

    // The read is started before the first rebuildBody(), which shows the loading indicator as
    // long as isLoading() holds. loadExistingMountData() rebuilds the body once the saved values
    // are there.
    if (editMode)
        startUserTask(this, QStringLiteral("Reading a saved mount"), loadExistingMountData());
    rebuildBody();
    // Takes the larger of hint and minimum in each direction: a hint of 900 x 400 gives 900 x 560.
    resize(sizeHint().expandedTo(QSize(860, 560)));
    // 7. The first-frame tasks.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop, after the constructor has returned. With the dialog as the
        // timer's context, the call is dropped if the dialog is deleted first.
        startUserTask(this, QStringLiteral("Preparing the mount dialog"), firstFrame());
    });
}

MountDialog::~MountDialog() = default;

// Fills in what needs waiting for, in a fixed order: defaults of a new mount, mount types, then
// drive letters and driver check. Each stage that changes what the rows show rebuilds them.
QCoro::Task<> MountDialog::firstFrame()
{
    QPointer<MountDialog> self(this);
    if (!isEditMode()) {
        // An index that no panel has is passed as -1: with one panel shown, index 1 fails 1 < 1
        // and becomes -1, while index 0 is passed on. Edit mode skips this, since the defaults
        // would compete with the saved values.
        _notifier->setDefaultsForNewMount(_panelIndex < MainPage::panelCount() ? _panelIndex : -1);
        rebuildBody();
    }
    // Without rclone's defaults yet, ask for them once: the mount types come
    // from there.
    const bool typesArrived = co_await _notifier->loadMountTypes();
    if (!self)
        co_return;
    if (typesArrived)
        rebuildBody();
    // QCoro tasks start when called, so both are under way before the first co_await and the
    // driver check needn't wait for the letters. The returned letters are not used here: the combo
    // box is refilled by fillDriveCombo() when the notifier emits drivesChanged.
    QCoro::Task<QStringList> letters = availableDriveLetters();
    QCoro::Task<> driver = checkMountDriver();
    co_await letters;
    co_await driver;
    // Set last, after all the awaits have returned. It says that the start tasks are over, not
    // that each of them found something.
    if (self)
        self->_ready = true;
}

// Reads the mount being edited and then replaces the loading indicator with the filled rows. When
// the read fails there is nothing to edit, so the dialog closes and showModal() yields false.
QCoro::Task<> MountDialog::loadExistingMountData()
{
    QPointer<MountDialog> self(this);
    const bool read = co_await _notifier->load();
    if (!self)
        co_return;
    // The error shown over the dialog stays when the dialog closes.
    if (!read) {
        closeWith(false);
        co_return;
    }
    rebuildBody();
}

// ---- Drive letters and driver ------------------------------------------------------------------

QCoro::Task<QStringList> MountDialog::availableDriveLetters()
{
    co_return co_await _notifier->availableDriveLetters();
}

// Warns when the notifier has a notice about the mount driver; no notice means nothing to tell.
// The mount dialog stays usable behind the warning, and saving is not blocked here.
QCoro::Task<> MountDialog::checkMountDriver()
{
    QPointer<MountDialog> self(this);
    const std::optional<MountDriverNotice> notice = co_await _notifier->checkDriver();
    if (!self || !notice)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    const QString message = notice->message;
    const QString url = notice->url;
    // Title and message joined by a bar, the same form showError() stores: "Error" and "No driver"
    // become "Error|No driver".
    _lastAlert = t.error() + QLatin1Char('|') + message;

    auto *body = mountPlainLabel(message);
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("driverMessage"));
    // The OK button must close a dialog that can't exist yet, because the buttons are arguments of
    // its constructor. The lambda therefore shares this cell, which is filled once the alert is
    // built; the QPointer in it turns null when the alert is deleted, and a click then does
    // nothing.
    auto holder = std::make_shared<QPointer<CustomDialog>>();
    // Leaves the alert open, so the user can come back to it after the browser. The address is
    // captured by value, as the notice is gone by the time of the click.
    auto *download = new CustomFilledButton(t.goToDownloadPage(), [url] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_download_mount_driver"));
        if (!QDesktopServices::openUrl(QUrl(url)))
            appLogError(QStringLiteral("Could not launch ") + url);
    });
    download->setObjectName(QStringLiteral("downloadButton"));
    auto *ok = new CustomFilledButton(t.ok(), [holder] {
        if (*holder)
            DialogHost::closeDialog(*holder);
    });
    ok->setObjectName(QStringLiteral("okButton"));
    DialogHost::setDefaultButton(ok);
    auto *alert = new CustomDialog(CustomDialog::titleLabel(t.error()), body, {download, ok}, 20, window());
    alert->setObjectName(QStringLiteral("driverMissingDialog"));
    *holder = alert;
    DialogHost::open(alert, true);
}

// ---- Body ----------------------------------------------------------------------------------

void MountDialog::rebuildBody()
{
    // The old body is taken out at once but deleted later, because the rebuild can be called from
    // a signal of a widget inside it, as the advanced toggle does. Deleting it directly would
    // destroy the sender in the middle of its own signal.
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
    }
    // These point into the old body and would dangle after its deletion. Null also means "not
    // shown now": the rows built below set only what they create, and handlers such as
    // fillDriveCombo() and updateDescriptions() test for it. A new member that points into the
    // body belongs in this list.
    _remoteCombo = nullptr;
    _remotePath = nullptr;
    _remoteBrowse = nullptr;
    _driveCombo = nullptr;
    _useLocalPathCheck = nullptr;
    _targetFolder = nullptr;
    _folderName = nullptr;
    _autoMountCheck = nullptr;
    _advancedToggle = nullptr;
    _optionsSection = nullptr;
    _mountTypeCombo = nullptr;
    _cacheMaxSizeDescription = _cacheMaxAgeDescription = _dirCacheTimeDescription = nullptr;
    _cacheMaxSizeEdit = _cacheMaxAgeEdit = _dirCacheTimeEdit = nullptr;

    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("mountDialogBody"));
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    // While loading there are no input fields at all, so nothing can be typed that the arriving
    // values would overwrite.
    if (isLoading()) {
        auto *busy = mountPlainLabel(QStringLiteral("…"));
        busy->setObjectName(QStringLiteral("loadingIndicator"));
        busy->setAlignment(Qt::AlignCenter);
        l->addWidget(busy, 1);
    } else {
        l->addWidget(buildRemoteRow());
        l->addWidget(buildTargetRow());
        l->addWidget(buildAutoMountRow());
        const AppLocalizations &t = AppLocalizations::of();
        _advancedToggle = mountLinkButton(_showAdvancedOptions ? t.hideAdvancedOptions() : t.showAdvancedOptions(),
                                     QStringLiteral("advancedToggle"));
        // Rebuilding loses no input, since each edit has already gone to the notifier's form. Only
        // the choice to show the section is kept in the dialog itself.
        connect(_advancedToggle, &QToolButton::clicked, this, [this] {
            _showAdvancedOptions = !_showAdvancedOptions;
            rebuildBody();
        });
        l->addWidget(_advancedToggle, 0, Qt::AlignLeft);
        if (_showAdvancedOptions)
            l->addWidget(buildAdvancedOptions());
        l->addStretch(1);
    }
    _body = body;
    _bodyLayout->addWidget(body);
    // Added to a dialog that may already be on screen.
    body->show();
}

QWidget *MountDialog::buildRemoteRow()
{
    const AppLocalizations &t = AppLocalizations::of();
    const auto state = _notifier->state();
    _remoteCombo = new QComboBox;
    _remoteCombo->setObjectName(QStringLiteral("remoteCombo"));
    _remoteCombo->setMinimumWidth(180);
    // The two lists run in parallel: the name at i belongs to the remote at i, and the combo box
    // index is later used to look up the name.
    for (int i = 0; i < state->remotes.size(); ++i)
        _remoteCombo->addItem(remoteIcon(state->remotes[i]), state->remoteNames[i]);
    const std::optional<QString> &selected = state->form.selectedRemote;
    // Both a missing selection and a name no longer in the list give -1, which leaves the combo
    // box without a current item.
    _remoteCombo->setCurrentIndex(selected ? state->remoteNames.indexOf(*selected) : -1);
    // Uses activated, which fires for a choice by the user and not for setCurrentIndex(), so
    // building the row never counts as choosing a remote.
    connect(_remoteCombo, &QComboBox::activated, this,
            [this](int index) { onRemoteChosen(_notifier->state()->remoteNames.value(index)); });
    _remotePath = new QLineEdit(state->form.remotePath);
    _remotePath->setObjectName(QStringLiteral("remotePathEdit"));
    _remotePath->setPlaceholderText(t.path());
    connect(_remotePath, &QLineEdit::textChanged, _notifier, &MountEditorNotifier::setRemotePath);
    _remoteBrowse = mountLinkButton(t.browse(), QStringLiteral("remoteBrowse"));
    connect(_remoteBrowse, &QToolButton::clicked, this, [this] {
        startUserTask(this, QStringLiteral("Choosing the remote folder of a mount"), browseRemoteFolder());
    });
    return mountHBox({mountPlainLabel(t.mount() + QLatin1Char(':')), _remoteCombo, _remotePath, _remoteBrowse}, {0, 0, 1, 0});
}

// The notifier goes first, because choosing a remote may alter the path and folder name in the
// form; the fields are then brought in line with it. An empty name comes from an index outside the
// list and is ignored.
void MountDialog::onRemoteChosen(const QString &name)
{
    if (name.isEmpty())
        return;
    _notifier->chooseRemote(name);
    // A copy: setting the path field changes the state, and the state read
    // here goes with it.
    const MountEditorForm form = _notifier->state()->form;
    if (_remotePath)
        _remotePath->setText(form.remotePath);
    // The folder name field exists only in some layouts, and an equal text is left alone so that
    // its cursor doesn't jump.
    if (_folderName && _folderName->text() != form.folderName)
        _folderName->setText(form.folderName);
}

QCoro::Task<> MountDialog::browseRemoteFolder()
{
    // A copy, because the form can change while the picker is open. Without a selected remote
    // there is nothing to browse.
    const MountEditorForm form = _notifier->state()->form;
    if (!form.selectedRemote)
        co_return;
    QPointer<MountDialog> self(this);
    const std::optional<QString> chosen =
        co_await BrowseFolderSelectDialog::show(this, *form.selectedRemote, form.remotePath);
    if (!self || !chosen)
        co_return;
    // The picked folder's path as the picker gives it: a folder below the
    // remote's top has no leading "/" (on a remote of type local "/data" is
    // another folder); the top itself is the field's "/" only where it is
    // the backend's "/" too.
    _notifier->setRemotePath(*chosen);
    // Shows the path as the form now holds it rather than the picker's text, so field and form
    // agree even if the notifier adjusted it.
    if (_remotePath)
        _remotePath->setText(_notifier->state()->form.remotePath);
}

QWidget *MountDialog::buildTargetRow()
{
    return _notifier->state()->windows ? buildTargetRowWindows() : buildTargetRowMacLinux();
}

// Refills the combo box in place, both while the Windows row is built and whenever the notifier
// reports new drives. Where the row has no combo box, or the body shows the loading indicator, it
// returns at once.
void MountDialog::fillDriveCombo()
{
    if (!_driveCombo)
        return;
    const QSignalBlocker block(_driveCombo);
    _driveCombo->clear();
    const auto state = _notifier->state();
    // A mount into a local folder picks among existing drives, any other among the letters on
    // offer, so switching the check box swaps the whole list.
    const QStringList &entries = state->form.useLocalPath ? state->localDrives : state->driveLetters;
    for (const QString &e : entries) {
        // The note is for display only. An entry "X:" with the note "(used)" reads "X: (used)",
        // while the item's data stays "X:", and that is what the activated handler passes to
        // selectDrive().
        const QString note = state->driveStatus.value(e);
        _driveCombo->addItem(note.isEmpty() ? e : e + QLatin1Char(' ') + note, e);
    }
    int index = entries.indexOf(state->form.selectedDrive);
    // A selection missing from the list falls back to the first entry, and the form is told, so
    // that what is shown is what gets saved. With "C:" selected and the entries "X:" and "Y:",
    // indexOf() gives -1 and "X:" is selected. An empty list leaves the form alone and the combo
    // box without a current item.
    if (index < 0 && !entries.isEmpty()) {
        index = 0;
        _notifier->selectDrive(entries.first());
    }
    _driveCombo->setCurrentIndex(index);
}

QWidget *MountDialog::buildTargetRowWindows()
{
    const AppLocalizations &t = AppLocalizations::of();
    QList<QWidget *> parts{mountPlainLabel(t.target() + QLatin1Char(':'))};
    _driveCombo = new QComboBox;
    _driveCombo->setObjectName(QStringLiteral("driveCombo"));
    _driveCombo->setMinimumWidth(160);
    fillDriveCombo();
    connect(_driveCombo, &QComboBox::activated, this,
            [this](int index) { _notifier->selectDrive(_driveCombo->itemData(index).toString()); });
    parts << _driveCombo;
    // Must stay in step with parts, entry for entry. With a local path the row ends up as six
    // widgets with 0, 0, 1, 0, 1, 0; without one as four with 0, 0, 0, 1.
    QList<int> stretch{0, 0};
    // Read only after fillDriveCombo(), which may select another drive and so change the state.
    const MountEditorForm &form = _notifier->state()->form;
    if (form.useLocalPath) {
        _targetFolder = new QLineEdit(form.targetFolder);
        _targetFolder->setObjectName(QStringLiteral("targetFolderEdit"));
        _targetFolder->setPlaceholderText(t.path());
        _targetFolder->setToolTip(form.targetFolder);
        connect(_targetFolder, &QLineEdit::textChanged, this, [this](const QString &text) {
            _notifier->setTargetFolder(text);
            _targetFolder->setToolTip(text);
        });
        auto *browse = mountLinkButton(t.browse(), QStringLiteral("targetBrowse"));
        connect(browse, &QToolButton::clicked, this, [this] {
            startUserTask(this, QStringLiteral("Choosing the folder of a mount"), browseTargetFolder());
        });
        _folderName = new QLineEdit(form.folderName);
        _folderName->setObjectName(QStringLiteral("folderNameEdit"));
        _folderName->setPlaceholderText(t.mountFolderName());
        connect(_folderName, &QLineEdit::textChanged, this, [this](const QString &text) {
            _notifier->setFolderName(text, false);
            _folderName->setToolTip(text);
        });
        parts << _targetFolder << browse << _folderName;
        stretch << 1 << 0 << 1;
    }
    _useLocalPathCheck = new QCheckBox(t.mountLocalPath());
    _useLocalPathCheck->setObjectName(QStringLiteral("useLocalPathCheck"));
    _useLocalPathCheck->setToolTip(t.mountLocalPath());
    _useLocalPathCheck->setChecked(form.useLocalPath);
    connect(_useLocalPathCheck, &QCheckBox::toggled, this, [this](bool on) { setUseLocalPath(on); });
    parts << _useLocalPathCheck;
    stretch << 0;
    // Without the two text fields nothing would take the spare width, so an empty widget does and
    // keeps the controls together on the left.
    if (!form.useLocalPath) {
        parts << new QWidget;
        stretch << 1;
    }
    return mountHBox(parts, stretch);
}

void MountDialog::setUseLocalPath(bool on)
{
    // The form is changed at once, so the later rebuild already reads the new value and creates or
    // drops the folder fields accordingly.
    _notifier->setUseLocalPath(on);
    // The check box is inside the row being replaced: rebuild after its signal.
    QTimer::singleShot(0, this, [this] { rebuildBody(); });
}

// Browses the selected drive from its root: "C:" becomes "C:/". The folder is kept apart from the
// drive, so only the part below the root goes into the form.
QCoro::Task<> MountDialog::browseTargetFolder()
{
    QPointer<MountDialog> self(this);
    const MountEditorForm form = _notifier->state()->form;
    const std::optional<QString> chosen =
        co_await BrowseFolderSelectDialog::show(this, form.selectedDrive + QLatin1Char('/'), form.targetFolder);
    if (!self || !chosen)
        co_return;
    // Guarantees the leading slash whichever way the picker writes the path: "data/x" becomes
    // "/data/x", and "/data" stays as it is.
    _notifier->setTargetFolder(chosen->startsWith(QLatin1Char('/')) ? *chosen : QLatin1Char('/') + *chosen);
    if (_targetFolder)
        _targetFolder->setText(_notifier->state()->form.targetFolder);
}

QWidget *MountDialog::buildTargetRowMacLinux()
{
    const AppLocalizations &t = AppLocalizations::of();
    const MountEditorForm &form = _notifier->state()->form;
    _targetFolder = new QLineEdit(form.targetFolder);
    _targetFolder->setObjectName(QStringLiteral("targetFolderEdit"));
    _targetFolder->setPlaceholderText(t.path());
    connect(_targetFolder, &QLineEdit::textChanged, _notifier, &MountEditorNotifier::setTargetFolder);
    _folderName = new QLineEdit(form.folderName);
    _folderName->setObjectName(QStringLiteral("folderNameEdit"));
    connect(_folderName, &QLineEdit::textChanged, this, [this](const QString &text) { _notifier->setFolderName(text, false); });
    // Typing fires both signals, setText() only textChanged. The notifier therefore gets true just
    // for text the user typed, and false for text set by the program.
    connect(_folderName, &QLineEdit::textEdited, this, [this](const QString &text) { _notifier->setFolderName(text, true); });
    return mountHBox({mountPlainLabel(t.target() + QLatin1Char(':')), _targetFolder,
                 mountPlainLabel(t.mountFolderName() + QLatin1Char(':')), _folderName},
                {0, 2, 0, 1});
}

QWidget *MountDialog::buildAutoMountRow()
{
    const AppLocalizations &t = AppLocalizations::of();
    _autoMountCheck = new QCheckBox(t.autoMount());
    _autoMountCheck->setObjectName(QStringLiteral("autoMountCheck"));
    _autoMountCheck->setChecked(_notifier->state()->form.autoMount);
    connect(_autoMountCheck, &QCheckBox::toggled, _notifier, &MountEditorNotifier::setAutoMount);
    auto *description = mountPlainLabel(t.autoMountDescription());
    description->setEnabled(false);
    description->setMinimumWidth(60);
    QFont small = description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    description->setFont(small);
    // With an ignored width hint a long translation can't widen the dialog: the text takes what
    // the row has left, down to the minimum of 60, and the tooltip on the icon gives more detail.
    description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *info = new QLabel;
    info->setPixmap(tarnIcon(QStringLiteral("info")).pixmap(16, 16));
    info->setToolTip(t.autoMountDescriptionTooltipMsg());
    return mountHBox({_autoMountCheck, description, info}, {0, 1, 0});
}

QWidget *MountDialog::buildAdvancedOptions()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *section = new QWidget;
    section->setObjectName(QStringLiteral("optionsSection"));
    auto *grid = new QGridLayout(section);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    int row = 0;
    // Appends one grid row and advances the shared counter, so the order of the calls is the order
    // on screen. A control with a description shares its cell with it at 1 to 2.
    auto addRow = [&](const QString &label, QWidget *control, QWidget *description = nullptr) {
        grid->addWidget(mountPlainLabel(label + QLatin1Char(':')), row, 0);
        if (description)
            grid->addWidget(mountHBox({control, description}, {1, 2}), row, 1);
        else
            grid->addWidget(control, row, 1, Qt::AlignLeft);
        ++row;
    };
    using Options = MountForm::OptionValues;
    const auto state = _notifier->state();
    const Options &options = state->form.options;
    const QStringList &mountTypes = state->mountTypes;
    // One helper serves each text option through a pointer to member. The edit handler captures
    // that pointer but not the options reference, which is valid only while the section is built.
    // It rereads the current options and changes one field, so edits made in other fields survive.
    auto textField = [this, &options](const QString &name, QString Options::*value) {
        auto *edit = new QLineEdit(options.*value);
        edit->setObjectName(name);
        connect(edit, &QLineEdit::textChanged, this, [this, value](const QString &text) {
            Options changed = _notifier->state()->form.options;
            changed.*value = text;
            _notifier->setOptions(changed);
            updateDescriptions();
        });
        return edit;
    };
    auto check = [this, &options](const QString &name, bool Options::*value) {
        auto *box = new QCheckBox;
        box->setObjectName(name);
        box->setChecked(options.*value);
        connect(box, &QCheckBox::toggled, this, [this, value](bool on) {
            Options changed = _notifier->state()->form.options;
            changed.*value = on;
            _notifier->setOptions(changed);
        });
        return box;
    };
    // The combo box handlers capture this lambda by value, because the local one is gone when a
    // choice is made.
    auto choose = [this](QString Options::*value, const QString &chosen) {
        Options changed = _notifier->state()->form.options;
        changed.*value = chosen;
        _notifier->setOptions(changed);
    };

    addRow(t.volumeName(), textField(QStringLiteral("volumeNameEdit"), &Options::volumeName));
    // The row is left out until mount types are known; firstFrame() rebuilds the body when they
    // arrive. A stored type that isn't in the list shows as no selection and stays in the form
    // until the user picks another.
    if (!mountTypes.isEmpty()) {
        _mountTypeCombo = new QComboBox;
        _mountTypeCombo->setObjectName(QStringLiteral("mountTypeCombo"));
        _mountTypeCombo->addItems(mountTypes);
        _mountTypeCombo->setCurrentIndex(mountTypes.indexOf(options.mountType));
        connect(_mountTypeCombo, &QComboBox::activated, this, [this, choose](int i) {
            choose(&Options::mountType, _notifier->state()->mountTypes.value(i));
        });
        addRow(t.mountType(), _mountTypeCombo);
    }
    addRow(t.networkDrive(), check(QStringLiteral("networkDriveCheck"), &Options::networkDrive));
    addRow(t.readOnly(), check(QStringLiteral("readOnlyCheck"), &Options::readOnly));
    addRow(t.allowOther(), check(QStringLiteral("allowOtherCheck"), &Options::allowOther));
    auto *cacheMode = new QComboBox;
    cacheMode->setObjectName(QStringLiteral("cacheModeCombo"));
    cacheMode->addItems(MountForm::cacheModes());
    cacheMode->setCurrentIndex(MountForm::cacheModes().indexOf(options.cacheMode));
    connect(cacheMode, &QComboBox::activated, this,
            [choose](int i) { choose(&Options::cacheMode, MountForm::cacheModes().value(i)); });
    addRow(t.cacheMode(), cacheMode);

    auto description = [](const QString &name) {
        auto *l = mountPlainLabel(QString());
        l->setObjectName(name);
        l->setWordWrap(true);
        return l;
    };
    _cacheMaxSizeEdit = textField(QStringLiteral("cacheMaxSizeEdit"), &Options::cacheMaxSize);
    _cacheMaxSizeDescription = description(QStringLiteral("cacheMaxSizeDescription"));
    addRow(t.cacheMaxSize(), _cacheMaxSizeEdit, _cacheMaxSizeDescription);
    _cacheMaxAgeEdit = textField(QStringLiteral("cacheMaxAgeEdit"), &Options::cacheMaxAge);
    _cacheMaxAgeDescription = description(QStringLiteral("cacheMaxAgeDescription"));
    addRow(t.cacheMaxAge(), _cacheMaxAgeEdit, _cacheMaxAgeDescription);
    _dirCacheTimeEdit = textField(QStringLiteral("dirCacheTimeEdit"), &Options::dirCacheTime);
    _dirCacheTimeDescription = description(QStringLiteral("dirCacheTimeDescription"));
    addRow(t.dirCacheTime(), _dirCacheTimeEdit, _dirCacheTimeDescription);
    if (!state->windows) {
        auto *perms = mountHBox({mountPlainLabel(t.dirPermissions() + QLatin1Char(':')),
                            textField(QStringLiteral("dirPermissionsEdit"), &Options::dirPermissions),
                            mountPlainLabel(t.filePermissions() + QLatin1Char(':')),
                            textField(QStringLiteral("filePermissionsEdit"), &Options::filePermissions)},
                           {0, 1, 0, 1});
        perms->setObjectName(QStringLiteral("permissionsRow"));
        // Spans both columns and bypasses addRow(), so the counter has to be advanced here.
        grid->addWidget(perms, row++, 0, 1, 2);
    }
    _optionsSection = section;
    // The description labels were created empty; this gives them their first text, and must come
    // after the pointers to them are set.
    updateDescriptions();
    return section;
}

// Runs after each text option edit and words the labels from the form, not from the fields. Labels
// that don't exist are skipped.
void MountDialog::updateDescriptions()
{
    const AppLocalizations &t = AppLocalizations::of();
    const MountForm::OptionValues options = _notifier->state()->form.options;
    if (_cacheMaxSizeDescription) {
        QString text = QStringLiteral("*") + t.cacheMaxSizeDescription() + QLatin1Char(' ');
        // The value -1 has no size to show, so the bracketed figure is left out.
        if (options.cacheMaxSize != QLatin1String("-1"))
            text += QLatin1Char('(') + MountForm::formatBytesToMegabytes(options.cacheMaxSize) + QLatin1Char(')');
        _cacheMaxSizeDescription->setText(text);
    }
    auto minutes = [&t](const QString &value) {
        return QStringLiteral("*") + t.cacheMaxAgeDescription() + QStringLiteral(" (")
            + MountForm::formatNanosecondsToMinutes(value) + QLatin1Char(' ') + t.minutes() + QLatin1Char(')');
    };
    if (_cacheMaxAgeDescription)
        _cacheMaxAgeDescription->setText(minutes(options.cacheMaxAge));
    if (_dirCacheTimeDescription)
        _dirCacheTimeDescription->setText(minutes(options.dirCacheTime));
}

// ---- Mount point and saving ----------------------------------------------------------------------

QCoro::Task<std::optional<QString>> MountDialog::determineMountPoint()
{
    co_return co_await _notifier->determineMountPoint();
}

// Closes only when a mount came back. After a failure the dialog stays open with the input intact,
// so the user can correct it and try again.
QCoro::Task<> MountDialog::handleSaveAction()
{
    QPointer<MountDialog> self(this);
    const std::optional<Mount> saved = co_await _notifier->save();
    if (self && saved)
        closeWith(true);
}

QCoro::Task<> MountDialog::handleSaveAndMountAction()
{
    QPointer<MountDialog> self(this);
    const MountEditorNotifier::SaveAndMount result = co_await _notifier->saveAndMount();
    // Not saved or not mounted: the workflow has told why; the dialog stays.
    if (!self || !result.saved || !result.mounted)
        co_return;
    const AppLocalizations &t = AppLocalizations::of();
    // A mount without a mount point gives an empty string, and the title then ends in "()".
    const QString point = result.saved->mountPoint().value_or(QString());
    closeWith(true);
    // Shown on the main page, because this dialog has just been closed and can't carry an alert.
    // From closeWith() on, only local values are used.
    showAlertDialog(t.ok(), t.mountSuccess(), MainPageContext::get(),
                    t.mount() + QStringLiteral(" (") + point + QLatin1Char(')'));
}

// Receives the failures of the notifier's tasks in one place, so the handlers above only need to
// check their results and return.
void MountDialog::showError(const WorkflowError &error)
{
    _lastAlert = error.title + QLatin1Char('|') + error.message;
    showWorkflowError(this, error);
}

// The one place that sets the dialog's result: true after a save is what showModal() hands to its
// caller, while false closes without passing a value.
void MountDialog::closeWith(bool saved)
{
    if (saved)
        DialogHost::closeDialog(this, QVariant(true));
    else
        DialogHost::closeDialog(this);
}
