/*
 * Builds the dialog that lists the remotes, as cards or as table rows. The constructor lays out a
 * fixed command row and an empty scroll area, and redraw() then fills that area with a new page. A
 * reload of FetchRemoteList, a switch of view and a change reported by a panel all end in
 * redraw(), which reads the list and _viewMode afresh instead of patching the old page. Callbacks
 * that may outlive the dialog hold it through a QPointer and do nothing once it is gone.
 */
#include "view/remotes/remote_manager_dlg.h"

#include "controller/fetch_remote_list.h"
#include "controller/remotes/remote_chooser.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/workflow_errors.h"
#include "service/remotes/synology_discovery_service.h"
#include "view/remotes/new_remote_dlg.h"
#include "view/remotes/synology_nas_dlg.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>

#include <algorithm>
#include <QButtonGroup>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace {
// The dialog's body, as wide as the design gives it.
constexpr int kBodyWidth = 800;

// Paints three bars for the list or a two by two block of squares for the grid. The theme's text
// colour is read at the time of the call, so an icon keeps the colour it was painted with.
QIcon viewIcon(bool list)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentTheme().text);
    if (list) {
        for (int y : {4, 9, 14})
            p.drawRoundedRect(QRectF(3, y, 14, 2.5), 1, 1);
    } else {
        for (int x : {3, 11})
            for (int y : {3, 11})
                p.drawRoundedRect(QRectF(x, y, 6, 6), 1, 1);
    }
    return QIcon(pm);
}

// Returned without a parent; the layout that takes the line hands it to the page, so it goes away
// with that page at the next redraw.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("QFrame { color: %1; }").arg(currentTheme().divider.name()));
    return line;
}
} // namespace

RemoteManagerDialog *RemoteManagerDialog::show(QWidget *context)
{
    // Without a context the main page stands in; if that is null too, the dialog gets no parent.
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new RemoteManagerDialog(host ? host->window() : nullptr);
    DialogHost::open(dialog, true);
    // A reload every opening; the list redraws the dialog when it changes.
    QTimer::singleShot(0, qApp, [where = QPointer<QWidget>(dialog)] {
        // The timer belongs to qApp, not to the dialog, so the reload still starts when the dialog
        // is closed before the event loop turns; `where` is then null.
        startUserTask(where, QStringLiteral("Reading the remote list"),
                      FetchRemoteList::instance().fetchAllRemoteDetails());
    });
    return dialog;
}

// The order matters at the end: redraw() uses both view buttons and the scroll area, so it can run
// only after they exist.
RemoteManagerDialog::RemoteManagerDialog(QWidget *parent)
    : CustomDialog(
          [] {
              // The manager's title row holds its commands; it lives in the body.
              auto *none = new QWidget;
              none->setFixedHeight(0);
              return none;
          }(),
          new QWidget, {}, 20, parent)
{
    setObjectName(QStringLiteral("remoteManagerDialog"));
    DialogHost::markWithoutDefault(this); // many actions, no answer
    const AppLocalizations &t = AppLocalizations::of();

    auto *cl = new QVBoxLayout(content());
    cl->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    // 800 high where the window has the room; smaller windows keep the
    // dialog on the screen.
    const int room = parent ? parent->window()->height() - 120 : 800;
    // A window 1000 high leaves 880 and gives the full 800; one 700 high gives 580. At 450 the
    // room is 330, but the body stays at 400, the lower bound.
    body->setFixedSize(kBodyWidth, std::clamp(room, 400, 800));
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(0, 0, 0, 0);

    auto *row = new QHBoxLayout;
    auto *heading = new QLabel(t.remoteManager());
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setPointSizeF(22);
    heading->setFont(f);
    row->addWidget(heading, 1);
    QPointer<RemoteManagerDialog> self(this);
    _nasButton = new CustomFilledButton(QStringLiteral("+ Detected Synology NAS"), [self] {
        if (self)
            startUserTask(self, QStringLiteral("Opening the NAS search"), self->openNasRoute());
    });
    _nasButton->setObjectName(QStringLiteral("detectedNas"));
    row->addWidget(_nasButton);
    const auto showNas = [this] {
        _nasButton->setVisible(!SynologyDiscoveryService::instance().discoveredDevices().isEmpty());
    };
    connect(&SynologyDiscoveryService::instance(), &SynologyDiscoveryService::devicesChanged, this, showNas);
    // The signal reports later changes only, so devices found before the dialog opened need this
    // first call.
    showNas();
    auto *add = new CustomFilledButton(QStringLiteral("+ ") + t.newRemoteMenuBar(), [self] {
        UsageDataCollector::instance().logEvent(QStringLiteral("show_remote_dialog"), QJsonObject{{"is_edit", false}});
        if (self)
            NewRemoteDialog::show(self);
    });
    add->setObjectName(QStringLiteral("newRemote"));
    row->addWidget(add);
    auto *refresh = new QToolButton;
    refresh->setObjectName(QStringLiteral("refresh"));
    refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    refresh->setAutoRaise(true);
    connect(refresh, &QToolButton::clicked, this, [this] {
        startUserTask(this, QStringLiteral("Reading the remote list"),
                      FetchRemoteList::instance().fetchAllRemoteDetails());
    });
    row->addWidget(refresh);
    _gridButton = new QToolButton;
    _gridButton->setObjectName(QStringLiteral("gridView"));
    _gridButton->setIcon(viewIcon(false));
    _gridButton->setToolTip(QStringLiteral("Grid view"));
    _gridButton->setCheckable(true);
    _listButton = new QToolButton;
    _listButton->setObjectName(QStringLiteral("listView"));
    _listButton->setIcon(viewIcon(true));
    _listButton->setToolTip(QStringLiteral("List view"));
    _listButton->setCheckable(true);
    auto *group = new QButtonGroup(this);
    // Exclusive, so a click on the checked button cannot uncheck it and leave no view selected.
    group->setExclusive(true);
    group->addButton(_gridButton);
    group->addButton(_listButton);
    connect(_gridButton, &QToolButton::clicked, this, [this] { setViewMode(RemoteViewMode::grid); });
    connect(_listButton, &QToolButton::clicked, this, [this] { setViewMode(RemoteViewMode::list); });
    row->addWidget(_gridButton);
    row->addWidget(_listButton);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeIcon"));
    close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    connect(close, &QToolButton::clicked, this, [this] { DialogHost::closeDialog(this); });
    row->addWidget(close);
    l->addLayout(row);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("remoteScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // With no horizontal bar, anything wider than the viewport would be cut off, which is why
    // redraw() works out how many cards fit.
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    l->addWidget(_scroll, 1);
    cl->addWidget(body);

    // Set directly and not through setViewMode(), which would write the choice just loaded back to
    // the preferences and draw too early.
    _viewMode = RemoteManagerViewPref::loadIsList() ? RemoteViewMode::list : RemoteViewMode::grid;
    connect(&FetchRemoteList::instance(), &FetchRemoteList::changed, this, [this] { redraw(); });
    redraw();
}

QCoro::Task<> RemoteManagerDialog::openNasRoute()
{
    // Named before the await: g++ 12 mishandles temporaries there.
    QPointer<RemoteManagerDialog> self(this);
    // The route may call this after a long wait, when the dialog may already be gone.
    std::function<void()> redraw = [self] {
        if (self)
            self->redraw();
    };
    QCoro::Task<> route = runSynologyNasRoute(this, getNewRemoteProviderItems(), std::move(redraw));
    co_await route;
}

// The mode is stored before the redraw, because redraw() picks the layout and the checked button
// from _viewMode.
void RemoteManagerDialog::setViewMode(RemoteViewMode mode)
{
    _viewMode = mode;
    RemoteManagerViewPref::save(mode == RemoteViewMode::list);
    redraw();
}

// Empty until the first page is set. The pointers last only until the next redraw(), which deletes
// the page that owns the panels.
QList<RemotePanel *> RemoteManagerDialog::panels() const
{
    return _scroll->widget() ? _scroll->widget()->findChildren<RemotePanel *>() : QList<RemotePanel *>();
}

void RemoteManagerDialog::redraw()
{
    _gridButton->setChecked(_viewMode == RemoteViewMode::grid);
    _listButton->setChecked(_viewMode == RemoteViewMode::list);
    const AppLocalizations &t = AppLocalizations::of();
    const QList<RemoteItemPtr> remotes = FetchRemoteList::instance().remoteItemList();
    QPointer<RemoteManagerDialog> self(this);
    // A panel calls this from its own code, and redraw() deletes that panel. The zero timer lets
    // the call return to the event loop first.
    const auto onChanged = [self] {
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->redraw();
            });
    };
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("remotePage"));
    const auto panel = [&](const RemoteItemPtr &remote) {
        auto *p = new RemotePanel(remote, onChanged, false, 0, _viewMode);
        p->setBeforeOpen([self] {
            if (self)
                DialogHost::closeDialog(self);
        });
        return p;
    };
    if (_viewMode == RemoteViewMode::grid) {
        auto *g = new QGridLayout(page);
        g->setContentsMargins(0, 8, 0, 8);
        g->setSpacing(12);
        QList<RemotePanel *> cards;
        int cardWidth = 0;
        for (const RemoteItemPtr &remote : remotes) {
            // The cards are made before any is placed, since the column count depends on the
            // widest of them.
            cards << panel(remote);
            cardWidth = std::max(cardWidth, cards.last()->minimumSizeHint().width());
        }
        // Three cards a row where they fit whole (their buttons' labels are
        // longer in some languages), else fewer.
        const int room = kBodyWidth - _scroll->verticalScrollBar()->sizeHint().width();
        // n cards need n widths and n - 1 gaps, hence one gap added to the room. With a 14 pixel
        // scroll bar the room is 786: cards of 250 give 798 / 262 = 3 columns, cards of 300 give
        // 798 / 312 = 2. With no remotes the width stays 0 and the result is capped at 3.
        const int columns = std::clamp((room + g->spacing()) / std::max(1, cardWidth + g->spacing()), 1, 3);
        for (int i = 0; i < cards.size(); ++i)
            g->addWidget(cards[i], i / columns, i % columns);
        // The row after the last one takes the spare height, so the cards stay at the top. Seven
        // cards in three columns fill rows 0 to 2, and (7 + 2) / 3 = 3 is the row that stretches.
        g->setRowStretch(int(cards.size() + columns - 1) / columns, 1);
        // Equal stretch also for columns without a card, so a single remote in three columns takes
        // about a third of the width and not all of it.
        for (int c = 0; c < columns; ++c)
            g->setColumnStretch(c, 1);
    } else {
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(0, 8, 0, 8);
        v->setSpacing(0);
        auto *header = new QWidget;
        header->setObjectName(QStringLiteral("listHeader"));
        auto *h = new QHBoxLayout(header);
        h->setContentsMargins(10, 6, 10, 6);
        const auto headerLabel = [](const QString &text) {
            auto *label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            QFont bold = label->font();
            bold.setBold(true);
            label->setFont(bold);
            return label;
        };
        h->addWidget(headerLabel(t.remote()), 3);
        QLabel *capacity = headerLabel(t.capacity());
        // The fixed width comes off first; the name and action headings share the rest 3 to 4.
        capacity->setFixedWidth(150);
        h->addWidget(capacity);
        h->addWidget(headerLabel(t.actions()), 4);
        v->addWidget(header);
        v->addWidget(divider());
        for (const RemoteItemPtr &remote : remotes) {
            v->addWidget(panel(remote));
            v->addWidget(divider());
        }
        // Takes the spare height, so that a short list is not spread over the page.
        v->addStretch();
    }
    // The scroll area owns the page and deletes the previous one here, with its panels, and
    // scrolls back to the top. Coming last, it keeps the old page in place until the new one is
    // complete.
    _scroll->setWidget(page);
}
