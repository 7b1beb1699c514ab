/*
 * Shows two folders side by side and drives their comparison through one
 * SyncFolderCompareDlgState, which holds the locations and flags the widgets display. The
 * constructor builds the bars and the row list once; from then on controls act on the state, and
 * its signals lead back to refresh(), which sets labels, icons and buttons from it. The first show
 * event starts the comparison from the event loop, so the dialog appears first. A folder picked in
 * the browser and a location typed by hand both end in the state's pickLocation(). Typed text is
 * split by parseLocationText(), the counterpart of locationOf().
 */
#include "view/compare/sync_folder_compare_dlg.h"

#include "controller/compare/compare_delete_tracker.h"
#include "controller/compare/compare_retrieving_notifier.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "model/place.h"
#include "util/rclone_path.h"
#include "util/rclone_place.h"
#include "view/compare/compare_dialogs.h"
#include "view/compare/compare_icons.h"
#include "view/compare/compare_row_list.h"
#include "view/compare/filter_settings_dialog.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/elided_label.h"
#include "view/components/workflow_errors.h"
#include "view/main/main_menu_openers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace {
// The wanted size of the compare area in pixels, which the constructor cuts down on a smaller
// screen. The top, path and tool bars share the one bar height.
constexpr int kContentWidth = 1280;
constexpr int kContentHeight = 720;
constexpr int kBarHeight = 40;

// A small turning arc while a run is under way.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(20, 20);
        _timer.setInterval(80);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 30 degrees at 80 ms make a full turn in 960 ms, and the modulo keeps
            // the angle between 0 and 330.
            _angle = (_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer follows visibility: when refresh() hides the box around the spinner, this widget
    // is hidden with it and stops waking the event loop.
    void showEvent(QShowEvent *) override { _timer.start(); }
    void hideEvent(QHideEvent *) override { _timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(currentTheme().primary, 2.5, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arcs in sixteenths of a degree, anticlockwise, hence the factor 16 and the
        // minus sign that makes a growing angle turn clockwise. At 30 degrees the arc starts at
        // -480 and spans 4320, three quarters of a circle. The margin of 2 pixels keeps the 2.5
        // pixel pen from being cut off at the widget's edge.
        p.drawArc(QRectF(2, 2, 16, 16), -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};

// Fixes the thin side at one pixel and leaves the other to the layout. The colour sits in the
// widget's own stylesheet, so applyTheme() does not change it.
QWidget *divider(bool vertical, QColor color = QColor(0xFF9E9E9E))
{
    auto *d = new QWidget;
    d->setAttribute(Qt::WA_StyledBackground);
    d->setStyleSheet(QStringLiteral("background: %1;").arg(color.name(QColor::HexArgb)));
    if (vertical)
        d->setFixedWidth(1);
    else
        d->setFixedHeight(1);
    return d;
}

// The one-text form of a location for showing and typing ("/<path>" on the
// local root "/").
QString locationOf(const std::optional<QString> &remote, const QString &path)
{
    // Without a remote there is no prefix to join, so the bare path is returned, which may be
    // empty.
    if (!remote)
        return path;
    const QString r = *remote;
    // The forms differ in how the two parts are joined. "/" with "home/u" gives "/home/u"; a local
    // root such as "C:/" brings its own slash, so "data" gives "C:/data"; a remote "left" with "x"
    // gives "left:x".
    if (r == QLatin1String("/"))
        return addLeadingSlash(path);
    if (isLocalFs(r))
        return r + path;
    return r + QLatin1Char(':') + path;
}
} // namespace

// One set of hooks for all dialogs, made on the first call and returned by reference so that it
// can be filled in. Hooks may stay empty: pickFolder() tests `browseFolder` and `localDiskRoot`
// before it calls them.
SyncFolderCompareDlg::Hooks &SyncFolderCompareDlg::hooks()
{
    static Hooks h;
    return h;
}

// Widgets and timers are made before the first refresh() at the end, because refresh() uses them
// without a null test. A new widget that refresh() touches must be created above that point too.
// The comparison itself starts in showEvent().
SyncFolderCompareDlg::SyncFolderCompareDlg(const QString &leftRemoteName, const QString &leftPath,
                                           const QString &rightRemoteName, const QString &rightPath, QWidget *parent)
    : CustomDialog(nullptr, new QWidget, {}, 10, parent),
      _state(new SyncFolderCompareDlgState(leftRemoteName, leftPath, rightRemoteName, rightPath, this))
{
    setObjectName(QStringLiteral("syncFolderCompareDlg"));
    DialogHost::markWithoutDefault(this); // many actions, no answer
    const AppLocalizations &l = AppLocalizations::of();
    auto *v = new QVBoxLayout(content());
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(compareTitleRow(l.compare(), this, 16));
    v->addSpacing(6);

    auto *area = new QWidget;
    area->setObjectName(QStringLiteral("compareArea"));
    area->setAttribute(Qt::WA_StyledBackground);
    QSize size(kContentWidth, kContentHeight);
    if (QWidget *host = parent ? parent->window() : nullptr) {
        // The dialog's frame and title take about 110 x 110 pixels more.
        if (QScreen *s = host->screen()) {
            const QSize avail = s->availableSize();
            // The area has a fixed size, so it has to fit from the start. With 1366 x 728 pixels
            // available the limit is 1256 x 618 and both sides shrink to it; with 1920 x 1040 the
            // full 1280 x 720 stays. Without a parent or a screen nothing is cut.
            size = size.boundedTo(QSize(avail.width() - 110, avail.height() - 110));
        }
    }
    area->setFixedSize(size);
    auto *av = new QVBoxLayout(area);
    av->setContentsMargins(0, 0, 0, 0);
    av->setSpacing(0);
    _topBar = buildTopBar();
    _pathBar = buildPathBar();
    _toolbar = buildToolbar();
    av->addWidget(_topBar);
    av->addWidget(_pathBar);
    av->addWidget(divider(false));
    av->addWidget(_toolbar);
    av->addWidget(divider(false));
    av->addWidget(new CompareColumnHeader);
    av->addWidget(divider(false));
    _rows = new CompareRowList(_state);
    _rows->setObjectName(QStringLiteral("compareRows"));
    av->addWidget(_rows, 1);
    av->addSpacing(5);
    _statusLine = buildStatusLine();
    av->addWidget(_statusLine);
    v->addWidget(area);

    // One single-shot timer gathers many change signals into one refresh(); scheduleRefresh()
    // decides how soon it fires.
    _refreshTimer = new QTimer(this);
    _refreshTimer->setSingleShot(true);
    connect(_refreshTimer, &QTimer::timeout, this, &SyncFolderCompareDlg::refresh);
    connect(_state, &SyncFolderCompareDlgState::changed, this, &SyncFolderCompareDlg::scheduleRefresh);
    // The end of a run goes straight to refresh(), so the final state shows without the delay.
    connect(_state, &SyncFolderCompareDlgState::runFinished, this, &SyncFolderCompareDlg::refresh);
    connect(&CompareRetrievingNotifier::instance(), &CompareRetrievingNotifier::changed, this,
            &SyncFolderCompareDlg::scheduleRefresh);
    connect(_state, &SyncFolderCompareDlgState::messageRequested, this,
            [this](const QString &title, const QString &text) { showCompareMessage(this, title, text); });
    connect(_state, &SyncFolderCompareDlgState::completionRequested, this,
            &SyncFolderCompareDlg::showCompletionMessage);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &SyncFolderCompareDlg::applyTheme);
    _state->dialogRef = this;
    connect(_state, &SyncFolderCompareDlgState::scrollRequested, _rows, &CompareRowList::scrollToRow);
    // These notifiers are singletons shared by all compare dialogs. With `this` as the receiver Qt
    // drops the connections when the dialog is destroyed.
    connect(&TransferItemsNotifier::instance(), &TransferItemsNotifier::stateChanged, this,
            &SyncFolderCompareDlg::onTransferChanged);
    connect(&CompareDeleteItemNotifier::instance(), &CompareDeleteItemNotifier::stateChanged, this,
            &SyncFolderCompareDlg::onDeleteTrackerChanged);
    _dotsTimer = new QTimer(this);
    _dotsTimer->setInterval(1000);
    // Ticks for as long as the dialog lives but acts only in the `start` state. The dots count 0,
    // 1, 2, 3 and back to 0, and the transfer is checked against the notifier's current state, so
    // this check does not depend on a signal arriving.
    connect(_dotsTimer, &QTimer::timeout, this, [this] {
        if (_state->transferState != TransferState::start)
            return;
        _state->preparingDots = (_state->preparingDots + 1) % 4;
        _state->checkTransfer(TransferItemsNotifier::instance().state());
    });
    _dotsTimer->start();
    // Loaded ahead of the first refresh(), so that the widgets start out from the stored
    // preferences.
    _state->loadDisplayPreferences();
    applyTheme();
    refresh();
}

// The counterpart of loadDisplayPreferences() in the constructor. Saving here covers all ways of
// closing that destroy the dialog.
SyncFolderCompareDlg::~SyncFolderCompareDlg()
{
    _state->saveDisplayPreferences();
}

SyncFolderCompareDlg *SyncFolderCompareDlg::show(QWidget *context, const QString &leftRemoteName,
                                                 const QString &leftPath, const QString &rightRemoteName,
                                                 const QString &rightPath)
{
    // The parent is the top-level window around `context`, whose screen limits the dialog's size.
    // A null `context` gives a dialog without a parent.
    auto *d = new SyncFolderCompareDlg(leftRemoteName, leftPath, rightRemoteName, rightPath,
                                       context ? context->window() : nullptr);
    DialogHost::open(d, false);
    return d;
}

// Puts a function into the main menu's table of openers, so that code can open this dialog without
// knowing its class. It captures nothing and can be called for as long as the program runs.
void SyncFolderCompareDlg::installOpener()
{
    MainMenuOpeners::instance().compare = [](QWidget *context, QString leftRemote, QString leftPath,
                                             QString rightRemote, QString rightPath) {
        show(context, leftRemote, leftPath, rightRemote, rightPath);
    };
}

void SyncFolderCompareDlg::showEvent(QShowEvent *e)
{
    CustomDialog::showEvent(e);
    // Show events can come again, for example after the dialog was hidden, and must not start a
    // second comparison.
    if (_started)
        return;
    _started = true;
    // A zero timer lets the current show event finish first. As `this` is the context, the call is
    // dropped if the dialog is destroyed before it fires.
    QTimer::singleShot(0, this, [this] {
        startUserTask(this, QStringLiteral("Compare the folders"), _state->startComparison());
    });
}

QWidget *SyncFolderCompareDlg::buildTopBar()
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kBarHeight);
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(8, 0, 0, 0);
    h->setSpacing(0);
    _useHashes = new QCheckBox(l.useHashesForComparison());
    _useHashes->setObjectName(QStringLiteral("useHashes"));
    connect(_useHashes, &QCheckBox::toggled, this, [this](bool on) { _state->useHashes = on; });
    h->addWidget(_useHashes);
    h->addStretch(1);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("statusText"));
    // Plain text keeps characters such as "<" in the status from being read as markup.
    _status->setTextFormat(Qt::PlainText);
    QFont bold = _status->font();
    bold.setBold(true);
    _status->setFont(bold);
    h->addWidget(_status);
    h->addSpacing(20);
    _spinner = new BusySpinner;
    auto *spinnerBox = new QWidget;
    auto *sb = new QHBoxLayout(spinnerBox);
    sb->setContentsMargins(8, 0, 8, 0);
    sb->addWidget(_spinner);
    h->addWidget(spinnerBox);
    // Stop and Reload are both in the layout for good; refresh() shows one and hides the other,
    // depending on whether a run is under way.
    _stop = new QPushButton(QIcon(compareIcon(CompareIcon::stop, 20)), l.stop());
    _stop->setObjectName(QStringLiteral("stopButton"));
    _stop->setFlat(true);
    _stop->setCursor(Qt::PointingHandCursor);
    connect(_stop, &QPushButton::clicked, this, [this] { _state->stopComparison(); });
    _reload = new QPushButton(l.reload());
    _reload->setObjectName(QStringLiteral("reloadButton"));
    _reload->setCursor(Qt::PointingHandCursor);
    connect(_reload, &QPushButton::clicked, this, [this] { _state->reload(); });
    h->addWidget(_stop);
    h->addWidget(_reload);
    h->addSpacing(8);
    return bar;
}

// Called once per side. Index 0 is the left side and 1 the right, and the loop in refresh() relies
// on the same numbering.
QWidget *SyncFolderCompareDlg::buildPathSide(bool left)
{
    auto *side = new QWidget;
    auto *h = new QHBoxLayout(side);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(0);
    auto *icon = new QLabel;
    icon->setFixedSize(25, 25);
    icon->setAlignment(Qt::AlignCenter);
    _pathIcon[left ? 0 : 1] = icon;
    h->addWidget(icon);
    h->addSpacing(5);
    auto *text = new ElidedLabel;
    text->setObjectName(left ? QStringLiteral("leftPath") : QStringLiteral("rightPath"));
    QFont f = text->font();
    f.setPixelSize(14);
    text->setFont(f);
    // refresh() casts this entry back to ElidedLabel without a check, so no other kind of label
    // may be stored here.
    _pathText[left ? 0 : 1] = text;
    h->addWidget(text, 1);
    auto *box = new QWidget;
    box->setFixedWidth(50);
    auto *bh = new QHBoxLayout(box);
    bh->setContentsMargins(0, 0, 0, 0);
    auto *pick = new QToolButton;
    pick->setObjectName(left ? QStringLiteral("pickLeftFolder") : QStringLiteral("pickRightFolder"));
    pick->setAutoRaise(true);
    pick->setIcon(QIcon(compareIcon(CompareIcon::folderOpen, 20, Qt::white)));
    pick->setIconSize(QSize(20, 20));
    pick->setCursor(Qt::PointingHandCursor);
    // `left` is captured by value, as the click comes long after this method has returned.
    connect(pick, &QToolButton::clicked, this, [this, left] {
        startUserTask(this, QStringLiteral("Choose a folder to compare"), pickFolder(left));
    });
    bh->addWidget(pick, 0, Qt::AlignCenter);
    h->addWidget(box);
    return side;
}

QWidget *SyncFolderCompareDlg::buildPathBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("pathBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kBarHeight);
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    // Both sides have the same stretch factor, so the white line stays near the middle whatever
    // the lengths of the paths.
    h->addWidget(buildPathSide(true), 1);
    h->addWidget(divider(true, Qt::white));
    h->addWidget(buildPathSide(false), 1);
    return bar;
}

QWidget *SyncFolderCompareDlg::buildToolbar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(kBarHeight);
    auto *h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    _toolbarLeft = new QWidget;
    _toolbarLeft->setObjectName(QStringLiteral("toolbarLeft"));
    auto *left = new QHBoxLayout(_toolbarLeft);
    left->setContentsMargins(8, 0, 8, 0);
    left->setSpacing(0);
    left->addWidget(buildDisplayGroup());
    auto *vdiv = new QWidget;
    auto *vdl = new QVBoxLayout(vdiv);
    // The margins shorten the line: in a bar 40 pixels high, 8 above and 8 below leave 24.
    vdl->setContentsMargins(8, 8, 8, 8);
    vdl->addWidget(divider(true));
    left->addWidget(vdiv);
    left->addWidget(buildNavigateGroup());
    left->addStretch(1);
    _fileOperationBar = new QWidget;
    _fileOperationBar->setObjectName(QStringLiteral("fileOperationBar"));
    buildFileOperationButtons(_fileOperationBar);
    _toolbarRight = new QWidget;
    _toolbarRight->setObjectName(QStringLiteral("toolbarRight"));
    auto *right = new QHBoxLayout(_toolbarRight);
    right->setContentsMargins(8, 0, 8, 0);
    right->setSpacing(0);
    right->addWidget(buildFindFolderTools(), 1);
    // The outer parts share the spare width equally, while the file buttons between them take just
    // what they need.
    h->addWidget(_toolbarLeft, 1);
    h->addWidget(_fileOperationBar);
    h->addWidget(_toolbarRight, 1);
    return bar;
}

QString SyncFolderCompareDlg::locationText(bool left) const
{
    return left ? locationOf(_state->leftRemoteName, _state->leftPath)
                : locationOf(_state->rightRemoteName, _state->rightPath);
}

void SyncFolderCompareDlg::scheduleRefresh()
{
    // While a run adds rows the bars redraw at most every 150 ms; otherwise
    // right after the current event.
    const int delay = _state->isComparing ? 150 : 0;
    // A pending shot that is due soon enough is left alone. Restarting it on each signal would
    // push the refresh back for as long as rows keep arriving. If a run ends with 120 ms left on
    // the timer, the delay is now 0 and the shot is moved forward.
    if (!_refreshTimer->isActive() || _refreshTimer->remainingTime() > delay)
        _refreshTimer->start(delay);
}

void SyncFolderCompareDlg::refresh()
{
    // A direct call does the work of a pending shot, so that shot is cancelled.
    _refreshTimer->stop();
    _status->setText(_state->statusText());
    // The box around the spinner is hidden, not just the spinner, so that its margins leave no
    // gap.
    _spinner->parentWidget()->setVisible(_state->isComparing);
    _stop->setVisible(_state->isComparing);
    _reload->setVisible(!_state->isComparing);
    for (int i = 0; i < 2; ++i) {
        const bool left = i == 0;
        const std::optional<QString> &remote = left ? _state->leftRemoteName : _state->rightRemoteName;
        static_cast<ElidedLabel *>(_pathText[i])->setFullText(locationText(left));
        QImage image;
        if (remote) {
            // The icon is found in steps: the remote's own, then the local disk's if the side has
            // no remote, the remote is not in the list or its image is null, and last a white
            // cloud.
            if (const RemoteItemPtr item = FetchRemoteList::instance().getRemoteItem(*remote))
                image = item->getIconImage(20);
        }
        if (image.isNull())
            image = RemoteItem::getLocalIconImage(20);
        _pathIcon[i]->setPixmap(image.isNull() ? tintedIcon(tarnIcon(QStringLiteral("cloud")), QSize(20, 20),
                                                            Qt::white, devicePixelRatioF())
                                               : QPixmap::fromImage(image));
    }
    const AppTheme &t = currentTheme();
    // Reload stands out in the primary colour when the state asks for a reload. Otherwise its fill
    // is the text colour at alpha 51 of 255, one fifth opaque.
    const QColor fill = _state->needsReload ? t.primary : AppTheme::withAlpha(t.text, 51);
    const QColor ink = _state->needsReload ? t.onPrimary : t.text;
    // The icon is a tinted pixmap that a stylesheet colour cannot reach, so it is made anew along
    // with the style.
    _reload->setIcon(QIcon(compareIcon(CompareIcon::refresh, 20, ink)));
    _reload->setStyleSheet(QStringLiteral("QPushButton#reloadButton { background: %1; color: %2; border: none;"
                                          " border-radius: 4px; padding: 4px 10px; }")
                               .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb)));
    refreshTools();
    refreshStatusLine();
}

void SyncFolderCompareDlg::applyTheme()
{
    const AppTheme &t = currentTheme();
    const QString surface = t.surface.name(QColor::HexArgb);
    // The divider colour is translucent, which is why the colours are written as HexArgb: the
    // shorter form of name() would lose the alpha.
    const QString divider = AppTheme::withAlpha(t.divider, 200).name(QColor::HexArgb);
    setStyleSheet(QStringLiteral("#compareArea { background: %1; }"
                                 " #topBar { background: %1; }"
                                 " #pathBar { background: %2; }"
                                 " #pathBar QLabel { color: white; }"
                                 " #toolbar { background: %1; border-left: 1px solid %3; border-right: 1px solid %3; }"
                                 " #compareRows { background: %4; border-left: 1px solid %3; border-right: 1px solid %3;"
                                 " border-bottom: 1px solid %3; }"
                                 " #stopButton { color: #D32F2F; border: none; padding: 4px 8px; }")
                      .arg(surface, t.primary.name(QColor::HexArgb), divider,
                           t.surfaceBright.name(QColor::HexArgb)));
    // The Reload button and the icons take their colours from the theme inside refresh(), so a new
    // theme needs that call as well.
    refresh();
}

QString SyncFolderCompareDlg::completionText(const SyncFolderCompareDlgState::CompletionCounts &c)
{
    const AppLocalizations &l = AppLocalizations::of();
    return l.leftRightOnlyFiles(c.leftOnly, c.rightOnly) + QLatin1Char('\n')
           + l.differIdenticalFiles(c.different, c.identical);
}

void SyncFolderCompareDlg::showCompletionMessage(const SyncFolderCompareDlgState::CompletionCounts &counts)
{
    const AppLocalizations &l = AppLocalizations::of();
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    // The dialog is made around a body that is still empty, because the title row needs the
    // dialog; the rest is added to the body's layout afterwards.
    auto *d = new CustomDialog(nullptr, body, {}, 10, this);
    d->setObjectName(QStringLiteral("comparisonCompleted"));
    v->addWidget(compareTitleRow(l.comparisonCompleted(), d, 18));
    v->addSpacing(8);
    auto *text = new QLabel(completionText(counts));
    text->setObjectName(QStringLiteral("message"));
    text->setTextFormat(Qt::PlainText);
    v->addWidget(text);
    v->addSpacing(10);
    auto *row = new QHBoxLayout;
    auto *dontShow = new QCheckBox(l.dontShowMsgAgain());
    dontShow->setObjectName(QStringLiteral("dontShowAgain"));
    // The setting says "show" and the box says "don't show", so the value is inverted here and
    // again when stored. The box is set before the connection is made, so opening the message
    // writes nothing. A tick is stored at once, without waiting for OK.
    dontShow->setChecked(!SettingsController::instance().state()->showComparisonCompleted);
    connect(dontShow, &QCheckBox::toggled, d,
            [](bool on) { SettingsController::instance().updateShowComparisonCompleted(!on); });
    row->addWidget(dontShow);
    row->addStretch(1);
    auto *ok = new CustomFilledButton(l.ok(), [d] { DialogHost::closeDialog(d); });
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setFixedHeight(32);
    ok->setMinimumWidth(80);
    DialogHost::setDefaultButton(ok);
    row->addWidget(ok);
    v->addLayout(row);
    DialogHost::open(d, true);
}

// Splits typed text into a remote and a path, or returns nullopt if it cannot be read. The tests
// run from the most specific form to the general one: an absolute path, a drive, then
// "<remote>:<path>". The drive must come before the remote, since "C:/x" also has the shape of a
// remote named "C".
std::optional<std::pair<QString, QString>> SyncFolderCompareDlg::parseLocationText(const QString &textIn)
{
    QString text = textIn.trimmed();
    // Done before the tests, so that "c:\Users\me\" is recognised as a drive path and ends as
    // "C:/" with "Users/me".
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (text.isEmpty())
        return std::nullopt;
    // Strips slashes at both ends, since the root already carries the one in front: "/home/u/"
    // becomes "/" with "home/u", and "/" alone becomes "/" with an empty path.
    const auto cleanPath = [](QString p) {
        while (p.startsWith(QLatin1Char('/')))
            p.remove(0, 1);
        while (p.endsWith(QLatin1Char('/')))
            p.chop(1);
        return p;
    };
    if (text.startsWith(QLatin1Char('/')))
        return std::make_pair(QStringLiteral("/"), cleanPath(text));
    // The slash after the colon is required, so "C:x" does not count as a drive and goes on to the
    // remote form. Group 1 is the letter, and mid(3) skips the letter, the colon and the slash.
    static const QRegularExpression driveRoot(QStringLiteral("^([A-Za-z]):/"));
    if (const auto m = driveRoot.match(text); m.hasMatch())
        return std::make_pair(m.captured(1).toUpper() + QStringLiteral(":/"), cleanPath(text.mid(3)));
    const RclonePlace place = RclonePlace::parse(text);
    if (!place.remote || !place.readable() || text.startsWith(QLatin1Char('-')))
        return std::nullopt;
    // The path as rclone reads it below the remote, cleaned once: a leading
    // "/" stays ("left:/x" is another folder than "left:x" on a remote of
    // type local or an sftp login).
    const std::optional<Place> read =
        Place::read(ConnectionController::instance().selectedConnection(), place.fs, place.path);
    if (!read)
        return std::nullopt;
    return std::make_pair(place.fs, read->path());
}

void SyncFolderCompareDlg::askLocation(bool left)
{
    // Until the application's folder browser is joined (hooks().browseFolder),
    // the location is typed: "<remote>:<path>" or an absolute local path.
    const AppLocalizations &l = AppLocalizations::of();
    auto *field = new QLineEdit(locationText(left));
    field->setObjectName(QStringLiteral("locationField"));
    field->setMinimumWidth(420);
    field->setPlaceholderText(QStringLiteral("remote:path  /  /local/path"));
    auto *body = new QWidget;
    auto *v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    // The buttons are made before the dialog they close.
    auto accept = std::make_shared<std::function<void()>>();
    // Shared holders for what does not exist yet: the buttons capture them now, and they are
    // filled once the dialog has been made. The inner QPointer does not own the dialog and turns
    // null when it is destroyed.
    auto dialog = std::make_shared<QPointer<QDialog>>();
    auto *cancel = new CustomFilledButton(l.cancel(), [dialog] { DialogHost::closeDialog(*dialog); });
    auto *ok = new CustomFilledButton(l.ok(), [accept] { (*accept)(); });
    for (CustomFilledButton *b : {cancel, ok}) {
        b->setFixedHeight(32);
        b->setMinimumWidth(80);
    }
    ok->setObjectName(QStringLiteral("okButton"));
    auto *d = new CustomDialog(nullptr, body, {cancel, ok}, 10, this);
    d->setObjectName(QStringLiteral("locationDialog"));
    v->addWidget(compareTitleRow(l.compare(), d, 16));
    v->addSpacing(8);
    v->addWidget(field);
    *dialog = d;
    QPointer<SyncFolderCompareDlg> self(this);
    *accept = [self, dialog, field, left] {
        // Text that cannot be parsed leaves the side's location unchanged; the dialog closes in
        // either case. The function must not capture `accept` itself, or the holder would keep
        // itself alive.
        const auto location = parseLocationText(field->text());
        if (self && location)
            self->_state->pickLocation(left, location->first, location->second);
        DialogHost::closeDialog(*dialog, true);
    };
    DialogHost::setDefaultButton(ok);
    DialogHost::open(d, true);
    // The field starts with the current location, selected as a whole, so typing replaces it and
    // an arrow key keeps it for editing.
    field->setFocus();
    field->selectAll();
}

QCoro::Task<> SyncFolderCompareDlg::pickFolder(bool left)
{
    // The browser can stay open for long, and this dialog may be destroyed meanwhile. `self` turns
    // null in that case and is tested before `_state` is used.
    QPointer<SyncFolderCompareDlg> self(this);
    if (!hooks().browseFolder) {
        askLocation(left);
        co_return;
    }
    // The side's own remote, an alias as the alias (its paths are below the
    // alias, and what is picked there is what the next Reload reads). A side
    // that is empty or whose remote is gone opens the picker at its remote
    // list.
    const std::optional<QString> name = left ? _state->leftRemoteName : _state->rightRemoteName;
    RemoteItemPtr item;
    if (name && !name->isEmpty()) {
        // The list of remotes is asked first; a name it does not know, such as a local root, is
        // then offered to the `localDiskRoot` hook if one is set.
        item = FetchRemoteList::instance().getRemoteItem(*name);
        if (!item && hooks().localDiskRoot)
            item = hooks().localDiskRoot(*name);
    }
    // The path has meaning only below its own remote, so without an item it is left empty too.
    const QString path = item ? (left ? _state->leftPath : _state->rightPath) : QString();
    const FileItemPtr folder = co_await hooks().browseFolder(this, item, path);
    // A null folder means that nothing was picked. The remote is tested as well, because it is
    // dereferenced in the next step.
    if (!self || !folder || !folder->Remote)
        co_return;
    _state->pickLocation(left, *folder->Remote, folder->Path);
}
