#include "view/mount_and_sync/mount_dlg.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/fetch_remote_list.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_controller.h"
#include "l10n/localization_scope.h"
#include "platform/windows_drive.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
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
bool g_openFlag = false;

const QString kWinFspDownload = QStringLiteral("https://github.com/winfsp/winfsp/releases");
const QString kFuseTHome = QStringLiteral("https://www.fuse-t.org/");
const QString kLinuxFuseHome = QStringLiteral("https://github.com/libfuse/libfuse");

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

QWidget *mountHBox(const QList<QWidget *> &widgets, const QList<int> &stretch = {})
{
    auto *w = new QWidget;
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < widgets.size(); ++i)
        l->addWidget(widgets[i], stretch.value(i, 0));
    return w;
}

QIcon remoteIcon(const RemoteItemPtr &item)
{
    if (item) {
        const QImage image = item->getIconImage(20);
        if (!image.isNull())
            return QIcon(QPixmap::fromImage(image));
    }
    return tarnIcon(QStringLiteral("local_drive"));
}

// The drive names of the first panel's local-disk tab, as letters on Windows.
QStringList firstPanelLocalDrives(bool windows)
{
    QStringList out;
    ExplorerPanelState *panel = ExplorerPanels::panel(0);
    if (!panel)
        return out;
    for (const RemoteItemPtr &r : *panel->localRootItems()) {
        if (!windows) {
            out << r->remoteName;
            continue;
        }
        const QString letter = MountForm::driveLetterOf(r->remoteName);
        if (!letter.isEmpty())
            out << letter;
    }
    return out;
}

QString osOfSelection()
{
    const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
    return c ? c->os() : QString();
}
} // namespace

// ---- Opening ---------------------------------------------------------------------------------

MountDialog::DriverProbe &MountDialog::driverProbe()
{
    static DriverProbe probe;
    return probe;
}

MountDialog::DriveSource &MountDialog::driveSource()
{
    static DriveSource source;
    return source;
}

bool MountDialog::isOpenFlagSet()
{
    return g_openFlag;
}

void MountDialog::show(QWidget *context, int panelIndex)
{
    if (g_openFlag)
        return;
    UsageDataCollector::instance().logEvent(QStringLiteral("show_mount_dialog"));
    g_openFlag = true;
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new MountDialog(panelIndex, std::nullopt, host ? host->window() : nullptr);
    connect(dialog, &QObject::destroyed, [] { g_openFlag = false; });
    DialogHost::open(dialog, true);
}

QCoro::Task<bool> MountDialog::showModal(QWidget *context, int panelIndex, std::optional<qint64> mountId)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new MountDialog(panelIndex, mountId, host ? host->window() : nullptr);
    const QVariant result = co_await DialogHost::show(dialog, false);
    co_return result.toBool();
}

MountDialog::MountDialog(int panelIndex, std::optional<qint64> mountId, QWidget *parent)
    : CustomDialog(connectionTitleRow(mountId ? AppLocalizations::of().editMount() : AppLocalizations::of().mount(),
                                      [this] { DialogHost::closeDialog(this); }),
                   new QWidget, {}, std::nullopt, parent),
      _panelIndex(panelIndex), _mountId(mountId)
{
    setObjectName(QStringLiteral("mountDialog"));
    const AppLocalizations &t = AppLocalizations::of();
    auto &connections = ConnectionController::instance();
    _windows = connections.isWindows();

    // 1. The dialog's own copy of rclone's mount types.
    if (const auto &defaults = MountController::instance().options())
        _mountTypes = defaults->mountTypes;
    // 2. The remotes that can be mounted.
    for (const RemoteItemPtr &r : FetchRemoteList::instance().remoteItemList()) {
        if (r->remoteType == QLatin1String("alias"))
            continue;
        _remoteItems << r;
        _remoteNames << r->remoteName;
    }
    // 3.
    _isEditMode = mountId.has_value();
    // 4. The target.
    _localDrives = firstPanelLocalDrives(_windows);
    if (_windows) {
        _driveLetters = MountForm::driveLetters();
        for (const QString &d : _localDrives)
            _driveStatus[d] = QStringLiteral("local drive");
        _selectedDrive = MountForm::kAutoLetter;
    }
    // 5.
    _options = MountForm::defaultOptions(_mountTypes);

    // The frame: a scrolling body 800 wide and the action buttons.
    auto *holder = new QWidget;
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
    _saveButton = new CustomFilledButton(_isEditMode ? t.saveChanges() : t.save(), [this] { handleSaveAction(); });
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    auto *actions = new QWidget;
    auto *al = new QHBoxLayout(actions);
    al->setContentsMargins(0, 0, 0, 0);
    al->addStretch(1);
    al->addWidget(cancel);
    al->addWidget(_saveButton);
    if (!_isEditMode) {
        _saveAndMountButton = new CustomFilledButton(t.saveAndMount(), [this] { handleSaveAndMountAction(); });
        _saveAndMountButton->setObjectName(QStringLiteral("saveAndMountButton"));
        al->addWidget(_saveAndMountButton);
    }
    content()->layout()->addWidget(actions);

    // 6.
    if (_isEditMode) {
        _isLoading = true;
        loadExistingMountData();
    }
    rebuildBody();
    resize(sizeHint().expandedTo(QSize(860, 560)));
    // 7. The first-frame tasks.
    QTimer::singleShot(0, this, [this] { firstFrame(); });
}

MountDialog::~MountDialog() = default;

QCoro::Task<> MountDialog::firstFrame()
{
    QPointer<MountDialog> self(this);
    if (!_isEditMode)
        co_await setDefaultValuesForNewMount();
    if (!self)
        co_return;
    // Without rclone's defaults yet, ask for them once: the mount types come
    // from there.
    if (_mountTypes.isEmpty() && !MountController::instance().options()) {
        co_await MountController::instance().init();
        if (!self)
            co_return;
        if (const auto &defaults = MountController::instance().options()) {
            _mountTypes = defaults->mountTypes;
            if (_options.mountType.isEmpty())
                _options.mountType = _mountTypes.value(0);
            rebuildBody();
        }
    }
    QCoro::Task<QStringList> letters = availableDriveLetters();
    QCoro::Task<> driver = checkMountDriver();
    co_await letters;
    co_await driver;
    if (self)
        self->_ready = true;
}

QCoro::Task<> MountDialog::setDefaultValuesForNewMount()
{
    QString remote;
    QString path;
    if (_panelIndex >= 0 && _panelIndex < MainPage::panelCount()) {
        if (ExplorerPanelState *panel = ExplorerPanels::panel(_panelIndex)) {
            const auto [r, p] = panel->getCurrentRemoteAndPath();
            remote = r;
            path = p;
        }
    }
    if (remote.endsWith(QLatin1Char(':')))
        remote.chop(1);
    if (!remote.isEmpty() && _remoteNames.contains(remote))
        _selectedRemote = remote;
    else if (!_remoteNames.isEmpty())
        _selectedRemote = _remoteNames.first();
    else
        _selectedRemote.reset();
    _remotePathText = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    if (_selectedRemote != remote)
        _remotePathText = QStringLiteral("/");
    const QString name = _selectedRemote.value_or(QStringLiteral("NewMount"));
    if (_windows) {
        _selectedDrive = MountForm::kAutoLetter;
    } else {
        _targetFolderText = QStringLiteral("/mnt");
    }
    _folderNameText = name;
    rebuildBody();
    co_return;
}

QCoro::Task<> MountDialog::loadExistingMountData()
{
    QPointer<MountDialog> self(this);
    const AppLocalizations &t = AppLocalizations::of();
    std::optional<Mount> row;
    QString failure;
    try {
        row = co_await Mount::getMount(*_mountId);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!row) {
        const QString message =
            failure.isEmpty() ? t.failedToLoadMountConfig() : t.failedToLoadMountConfig() + QStringLiteral(": ") + failure;
        showAlert(t.error(), message, MainPageContext::get());
        _isLoading = false;
        closeWith(false);
        co_return;
    }
    _existingMount = row;
    populateFieldsFromData(*row);
    _isLoading = false;
    rebuildBody();
}

void MountDialog::populateFieldsFromData(const Mount &row)
{
    _selectedRemote = row.remoteName();
    _remotePathText = row.remotePath().value_or(QString());
    const QString point = row.mountPoint().value_or(QString());
    if (_windows) {
        const MountForm::WindowsTarget target = MountForm::readWindowsMountPoint(point, _localDrives);
        _useLocalPath = target.folderMode;
        _selectedDrive = target.drive;
        _targetFolderText = target.folder;
        _folderNameText = target.name;
    } else {
        const MountForm::PosixTarget target = MountForm::readPosixMountPoint(point);
        _targetFolderText = target.folder;
        _folderNameText = target.name;
    }
    _options = MountForm::optionsFromRow(row, MountForm::defaultOptions(_mountTypes));
    _autoMountEnabled = row.autoMount() == 1;
}

// ---- Drive letters and driver ------------------------------------------------------------------

QCoro::Task<QStringList> MountDialog::availableDriveLetters()
{
    if (!_windows)
        co_return QStringList();
    QPointer<MountDialog> self(this);
    const QList<Mount> saved = co_await DiskUtil::configuredMounts();
    if (!self)
        co_return QStringList();
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    const bool internal = selected && selected->isInternal;
    QStringList drives;
    if (driveSource()) {
        drives = co_await driveSource()(internal);
    } else {
        const QList<WindowsDrive> list = co_await WindowsDrive::getDrives(internal);
        for (const WindowsDrive &d : list)
            drives << d.driveLetter;
    }
    if (!self)
        co_return QStringList();
    const MountForm::DriveLetterState state = MountForm::availableDriveLetters(saved, drives);
    _driveStatus = state.status;
    _localDrives = state.localDrives;
    fillDriveCombo();
    co_return state.freeLetters;
}

QCoro::Task<> MountDialog::checkMountDriver()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (!selected || !selected->isInternal)
        co_return;
    const QString os = osOfSelection();
    MountDriver::Check check;
    if (driverProbe()) {
        check = driverProbe()(os);
    } else if (os == QLatin1String("windows")) {
        check.installed = MountDriver::isWinFSPInstalled();
    } else if (os == QLatin1String("macos")) {
        check.installed = MountDriver::isMacFuseInstalled();
    } else if (os == QLatin1String("linux")) {
        check = MountDriver::linuxFuse();
    }
    if (check.installed)
        co_return;
    UsageDataCollector::instance().logEvent(QStringLiteral("show_mount_driver_not_installed"));
    const AppLocalizations &t = AppLocalizations::of();
    QString message;
    QString url;
    if (os == QLatin1String("windows")) {
        message = t.winFSPNotInstalled();
        url = kWinFspDownload;
    } else if (os == QLatin1String("linux")) {
        message = check.missing.isEmpty() ? t.macFUSENotInstalled() : check.missing;
        url = kLinuxFuseHome;
    } else {
        message = t.macFUSENotInstalled();
        url = kFuseTHome;
    }
    _lastAlert = t.error() + QLatin1Char('|') + message;

    auto *body = mountPlainLabel(message);
    body->setWordWrap(true);
    body->setObjectName(QStringLiteral("driverMessage"));
    auto holder = std::make_shared<QPointer<CustomDialog>>();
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
    auto *alert = new CustomDialog(CustomDialog::titleLabel(t.error()), body, {download, ok}, 20, window());
    alert->setObjectName(QStringLiteral("driverMissingDialog"));
    *holder = alert;
    DialogHost::open(alert, true);
}

// ---- Body ----------------------------------------------------------------------------------

void MountDialog::rebuildBody()
{
    if (_body) {
        _body->hide();
        _body->setParent(nullptr);
        _body->deleteLater();
    }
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
    if (_isLoading) {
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
    _remoteCombo = new QComboBox;
    _remoteCombo->setObjectName(QStringLiteral("remoteCombo"));
    _remoteCombo->setMinimumWidth(180);
    for (int i = 0; i < _remoteItems.size(); ++i)
        _remoteCombo->addItem(remoteIcon(_remoteItems[i]), _remoteNames[i]);
    _remoteCombo->setCurrentIndex(_selectedRemote ? _remoteNames.indexOf(*_selectedRemote) : -1);
    connect(_remoteCombo, &QComboBox::activated, this, [this](int index) { onRemoteChosen(_remoteNames.value(index)); });
    _remotePath = new QLineEdit(_remotePathText);
    _remotePath->setObjectName(QStringLiteral("remotePathEdit"));
    _remotePath->setPlaceholderText(t.path());
    connect(_remotePath, &QLineEdit::textChanged, this, [this](const QString &text) { _remotePathText = text; });
    _remoteBrowse = mountLinkButton(t.browse(), QStringLiteral("remoteBrowse"));
    connect(_remoteBrowse, &QToolButton::clicked, this, [this] { browseRemoteFolder(); });
    return mountHBox({mountPlainLabel(t.mount() + QLatin1Char(':')), _remoteCombo, _remotePath, _remoteBrowse}, {0, 0, 1, 0});
}

void MountDialog::onRemoteChosen(const QString &name)
{
    if (name.isEmpty())
        return;
    _selectedRemote = name;
    _remotePathText = QStringLiteral("/");
    if (_remotePath)
        _remotePath->setText(_remotePathText);
    if (_windows || !_folderNameEdited) {
        _folderNameText = name;
        if (_folderName)
            _folderName->setText(name);
    }
}

QCoro::Task<> MountDialog::browseRemoteFolder()
{
    if (!_selectedRemote)
        co_return;
    QPointer<MountDialog> self(this);
    const std::optional<QString> chosen =
        co_await BrowseFolderSelectDialog::show(this, *_selectedRemote, _remotePathText);
    if (!self || !chosen)
        co_return;
    _remotePathText = chosen->startsWith(QLatin1Char('/')) ? *chosen : QLatin1Char('/') + *chosen;
    if (_remotePath)
        _remotePath->setText(_remotePathText);
}

QWidget *MountDialog::buildTargetRow()
{
    return _windows ? buildTargetRowWindows() : buildTargetRowMacLinux();
}

void MountDialog::fillDriveCombo()
{
    if (!_driveCombo)
        return;
    const QSignalBlocker block(_driveCombo);
    _driveCombo->clear();
    const QStringList &entries = _useLocalPath ? _localDrives : _driveLetters;
    for (const QString &e : entries) {
        const QString note = _driveStatus.value(e);
        _driveCombo->addItem(note.isEmpty() ? e : e + QLatin1Char(' ') + note, e);
    }
    int index = entries.indexOf(_selectedDrive);
    if (index < 0 && !entries.isEmpty()) {
        index = 0;
        _selectedDrive = entries.first();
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
            [this](int index) { _selectedDrive = _driveCombo->itemData(index).toString(); });
    parts << _driveCombo;
    QList<int> stretch{0, 0};
    if (_useLocalPath) {
        _targetFolder = new QLineEdit(_targetFolderText);
        _targetFolder->setObjectName(QStringLiteral("targetFolderEdit"));
        _targetFolder->setPlaceholderText(t.path());
        _targetFolder->setToolTip(_targetFolderText);
        connect(_targetFolder, &QLineEdit::textChanged, this, [this](const QString &text) {
            _targetFolderText = text;
            _targetFolder->setToolTip(text);
        });
        auto *browse = mountLinkButton(t.browse(), QStringLiteral("targetBrowse"));
        connect(browse, &QToolButton::clicked, this, [this] { browseTargetFolder(); });
        _folderName = new QLineEdit(_folderNameText);
        _folderName->setObjectName(QStringLiteral("folderNameEdit"));
        _folderName->setPlaceholderText(t.mountFolderName());
        connect(_folderName, &QLineEdit::textChanged, this, [this](const QString &text) {
            _folderNameText = text;
            _folderName->setToolTip(text);
        });
        parts << _targetFolder << browse << _folderName;
        stretch << 1 << 0 << 1;
    }
    _useLocalPathCheck = new QCheckBox(t.mountLocalPath());
    _useLocalPathCheck->setObjectName(QStringLiteral("useLocalPathCheck"));
    _useLocalPathCheck->setToolTip(t.mountLocalPath());
    _useLocalPathCheck->setChecked(_useLocalPath);
    connect(_useLocalPathCheck, &QCheckBox::toggled, this, [this](bool on) { setUseLocalPath(on); });
    parts << _useLocalPathCheck;
    stretch << 0;
    if (!_useLocalPath) {
        parts << new QWidget;
        stretch << 1;
    }
    return mountHBox(parts, stretch);
}

void MountDialog::setUseLocalPath(bool on)
{
    _useLocalPath = on;
    if (on) {
        QString remote;
        QString path;
        if (ExplorerPanelState *panel = ExplorerPanels::panel(0)) {
            const auto [r, p] = panel->getCurrentRemoteAndPath(0);
            remote = r;
            path = p;
        }
        while (remote.endsWith(QLatin1Char('/')))
            remote.chop(1);
        _selectedDrive = MountForm::driveLetterOf(remote).isEmpty() ? remote : MountForm::driveLetterOf(remote);
        _targetFolderText = QLatin1Char('/') + path;
    } else {
        _selectedDrive = MountForm::kAutoLetter;
        _targetFolderText.clear();
    }
    // The check box is inside the row being replaced: rebuild after its signal.
    QTimer::singleShot(0, this, [this] { rebuildBody(); });
}

QCoro::Task<> MountDialog::browseTargetFolder()
{
    QPointer<MountDialog> self(this);
    const std::optional<QString> chosen =
        co_await BrowseFolderSelectDialog::show(this, _selectedDrive + QLatin1Char('/'), _targetFolderText);
    if (!self || !chosen)
        co_return;
    _targetFolderText = chosen->startsWith(QLatin1Char('/')) ? *chosen : QLatin1Char('/') + *chosen;
    if (_targetFolder)
        _targetFolder->setText(_targetFolderText);
}

QWidget *MountDialog::buildTargetRowMacLinux()
{
    const AppLocalizations &t = AppLocalizations::of();
    _targetFolder = new QLineEdit(_targetFolderText);
    _targetFolder->setObjectName(QStringLiteral("targetFolderEdit"));
    _targetFolder->setPlaceholderText(t.path());
    connect(_targetFolder, &QLineEdit::textChanged, this, [this](const QString &text) { _targetFolderText = text; });
    _folderName = new QLineEdit(_folderNameText);
    _folderName->setObjectName(QStringLiteral("folderNameEdit"));
    connect(_folderName, &QLineEdit::textChanged, this, [this](const QString &text) { _folderNameText = text; });
    connect(_folderName, &QLineEdit::textEdited, this, [this] { _folderNameEdited = true; });
    return mountHBox({mountPlainLabel(t.target() + QLatin1Char(':')), _targetFolder,
                 mountPlainLabel(t.mountFolderName() + QLatin1Char(':')), _folderName},
                {0, 2, 0, 1});
}

QWidget *MountDialog::buildAutoMountRow()
{
    const AppLocalizations &t = AppLocalizations::of();
    _autoMountCheck = new QCheckBox(t.autoMount());
    _autoMountCheck->setObjectName(QStringLiteral("autoMountCheck"));
    _autoMountCheck->setChecked(_autoMountEnabled);
    connect(_autoMountCheck, &QCheckBox::toggled, this, [this](bool on) { _autoMountEnabled = on; });
    auto *description = mountPlainLabel(t.autoMountDescription());
    description->setEnabled(false);
    description->setMinimumWidth(60);
    QFont small = description->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    description->setFont(small);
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
    auto addRow = [&](const QString &label, QWidget *control, QWidget *description = nullptr) {
        grid->addWidget(mountPlainLabel(label + QLatin1Char(':')), row, 0);
        if (description)
            grid->addWidget(mountHBox({control, description}, {1, 2}), row, 1);
        else
            grid->addWidget(control, row, 1, Qt::AlignLeft);
        ++row;
    };
    auto textField = [this](const QString &name, QString *value) {
        auto *edit = new QLineEdit(*value);
        edit->setObjectName(name);
        connect(edit, &QLineEdit::textChanged, this, [this, value](const QString &text) {
            *value = text;
            updateDescriptions();
        });
        return edit;
    };
    auto check = [this](const QString &name, bool *value) {
        auto *box = new QCheckBox;
        box->setObjectName(name);
        box->setChecked(*value);
        connect(box, &QCheckBox::toggled, this, [value](bool on) { *value = on; });
        return box;
    };

    addRow(t.volumeName(), textField(QStringLiteral("volumeNameEdit"), &_options.volumeName));
    if (!_mountTypes.isEmpty()) {
        _mountTypeCombo = new QComboBox;
        _mountTypeCombo->setObjectName(QStringLiteral("mountTypeCombo"));
        _mountTypeCombo->addItems(_mountTypes);
        _mountTypeCombo->setCurrentIndex(_mountTypes.indexOf(_options.mountType));
        connect(_mountTypeCombo, &QComboBox::activated, this,
                [this](int i) { _options.mountType = _mountTypes.value(i); });
        addRow(t.mountType(), _mountTypeCombo);
    }
    addRow(t.networkDrive(), check(QStringLiteral("networkDriveCheck"), &_options.networkDrive));
    addRow(t.readOnly(), check(QStringLiteral("readOnlyCheck"), &_options.readOnly));
    addRow(t.allowOther(), check(QStringLiteral("allowOtherCheck"), &_options.allowOther));
    auto *cacheMode = new QComboBox;
    cacheMode->setObjectName(QStringLiteral("cacheModeCombo"));
    cacheMode->addItems(MountForm::cacheModes());
    cacheMode->setCurrentIndex(MountForm::cacheModes().indexOf(_options.cacheMode));
    connect(cacheMode, &QComboBox::activated, this,
            [this](int i) { _options.cacheMode = MountForm::cacheModes().value(i); });
    addRow(t.cacheMode(), cacheMode);

    auto description = [](const QString &name) {
        auto *l = mountPlainLabel(QString());
        l->setObjectName(name);
        l->setWordWrap(true);
        return l;
    };
    _cacheMaxSizeEdit = textField(QStringLiteral("cacheMaxSizeEdit"), &_options.cacheMaxSize);
    _cacheMaxSizeDescription = description(QStringLiteral("cacheMaxSizeDescription"));
    addRow(t.cacheMaxSize(), _cacheMaxSizeEdit, _cacheMaxSizeDescription);
    _cacheMaxAgeEdit = textField(QStringLiteral("cacheMaxAgeEdit"), &_options.cacheMaxAge);
    _cacheMaxAgeDescription = description(QStringLiteral("cacheMaxAgeDescription"));
    addRow(t.cacheMaxAge(), _cacheMaxAgeEdit, _cacheMaxAgeDescription);
    _dirCacheTimeEdit = textField(QStringLiteral("dirCacheTimeEdit"), &_options.dirCacheTime);
    _dirCacheTimeDescription = description(QStringLiteral("dirCacheTimeDescription"));
    addRow(t.dirCacheTime(), _dirCacheTimeEdit, _dirCacheTimeDescription);
    if (!_windows) {
        auto *perms = mountHBox({mountPlainLabel(t.dirPermissions() + QLatin1Char(':')),
                            textField(QStringLiteral("dirPermissionsEdit"), &_options.dirPermissions),
                            mountPlainLabel(t.filePermissions() + QLatin1Char(':')),
                            textField(QStringLiteral("filePermissionsEdit"), &_options.filePermissions)},
                           {0, 1, 0, 1});
        perms->setObjectName(QStringLiteral("permissionsRow"));
        grid->addWidget(perms, row++, 0, 1, 2);
    }
    _optionsSection = section;
    updateDescriptions();
    return section;
}

void MountDialog::updateDescriptions()
{
    const AppLocalizations &t = AppLocalizations::of();
    if (_cacheMaxSizeDescription) {
        QString text = QStringLiteral("*") + t.cacheMaxSizeDescription() + QLatin1Char(' ');
        if (_options.cacheMaxSize != QLatin1String("-1"))
            text += QLatin1Char('(') + MountForm::formatBytesToMegabytes(_options.cacheMaxSize) + QLatin1Char(')');
        _cacheMaxSizeDescription->setText(text);
    }
    auto minutes = [&t](const QString &value) {
        return QStringLiteral("*") + t.cacheMaxAgeDescription() + QStringLiteral(" (")
            + MountForm::formatNanosecondsToMinutes(value) + QLatin1Char(' ') + t.minutes() + QLatin1Char(')');
    };
    if (_cacheMaxAgeDescription)
        _cacheMaxAgeDescription->setText(minutes(_options.cacheMaxAge));
    if (_dirCacheTimeDescription)
        _dirCacheTimeDescription->setText(minutes(_options.dirCacheTime));
}

// ---- Mount point -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> MountDialog::determineMountPoint()
{
    const AppLocalizations &t = AppLocalizations::of();
    if (!_windows)
        co_return co_await posixMountPoint();
    if (_useLocalPath) {
        if (_folderNameText.trimmed().isEmpty()) {
            showAlert(t.validationError(), t.mountFolderNameRequired());
            co_return std::nullopt;
        }
        co_return MountForm::windowsFolderMountPoint(_selectedDrive, _targetFolderText, _folderNameText.trimmed());
    }
    QPointer<MountDialog> self(this);
    const QStringList free = co_await availableDriveLetters();
    if (!self)
        co_return std::nullopt;
    if (_selectedDrive == MountForm::kAutoLetter) {
        const std::optional<QString> letter = MountForm::autoLetter(free);
        if (!letter)
            showAlert(t.error(), t.noAvailableDriveLetterForMount());
        co_return letter;
    }
    co_return _selectedDrive;
}

QCoro::Task<std::optional<QString>> MountDialog::posixMountPoint()
{
    const AppLocalizations &t = AppLocalizations::of();
    const MountForm::PosixMountPoint point = MountForm::posixMountPoint(_targetFolderText, _folderNameText);
    if (!point.path) {
        const QString message =
            _folderNameText.trimmed().isEmpty() ? t.mountFolderNameRequired() : point.problem;
        showAlert(t.validationError(), message);
        co_return std::nullopt;
    }
    const QString path = *point.path;
    const QString below = path.mid(1);
    QPointer<MountDialog> self(this);
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    bool acceptable = true;
    if (selected && selected->isInternal) {
        acceptable = MountForm::isLocalFolderFreeForMount(path);
    } else {
        const std::optional<QList<FileItemPtr>> entries = co_await API::tryFetchChildFileItems(
            FileItem::folder(QStringLiteral("/"), below), false, false, std::nullopt, 1, false);
        if (!self)
            co_return std::nullopt;
        // A folder that cannot be listed counts as empty.
        acceptable = !entries || entries->isEmpty();
    }
    if (!acceptable) {
        showAlert(t.error(), t.mountFolderExistsAndNotEmpty());
        co_return std::nullopt;
    }
    co_await API::createDirectoryJob(QStringLiteral("/"), below, JobGroupType::newFolder, this);
    co_return path;
}

// ---- Saving -------------------------------------------------------------------------------------

Mount MountDialog::createMountConfig(const QString &mountPoint) const
{
    Mount row;
    row.setRcloneInfo(ConnectionController::instance().selectedConnectionInfo());
    row.setRemoteName(_selectedRemote);
    row.setRemotePath(_remotePathText);
    row.setMountPoint(mountPoint);
    MountForm::writeOptions(row, _options, _windows);
    row.setAutoMount(_autoMountEnabled ? 1 : 0);
    row.setStatus(QStringLiteral("configured"));
    row.setLastError(QString());
    return row;
}

QCoro::Task<std::optional<Mount>> MountDialog::saveCommon(bool forMount)
{
    Q_UNUSED(forMount);
    const AppLocalizations &t = AppLocalizations::of();
    QPointer<MountDialog> self(this);
    if (!_selectedRemote) {
        showAlert(t.remoteSelRequired(), t.remoteSelRequiredDescription());
        co_return std::nullopt;
    }
    const std::optional<QString> point = co_await determineMountPoint();
    if (!self)
        co_return std::nullopt;
    if (!point || point->isEmpty()) {
        appLogError(QStringLiteral("Mount point is null or empty."));
        co_return std::nullopt;
    }
    Mount row = createMountConfig(*point);
    try {
        if (_isEditMode) {
            if (!_existingMount || !_existingMount->id())
                throw std::runtime_error("Cannot update mount with null ID.");
            row.setId(_existingMount->id());
            row.setStatus(_existingMount->status().value_or(QStringLiteral("configured")));
            row.setLastError(_existingMount->lastError().value_or(QString()));
            UsageDataCollector::instance().logEvent(QStringLiteral("click_update_mount_config"));
            const bool updated = co_await Mount::update(row);
            if (!self)
                co_return std::nullopt;
            if (!updated) {
                showAlert(t.error(), t.failedToUpdateMountConfig());
                co_return std::nullopt;
            }
            co_return row;
        }
        const std::optional<Mount> duplicate = co_await Mount::findByMountConfig(
            row.rcloneInfo().value_or(QString()), row.remoteName().value_or(QString()),
            row.remotePath().value_or(QString()), row.mountPoint().value_or(QString()));
        if (!self)
            co_return std::nullopt;
        if (duplicate && duplicate->id()) {
            // The same mount saved again: that row takes the new options.
            row.setId(duplicate->id());
            row.setStatus(duplicate->status().value_or(QStringLiteral("configured")));
            row.setLastError(duplicate->lastError().value_or(QString()));
            UsageDataCollector::instance().logEvent(QStringLiteral("click_update_mount_config"));
            const bool updated = co_await Mount::update(row);
            if (!self)
                co_return std::nullopt;
            if (!updated) {
                showAlert(t.error(), t.failedToSaveMountConfig());
                co_return std::nullopt;
            }
            co_return row;
        }
        UsageDataCollector::instance().logEvent(QStringLiteral("click_save_mount_config"));
        const qint64 id = co_await Mount::insert(row);
        if (!self)
            co_return std::nullopt;
        if (id == -1) {
            showAlert(t.error(), t.failedToSaveMountConfig());
            co_return std::nullopt;
        }
        row.setId(id);
        co_return row;
    } catch (const std::exception &e) {
        if (self)
            showAlert(t.error(), (_isEditMode ? t.failedToUpdateMountConfig() : t.failedToSaveMountConfig())
                                     + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
}

QCoro::Task<> MountDialog::handleSaveAction()
{
    if (_busy)
        co_return;
    _busy = true;
    QPointer<MountDialog> self(this);
    const std::optional<Mount> saved = co_await saveCommon(false);
    if (!self)
        co_return;
    _busy = false;
    if (!saved)
        co_return;
    if (DiskUtil::hooks().rebuildTray)
        DiskUtil::hooks().rebuildTray();
    closeWith(true);
}

QCoro::Task<> MountDialog::handleSaveAndMountAction()
{
    if (_busy)
        co_return;
    _busy = true;
    QPointer<MountDialog> self(this);
    const std::optional<Mount> saved = co_await saveCommon(true);
    if (!self)
        co_return;
    if (!saved) {
        _busy = false;
        co_return;
    }
    const bool mounted = co_await DiskUtil::mountRemote(*saved, this, true);
    if (!self)
        co_return;
    _busy = false;
    const AppLocalizations &t = AppLocalizations::of();
    QWidget *page = MainPageContext::get();
    if (mounted) {
        const QString point = saved->mountPoint().value_or(QString());
        closeWith(true);
        showAlertDialog(t.ok(), t.mountSuccess(), page,
                        t.mount() + QStringLiteral(" (") + point + QLatin1Char(')'));
        co_return;
    }
    showAlert(t.mount(), t.failedMount(), page);
}

void MountDialog::showAlert(const QString &title, const QString &message, QWidget *host)
{
    _lastAlert = title + QLatin1Char('|') + message;
    showAlertDialog(AppLocalizations::of().ok(), message, host ? host : this, title);
}

void MountDialog::closeWith(bool saved)
{
    if (saved)
        DialogHost::closeDialog(this, QVariant(true));
    else
        DialogHost::closeDialog(this);
}
