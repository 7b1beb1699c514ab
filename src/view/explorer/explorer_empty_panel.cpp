/*
 * Shows one of four faces in a stacked layout: a spinner, an error text, an add-storage box or a
 * grid of remote cards. rebuild() picks the face from the state of FetchRemoteList and creates the
 * cards anew, and layoutCards() fits them to the panel's width, after a rebuild and on each
 * resize. A change of the list or the language sets _dirty and rebuilds at once only if the panel
 * is visible; otherwise showEvent() does it later.
 */
#include "view/explorer/explorer_empty_panel.h"

#include "controller/explorer/explorer_menus.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "view/explorer/explorer_widgets.h"
#include "view/main/main_menu_openers.h"
#include "view/remotes/remote_panel.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QStackedLayout>
#include <QSvgRenderer>

namespace {
// The add-storage box: a picture above "Click to Add Your Storage"; darker
// under the pointer; a click opens the new-remote dialog.
class AddStorageBox : public QWidget {
public:
    explicit AddStorageBox(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("addYourStorage"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt send the hover events on which event() repaints; without them the darker
        // background would not follow the pointer.
        setAttribute(Qt::WA_Hover);
    }
    QString text;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            p.fillRect(rect(), QColor(0, 0, 0, currentTheme().isDark() ? 60 : 18));
        QSvgRenderer svg(QStringLiteral(":/assets/images/add_your_storage.svg"));
        // Centred across, with its lower edge 10 below the middle. At height 400 the picture spans
        // 90 to 210 and the text starts at 226.
        const QRectF pic((width() - 160) / 2.0, height() / 2.0 - 120 + 10, 160, 120);
        svg.render(&p, pic);
        QFont f = font();
        f.setBold(true);
        f.setPixelSize(22);
        p.setFont(f);
        p.setPen(currentTheme().muted());
        // Wrapped when the panel is narrower than the sentence (German).
        p.drawText(QRect(12, int(pic.bottom()) + 16, width() - 24, height() - int(pic.bottom()) - 16),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    }
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(e);
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The opener is a hook that may be unset, in which case a click does nothing.
        if (e->button() == Qt::LeftButton && MainMenuOpeners::instance().newRemote)
            MainMenuOpeners::instance().newRemote(window());
    }
};
} // namespace

ExplorerEmptyPanel::ExplorerEmptyPanel(int panelIndex, QWidget *parent) : QWidget(parent), _panelIndex(panelIndex)
{
    setObjectName(QStringLiteral("emptyPanel"));
    // The four pages are built once and switched by widget, so their order does not matter. Only
    // the cards are replaced later.
    _stack = new QStackedLayout(this);
    _loading = new QWidget(this);
    auto *ll = new QVBoxLayout(_loading);
    ll->addStretch(1);
    ll->addWidget(new ProgressSpinner(36, _loading), 0, Qt::AlignCenter);
    ll->addStretch(1);
    _stack->addWidget(_loading);
    _failed = new QLabel(this);
    _failed->setObjectName(QStringLiteral("remoteListFailed"));
    // Keeps the translated message from being read as markup.
    _failed->setTextFormat(Qt::PlainText);
    _failed->setAlignment(Qt::AlignCenter);
    _stack->addWidget(_failed);
    _addStorage = new AddStorageBox(this);
    _stack->addWidget(_addStorage);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *outer = new QWidget;
    auto *ol = new QVBoxLayout(outer);
    ol->setContentsMargins(12, 12, 12, 12);
    _grid = new QWidget(outer);
    _grid->setObjectName(QStringLiteral("remoteCards"));
    // The same limit as the 800 in layoutCards(); change both together.
    _grid->setMaximumWidth(800);
    _gridLayout = new QGridLayout(_grid);
    _gridLayout->setSpacing(12);
    _gridLayout->setContentsMargins(0, 0, 0, 0);
    ol->addWidget(_grid, 0, Qt::AlignHCenter | Qt::AlignTop);
    ol->addStretch(1);
    _scroll->setWidget(outer);
    _stack->addWidget(_scroll);
    connect(&FetchRemoteList::instance(), &FetchRemoteList::changed, this, [this] {
        _dirty = true;
        if (isVisible())
            rebuild();
    });
    connect(&LocalizationScope::instance(), &LocalizationScope::localeChanged, this, [this] {
        _dirty = true;
        if (isVisible())
            rebuild();
    });
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this] { update(); });
}

// The grid's direct children serve as the card list, so no second list has to be kept in step.
// They come in creation order, which is the order of the remotes.
QList<RemotePanel *> ExplorerEmptyPanel::cards() const
{
    return _grid->findChildren<RemotePanel *>(QString(), Qt::FindDirectChildrenOnly);
}

void ExplorerEmptyPanel::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    if (_dirty)
        rebuild();
}

void ExplorerEmptyPanel::rebuild()
{
    // Loading and error return before the cards are touched, so the previous cards stay alive
    // behind the other page until the list next succeeds.
    _dirty = false;
    const AppLocalizations &t = AppLocalizations::of();
    FetchRemoteList &list = FetchRemoteList::instance();
    switch (list.state()) {
    case RemoteListState::initial:
    case RemoteListState::loading:
        _face = Face::loading;
        _stack->setCurrentWidget(_loading);
        return;
    case RemoteListState::error:
        _face = Face::failed;
        _failed->setText(t.failedToLoadRemoteList());
        _failed->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
        _stack->setCurrentWidget(_failed);
        return;
    case RemoteListState::success:
        break;
    }
    const QList<RemoteItemPtr> remotes = list.remoteItemList();
    // Deleted at once rather than later, because layoutCards() finds cards by parent and would
    // otherwise place the old ones among the new. It also comes before the empty check, so no card
    // outlives its remote list.
    qDeleteAll(cards());
    if (remotes.isEmpty()) {
        _face = Face::addStorage;
        // The cast holds because the constructor puts nothing but an AddStorageBox into
        // _addStorage.
        static_cast<AddStorageBox *>(_addStorage)->text = t.clickToAddYourStorage();
        _stack->setCurrentWidget(_addStorage);
        _addStorage->update();
        return;
    }
    _face = Face::cards;
    // The card's callback goes through this guarded pointer and does nothing once the panel is
    // gone.
    QPointer<ExplorerEmptyPanel> self = this;
    for (const RemoteItemPtr &r : remotes) {
        auto *card = new RemotePanel(
            r,
            [self] {
                if (self) {
                    self->_dirty = true;
                    self->rebuild();
                }
            },
            true, _panelIndex, RemoteViewMode::grid, _grid);
        card->setObjectName(QStringLiteral("remotePanel"));
    }
    _columns = 0;
    layoutCards();
    _stack->setCurrentWidget(_scroll);
}

void ExplorerEmptyPanel::layoutCards()
{
    const QList<RemotePanel *> all = cards();
    // Room is kept for the vertical bar, which shows once the cards are
    // taller than the panel: they never reach under it.
    const int bar = _scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll);
    // The 24 is the outer layout's left and right margin of 12 each. The result stays within 200
    // to 800, so a very narrow panel still gets cards of usable width.
    const int available = std::min(800, std::max(200, width() - 24 - bar));
    const int columns = remoteCardColumns(available, _gridLayout->spacing());
    // The division drops the remainder, and the grid is then fixed to what the cards really take.
    // At width 702 with a bar of 16, 662 is available; for 3 columns with spacing 12 a card is 638
    // / 3 = 212 wide and the grid 660. The column count must be at least 1.
    const int cardWidth = (available - (columns - 1) * _gridLayout->spacing()) / columns;
    _grid->setFixedWidth(columns * cardWidth + (columns - 1) * _gridLayout->spacing());
    for (int i = 0; i < all.size(); ++i) {
        // Taken out of its old cell first, since the column count may have changed. With 3
        // columns, the card at index 4 goes to row 1, column 1.
        _gridLayout->removeWidget(all[i]);
        all[i]->setFixedSize(cardWidth, std::max(140, int(cardWidth * 0.8)));
        _gridLayout->addWidget(all[i], i / columns, i % columns);
    }
    _columns = columns;
}

void ExplorerEmptyPanel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // The other faces need no layout here: rebuild() calls layoutCards() itself when it turns to
    // the cards, using the width of that moment.
    if (_face == Face::cards)
        layoutCards();
}
