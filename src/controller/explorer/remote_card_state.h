#pragma once

#include "model/disk_usage.h"
#include "model/remote_item.h"

#include <QList>
#include <QObject>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// The layout figures of a grid card `width` pixels wide.
struct GridCardMetrics {
    int fontBase = 14;
    double scale = 1.0;
    int spacing = 4;
    double iconSize = 24;
    bool operator==(const GridCardMetrics &o) const = default;
};
GridCardMetrics gridCardMetrics(double width, bool inExplorerPanel);

// One figure of a remote's usage, its colour shared with its chart section.
struct UsageLine {
    enum class Figure { used, free, other };
    Figure figure;
    qint64 bytes;
    QRgb color;
    bool operator==(const UsageLine &o) const = default;
};
constexpr QRgb kUsedColor = 0xFF80B9E2;
constexpr QRgb kFreeColor = 0xFFACACAC;
constexpr QRgb kOtherColor = 0xFFAFCF3C;
// The figures rclone reported, in the order used, free, other; a negative
// free figure counts as 0.
QList<UsageLine> usageLines(const RemoteAbout &about);

// One section of the usage chart: its share in percent, its title ("12.5%")
// and colour.
struct ChartSection {
    double value;
    QString title;
    QRgb color;
};
// The chart's sections: used, free and (when known) other. None when used
// is unreported or the total is 0 or less: there is nothing to share out.
QList<ChartSection> chartSections(const RemoteAbout &about);
// The gap between sections: 2, or 3 with three sections.
int chartSectionGap(int sections);
// How full the list row's bar is (0 to 1): used / (used + free); 0 when that
// sum is 0 or less; nothing when used is unreported.
std::optional<double> usageBarFraction(const RemoteAbout &about);

// The alias remotes built on `remoteName` (their target begins with
// "<remoteName>:"), in list order.
QStringList aliasesDependingOn(const QList<RemoteItemPtr> &remotes, const QString &remoteName);

// The usage of one remote card. It asks rclone once when made and again
// after each refresh() (an edit of the remote); a reply overtaken by a newer
// request is dropped.
class RemoteCardState : public QObject {
    Q_OBJECT
public:
    enum class Phase { waiting, answered, failed };
    using Fetcher = std::function<QCoro::Task<RemoteAbout>(QString remoteName)>;

    explicit RemoteCardState(RemoteItemPtr remote, Fetcher fetcher = {}, QObject *parent = nullptr);

    RemoteItemPtr remote() const { return _remote; }
    Phase phase() const { return _phase; }
    const RemoteAbout &about() const { return _about; }
    // The failure's text: "Not measured" for a time-out, else its own text.
    QString failure() const { return _failure; }
    int requests() const { return _generation; }

    // Asks rclone again (after an edit).
    void refresh();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> fetch();
    RemoteItemPtr _remote;
    Fetcher _fetcher;
    Phase _phase = Phase::waiting;
    RemoteAbout _about;
    QString _failure;
    int _generation = 0;
};
