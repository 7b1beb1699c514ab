/*
 * Lists forum topics as feature rows, most votes first, and fetches a row's description only once
 * the row comes into view. runLoad fetches the topics, sets _view at each stage and calls
 * rebuildContent, which draws the face _view names. Scrolling, resizing and showing the tab lead
 * through scheduleVisibleCheck to updateVisibleItems, which queues the ids of rows in view, and
 * pumpBodies starts a limited number of fetches from that queue. The fetches are coroutines, so
 * after waiting they check that the tab still exists before touching its state.
 */
#include "view/info_view/info_view_features_tab.h"

#include "controller/shared_state/settings_controller.h"
#include "view/components/custom_buttons.h"
#include "view/components/snack_bar.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {
// This character lies beyond U+FFFF and takes two UTF-16 units in a QString, so titles are matched
// against a string, not a single QChar.
const QString kPin = QString::fromUcs4(U"\U0001F4CC");

// The title of a row: a link that calls its action when clicked.
class FeatureLink : public QLabel {
public:
    FeatureLink(const QString &text, std::function<void()> onTap, QWidget *parent)
        : QLabel(text, parent), _onTap(std::move(onTap))
    {
        // Without this, QLabel would guess the format and could render markup in a forum title.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setUnderline(true);
        setFont(f);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && _onTap)
            _onTap();
    }

private:
    std::function<void()> _onTap;
};

// A small figure of a row: an icon and a number, with a tooltip naming it.
QWidget *infoStat(const QString &icon, int value, const QColor &color, const QString &label, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("stat_") + label);
    box->setToolTip(label);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(4);
    auto *picture = new QLabel(box);
    picture->setPixmap(tintedIcon(tarnIcon(icon), QSize(16, 16), color, box->devicePixelRatioF()));
    layout->addWidget(picture);
    auto *number = new QLabel(QString::number(value), box);
    number->setObjectName(QStringLiteral("value"));
    number->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    layout->addWidget(number);
    return box;
}

QColor secondaryTextColor()
{
    return AppTheme::withAlpha(currentTheme().text, 170);
}
} // namespace

// The copy is marked as loaded, which lets fillTileBody show its text and keeps updateVisibleItems
// from asking for it again.
UpcomingFeature UpcomingFeature::withBody(const QString &newBody) const
{
    UpcomingFeature f = *this;
    f.body = newBody;
    f.bodyLoaded = true;
    return f;
}

// A body of exactly the limit stays whole. A longer one is cut to the limit, and the dots come on
// top of it.
QString UpcomingFeature::truncatedBody() const
{
    if (body.size() <= InfoViewFeaturesTab::kBodyLimit)
        return body;
    return body.left(InfoViewFeaturesTab::kBodyLimit) + QStringLiteral("...");
}

// Returned by reference to one static object, so assigning to it changes the opener for all tabs
// in the program.
std::function<bool(const QUrl &)> &InfoViewFeaturesTab::urlOpener()
{
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

InfoViewFeaturesTab::InfoViewFeaturesTab(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("infoViewFeaturesTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("featuresFrame"));
    outer->addWidget(frame);
    const auto colour = [frame] {
        const AppTheme &theme = currentTheme();
        frame->setStyleSheet(QStringLiteral("#featuresFrame { background: %1; border: 1px solid %2; }")
                                 .arg(theme.surface.name(), theme.divider.name()));
    };
    colour();
    // The rows carry their colours in style sheets set when they were made, so a new theme needs
    // new rows. Descriptions already fetched are kept in _features and shown again.
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, [this, colour] {
        colour();
        rebuildContent();
    });
    _content = new QVBoxLayout(frame);
    _content->setContentsMargins(1, 8, 1, 1);
    // Last, because a QCoro task starts running at once: runLoad can reach rebuildContent before
    // this call returns, and that needs _content.
    loadFeatures();
}

void InfoViewFeaturesTab::loadFeatures()
{
    startUserTask(this, QStringLiteral("Read the features"), runLoad());
}

QCoro::Task<> InfoViewFeaturesTab::runLoad()
{
    QPointer<InfoViewFeaturesTab> self(this);
    const QString address = ForumData::normalizedBase(SettingsController::instance().state()->featureForumAddress);
    // Only the newest load may fill the tab. If load 1 is still waiting when load 2 starts, its
    // answer finds the counter at 2 and is dropped. Counting before the address is tested means
    // that an emptied address also retires a load under way.
    const int generation = ++_loadGeneration;
    if (address.isEmpty()) {
        _view = View::NotConfigured;
        rebuildContent();
        Q_EMIT listLoaded();
        co_return;
    }
    if (!_forum || _forum->baseAddress() != address) {
        delete _forum;
        _forum = new ForumData(address, this);
    }
    _view = View::Loading;
    _error.clear();
    rebuildContent();
    const ForumTopicsResult result = co_await _forum->fetchFeatureTopics();
    // self is tested first, since reading _loadGeneration needs a living tab.
    if (!self || generation != _loadGeneration)
        co_return;
    // Missing topics mean a failure; a list that is present but has no entries goes on and ends as
    // View::Empty.
    if (!result.topics) {
        _error = result.error;
        _view = View::Error;
        rebuildContent();
        Q_EMIT listLoaded();
        co_return;
    }
    QList<UpcomingFeature> features;
    QHash<qint64, QString> excerpts;
    for (const ForumTopicSummary &t : *result.topics) {
        // Leading blanks are stripped from a copy so that a pin behind them is still found; the
        // row keeps the title as it came.
        QString title = t.title;
        while (!title.isEmpty() && title.front().isSpace())
            title.remove(0, 1);
        if (title.startsWith(kPin) || t.hasAcceptedAnswer)
            continue;
        excerpts.insert(t.id, t.excerpt);
        features.append({t.id, t.title, QString(), t.voteCount, t.replyCount, t.url, false});
    }
    // The stable sort keeps the forum's order among equal votes: 5, 9, 5 becomes 9, then the first
    // 5, then the second.
    std::stable_sort(features.begin(), features.end(),
                     [](const UpcomingFeature &a, const UpcomingFeature &b) { return a.votes > b.votes; });
    // Clearing these lets the new rows ask for their descriptions. _bodiesInFlight is left as it
    // is, because fetches still under way will count it down when they return.
    _requestedBodies.clear();
    _bodyQueue.clear();
    _excerpts = excerpts;
    _features = features;
    _view = features.isEmpty() ? View::Empty : View::List;
    rebuildContent();
    Q_EMIT listLoaded();
    scheduleVisibleCheck();
}

void InfoViewFeaturesTab::rebuildContent()
{
    while (QLayoutItem *item = _content->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The old tiles are only waiting to be deleted, so no pointer to them may stay here. A null
    // _list stops updateVisibleItems while a face other than the list is shown.
    _tiles.clear();
    _list = nullptr;
    QWidget *holder = _content->parentWidget();
    const auto centred = [this, holder](QWidget *w) {
        auto *box = new QWidget(holder);
        auto *l = new QVBoxLayout(box);
        l->addStretch(1);
        l->addWidget(w, 0, Qt::AlignHCenter);
        l->addStretch(1);
        _content->addWidget(box);
        return box;
    };
    switch (_view) {
    case View::NotConfigured: {
        auto *text = new QLabel(QStringLiteral("The feature forum address is not configured."));
        text->setObjectName(QStringLiteral("featuresMessage"));
        centred(text);
        return;
    }
    case View::Loading: {
        auto *spinner = new QProgressBar;
        spinner->setObjectName(QStringLiteral("featuresSpinner"));
        // A range of 0 to 0 makes the bar show a busy animation instead of a share done.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        centred(spinner);
        return;
    }
    case View::Error: {
        auto *box = new QWidget;
        auto *l = new QVBoxLayout(box);
        auto *text = new QLabel(_error, box);
        text->setObjectName(QStringLiteral("featuresError"));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
        l->addWidget(text);
        // A click removes this button while its own handler runs, as the new load rebuilds the
        // content. The deleteLater above keeps the button alive until then.
        auto *retry = new CustomFilledButton(QStringLiteral("Retry"), [this] { loadFeatures(); }, true, box);
        retry->setObjectName(QStringLiteral("featuresRetry"));
        l->addWidget(retry, 0, Qt::AlignHCenter);
        centred(box);
        return;
    }
    case View::Empty: {
        auto *text = new QLabel(QStringLiteral("No upcoming features have been posted yet."));
        text->setObjectName(QStringLiteral("featuresMessage"));
        centred(text);
        return;
    }
    case View::List:
        break;
    }
    auto *area = new QScrollArea(holder);
    area->setObjectName(QStringLiteral("featuresList"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("featureRows"));
    rows->setAutoFillBackground(false);
    rows->setStyleSheet(QStringLiteral("#featureRows { background: transparent; }"));
    auto *l = new QVBoxLayout(rows);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    for (int i = 0; i < _features.size(); ++i) {
        if (i > 0) {
            auto *line = new QFrame(rows);
            line->setFixedHeight(1);
            line->setStyleSheet(QStringLiteral("background: %1;").arg(currentTheme().divider.name()));
            l->addWidget(line);
        }
        QWidget *tile = makeTile(_features.at(i));
        // Keyed by topic id, so a description that arrives late finds its row without knowing its
        // position.
        _tiles.insert(_features.at(i).id, tile);
        l->addWidget(tile);
    }
    l->addStretch(1);
    area->setWidget(rows);
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleVisibleCheck(); });
    // The range changes when the rows are laid out and when a fetched description makes one
    // taller, and either can move other rows in or out of view.
    connect(area->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleVisibleCheck(); });
    _content->addWidget(area);
    _list = area;
}

QWidget *InfoViewFeaturesTab::makeTile(const UpcomingFeature &feature)
{
    auto *tile = new QWidget;
    tile->setObjectName(QStringLiteral("feature_%1").arg(feature.id));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    const QString url = feature.url;
    auto *title = new FeatureLink(feature.title, [this, url] { openFeatureUrl(url); }, tile);
    title->setObjectName(QStringLiteral("featureTitle"));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().firstAccent().name()));
    column->addWidget(title);
    auto *body = new QLabel(tile);
    body->setObjectName(QStringLiteral("featureBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    // HexArgb keeps the colour's alpha of 170, which the plain name() would drop.
    body->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(secondaryTextColor().name(QColor::HexArgb)));
    column->addWidget(body);
    row->addLayout(column, 1);
    row->addWidget(infoStat(QStringLiteral("arrow_upward"), feature.votes, secondaryTextColor(), QStringLiteral("Votes"),
                            tile),
                   0, Qt::AlignTop);
    row->addWidget(infoStat(QStringLiteral("feedback"), feature.replies, secondaryTextColor(),
                            QStringLiteral("Replies"), tile),
                   0, Qt::AlignTop);
    fillTileBody(tile, feature);
    return tile;
}

void InfoViewFeaturesTab::fillTileBody(QWidget *tile, const UpcomingFeature &feature)
{
    if (auto *body = tile->findChild<QLabel *>(QStringLiteral("featureBody")))
        body->setText(feature.bodyLoaded ? feature.truncatedBody() : QStringLiteral("Loading description..."));
}

void InfoViewFeaturesTab::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    scheduleVisibleCheck();
}

void InfoViewFeaturesTab::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    scheduleVisibleCheck();
}

void InfoViewFeaturesTab::scheduleVisibleCheck()
{
    // Waits for the event loop, so that pending layout can settle before positions are measured.
    // The timer is tied to this tab and does not fire once it is gone.
    QTimer::singleShot(0, this, &InfoViewFeaturesTab::updateVisibleItems);
}

void InfoViewFeaturesTab::updateVisibleItems()
{
    // A hidden list fetches nothing; showEvent schedules the check again.
    if (_features.isEmpty() || !_list || !_list->isVisible())
        return;
    const QRect viewport(_list->viewport()->mapToGlobal(QPoint(0, 0)), _list->viewport()->size());
    for (const UpcomingFeature &f : std::as_const(_features)) {
        if (_requestedBodies.contains(f.id) || f.bodyLoaded)
            continue;
        QWidget *tile = _tiles.value(f.id);
        if (!tile)
            continue;
        const QRect area(tile->mapToGlobal(QPoint(0, 0)), tile->size());
        // Both rectangles are in screen coordinates, and a partly visible row counts. With a
        // viewport from 100 to 399, a row from 380 to 459 is fetched and one starting at 400 is
        // not.
        if (area.bottom() >= viewport.top() && area.top() <= viewport.bottom()) {
            // Marked when queued, not when fetched, so the frequent checks cannot queue a row
            // twice.
            _requestedBodies.insert(f.id);
            _bodyQueue.push_back(f.id);
        }
    }
    pumpBodies();
}

void InfoViewFeaturesTab::pumpBodies()
{
    // The loop relies on loadTopicBody raising _bodiesInFlight before it first waits. As the task
    // starts at once, the count is up to date at the next test; otherwise the whole queue would
    // start together.
    while (_bodiesInFlight < kMaxBodyLoads && !_bodyQueue.empty()) {
        const qint64 id = _bodyQueue.front();
        // Taken off before the fetch starts, since loadTopicBody calls pumpBodies itself and must
        // not meet the same id again.
        _bodyQueue.pop_front();
        startUserTask(this, QStringLiteral("Read a feature"), loadTopicBody(id));
    }
}

QCoro::Task<> InfoViewFeaturesTab::loadTopicBody(qint64 id)
{
    QPointer<InfoViewFeaturesTab> self(this);
    QPointer<ForumData> forum = _forum;
    // Leaves before the count is raised, so there is nothing to take back.
    if (!forum)
        co_return;
    ++_bodiesInFlight;
    const ForumTopicBody result = co_await forum->fetchTopicBody(id);
    if (!self)
        co_return;
    --_bodiesInFlight;
    QString body;
    // A failed fetch falls back on the excerpt that came with the topic list.
    if (result.failed)
        body = _excerpts.value(id);
    else if (result.body)
        body = *result.body;
    if (!body.isEmpty()) {
        // An id that a newer load has dropped from the list matches no row, and its text is
        // discarded.
        for (qsizetype i = 0; i < _features.size(); ++i) {
            if (_features.at(i).id != id)
                continue;
            QList<UpcomingFeature> next = _features;
            next[i] = next.at(i).withBody(body);
            _features = next;
            if (QWidget *tile = _tiles.value(id))
                fillTileBody(tile, _features.at(i));
            Q_EMIT bodyLoaded(id);
            break;
        }
    }
    // A place has just become free, so each finished fetch starts the next one waiting.
    pumpBodies();
}

void InfoViewFeaturesTab::openFeatureUrl(const QString &url)
{
    const QUrl target(url);
    // Tested from left to right, so an address that mayOpen refuses never reaches the opener. No
    // forum, a refused address and a failed opening all end in the same message.
    const bool opened = _forum && ForumData::mayOpen(target, _forum->baseAddress()) && urlOpener()(target);
    if (!opened)
        showSnackBar(this, QStringLiteral("Could not open the feature details."), currentTheme().inverseSurface,
                     std::chrono::seconds(4));
}
