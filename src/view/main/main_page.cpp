/*
 * Builds the application's main page and keeps it in step with the shared controllers. Without a
 * selected connection build() shows a log view and a status bar; with one it stacks the title bar,
 * ribbon, explorer panels, info panel and status bar. Signals from the connection, settings, chat,
 * locale and theme singletons mostly end in refreshStatus(), while changes of panel count or shell
 * size go through buildContent(), which rearranges panels instead of recreating the page. Other
 * parts supply the real panels through hooks(), and plain places stand in where a hook is unset.
 * Pointers into the built tree are null when their part is absent, so they are tested before use.
 */
#include "view/main/main_page.h"

#include <cstdio>

#include "controller/connection_controller.h"
#include "controller/main_page_tasks.h"
#include "controller/shared_state/alert_notifier.h"
#include "controller/shared_state/chat_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "l10n/localization_scope.h"
#include "util/global.h"
#include "platform/desktop_notifications.h"
#include "service/analytics/usage_data_collector.h"
#include "util/ansi_parser.h"
#include "util/dprint.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/window_drag.h"
#include "view/components/workflow_errors.h"
#include "view/log/log_dlg.h"
#include "view/main/main_menu_bar.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QDialog>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace {
// The panel count for the whole process, which panelCount() can serve without a page. It stays 1
// until loadPanelCount() reads the stored value, and togglePanelCount() keeps it equal to what it
// saves.
int g_panelCount = 1;

QPixmap tinted(const QString &icon, int size, const QColor &color, qreal dpr)
{
    return tintedIcon(tarnIcon(icon), QSize(size, size), color, dpr);
}

// A surface painted in one theme role, optionally with rounded corners.
class Surface : public QWidget {
public:
    // The colour comes as a function, not a value, and is asked for again at every paint. That is
    // why a theme change needs no more than a repaint.
    Surface(std::function<QColor()> color, int radius = 0, QWidget *parent = nullptr)
        : QWidget(parent), _color(std::move(color)), _radius(radius)
    {
        connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(rect(), _radius, _radius);
        p.fillPath(path, _color());
    }

private:
    std::function<QColor()> _color;
    int _radius;
};

// A window-edge grip: pressing starts the window's resize from its edge; a
// double click on a top or bottom grip stretches the window to the screen's
// full height.
class ResizeGrip : public QWidget {
public:
    // A width of 0 leaves the grip free to stretch with its layout, while the height is always
    // fixed. Without a colour function the grip paints nothing and only reacts to the pointer.
    ResizeGrip(Qt::Edges edges, Qt::CursorShape cursor, QSize size, std::function<QColor()> color = {},
               QWidget *parent = nullptr)
        : QWidget(parent), _edges(edges), _color(std::move(color))
    {
        setCursor(cursor);
        if (size.width() > 0)
            setFixedWidth(size.width());
        setFixedHeight(size.height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_color)
            return;
        QPainter p(this);
        p.fillRect(rect(), _color());
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // windowHandle() is null until the native window exists, so a press before that does
        // nothing. From here on the window system runs the resize, and the grip tracks no movement
        // itself.
        if (e->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemResize(_edges);
    }
    void mouseDoubleClickEvent(QMouseEvent *) override
    {
        // Corner grips are left out: with TopEdge and LeftEdge set, the second test is true and
        // the double click is ignored. Only a grip on a lone top or bottom edge passes.
        if (!(_edges & (Qt::TopEdge | Qt::BottomEdge)) || (_edges & (Qt::LeftEdge | Qt::RightEdge)))
            return;
        QWidget *w = window();
        if (!w->screen())
            return;
        const QRect avail = w->screen()->availableGeometry();
        // Only the vertical extent changes. The available geometry leaves out areas such as a task
        // bar, and x and width keep their values.
        w->setGeometry(w->x(), avail.top(), w->width(), avail.height());
    }

private:
    Qt::Edges _edges;
    std::function<QColor()> _color;
};

// The title bar's window buttons: a white icon that lights up under the pointer.
class WindowButton : public HoverWidget {
public:
    WindowButton(const QString &icon, bool danger, std::function<void()> onTap, QWidget *parent = nullptr)
        : HoverWidget(parent), _icon(icon), _danger(danger), _onTap(std::move(onTap))
    {
        // The object name follows from the icon, so the icon "close" gives "closeButton". Renaming
        // an icon also changes the name by which the button can be found.
        setObjectName(icon + QStringLiteral("Button"));
        setFixedSize(40, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (isHovered())
            p.fillRect(rect(), _danger ? QColor(0xFFE81123) : QColor(255, 255, 255, 50));
        // The 16-pixel icon is centred in the fixed 40 by 32 button: (40 - 16) / 2 = 12 and (32 -
        // 16) / 2 = 8. A change of the button size needs a new offset here.
        p.drawPixmap(QRect(12, 8, 16, 16), tinted(_icon, 16, Qt::white, devicePixelRatioF()));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Qt sends the release to the widget that took the press, even when the pointer has left
        // it. The test against rect() lets a user cancel by dragging off the button before letting
        // go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    QString _icon;
    bool _danger;
    std::function<void()> _onTap;
};

// The 32-pixel bar in the primary colour: a drag on its bare parts moves the
// window, a double click maximises or restores it.
class TitleBar : public Surface {
public:
    TitleBar(std::function<void()> onDrag, QWidget *parent)
        : Surface([] { return currentTheme().primary; }, 0, parent), _onDrag(std::move(onDrag))
    {
        setObjectName(QStringLiteral("titleBar"));
        setFixedHeight(32);
    }

protected:
    // Press, move and release all go to the same WindowDrag, which needs the whole sequence to
    // tell a drag from a click. Only a move for which it returns true calls _onDrag.
    void mousePressEvent(QMouseEvent *e) override { _drag.handle(this, e); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        if (_drag.handle(this, e) && _onDrag)
            _onDrag();
    }
    void mouseReleaseEvent(QMouseEvent *e) override { _drag.handle(this, e); }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        // A double click on a child such as a window button must not also maximise the window, so
        // only bare spots count, by the same class that handles the drag.
        if (!WindowDrag::isBareSpot(this, e->position().toPoint()))
            return;
        QWidget *w = window();
        w->isMaximized() ? w->showNormal() : w->showMaximized();
    }

private:
    std::function<void()> _onDrag;
    WindowDrag _drag;
};

// The drag strip between the explorer panels and the info panel.
class ResizeHandle : public QWidget {
public:
    explicit ResizeHandle(std::function<void(double)> onDrag, QWidget *parent = nullptr)
        : QWidget(parent), _onDrag(std::move(onDrag))
    {
        setFixedHeight(MainPage::kResizeHandleHeight);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QRect r(width() / 2 - 6, height() / 2 - 6, 12, 12);
        p.drawPixmap(r, tinted(QStringLiteral("drag_handle"), 12, AppTheme::withAlpha(currentTheme().text, 140),
                               devicePixelRatioF()));
    }
    // Global positions are used because the handle itself moves while the info panel is resized
    // under the pointer. Positions relative to the handle would shift with it and distort the next
    // step.
    void mousePressEvent(QMouseEvent *e) override { _last = e->globalPosition().y(); }
    void mouseMoveEvent(QMouseEvent *e) override
    {
        // Each move reports the distance since the previous event, not since the press. With y at
        // 500, then 510, then 507, the callback gets 10 and then -3; positive values mean
        // downwards.
        const double y = e->globalPosition().y();
        const double dy = y - _last;
        _last = y;
        if (_onDrag && dy != 0)
            _onDrag(dy);
    }

private:
    std::function<void(double)> _onDrag;
    double _last = 0;
};

// The place of a panel that another part of the application fills.
class PanelPlace : public Surface {
public:
    // The header widget is optional; with null the strip stays empty. The stretch before it pushes
    // it to the right end of the strip.
    PanelPlace(const QString &name, QWidget *header, QWidget *parent = nullptr)
        : Surface([] { return currentTheme().isDark() ? currentTheme().surface : currentTheme().surfaceContainer; }, 8,
                  parent)
    {
        setObjectName(name);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto *strip = new Surface([] { return AppTheme::withAlpha(currentTheme().text, 14); }, 8, this);
        strip->setFixedHeight(34);
        auto *sl = new QHBoxLayout(strip);
        sl->setContentsMargins(8, 0, 4, 0);
        sl->addStretch(1);
        if (header)
            sl->addWidget(header);
        l->addWidget(strip);
        l->addStretch(1);
    }
};

// A chat connection chip of the status bar.
class Chip : public QWidget {
public:
    Chip(const QString &text, bool connected, QWidget *parent = nullptr) : QWidget(parent), _text(text), _ok(connected)
    {
        setObjectName(QStringLiteral("chip"));
        // chatChips() reads the service name back from the accessible name, and both it and
        // refreshStatus() find chips by the object name "chip". Changing either one breaks those
        // look-ups.
        setAccessibleName(text);
        QFont f = font();
        f.setPointSizeF(9);
        setFont(f);
        // The 34 extra pixels are 7 before the icon, 14 for the icon, 4 between it and the text,
        // and 9 after the text. A text 40 pixels wide thus gives a chip of 74, with the text
        // starting at 7 + 14 + 4 = 25, the offset used in paintEvent().
        setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 14 + 4 + 16, 20);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(rect(), 10, 10);
        // Green or grey dark enough for the white text on them.
        p.fillPath(path, _ok ? QColor(0xFF2E7D32) : QColor(0xFF616161));
        p.drawPixmap(QRect(7, 3, 14, 14), tinted(_ok ? QStringLiteral("check_circle") : QStringLiteral("sync_problem"),
                                                 14, Qt::white, devicePixelRatioF()));
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(25, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, _text);
    }

private:
    QString _text;
    bool _ok;
};

// QLabel guesses the format by default and would render text that looks like HTML as markup. The
// plain format shows values such as a remote address or an error message literally.
QLabel *pagePlainLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

// One set of hooks serves every page in the process and is created on first use. Any hook may be
// empty, so callers here test it before the call.
MainPage::Hooks &MainPage::hooks()
{
    static Hooks h;
    return h;
}

int MainPage::panelCount()
{
    return g_panelCount;
}

MainPage::MainPage(QWidget *parent) : QWidget(parent), _tasks(new MainPageTasks(this))
{
    setObjectName(QStringLiteral("mainPage"));
    MainPageContext::set(this);
    initLocalNotification();
    // This connection is made before the controllers start, so a noConnection signal sent during
    // their start is not missed. The zero timer puts the dialog off until control is back in the
    // event loop, when the constructor has finished.
    connect(_tasks, &MainPageTasks::noConnection, this, [this] {
        QTimer::singleShot(0, this, [this] { showNoConnectionDialog(); });
    });
    startUserTask(this, QStringLiteral("Start the controllers"), _tasks->initializeControllers());
    // This snapshot decides which of the two views build() makes below. It has to be set before
    // build() runs, and onConnectionChanged() later compares new selections with it.
    _currentConnection = ConnectionController::instance().selectedConnection();
    // The stored panel count is read from the event loop, after build() has created the widgets.
    // loadPanelCount() then adjusts the existing ribbon and panels if the count differs.
    QTimer::singleShot(0, this, [this] {
        SettingsController::instance().state();
        loadPanelCount();
    });

    // Drags from both the title bar and the ribbon arrive as dragRequested, so the native move
    // starts in this one place.
    connect(this, &MainPage::dragRequested, this, [this] {
        if (window()->windowHandle())
            window()->windowHandle()->startSystemMove();
    });
    connect(&ConnectionController::instance(), &ConnectionController::changed, this, &MainPage::onConnectionChanged);
    connect(&ConnectionController::instance(), &ConnectionController::selectionTested, this, &MainPage::refreshStatus);
    connect(&ConnectionController::instance(), &ConnectionController::reachabilityChanged, this,
            &MainPage::refreshStatus);
    connect(&AlertNotifier::instance(), &AlertNotifier::changed, this, &MainPage::showPendingAlert);
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, &MainPage::refreshTexts);
    connect(&SettingsController::instance(), &SettingsController::stateChanged, this, &MainPage::refreshStatus);
    connect(&ChatStatusNotifier::instance(), &ChatStatusNotifier::changed, this, &MainPage::refreshStatus);
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] {
        update();
        refreshStatus();
    });
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    build();
    // An alert raised before the page connected to AlertNotifier sends no further signal, so it is
    // looked for once here.
    showPendingAlert();
}

MainPage::~MainPage()
{
    // Another page may have registered itself in the meantime. Clearing the context only when it
    // still names this page leaves that registration alone.
    if (MainPageContext::get() == this)
        MainPageContext::set(nullptr);
}

void MainPage::initLocalNotification()
{
    DesktopNotifications &n = DesktopNotifications::instance();
    n.init();
    connect(&n, &DesktopNotifications::responded, this, [this](const QString &actionId, const QString &payload) {
        startUserTask(this, QStringLiteral("Answer a notification"), _tasks->handleNotificationResponse(actionId, payload));
    });
}

void MainPage::loadPanelCount()
{
    g_panelCount = MainPageTasks::loadPanelCount();
    // With an unchanged count the panels are not rebuilt. In the view without a connection both
    // the ribbon and the content layout are null, so only the count is kept for a later build().
    if (_viewCount == g_panelCount)
        return;
    _viewCount = g_panelCount;
    if (_menuBar)
        _menuBar->setViewCount(_viewCount);
    buildContent();
}

void MainPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // A page can be shown several times before the timer fires, which queues several calls.
    // firstFrameDone() checks the flag again, so only the first one has an effect.
    if (!_firstFrameDone)
        QTimer::singleShot(0, this, [this] { firstFrameDone(); });
}

void MainPage::firstFrameDone()
{
    if (_firstFrameDone)
        return;
    _firstFrameDone = true;
    // The start-up benchmark times the way to the first frame; the start-up
    // tests read what the frame shows.
    if (qEnvironmentVariableIsSet("TARN_REPORT_FIRST_FRAME")) {
        std::printf("first-frame theme=%s home=%s\n", currentTheme().isDark() ? "dark" : "light",
                    AppLocalizations::of().home().toUtf8().constData());
        // Output to a pipe is usually buffered, so without the flush a waiting reader might not
        // get the line until the process ends.
        std::fflush(stdout);
    }
    QPointer<MainPage> self = this;
    // The start tasks get a test to ask whether the page is ready: it still exists and no dialog
    // is on top of it. The QPointer makes the answer false, not a crash, once the page is gone.
    _tasks->scheduleStartTasks([self] { return self && !DialogHost::topDialog(self); });
}

// Replaces the whole tree under the page. It relies on the QVBoxLayout the constructor installs
// first, and on _currentConnection being up to date.
void MainPage::build()
{
    auto *outer = static_cast<QVBoxLayout *>(layout());
    if (_root) {
        outer->removeWidget(_root);
        // Deletion is deferred because a widget of the old tree may still be on the call stack
        // that led here.
        _root->deleteLater();
    }
    // These pointers lead into the old tree, which is about to go. The view without a connection
    // sets only some of them again, and the null ones make loadPanelCount(), buildContent() and
    // refreshStatus() skip the parts that are not there.
    _menuBar = nullptr;
    _content = nullptr;
    _contentLayout = nullptr;
    _resizeHandle = nullptr;
    _connectionLabel = nullptr;
    _homeIcon = nullptr;
    _chips = nullptr;
    _panels.clear();
    _root = new Surface([] { return currentTheme().background; }, 0, this);
    auto *l = new QVBoxLayout(_root);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (_currentConnection)
        buildMainView(l);
    else
        buildMainViewNoConnection(l);
    outer->addWidget(_root);
}

void MainPage::buildMainView(QVBoxLayout *l)
{
    l->addWidget(buildCustomTitleBar());
    _menuBar = new MainMenuBar(_viewCount, [this] { togglePanelCount(); }, [this] { updateExplorerLayout(); }, _root);
    connect(_menuBar, &MainMenuBar::dragStarted, this, &MainPage::dragRequested);
    l->addWidget(_menuBar);
    l->addSpacing(4);
    _content = new QWidget(_root);
    _contentLayout = new QVBoxLayout(_content);
    _contentLayout->setContentsMargins(10, 0, 10, 10);
    _contentLayout->setSpacing(0);
    l->addWidget(_content, 1);
    // The content needs _contentLayout, so it comes after the layout is made; without it
    // buildContent() returns at once.
    buildContent();
    l->addWidget(buildStatusBar(true));
}

void MainPage::buildMainViewNoConnection(QVBoxLayout *l)
{
    auto *log = new LogViewDialog(Global::logStore(), _root, true);
    log->setObjectName(QStringLiteral("noConnectionLog"));
    l->addWidget(log, 1);
    l->addWidget(buildStatusBar(false));
}

// Lays out the area between ribbon and status bar from _viewCount, _isShellMaximized and
// _infoViewHeight. Callers change those first and then call this. It can run any number of times:
// surviving panels are moved out, the old layout is emptied, and the panels are placed again.
void MainPage::buildContent()
{
    if (!_contentLayout)
        return;
    // The info panel lives as long as the page: take it out before the rest goes.
    if (_infoPanel)
        _infoPanel->setParent(nullptr);
    // Explorer panels live on through a change of the panel count and
    // while the info panel fills the page (their tabs and folders stay):
    // the hook hands them back; one it does not hand back goes.
    const QList<QPointer<QWidget>> previous = _panels;
    // The panels are children of the old row, which is deleted below and would take them with it.
    // Moving them to the page keeps them alive, and hiding them keeps them from showing up loose
    // on it.
    for (const QPointer<QWidget> &p : previous) {
        if (p) {
            p->hide();
            p->setParent(this);
        }
    }
    // takeAt() hands over ownership of the layout item, so each one is deleted here, spacers
    // included. Widgets go through deleteLater() because the resize handle or a button inside them
    // may be handling an event right now.
    while (QLayoutItem *item = _contentLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    _resizeHandle = nullptr;
    // The info panel is created once, without a parent, and gets one when it is added to the
    // layout. Later rebuilds reuse the same widget, so its contents survive.
    if (!_infoPanel) {
        if (hooks().infoPanel) {
            _infoPanel = hooks().infoPanel(nullptr);
        } else {
            auto *maximize = new CustomIconButton(tarnIcon(QStringLiteral("maximize")),
                                                  Action([this] { toggleShellMaximized(); }));
            maximize->setFixedSize(30, 26);
            _infoPanel = new PanelPlace(QStringLiteral("infoPanel"), maximize);
        }
    }
    if (_isShellMaximized) {
        // setFixedHeight() in the normal layout sets both the minimum and the maximum height. Both
        // have to be lifted, or the panel would keep its old height and not fill the page.
        _infoPanel->setMinimumHeight(0);
        _infoPanel->setMaximumHeight(QWIDGETSIZE_MAX);
        _contentLayout->addWidget(_infoPanel, 1);
        _infoPanel->show();
        // The panels wait hidden for the page to come back.
        return;
    }
    // The list is cleared only past the maximised branch. While the shell fills the page _panels
    // still holds the hidden panels, so the next rebuild finds them again as previous.
    _panels.clear();
    auto *row = new QWidget(_content);
    auto *rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    for (int i = 0; i < _viewCount; ++i) {
        // A divider of 5 + 1 + 5 = 11 pixels stands between neighbours only: one panel gets none,
        // two panels get one.
        if (i > 0) {
            rl->addSpacing(5);
            auto *line = new Surface([] { return currentTheme().surface; }, 0, row);
            line->setFixedWidth(1);
            rl->addWidget(line);
            rl->addSpacing(5);
        }
        QWidget *panel = hooks().explorerPanel ? hooks().explorerPanel(i, row)
                                               : new PanelPlace(QStringLiteral("explorerPanel%1").arg(i), nullptr, row);
        _panels << panel;
        rl->addWidget(panel, 1);
        // A panel handed back by the hook was hidden explicitly above, and Qt does not show such a
        // widget along with its parent.
        panel->show();
    }
    for (const QPointer<QWidget> &p : previous) {
        // Going from two panels to one, the hook is asked only for index 0, so the second panel is
        // not in _panels and is deleted. A panel used again is in the list and stays.
        if (p && !_panels.contains(p))
            p->deleteLater();
    }
    _contentLayout->addWidget(row, 1);
    // The window height is read at each drag step, so the limits follow a window that has been
    // resized since the handle was made.
    _resizeHandle = new ResizeHandle(
        [this](double dy) {
            dragResizeHandle(dy, window()->height());
        },
        _content);
    _contentLayout->addWidget(_resizeHandle);
    _contentLayout->addSpacing(5);
    // The height is kept as a double and cut to whole pixels only here and in dragResizeHandle(),
    // so fractions of small drag steps add up.
    _infoPanel->setFixedHeight(int(_infoViewHeight));
    _contentLayout->addWidget(_infoPanel);
    _infoPanel->show();
}

QWidget *MainPage::buildCustomTitleBar()
{
    auto *box = new QWidget(_root);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The grip has the title bar's colour, so its 2 pixels look like part of the bar. The corner
    // grips below have no colour and let the bar show through.
    col->addWidget(new ResizeGrip(Qt::TopEdge, Qt::SizeVerCursor, QSize(0, 2), [] { return currentTheme().primary; }));
    auto *bar = new TitleBar([this] { Q_EMIT dragRequested(); }, box);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(new ResizeGrip(Qt::TopEdge | Qt::LeftEdge, Qt::SizeFDiagCursor, QSize(8, 32)));
    l->addSpacing(10);
    auto *icon = new QLabel(bar);
    icon->setPixmap(QIcon(QStringLiteral(":/assets/images/app_icon.svg")).pixmap(QSize(20, 20), devicePixelRatioF()));
    l->addWidget(icon);
    l->addSpacing(8);
    auto *title = pagePlainLabel(QStringLiteral("Tarnvale"), bar);
    title->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    l->addWidget(title);
    // In other windows _homeIcon stays null, which refreshTexts() checks before it sets the
    // tooltip.
    if (Global::isMainWindow()) {
        l->addSpacing(8);
        _homeIcon = new QLabel(bar);
        _homeIcon->setObjectName(QStringLiteral("homeIcon"));
        _homeIcon->setPixmap(tinted(QStringLiteral("home"), 16, Qt::white, devicePixelRatioF()));
        _homeIcon->setToolTip(AppLocalizations::of().mainWindow());
        l->addWidget(_homeIcon);
    }
    l->addStretch(1);
    // The close button only emits closeRequested; whoever owns the page decides what closing
    // means. The other two act on the window directly.
    const QList<WindowButton *> buttons{
        new WindowButton(QStringLiteral("minimize"), false, [this] { window()->showMinimized(); }, bar),
        new WindowButton(QStringLiteral("maximize"), false,
                         [this] { window()->isMaximized() ? window()->showNormal() : window()->showMaximized(); }, bar),
        new WindowButton(QStringLiteral("close"), true, [this] { Q_EMIT closeRequested(); }, bar)};
    for (WindowButton *b : buttons)
        l->addWidget(b);
    l->addWidget(new ResizeGrip(Qt::TopEdge | Qt::RightEdge, Qt::SizeBDiagCursor, QSize(8, 32)));
    col->addWidget(bar);
    return box;
}

QWidget *MainPage::buildStatusBar(bool withConnection)
{
    auto *bar = new Surface([] { return currentTheme().surface; }, 0, _root);
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setFixedHeight(26);
    auto *l = new QHBoxLayout(bar);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    if (withConnection)
        l->addWidget(new ResizeGrip(Qt::BottomEdge | Qt::LeftEdge, Qt::SizeBDiagCursor, QSize(10, 10)), 0,
                     Qt::AlignBottom);
    l->addSpacing(10);
    auto *version = pagePlainLabel(QStringLiteral("Tarnvale ") + Global::appVersion(), bar);
    version->setObjectName(QStringLiteral("versionLabel"));
    l->addWidget(version);
    l->addSpacing(10);
    _chips = new QWidget(bar);
    // The choice is stored on the chip row itself, so that later calls of refreshStatus() know
    // whether this bar has room for a Discord chip without knowing which view was built.
    _chips->setProperty("withDiscord", withConnection);
    auto *cl = new QHBoxLayout(_chips);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(6);
    l->addWidget(_chips);
    l->addStretch(1);
    if (withConnection) {
        _connectionLabel = pagePlainLabel(QString(), bar);
        _connectionLabel->setObjectName(QStringLiteral("connectionInfo"));
        l->addWidget(_connectionLabel);
        l->addSpacing(10);
        l->addWidget(new ResizeGrip(Qt::BottomEdge | Qt::RightEdge, Qt::SizeFDiagCursor, QSize(10, 10)), 0,
                     Qt::AlignBottom);
    }
    // The chips and the connection label are filled only after both pointers are set; the bar
    // would otherwise stay empty until the next signal.
    refreshStatus();
    return bar;
}

QString MainPage::connectionText(const ConnectionInfo &c)
{
    const AppLocalizations &t = AppLocalizations::of();
    // "Connected" only once that rclone has answered; until then the
    // question is open, and a failed one says why.
    if (!c.connected) {
        const ConnectionController &controller = ConnectionController::instance();
        // The controller's failure belongs to the selected connection alone, so the address of the
        // argument is compared with it. A caller that passes a copy gets the "connecting" text
        // even after a failure.
        const std::optional<QString> failure =
            controller.selectedConnection().get() == &c ? controller.selectionFailure() : std::nullopt;
        return failure ? t.notConnectedToRclone(c.remoteAddress, *failure) : t.connectingToRclone(c.remoteAddress);
    }
    return t.connectedTo() + QStringLiteral(" rclone ") + c.rcloneVersion + QStringLiteral(" (") + c.remoteAddress
           + QStringLiteral(", ") + c.os() + QLatin1Char(')');
}

QStringList MainPage::chatChips() const
{
    QStringList out;
    if (!_chips)
        return out;
    for (QWidget *w : _chips->findChildren<QWidget *>(QStringLiteral("chip"), Qt::FindDirectChildrenOnly)) {
        // Chips replaced by refreshStatus() remain children until the event loop deletes them.
        // They are hidden at once, and this test leaves them out.
        if (!w->isHidden())
            out << w->accessibleName();
    }
    return out;
}

void MainPage::refreshStatus()
{
    if (_chips) {
        // The chips are rebuilt from scratch, not updated. The old ones are hidden first, so they
        // do not show beside the new ones while their deletion is pending.
        for (QWidget *w : _chips->findChildren<QWidget *>(QStringLiteral("chip"), Qt::FindDirectChildrenOnly)) {
            w->hide();
            w->deleteLater();
        }
        const SettingsStatePtr s = SettingsController::instance().state();
        const ChatStatusNotifier &chat = ChatStatusNotifier::instance();
        const bool withDiscord = _chips->property("withDiscord").toBool();
        auto add = [this, &chat](const QString &name, ChatStatusNotifier::Service service) {
            _chips->layout()->addWidget(new Chip(name, chat.isConnected(service), _chips));
        };
        if (s->slackNotifyEnabled)
            add(QStringLiteral("Slack"), ChatStatusNotifier::slack);
        if (withDiscord && s->discordNotifyEnabled)
            add(QStringLiteral("Discord"), ChatStatusNotifier::discord);
        if (s->telegramNotifyEnabled)
            add(QStringLiteral("Telegram"), ChatStatusNotifier::telegram);
    }
    if (_connectionLabel) {
        const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
        _connectionLabel->setText(selected ? connectionText(*selected) : QString());
    }
}

void MainPage::refreshTexts()
{
    if (_homeIcon)
        _homeIcon->setToolTip(AppLocalizations::of().mainWindow());
    refreshStatus();
}

// Tells three cases apart: the first connection of a page that had none, a switch to a different
// one, and any other change. A selection that becomes null falls into the last case, so the main
// view stays and only the status text is emptied.
void MainPage::onConnectionChanged()
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (selected && !_currentConnection) {
        // A page that started without a connection takes the first one chosen.
        _currentConnection = selected;
        build();
        // No refresh is needed on this path, as build() ends in buildStatusBar(), which does it.
        return;
    }
    // The connections are compared by value, so a new object with equal contents does not reset
    // the tabs.
    if (selected && _currentConnection && !(*selected == *_currentConnection)) {
        _currentConnection = selected;
        if (hooks().resetTabs) {
            for (int i = 0; i < _panels.size(); ++i) {
                if (_panels[i])
                    hooks().resetTabs(i);
            }
        }
    }
    refreshStatus();
}

void MainPage::showPendingAlert()
{
    if (!AlertNotifier::instance().state().show)
        return;
    // Several changes can queue several calls before the first one runs. Each reads the state
    // afresh, so those that find the alert already cleared return without a second dialog.
    QTimer::singleShot(0, this, [this] {
        const AlertState alert = AlertNotifier::instance().state();
        if (!alert.show)
            return;
        AnsiParser parser(Global::brightness() == Brightness::Dark);
        parser.parse(alert.message);
        showRichTextDialog(this, parser.spans());
        AlertNotifier::instance().clearAlert();
    });
}

QWidget *MainPage::explorerPanel(int index) const
{
    // value() gives a null pointer for an index out of range, and the QPointer is null for a
    // deleted panel, so callers have one case to test.
    return _panels.value(index);
}

// Any count other than 1 goes back to 1. The ribbon and the panels change first, then the new
// count is logged, published in g_panelCount and saved.
void MainPage::togglePanelCount()
{
    _viewCount = _viewCount == 1 ? 2 : 1;
    if (_menuBar)
        _menuBar->setViewCount(_viewCount);
    buildContent();
    UsageDataCollector::instance().logEvent(QStringLiteral("on_toggle_view_count"),
                                            QJsonObject{{QStringLiteral("viewCount"), QString::number(_viewCount)}});
    g_panelCount = _viewCount;
    MainPageTasks::savePanelCount(_viewCount);
}

void MainPage::updateExplorerLayout()
{
    SettingsController &c = SettingsController::instance();
    const ExplorerViewLayout before = c.state()->explorerViewLayout;
    const bool vertical = before == ExplorerViewLayout::vertical;
    // The event carries the layout being left, read before the update below, not the new one.
    UsageDataCollector::instance().logEvent(
        QStringLiteral("on_update_explorer_layout"),
        QJsonObject{{QStringLiteral("layout"), QStringLiteral("ExplorerViewLayout.") +
                                                    (vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal"))}});
    c.updateExplorerViewLayout(vertical ? ExplorerViewLayout::horizontal : ExplorerViewLayout::vertical);
}

void MainPage::toggleShellMaximized()
{
    // buildContent() reads the flag, so it is flipped first. The signal comes last, when listeners
    // can already see the new arrangement.
    _isShellMaximized = !_isShellMaximized;
    buildContent();
    Q_EMIT shellMaximizedChanged(_isShellMaximized);
}

void MainPage::openSourceAndDestinationRemote(const QString &source, const QString &destination)
{
    // The second panel has to exist before a tab is opened at index 1. This change is for the page
    // alone: unlike togglePanelCount() it neither saves the count nor touches g_panelCount.
    if (_viewCount == 1) {
        _viewCount = 2;
        if (_menuBar)
            _menuBar->setViewCount(_viewCount);
        buildContent();
    }
    if (!hooks().selectOrAddTabUsingRemoteName)
        return;
    // An empty name leaves that panel's tabs as they are.
    if (!source.isEmpty())
        hooks().selectOrAddTabUsingRemoteName(0, source);
    if (!destination.isEmpty())
        hooks().selectOrAddTabUsingRemoteName(1, destination);
}

// Returns the new height, or nothing when the step is to be ignored. Dragging down (positive dy)
// shrinks the panel. In a window 900 high, growth is accepted only below 500: at 490 a dy of -50
// gives 540, and the next upward step is refused.
std::optional<double> MainPage::resizedInfoHeight(double height, double dy, double windowHeight)
{
    if (height <= 110 && dy > 0)
        return std::nullopt;
    if (height >= windowHeight - 400 && dy < 0)
        return std::nullopt;
    // A single large step can pass the thresholds above, so the result is clamped too: 115 with a
    // dy of 30 would be 85 and becomes 100. The inner max keeps the bounds in order, which
    // std::clamp requires; a window 250 high would otherwise give an upper bound of 50.
    return std::clamp(height - dy, 100.0, std::max(100.0, windowHeight - 200));
}

void MainPage::dragResizeHandle(double dy, double windowHeight)
{
    const auto next = resizedInfoHeight(_infoViewHeight, dy, windowHeight);
    if (!next)
        return;
    _infoViewHeight = *next;
    // While the shell is maximised the panel must not get a fixed height. The stored value is
    // applied by buildContent() on the way back.
    if (_infoPanel && !_isShellMaximized)
        _infoPanel->setFixedHeight(int(_infoViewHeight));
}

void MainPage::showNoConnectionDialog()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("show_no_connection_dialog"));
    const AppLocalizations &t = AppLocalizations::of();
    QPointer<MainPage> self = this;
    QList<ButtonAction> actions;
    // The button appears only when the opener is set, so its action can call it without a further
    // test.
    if (MainMenuOpeners::instance().connectionManager) {
        actions << ButtonAction{t.rcloneConnections(), [self] {
                                    // The notice is closed first, so that the connection manager
                                    // does not open on top of it. The page is held by QPointer
                                    // because the click can come after it has been destroyed.
                                    closeTopDialog();
                                    UsageDataCollector::instance().logEvent(QStringLiteral("click_connection_manager"));
                                    if (self)
                                        MainMenuOpeners::instance().connectionManager(self);
                                },
                                true};
    }
    actions << ButtonAction{t.applicationLog(), [self] {
                                UsageDataCollector::instance().logEvent(QStringLiteral("click_application_log"));
                                if (self)
                                    openLogView(self);
                            }};
    actions << ButtonAction{t.close(), [] { closeTopDialog(); }};
    startUserTask(this, QStringLiteral("No connection notice"), showChoiceDialog(t.noConnection(), t.noValidConnection(), actions));
}
