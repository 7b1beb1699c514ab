/*
 * Shows one remote as a card or a row and keeps its usage area in step with a RemoteCardState. The
 * constructor builds the parts with buildGrid() or buildList(), both of which leave an empty
 * _usage area; refreshUsage() then fills it, and does so again whenever the state reports a
 * change. A resize that changes a grid card's metrics rebuilds the card, while the state object
 * stays and supplies the same figures. The buttons lead to open(), edit() and requestDelete(), and
 * the confirmed deletion runs as a static coroutine that does not need the card to stay alive.
 */
#include "view/remotes/remote_panel.h"

#include "controller/api.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/remote_card_state.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "model/remote_provider_info.h"
#include "service/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "util/file_size_formatter.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/explorer/explorer_hooks.h"
#include "view/explorer/explorer_widgets.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QApplication>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>

#include <algorithm>
#include <cmath>

QString remoteViewModeName(RemoteViewMode mode)
{
    return mode == RemoteViewMode::grid ? QStringLiteral("RemoteViewMode.grid") : QStringLiteral("RemoteViewMode.list");
}

namespace {
// Plain text, so that a remote name or an error message with angle brackets is shown as it is and
// not read as rich text. Without a parent, the label has no owner until a layout or dialog takes
// it.
QLabel *cardLabel(const QString &text, QWidget *parent = nullptr)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// A remote with a provider gets its icon through a temporary RemoteItem that carries the
// catalogue's name for that provider, with the local icon as the fallback; one without a provider
// uses its own icon. The result is never a null pixmap, because both callers scale it at once.
QPixmap cardIcon(const RemoteItem &remote, int size)
{
    QImage image;
    if (remote.provider && !remote.provider->isEmpty()) {
        // The icon of the provider's catalogue row, for the remote's type.
        RemoteItem::Fields f;
        if (const auto info = getRemoteProviderInfoByName(*remote.provider))
            f.provider = info->name;
        image = RemoteItem(remote.remoteName, remote.remoteType, f).getIconImage(size);
        if (image.isNull())
            image = RemoteItem::getLocalIconImage(size);
    } else {
        image = remote.getIconImage(size);
    }
    QPixmap out = QPixmap::fromImage(image);
    if (out.isNull()) {
        out = QPixmap(32, 32);
        out.fill(Qt::transparent);
    }
    return out;
}

// A thin pill-shaped bar, filled to a fraction, or running without one.
class UsageBar : public QWidget {
public:
    explicit UsageBar(std::optional<double> fraction, QWidget *parent = nullptr) : QWidget(parent), _fraction(fraction)
    {
        setFixedSize(150, 7);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(kFreeColor));
        p.drawRoundedRect(rect(), 3.5, 3.5);
        // Without a fraction, 150 * 0.3 = 45 pixels are filled. A fraction of 0 is a different
        // case: the coloured part is left out and just the track shows.
        const double f = _fraction.value_or(0.3);
        if (f > 0) {
            p.setBrush(QColor(kUsedColor));
            p.drawRoundedRect(QRectF(0, 0, width() * f, height()), 3.5, 3.5);
        }
    }

private:
    std::optional<double> _fraction;
};
} // namespace

// The state is created first because refreshUsage() reads it, and the build comes before
// refreshUsage() because it creates _usageLayout. The state is a child of the card and is deleted
// with it.
RemotePanel::RemotePanel(RemoteItemPtr remoteItem, std::function<void()> onChanged, bool inExplorerPanel,
                         int panelIndex, RemoteViewMode viewMode, QWidget *parent, RemoteCardState::Fetcher fetcher)
    : QFrame(parent), _remote(std::move(remoteItem)), _onChanged(std::move(onChanged)),
      _inExplorerPanel(inExplorerPanel), _panelIndex(panelIndex), _mode(viewMode)
{
    setObjectName(QStringLiteral("remotePanel"));
    _state = new RemoteCardState(_remote, std::move(fetcher), this);
    connect(_state, &RemoteCardState::changed, this, &RemotePanel::refreshUsage);
    if (_mode == RemoteViewMode::grid)
        buildGrid();
    else
        buildList();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &RemotePanel::applyTheme);
    applyTheme();
    refreshUsage();
}

void RemotePanel::applyTheme()
{
    const AppTheme &t = currentTheme();
    // A dark card is a lighter shade of the theme's surface, not the surface itself. legendLine()
    // repeats this expression to pick readable colours, so the two must be changed together.
    const QColor surface = t.isDark() ? t.surface.lighter(130) : QColor(Qt::white);
    setStyleSheet(QStringLiteral("#remotePanel { background: %1; border: 1px solid %2; border-radius: %3px; }"
                                 " #remotePanel QLabel { color: %4; background: transparent; }"
                                 " #remotePanel QLabel#remoteType { color: %5; }"
                                 " #cardDivider { background: %2; }")
                      .arg(surface.name(), QColor(t.isDark() ? 0xFF555555 : 0xFFDDDDDD).name(),
                           _mode == RemoteViewMode::grid ? QStringLiteral("10") : QStringLiteral("6"), t.text.name(),
                           t.mutedOn(surface).name()));
}

// Builds the whole card from nothing, for the constructor and for resizeEvent(). The usage area is
// empty afterwards, so the caller must run refreshUsage().
void RemotePanel::buildGrid()
{
    const GridCardMetrics m = gridCardMetrics(laidOutWidth(), _inExplorerPanel);
    _builtMetrics = m;
    // The old layout has to go first, as a widget that still has one does not accept another. Just
    // the direct children are collected: each deletes its own children, and a recursive list would
    // delete those a second time.
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    const AppLocalizations &t = AppLocalizations::of();
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 7);
    col->setSpacing(0);

    auto *header = new QWidget(this);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(int((10 + m.spacing) * m.scale), int(m.spacing * m.scale), int((4 + m.spacing) * m.scale),
                           int(m.spacing * m.scale));
    hl->setSpacing(6 + m.spacing);
    auto *icon = new QLabel(header);
    const int iconSize = int(m.iconSize);
    icon->setPixmap(cardIcon(*_remote, iconSize).scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setFixedSize(iconSize, iconSize);
    hl->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *name = cardLabel(_remote->remoteName, header);
    name->setObjectName(QStringLiteral("cardName"));
    QFont nf = name->font();
    nf.setBold(true);
    // With a fontBase of 10 and a scale of 1 the name gets int(12 * 1) + 2 = 14 pixels and the
    // type below it int(10 * 1) + 2 = 12.
    nf.setPixelSize(int((m.fontBase + 2) * m.scale) + 2);
    name->setFont(nf);
    name->setToolTip(_remote->remoteName);
    _cardName = name;
    fitCardName();
    names->addWidget(name);
    auto *type = cardLabel(_remote->remoteType, header);
    QFont tf = type->font();
    tf.setPixelSize(int(m.fontBase * m.scale) + 2);
    type->setFont(tf);
    type->setObjectName(QStringLiteral("remoteType"));
    names->addWidget(type);
    hl->addLayout(names, 1);
    col->addWidget(header);

    auto divider = [this] {
        auto *d = new QWidget(this);
        d->setObjectName(QStringLiteral("cardDivider"));
        d->setFixedHeight(1);
        d->setAttribute(Qt::WA_StyledBackground);
        return d;
    };
    col->addWidget(divider());
    _usage = new QWidget(this);
    _usageLayout = new QVBoxLayout(_usage);
    _usageLayout->setContentsMargins(8, 4, 8, 4);
    _usageLayout->setSpacing(2);
    col->addWidget(_usage, 1);
    col->addWidget(divider());

    auto *buttons = new QWidget(this);
    auto *bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(6, 6, 6, 0);
    // The thin icon is drawn opaque so that it reads on the button face.
    const QColor iconColour = AppTheme::readableOn(currentTheme().text, palette().color(QPalette::Button));
    auto *open = new QPushButton(QIcon(explorerIcon(QStringLiteral("open_in_new"), 16, iconColour, devicePixelRatioF())),
                                 t.open(), buttons);
    open->setObjectName(QStringLiteral("openRemote"));
    // Never narrower than its label and icon ("Öffnen").
    open->setMinimumHeight(30);
    connect(open, &QPushButton::clicked, this, &RemotePanel::open);
    // A card in an explorer panel gets Open alone, centred between two stretches. Elsewhere the
    // three buttons have equal stretch, and a gap of 20 sets Open apart from Delete.
    if (_inExplorerPanel) {
        bl->addStretch(1);
        bl->addWidget(open);
        bl->addStretch(1);
    } else {
        auto *edit = new QPushButton(t.edit(), buttons);
        edit->setObjectName(QStringLiteral("editRemote"));
        connect(edit, &QPushButton::clicked, this, &RemotePanel::edit);
        auto *del = new QPushButton(t.delete_(), buttons);
        del->setObjectName(QStringLiteral("deleteRemote"));
        connect(del, &QPushButton::clicked, this, &RemotePanel::requestDelete);
        bl->addWidget(edit, 1);
        bl->addWidget(del, 1);
        bl->addSpacing(20);
        bl->addWidget(open, 1);
    }
    col->addWidget(buttons);
}

// Unlike buildGrid() this clears nothing first, so it must run just once for a card. _cardName
// stays null here, which makes fitCardName() do nothing: a row shows its name uncut.
void RemotePanel::buildList()
{
    const AppLocalizations &t = AppLocalizations::of();
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    auto *left = new QWidget(this);
    auto *ll = new QGridLayout(left);
    ll->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(left);
    QPixmap pix = cardIcon(*_remote, 28);
    icon->setPixmap(pix.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ll->addWidget(icon, 0, 0);
    auto *name = cardLabel(_remote->remoteName, left);
    name->setObjectName(QStringLiteral("cardName"));
    QFont nf = name->font();
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    name->setToolTip(_remote->remoteName);
    ll->addWidget(name, 0, 1);
    auto *type = cardLabel(_remote->remoteType, left);
    type->setObjectName(QStringLiteral("remoteType"));
    ll->addWidget(type, 1, 1);
    ll->setColumnStretch(1, 1);
    row->addWidget(left, 3);
    _usage = new QWidget(this);
    _usage->setFixedWidth(150);
    _usageLayout = new QVBoxLayout(_usage);
    _usageLayout->setContentsMargins(0, 0, 0, 0);
    _usageLayout->setSpacing(4);
    row->addWidget(_usage);
    row->addSpacing(120);
    auto *buttons = new QWidget(this);
    auto *bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    auto *open = new QPushButton(t.open(), buttons);
    open->setObjectName(QStringLiteral("openRemote"));
    open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px; padding: 4px 12px; }")
                            .arg(currentTheme().primary.name()));
    connect(open, &QPushButton::clicked, this, &RemotePanel::open);
    auto *edit = new QPushButton(t.edit(), buttons);
    edit->setObjectName(QStringLiteral("editRemote"));
    connect(edit, &QPushButton::clicked, this, &RemotePanel::edit);
    auto *del = new QPushButton(t.delete_(), buttons);
    del->setObjectName(QStringLiteral("deleteRemote"));
    connect(del, &QPushButton::clicked, this, &RemotePanel::requestDelete);
    bl->addWidget(open);
    bl->addWidget(edit);
    bl->addWidget(del);
    bl->addStretch(1);
    row->addWidget(buttons, 5);
}

// Qt sets WA_Resized once a widget has been given an explicit size. Until then width() is a mere
// default and would lead to metrics that fit no real card.
int RemotePanel::laidOutWidth() const
{
    // Before its grid or panel gives the card its size, the common one.
    return testAttribute(Qt::WA_Resized) ? width() : 200;
}

// Rebuilds when the new width leads to other metrics than the last build used. Within the same
// metrics the widgets stay, and just the name is cut anew, since its ellipsis depends on the exact
// width.
void RemotePanel::resizeEvent(QResizeEvent *e)
{
    QFrame::resizeEvent(e);
    if (_mode != RemoteViewMode::grid)
        return;
    // The text sizes follow the card's width (a rebuild, not a new fetch).
    if (gridCardMetrics(width(), _inExplorerPanel) != _builtMetrics) {
        // The order is fixed: the build replaces the usage area, and refreshUsage() then has to
        // fill the new one from the state already held.
        buildGrid();
        applyTheme();
        refreshUsage();
    } else {
        fitCardName();
    }
}

// Cuts the full name each time, not the text now shown, so a card that grows gets its letters
// back. A card 200 wide allows int(200 * 0.66) = 132 pixels; one 50 wide would give 33 and is
// raised to 40.
void RemotePanel::fitCardName()
{
    if (!_cardName)
        return;
    // At most two thirds of the card, cut with an ellipsis.
    _cardName->setMaximumWidth(std::max(40, int(width() * 0.66)));
    _cardName->setText(
        QFontMetrics(_cardName->font()).elidedText(_remote->remoteName, Qt::ElideRight, _cardName->maximumWidth()));
}

namespace {
// Used both by legendLine(), which lays a line out, and by legendLineWidth(), which predicts its
// width; the two have to agree or texts would be cut.
constexpr int kLegendSpacing = 5;

int legendDot(int fontBase)
{
    return std::max(4, fontBase - 2);
}

QFont legendFont(QFont f, int fontBase, double scale)
{
    f.setPixelSize(std::max(8, int(fontBase * scale) + 2));
    return f;
}
} // namespace

// Adds up what legendLine() lays out: the dot, two gaps, the label and the value. The text width
// is rounded up and a spare pixel added, so a fontBase of 11 and texts of 80.4 pixels give 9 + 10
// + 81 + 1 = 101.
int RemotePanel::legendLineWidth(const QString &label, qint64 bytes, int fontBase, double scale) const
{
    const QFontMetricsF fm(legendFont(font(), fontBase, scale));
    const qreal texts = fm.horizontalAdvance(label) + fm.horizontalAdvance(readableFileSize(bytes));
    return legendDot(fontBase) + 2 * kLegendSpacing + int(std::ceil(texts)) + 1;
}

// Returns a widget without a parent, which the layout in refreshUsage() takes over. It also
// appends the line to _usageTexts, so it should be called once for each line that is really shown.
QWidget *RemotePanel::legendLine(const QString &label, qint64 bytes, QRgb color, int fontBase, double scale, int width)
{
    auto *w = new QWidget;
    w->setFixedWidth(width);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(kLegendSpacing);
    auto *dot = new QLabel(w);
    const int d = legendDot(fontBase);
    // The dot is drawn at twice its size and then given a pixel ratio of 2: a d of 9 becomes an 18
    // pixel picture shown 9 wide, which stays sharp on dense screens.
    QPixmap pm(d * 2, d * 2);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(color));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRect(0, 0, d * 2, d * 2));
    }
    pm.setDevicePixelRatio(2);
    dot->setPixmap(pm);
    l->addWidget(dot);
    const QFont f = legendFont(font(), fontBase, scale);
    auto *name = cardLabel(label, w);
    name->setFont(f);
    l->addWidget(name, 1);
    auto *value = cardLabel(readableFileSize(bytes), w);
    value->setFont(f);
    // The slice's colour, made dark (or light) enough to read on the card.
    const AppTheme &t = currentTheme();
    const QColor card = t.isDark() ? t.surface.lighter(130) : QColor(Qt::white);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::readableOn(QColor(color), card).name()));
    l->addWidget(value);
    _usageTexts << label + QStringLiteral(": ") + readableFileSize(bytes);
    return w;
}

// Empties the usage area and fills it again for the state's present phase; it starts no fetch
// itself. The texts and the chart flag are reset along with it, so that usageTexts() and
// hasChart() describe what is shown now.
void RemotePanel::refreshUsage()
{
    if (!_usageLayout)
        return;
    // Deleting a layout item does not delete its widget, so the widget is released separately;
    // spacers have none. deleteLater() keeps the widget alive until control is back in the event
    // loop.
    while (QLayoutItem *item = _usageLayout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    _usageTexts.clear();
    _chartShown = false;
    const AppLocalizations &t = AppLocalizations::of();
    const GridCardMetrics m = gridCardMetrics(laidOutWidth(), _inExplorerPanel);
    const int fontBase = _mode == RemoteViewMode::grid ? m.fontBase : 11;
    const double scale = _mode == RemoteViewMode::grid ? m.scale : 1.0;
    auto centred = [this](QWidget *w) { _usageLayout->addWidget(w, 0, Qt::AlignCenter); };
    // "Not measured" or why the usage could not be read: one look for both,
    // as wide as the card so that a long reason wraps instead of making the
    // card or row tall and narrow.
    auto message = [&](const QString &text) {
        _usageTexts << text;
        auto *l = cardLabel(text, _usage);
        l->setWordWrap(true);
        if (_mode == RemoteViewMode::grid) {
            QFont f = l->font();
            f.setPixelSize(fontBase + 2);
            l->setFont(f);
            l->setAlignment(Qt::AlignCenter);
            _usageLayout->addStretch(1);
            _usageLayout->addWidget(l);
            _usageLayout->addStretch(1);
        } else {
            _usageLayout->addWidget(l);
        }
        return l;
    };
    // Waiting and failed draw their own content and return; the code below the switch runs for an
    // answer only.
    switch (_state->phase()) {
    case RemoteCardState::Phase::waiting:
        if (_mode == RemoteViewMode::grid) {
            _usageLayout->addStretch(1);
            centred(new ProgressSpinner(24, _usage));
            _usageLayout->addStretch(1);
        } else {
            _usageLayout->addWidget(new UsageBar(std::nullopt, _usage));
            _usageLayout->addWidget(cardLabel(QString(), _usage));
        }
        return;
    case RemoteCardState::Phase::failed:
        message(_state->failure())->setObjectName(QStringLiteral("usageFailure"));
        return;
    case RemoteCardState::Phase::answered:
        break;
    }
    const RemoteAbout about = _state->about();
    const QList<UsageLine> lines = usageLines(about);
    if (_mode == RemoteViewMode::list) {
        // Without a fraction there is nothing to draw a bar from, and the row shows the message
        // alone.
        const std::optional<double> bar = usageBarFraction(about);
        if (!bar) {
            message(t.notMeasured());
            return;
        }
        _usageLayout->addWidget(new UsageBar(*bar, _usage));
        _usageLayout->addSpacing(4);
    }
    if (lines.isEmpty()) {
        message(t.notMeasured());
        return;
    }
    // The chart is for grid cards outside an explorer panel, and only if there are sections to
    // draw. Other grid cards centre their legend between a stretch added here and one added at the
    // end.
    const QList<ChartSection> sections = chartSections(about);
    if (_mode == RemoteViewMode::grid && !_inExplorerPanel && !sections.isEmpty()) {
        // The donut of the remote manager's cards.
        auto *series = new QPieSeries;
        series->setHoleSize(0.45);
        const int gap = chartSectionGap(int(sections.size()));
        for (const ChartSection &s : sections) {
            QPieSlice *slice = series->append(s.title, s.value);
            slice->setColor(QColor(s.color));
            slice->setBorderColor(currentTheme().isDark() ? currentTheme().surface : QColor(Qt::white));
            slice->setBorderWidth(gap);
        }
        auto *chart = new QChart;
        chart->addSeries(series);
        chart->legend()->hide();
        chart->setBackgroundVisible(false);
        chart->setMargins(QMargins(0, 0, 0, 0));
        chart->setAnimationOptions(QChart::SeriesAnimations);
        chart->setAnimationDuration(150);
        auto *view = new QChartView(chart, _usage);
        view->setObjectName(QStringLiteral("usageChart"));
        view->setRenderHint(QPainter::Antialiasing);
        view->setStyleSheet(QStringLiteral("background: transparent;"));
        view->setMinimumHeight(60);
        // The chart's stretch takes up the free height, which is why no stretch is added around
        // the legend when it is shown.
        _usageLayout->addWidget(view, 1);
        _chartShown = true;
    } else if (_mode == RemoteViewMode::grid) {
        _usageLayout->addStretch(1);
    }
    const auto labelOf = [&t](UsageLine::Figure figure) {
        switch (figure) {
        case UsageLine::Figure::used:
            return t.used();
        case UsageLine::Figure::free:
            return t.free();
        case UsageLine::Figure::other:
            return t.other();
        }
        return QString();
    };
    // The lines share one width, their dots in a column; it holds the
    // longest of them whole (a label or a figure may be long).
    int legendWidth = int(130 * scale) + 20;
    for (const UsageLine &line : lines)
        legendWidth = std::max(legendWidth, legendLineWidth(labelOf(line.figure), line.bytes, fontBase, scale));
    for (const UsageLine &line : lines)
        _usageLayout->addWidget(legendLine(labelOf(line.figure), line.bytes, line.color, fontBase, scale, legendWidth), 0,
                                _mode == RemoteViewMode::grid ? Qt::AlignHCenter : Qt::AlignLeft);
    if (_mode == RemoteViewMode::grid && !_chartShown)
        _usageLayout->addStretch(1);
}

QStringList RemotePanel::usageTexts() const
{
    return _usageTexts;
}

bool RemotePanel::hasChart() const
{
    return _chartShown;
}

// The callback runs first, then the focus is dropped, then the tab is added. Members are read
// after _beforeOpen, so the callback must not delete the card on the spot. Without a panel for
// _panelIndex no tab opens.
void RemotePanel::open()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_open_remote"));
    if (_beforeOpen)
        _beforeOpen();
    // The card goes away with the new tab: its button lets the focus go
    // rather than hand it on to the new tab's path field, which would open
    // the folder suggestions unasked.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    if (ExplorerPanelState *panel = ExplorerPanels::panel(_panelIndex))
        panel->addTab(_remote->remoteName);
}

// Hands the work to the editRemote hook, which installRemoteDialogs() sets; with no hook, the
// click is logged and nothing else happens.
void RemotePanel::edit()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_edit_remote"));
    const ExplorerHooks &hooks = ExplorerHooks::instance();
    if (!hooks.editRemote)
        return;
    // The dialog may outlive the card. The state is the card's child, so this guard turns null
    // with it and a late save refreshes nothing.
    QPointer<RemoteCardState> state = _state;
    hooks.editRemote(this, _remote->remoteName, [state] {
        if (state)
            state->refresh();
    });
}

// Stops with a warning while aliases depend on this remote, since they would lose their target.
// Otherwise it just asks; the deletion itself starts in the Delete button's callback.
void RemotePanel::requestDelete()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_delete_remote"));
    const AppLocalizations &t = AppLocalizations::of();
    const QStringList aliases =
        aliasesDependingOn(FetchRemoteList::instance().remoteItemList(), _remote->remoteName);
    if (!aliases.isEmpty()) {
        showMessageDialog(t.warning(), t.remoteDeleteAliasWarning(aliases.join(QStringLiteral(", "))));
        return;
    }
    // The buttons are made before the dialog that they close, so they share a holder that is
    // filled once the dialog exists.
    auto dialog = std::make_shared<QPointer<CustomDialog>>();
    QPointer<RemotePanel> self = this;
    // The name and the callback are copied for the Delete button, so that the deletion can run to
    // its end even if the card is gone by then.
    const QString name = _remote->remoteName;
    std::function<void()> changed = _onChanged;
    auto *cancel = new CustomFilledButton(t.cancel(), [dialog] { DialogHost::closeDialog(*dialog); });
    auto *del = new CustomFilledButton(t.delete_(), [dialog, self, name, changed] {
        UsageDataCollector::instance().logEvent(QStringLiteral("click_delete_remote"));
        DialogHost::closeDialog(*dialog, true);
        startUserTask(self, QStringLiteral("Deleting a remote"), RemotePanel::deleteRemote(self, name, changed));
    });
    del->setObjectName(QStringLiteral("confirmDeleteRemote"));
    del->setTextColor(QColor(0xFFE53935));
    auto *text = cardLabel(t.sureToDelete(name));
    text->setWordWrap(true);
    // Cancel is the default button, so that deleting has to be chosen on purpose.
    DialogHost::setDefaultButton(cancel);
    auto *d = new CustomDialog(CustomDialog::titleLabel(t.confirmDelete()), text, {cancel, del}, std::nullopt,
                               window());
    d->setObjectName(QStringLiteral("deleteRemoteDialog"));
    *dialog = d;
    DialogHost::open(d, false);
}

// Static and with its arguments by value, because the card may be destroyed during a co_await: the
// coroutine keeps its own copies and checks panel before using it. It returns false only when the
// deletion itself fails, and then leaves the cache and the tabs alone.
QCoro::Task<bool> RemotePanel::deleteRemote(QPointer<RemotePanel> panel, QString name, std::function<void()> onChanged)
{
    const bool deleted = co_await API::deleteRemote(name);
    if (!deleted) {
        if (panel)
            showSnackBar(panel, AppLocalizations::of().failedToDeleteRemote(), currentTheme().error,
                         std::chrono::milliseconds(4000));
        co_return false;
    }
    const bool cleared = co_await API::clearFsCache();
    // The remote is already deleted here, so a cache that cannot be cleared is logged and the
    // remaining steps still run.
    if (!cleared)
        appLogError(QStringLiteral("RemotePanel: the fs cache could not be cleared"));
    // Nothing below uses the panel, so this callback is free to destroy the card.
    if (onChanged)
        onChanged();
    // Indices 0 and 1 are both visited, whichever one the card belongs to, because either may hold
    // tabs of the deleted remote. An index without a panel is skipped.
    for (int i = 0; i < 2; ++i) {
        if (ExplorerPanelState *p = ExplorerPanels::panel(i))
            p->removeTabByRemoteName(name);
    }
    co_return true;
}
