/*
 * Lets the user pick a detected NAS and a connection method, and leads from there to the dialog
 * that adds the remote. Input goes from the widgets into SynologyNasDialogState, whose changed
 * signal runs refresh(), which copies the state back into the widgets. Device rows are rebuilt
 * only when the state's device list differs from the one shown. Connect closes the dialog with a
 * SynologyNasChoice; runSynologyNasRoute() awaits it, stores the detection setting and opens the
 * next dialog.
 */
#include "view/remotes/synology_nas_dlg.h"

#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {
constexpr int kMaxWidth = 900;

// Device names come from the network, so labels take their text literally and not as rich text.
// The label has no parent until a layout adopts it.
QLabel *plain(const QString &text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    return label;
}

// Made by a free function because the row is passed to the base class before the dialog itself is
// constructed. Its buttons are therefore not connected here: the constructor finds them by the
// object names rescan and closeIcon, which must stay the same in both places.
QWidget *nasTitleRow()
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    // No maker artwork ships with the application: its own icon stands in.
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("nasIcon"));
    icon->setFixedSize(40, 40);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QIcon(QStringLiteral(":/assets/images/app_icon.svg")).pixmap(30, 30));
    l->addWidget(icon);
    auto *title = plain(QStringLiteral("Synology NAS Detected"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = title->font();
    f.setPointSizeF(20);
    title->setFont(f);
    l->addWidget(title, 1);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("rescan"));
    refresh->setIcon(row->style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setIconSize(QSize(20, 20));
    refresh->setToolTip(QStringLiteral("Rescan for NAS devices"));
    refresh->setAutoRaise(true);
    l->addWidget(refresh);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeIcon"));
    close->setIcon(row->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    l->addWidget(close);
    return row;
}
} // namespace

SynologyNASDetectionDialog::SynologyNASDetectionDialog(const QList<SynologyDevicePtr> &devices, QWidget *parent)
    : CustomDialog(nasTitleRow(), new QWidget, {}, 20, parent), _state(new SynologyNasDialogState(devices, this))
{
    setObjectName(QStringLiteral("synologyNasDialog"));
    _refresh = findChild<QToolButton *>(QStringLiteral("rescan"));
    _close = findChild<QToolButton *>(QStringLiteral("closeIcon"));
    QPointer<SynologyNASDetectionDialog> self(this);
    connect(_refresh, &QToolButton::clicked, this, [self] {
        if (self)
            startUserTask(self, QStringLiteral("Searching for NAS devices"), self->_state->refreshDevices());
    });
    connect(_close, &QToolButton::clicked, this, [this] { DialogHost::closeDialog(this); });

    // 80 % of the application's window, also when opened over another dialog.
    QWidget *window = parent ? parent->window() : nullptr;
    // Climbs from window to parent window until it reaches the outermost one, so that a small
    // dialog underneath does not set the size. A window 1000 wide gives 800, one 1200 wide gives
    // min(900, 960) = 900, and with no window the result is 720.
    while (window && window->parentWidget())
        window = window->parentWidget()->window();
    const int windowWidth = window ? window->width() : kMaxWidth;
    const int width = std::min(kMaxWidth, windowWidth * 8 / 10);
    auto *cl = new QVBoxLayout(content());
    cl->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    body->setFixedWidth(width);
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);

    _busy = new QProgressBar;
    _busy->setObjectName(QStringLiteral("scanning"));
    // An empty range makes the bar run without a percentage. It keeps its space while hidden, so
    // the rows do not jump when a scan starts or ends.
    _busy->setRange(0, 0);
    _busy->setTextVisible(false);
    _busy->setFixedHeight(4);
    QSizePolicy keep = _busy->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    _busy->setSizePolicy(keep);
    l->addWidget(_busy);

    auto *intro = plain(QStringLiteral("The following Synology NAS devices have been detected on your local network. "
                                       "Select one to connect with Tarnvale."));
    intro->setWordWrap(true);
    l->addWidget(intro);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("deviceScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list's height stays between 150 and 320, so a long list scrolls and does not stretch the
    // dialog.
    scroll->setMinimumHeight(150);
    scroll->setMaximumHeight(320);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _table = new QWidget;
    _table->setObjectName(QStringLiteral("deviceTable"));
    scroll->setWidget(_table);
    l->addWidget(new CustomContainerInDlg(scroll, std::nullopt, std::nullopt, QMargins(8, 8, 8, 8)), 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(plain(QStringLiteral("Connection Method:")));
    _method = new QComboBox;
    _method->setObjectName(QStringLiteral("connectionMethod"));
    // Filled and set before the signal is connected, so that the initial value is not written back
    // to the state as if the user had chosen it.
    _method->addItems(SynologyNasDialogState::connectionMethods());
    _method->setCurrentText(_state->connectionMethod());
    connect(_method, &QComboBox::currentTextChanged, this,
            [this](const QString &method) { _state->setConnectionMethod(method); });
    actions->addWidget(_method);
    _connect = new CustomFilledButton(QStringLiteral("Connect with Tarnvale"), [this] {
        // Without a valid choice the click does nothing and the dialog stays open.
        if (const std::optional<SynologyNasChoice> choice = _state->choice())
            DialogHost::closeDialog(this, QVariant::fromValue(*choice));
    });
    _connect->setObjectName(QStringLiteral("connect"));
    DialogHost::setDefaultButton(_connect);
    actions->addWidget(_connect);
    l->addLayout(actions);

    _disable = new QCheckBox(QStringLiteral("Disable auto-detection of Synology NAS on Tarnvale startup"));
    _disable->setObjectName(QStringLiteral("disableAutoDetection"));
    _disable->setChecked(_state->disableAutoDetection());
    connect(_disable, &QCheckBox::toggled, this, [this](bool on) { _state->setDisableAutoDetection(on); });
    l->addWidget(_disable);

    cl->addWidget(body);
    connect(_state, &SynologyNasDialogState::changed, this, [this] { refresh(); });
    refresh();
}

// Gives null for a row that does not exist, and also before the first rebuildRows(), when there is
// no button group yet.
QRadioButton *SynologyNASDetectionDialog::radio(int row) const
{
    return qobject_cast<QRadioButton *>(_radios ? _radios->button(row) : nullptr);
}

QLineEdit *SynologyNASDetectionDialog::portField(int row) const
{
    return row >= 0 && row < _ports.size() ? _ports[row] : nullptr;
}

QPushButton *SynologyNASDetectionDialog::dsmLink(int row) const
{
    return row >= 0 && row < _links.size() ? _links[row] : nullptr;
}

// Replaces all rows. The lists of raw pointers are cleared before the widgets they point to are
// deleted, and the button group is deleted on its own because it does not own its buttons. The old
// layout must be gone before _table can take the new grid.
void SynologyNASDetectionDialog::rebuildRows()
{
    _shownRows = _state->devices();
    _ports.clear();
    _links.clear();
    delete _radios;
    _radios = new QButtonGroup(this);
    _radios->setExclusive(true);
    // A fresh grid for the new rows; the old one goes with its widgets.
    qDeleteAll(_table->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    delete _table->layout();
    _grid = new QGridLayout(_table);
    _grid->setContentsMargins(4, 4, 4, 4);
    _grid->setHorizontalSpacing(10);
    _grid->setVerticalSpacing(6);
    _grid->setColumnMinimumWidth(0, 60);
    _grid->setColumnMinimumWidth(5, 120);
    // The Select and Link columns keep to their minimum widths, and the rest share the spare width
    // in seven parts: of 700 spare pixels, Name, IP and MAC get 200 each and the port 100.
    const int shares[] = {0, 2, 2, 2, 1, 0};
    for (int c = 0; c < 6; ++c)
        _grid->setColumnStretch(c, shares[c]);

    const QStringList headers{QStringLiteral("Select"),   QStringLiteral("Name"),     QStringLiteral("IP Address"),
                              QStringLiteral("MAC Address"), QStringLiteral("DSM Port"), QStringLiteral("DSM Link")};
    for (int c = 0; c < headers.size(); ++c) {
        QLabel *h = plain(headers[c], Qt::AlignCenter);
        QFont bold = h->font();
        bold.setBold(true);
        h->setFont(bold);
        _grid->addWidget(h, 0, c);
    }
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("QFrame { color: %1; }").arg(currentTheme().divider.name()));
    _grid->addWidget(line, 1, 0, 1, 6);

    for (int i = 0; i < _shownRows.size(); ++i) {
        const SynologyDevicePtr device = _shownRows[i];
        // Rows 0 and 1 hold the headers and the line, so device 0 is in grid row 2 and device 3 in
        // row 5.
        const int r = i + 2;
        auto *radio = new QRadioButton;
        radio->setObjectName(QStringLiteral("select_%1").arg(i));
        _radios->addButton(radio, i);
        // Switching the selection toggles two buttons, one off and one on; just the one that goes
        // on sets the index.
        connect(radio, &QRadioButton::toggled, this, [this, i](bool on) {
            if (on)
                _state->setSelectedIndex(i);
        });
        _grid->addWidget(radio, r, 0, Qt::AlignCenter);
        // Names and addresses are shown as plain text.
        _grid->addWidget(plain(device->name, Qt::AlignCenter), r, 1);
        _grid->addWidget(plain(device->ipAddress, Qt::AlignCenter), r, 2);
        _grid->addWidget(plain(device->macAddress, Qt::AlignCenter), r, 3);
        auto *port = new QLineEdit(QString::number(device->port));
        port->setObjectName(QStringLiteral("port_%1").arg(i));
        port->setMaxLength(5);
        port->setMaximumWidth(90);
        port->setAlignment(Qt::AlignCenter);
        QPointer<QLineEdit> field(port);
        // textEdited comes from typing and not from setText(), so the correction below does not
        // call this again. If setPortText() answers 5000 for the text 50a, the field goes back to
        // 5000. The field is checked after that call, in case the rows were replaced meanwhile.
        connect(port, &QLineEdit::textEdited, this, [this, i, field](const QString &text) {
            const int stored = _state->setPortText(i, text);
            // An emptied field may be typed into again; any other text
            // that is not a port gives way to the port kept.
            if (field && !text.isEmpty() && text != QString::number(stored))
                field->setText(QString::number(stored));
        });
        // On Enter or loss of focus, a field left empty gets the stored port back. The index is
        // checked because the device list may have become shorter.
        connect(port, &QLineEdit::editingFinished, this, [this, i, field] {
            if (field && i < _state->devices().size())
                field->setText(QString::number(_state->devices()[i]->port));
        });
        _grid->addWidget(port, r, 4);
        _ports.append(port);
        auto *link = new QPushButton(QStringLiteral("Open DSM"));
        link->setObjectName(QStringLiteral("openDsm_%1").arg(i));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        const AppTheme &t = currentTheme();
        link->setStyleSheet(QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; }")
                                .arg(AppTheme::readableOn(t.link(), t.isDark() ? t.surfaceBright : t.surface).name()));
        // The callback holds the device and not its row number, so a click opens the device shown
        // in this row.
        connect(link, &QPushButton::clicked, this, [this, device] { launchDsm(*device); });
        _grid->addWidget(link, r, 5, Qt::AlignCenter);
        _links.append(link);
    }
    // The empty row after the last device takes the spare height and keeps the others together at
    // the top.
    _grid->setRowStretch(int(_shownRows.size()) + 2, 1);
}

// Copies the state into the widgets. The rows come first, since the steps after them use the new
// buttons and fields. A widget is written only where it differs from the state, which keeps its
// signals from running back and forth between the two.
void SynologyNASDetectionDialog::refresh()
{
    if (_shownRows != _state->devices())
        rebuildRows();
    const std::optional<int> selected = _state->selectedIndex();
    if (selected) {
        if (QRadioButton *r = radio(*selected); r && !r->isChecked())
            r->setChecked(true);
    }
    for (int i = 0; i < _ports.size() && i < _state->devices().size(); ++i) {
        const QString stored = QString::number(_state->devices()[i]->port);
        // A field being emptied by the user keeps its empty text.
        if (!_ports[i]->text().isEmpty() && _ports[i]->text() != stored)
            _ports[i]->setText(stored);
    }
    if (_method->currentText() != _state->connectionMethod())
        _method->setCurrentText(_state->connectionMethod());
    if (_disable->isChecked() != _state->disableAutoDetection())
        _disable->setChecked(_state->disableAutoDetection());
    _refresh->setEnabled(!_state->isScanning());
    _busy->setVisible(_state->isScanning());
    _connect->setEnabledState(_state->canConnect());
}

// An empty address is never passed on to the desktop; it ends in the same message as an address
// that could not be opened.
void SynologyNASDetectionDialog::launchDsm(const SynologyDevice &device)
{
    const QString address = SynologyNasDialogState::dsmAddress(device);
    if (!address.isEmpty() && QDesktopServices::openUrl(QUrl(address)))
        return;
    showSnackBar(this, QStringLiteral("Could not launch ") + device.url, currentTheme().error,
                 std::chrono::milliseconds(4000));
}

// Falls back to the main page when there is no context. A dialog closed without a choice, as by
// its close icon, yields a value that cannot be converted, and the caller gets nullopt.
QCoro::Task<std::optional<SynologyNasChoice>> showSynologyNASDialog(QWidget *context)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new SynologyNASDetectionDialog(SynologyDiscoveryService::instance().discoveredDevices(),
                                                  host ? host->window() : nullptr);
    const QVariant value = co_await DialogHost::show(dialog, false);
    if (!value.canConvert<SynologyNasChoice>())
        co_return std::nullopt;
    co_return value.value<SynologyNasChoice>();
}

QCoro::Task<> runSynologyNasRoute(QWidget *context, QList<NewRemoteProviderItem> entries,
                                  std::function<void()> onSaved)
{
    // Guarded before the await, because the opener may be destroyed while the dialog is open; the
    // next dialog then gets a null context.
    QPointer<QWidget> opener(context);
    QCoro::Task<std::optional<SynologyNasChoice>> asking = showSynologyNASDialog(context);
    const std::optional<SynologyNasChoice> choice = co_await asking;
    if (!choice)
        co_return;
    // The box says disable while the setting says enable, hence the negation. It is stored before
    // the entry is looked up, so it is kept even if no provider entry matches the method and the
    // route ends there.
    SettingsController::instance().updateAutoDetectSynologyNAS(!choice->disableAutoDetection);
    const std::optional<NewRemoteProviderItem> entry =
        SynologyNasDialogState::entryFor(entries, choice->connectionMethod);
    if (!entry)
        co_return;
    RemoteAddDialog::show(opener.data(), std::move(onSaved), *entry, AppLocalizations::of().newRemote(), std::nullopt,
                          choice->device, choice->connectionMethod);
}
