/*
 * Shows the kinds of storage as a grid of tiles and opens the remote form for the one clicked. The
 * full list is read once into _providers; a search narrows it into _filtered, and the current tab
 * narrows that again in shownProviders(). Both a new search text and a tab change end in
 * rebuildTiles(), which replaces the whole grid. A second way in is the NAS button, whose
 * visibility follows the discovery service and whose click runs openNasRoute(). Work that can
 * outlast the chooser holds it through a QPointer.
 */
#include "view/remotes/new_remote_dlg.h"

#include "l10n/localization_scope.h"
#include "model/remote_item.h"
#include "service/remotes/synology_discovery_service.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/workflow_errors.h"
#include "view/remotes/remote_add_dlg.h"
#include "view/remotes/synology_nas_dlg.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>

namespace {
// The object name given to the NAS button matters: the dialog's constructor looks the button up by
// it, since this function returns only the row.
QWidget *chooserTitleRow(std::function<void()> onNas, std::function<void()> onClose)
{
    auto *row = new QWidget;
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(AppLocalizations::of().newRemote());
    text->setObjectName(QStringLiteral("dialogTitle"));
    text->setTextFormat(Qt::PlainText);
    QFont f = text->font();
    f.setPointSizeF(22);
    text->setFont(f);
    l->addWidget(text, 1);
    auto *nas = new CustomFilledButton(QStringLiteral("+ Detected Synology NAS"), std::move(onNas));
    nas->setObjectName(QStringLiteral("detectedNas"));
    l->addWidget(nas);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeIcon"));
    close->setIcon(row->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    QObject::connect(close, &QToolButton::clicked, row, std::move(onClose));
    l->addWidget(close);
    return row;
}

// One kind of storage: its icon over its name; hovering tints it.
class ProviderTile : public QFrame {
public:
    // An item may come without providerInfo; its own name then serves as both the object name and
    // the displayed text.
    ProviderTile(const NewRemoteProviderItem &item, std::function<void()> onChosen)
        : _onChosen(std::move(onChosen))
    {
        setObjectName(QStringLiteral("tile_") + (item.providerInfo ? item.providerInfo->name : item.name));
        setCursor(Qt::PointingHandCursor);
        setFixedSize(88, 110);
        setAttribute(Qt::WA_Hover);
        const QString display = item.providerInfo ? item.providerInfo->displayName : item.name;
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(4, 10, 4, 6);
        l->setSpacing(6);
        auto *icon = new QLabel;
        RemoteItem::Fields fields;
        fields.provider = display;
        // The icon is looked up through a temporary RemoteItem whose provider field is the display
        // name. When that gives no image, the local icon takes its place, so the tile is not left
        // with an empty picture.
        QImage image = RemoteItem(item.name, item.name, fields).getIconImage(40);
        if (image.isNull())
            image = RemoteItem::getLocalIconImage(40);
        icon->setPixmap(QPixmap::fromImage(image));
        icon->setAlignment(Qt::AlignCenter);
        l->addWidget(icon, 0, Qt::AlignHCenter);
        auto *name = new QLabel;
        name->setObjectName(QStringLiteral("tileName"));
        name->setTextFormat(Qt::PlainText);
        name->setAlignment(Qt::AlignCenter);
        // 80 pixels is the tile's width of 88 less the side margins of 4 each. A longer name is
        // cut with an ellipsis and stays readable in the tooltip.
        name->setText(name->fontMetrics().elidedText(display, Qt::ElideRight, 80));
        name->setToolTip(display);
        l->addWidget(name);
        l->addStretch();
        setToolTip(RemoteChooser::wrapText(item.description).trimmed());
        setHovered(false);
    }

protected:
    void enterEvent(QEnterEvent *) override { setHovered(true); }
    void leaveEvent(QEvent *) override { setHovered(false); }
    // Taking the press makes the tile receive the release.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    // Only a left release inside the tile counts, so a press can be taken back by dragging the
    // pointer off before letting go.
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onChosen)
            _onChosen();
    }

private:
    void paintEvent(QPaintEvent *) override
    {
        if (!_hovered)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::withAlpha(currentTheme().firstAccent(), 50));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void setHovered(bool on)
    {
        _hovered = on;
        update();
    }
    std::function<void()> _onChosen;
    bool _hovered = false;
};
} // namespace

// Without a context the main page's widget is the host, and without that either the dialog opens
// with no parent.
NewRemoteDialog *NewRemoteDialog::show(QWidget *context)
{
    QWidget *host = context ? context : MainPageContext::get();
    auto *dialog = new NewRemoteDialog(host ? host->window() : nullptr);
    DialogHost::open(dialog, true);
    return dialog;
}

// The title row must exist before the base class is constructed, so its callbacks capture `this`
// early. That works because they run on clicks, once construction is over.
NewRemoteDialog::NewRemoteDialog(QWidget *parent)
    : CustomDialog(chooserTitleRow(
                       [this] { startUserTask(this, QStringLiteral("Opening the NAS search"), openNasRoute()); },
                       [this] { DialogHost::closeDialog(this); }),
                   new QWidget, {}, 20, parent),
      _providers(getNewRemoteProviderItems())
{
    setObjectName(QStringLiteral("newRemoteDialog"));
    DialogHost::markWithoutDefault(this); // answered by a click on a provider
    // Offered while the discovery has found at least one NAS.
    _nasButton = findChild<CustomFilledButton *>(QStringLiteral("detectedNas"));
    const auto showNas = [this] {
        _nasButton->setVisible(!SynologyDiscoveryService::instance().discoveredDevices().isEmpty());
    };
    connect(&SynologyDiscoveryService::instance(), &SynologyDiscoveryService::devicesChanged, this, showNas);
    // The signal reports only later changes, so devices found before the chooser opened need this
    // first call.
    showNas();
    _filtered = _providers;
    auto *cl = new QVBoxLayout(content());
    cl->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget;
    body->setFixedSize(620, 615);
    auto *l = new QVBoxLayout(body);
    l->setContentsMargins(10, 10, 10, 10);

    auto *searchRow = new QHBoxLayout;
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("searchProvider"));
    _search->setPlaceholderText(QStringLiteral("Search Provider"));
    _search->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    QAction *clear = _search->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QLineEdit::TrailingPosition);
    clear->setObjectName(QStringLiteral("clearSearch"));
    // clear() on an empty field emits no textChanged, so the filter is also reset directly.
    connect(clear, &QAction::triggered, this, [this] {
        _search->clear();
        filterSearchResults(QString());
    });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) { filterSearchResults(text); });
    searchRow->addWidget(_search);
    l->addLayout(searchRow);

    _tabs = new QTabBar;
    _tabs->setObjectName(QStringLiteral("categoryTabs"));
    _tabs->setExpanding(false);
    _tabs->setUsesScrollButtons(true);
    for (RemoteTabCategory c : RemoteChooser::tabCategories())
        _tabs->addTab(RemoteChooser::tabName(c));
    // Connected after the tabs are added: adding the first tab makes it current and emits
    // currentChanged, and rebuildTiles() would then use _scroll before it is created.
    connect(_tabs, &QTabBar::currentChanged, this, [this] { rebuildTiles(); });
    l->addWidget(_tabs);

    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("tileScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    l->addWidget(_scroll, 1);
    cl->addWidget(new CustomContainerInDlg(body));
    rebuildTiles();
}

// Tabs were added in the order of tabCategories(), so the tab index is also the index into that
// list. With no current tab (-1) the answer is the category that stands for all.
RemoteTabCategory NewRemoteDialog::currentTab() const
{
    const QList<RemoteTabCategory> tabs = RemoteChooser::tabCategories();
    const int i = _tabs->currentIndex();
    return i >= 0 && i < tabs.size() ? tabs[i] : RemoteTabCategory::all;
}

QList<NewRemoteProviderItem> NewRemoteDialog::shownProviders() const
{
    QList<NewRemoteProviderItem> out;
    for (const NewRemoteProviderItem &i : _filtered) {
        if (RemoteChooser::tabShows(currentTab(), i))
            out.append(i);
    }
    return out;
}

// Each search starts from _providers, not from the last result, so shortening the text brings
// entries back.
void NewRemoteDialog::filterSearchResults(const QString &text)
{
    _filtered = RemoteChooser::filterSearchResults(_providers, text);
    rebuildTiles();
}

void NewRemoteDialog::rebuildTiles()
{
    auto *grid = new QWidget;
    grid->setObjectName(QStringLiteral("tileGrid"));
    auto *g = new QGridLayout(grid);
    g->setContentsMargins(0, 6, 0, 6);
    g->setSpacing(10);
    const QList<NewRemoteProviderItem> shown = shownProviders();
    // Six tiles to a row: entry 8 goes to row 8 / 6 = 1, column 8 % 6 = 2. The item is copied into
    // the callback because `shown` is gone by the time a tile is clicked.
    for (int i = 0; i < shown.size(); ++i) {
        const NewRemoteProviderItem item = shown[i];
        g->addWidget(new ProviderTile(item, [this, item] { showRemoteAddDialog(item); }), i / 6, i % 6);
    }
    // The first row below the tiles takes the spare height and keeps them at the top. With 13
    // tiles rows 0 to 2 are used and (13 + 5) / 6 = 3; with none it is row 0. Column 6, right of
    // the last tile, does the same for the width.
    g->setRowStretch(int(shown.size() + 5) / 6, 1);
    g->setColumnStretch(6, 1);
    // The scroll area owns its widget and deletes the previous grid here, so no tile pointer may
    // be kept across a rebuild.
    _scroll->setWidget(grid);
    _grid = grid;
}

QCoro::Task<> NewRemoteDialog::openNasRoute()
{
    // Named before the await: g++ 12 mishandles temporaries there.
    QPointer<NewRemoteDialog> self(this);
    std::function<void()> redraw = [self] {
        if (self)
            self->update();
    };
    QCoro::Task<> route = runSynologyNasRoute(this, _providers, std::move(redraw));
    co_await route;
}

void NewRemoteDialog::showRemoteAddDialog(const NewRemoteProviderItem &item)
{
    // The form keeps this callback until a remote is saved, so it has to check that the chooser
    // still exists.
    QPointer<NewRemoteDialog> self(this);
    RemoteAddDialog::show(this, [self] {
        if (self)
            self->update();
    }, item, AppLocalizations::of().newRemote());
}
