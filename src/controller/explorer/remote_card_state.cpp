/*
 * Turns a remote's size report into the figures that cards, charts and bars show, and runs the
 * request that brings the report. The free functions keep no state. RemoteCardState starts a fetch
 * from its constructor and from refresh(); each fetch takes the next generation number, announces
 * waiting, awaits the fetcher and stores the outcome only while its number is the newest. Report,
 * failure text and phase are set together before changed() goes out, so observers read a matching
 * set.
 */
#include "controller/explorer/remote_card_state.h"

#include "controller/api.h"
#include "l10n/localization_scope.h"
#include "util/started_task.h"

#include <QPointer>

GridCardMetrics gridCardMetrics(double width, bool inExplorerPanel)
{
    GridCardMetrics m;
    if (width < 100)
        m.fontBase = 7;
    else if (width < 170)
        m.fontBase = 11;
    else if (width < 200)
        m.fontBase = 13;
    else
        m.fontBase = 14;
    const bool wide = width >= 160;
    m.scale = wide ? 1.0 : 0.8;
    m.spacing = wide ? 4 : 1;
    // In the panel the icon follows the scale, 24 or 24 * 0.8 = 19.2; elsewhere it is 32 at every
    // width.
    m.iconSize = inExplorerPanel ? 24 * m.scale : 32;
    return m;
}

QList<UsageLine> usageLines(const RemoteAbout &about)
{
    QList<UsageLine> out;
    if (about.used != -1)
        out << UsageLine{UsageLine::Figure::used, about.used, kUsedColor};
    if (about.free != -1)
        out << UsageLine{UsageLine::Figure::free, std::max<qint64>(about.free, 0), kFreeColor};
    if (about.other != -1)
        out << UsageLine{UsageLine::Figure::other, about.other, kOtherColor};
    return out;
}

QList<ChartSection> chartSections(const RemoteAbout &about)
{
    if (about.used < 0)
        return {};
    const qint64 free = std::max<qint64>(about.free, 0);
    const bool other = about.other != -1;
    // Summed as doubles, since adding large qint64 figures could overflow. With used 1, free 6 and
    // other 1 the total is 8, and used becomes 12.5, titled "12.5%".
    const double total = double(about.used) + double(free) + (other ? double(about.other) : 0.0);
    if (total <= 0)
        return {};
    auto section = [total](qint64 figure, QRgb color) {
        const double value = figure / total * 100.0;
        return ChartSection{value, QString::number(value, 'f', 1) + QLatin1Char('%'), color};
    };
    QList<ChartSection> out{section(about.used, kUsedColor), section(free, kFreeColor)};
    if (other)
        out << section(about.other, kOtherColor);
    return out;
}

int chartSectionGap(int sections)
{
    return sections == 3 ? 3 : 2;
}

std::optional<double> usageBarFraction(const RemoteAbout &about)
{
    if (about.used == -1)
        return std::nullopt;
    const double sum = double(about.used) + double(std::max<qint64>(about.free, 0));
    if (sum <= 0)
        return 0.0;
    // The clamp matters for a used figure below -1, which passes the first check: -2 with 10 free
    // gives -2 / 8 = -0.25, returned as 0.
    return std::clamp(about.used / sum, 0.0, 1.0);
}

QStringList aliasesDependingOn(const QList<RemoteItemPtr> &remotes, const QString &remoteName)
{
    QStringList out;
    // The colon keeps "work" from matching an alias of "work2:docs".
    const QString prefix = remoteName + QLatin1Char(':');
    for (const RemoteItemPtr &r : remotes) {
        if (r->remoteType != QLatin1String("alias"))
            continue;
        const std::optional<QJsonValue> target = r->getOption(QStringLiteral("remote"));
        if (target && target->isString() && target->toString().startsWith(prefix))
            out << r->remoteName;
    }
    return out;
}

RemoteCardState::RemoteCardState(RemoteItemPtr remote, Fetcher fetcher, QObject *parent)
    : QObject(parent), _remote(std::move(remote)), _fetcher(std::move(fetcher))
{
    // Must be set before fetch() starts, because calling an empty std::function throws.
    if (!_fetcher)
        _fetcher = [](QString name) { return API::fetchRemoteAbout(name); };
    startTask(fetch(), QStringLiteral("Reading a remote's size"));
}

void RemoteCardState::refresh()
{
    startTask(fetch(), QStringLiteral("Reading a remote's size"));
}

QCoro::Task<> RemoteCardState::fetch()
{
    const int generation = ++_generation;
    _phase = Phase::waiting;
    Q_EMIT changed();
    QPointer<RemoteCardState> self = this;
    // The outcome waits in locals, since the card may be gone when the reply arrives.
    RemoteAbout about;
    QString failure;
    bool failed = false;
    try {
        about = co_await _fetcher(_remote->remoteName);
    } catch (const TimeoutFailure &) {
        failed = true;
        failure = AppLocalizations::of().notMeasured();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromStdString(e.what());
    }
    // The pointer is tested first, as _generation belongs to the card. If refresh() runs during
    // request 1, _generation is 2, so reply 1 changes nothing and reply 2 sets the phase.
    if (!self || generation != _generation)
        co_return;
    // After a failure this is a default RemoteAbout, so earlier figures do not outlive it.
    _about = about;
    _failure = failure;
    _phase = failed ? Phase::failed : Phase::answered;
    Q_EMIT changed();
}
