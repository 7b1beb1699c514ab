#pragma once

#include "service/forum/forum_data.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <deque>
#include <functional>

#include <QScrollArea>
class QStackedLayout;
class QVBoxLayout;

// One row of the Features tab.
struct UpcomingFeature {
    qint64 id = 0;
    QString title;
    QString body;
    int votes = 0;
    int replies = 0;
    QString url;
    bool bodyLoaded = false;

    UpcomingFeature withBody(const QString &newBody) const;
    // The body cut to 400 characters, "..." marking the cut.
    QString truncatedBody() const;
};

// The info panel's Features tab: the feature-request topics of the forum
// whose address the settings hold, most-voted first, without pinned topics
// and topics with an accepted answer. A row's description is read when the
// row first comes into view, a few at a time. Without a forum address the
// tab says so and sends nothing.
class InfoViewFeaturesTab : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxBodyLoads = 4;
    static constexpr int kBodyLimit = 400;

    explicit InfoViewFeaturesTab(QWidget *parent = nullptr);

    static QString label() { return QStringLiteral("Features"); }

    enum class View { NotConfigured, Loading, Error, Empty, List };
    View view() const { return _view; }
    QString errorText() const { return _error; }
    const QList<UpcomingFeature> &features() const { return _features; }
    // The list's scroll area (tests), or nullptr when no list is shown.
    QScrollArea *listArea() const { return _list; }

    // Reads the listing anew (at creation and from Retry).
    void loadFeatures();
    // Opens a topic's page in the browser when it is on the forum.
    void openFeatureUrl(const QString &url);
    // Opens an address in the browser (tests replace it); true on success.
    static std::function<bool(const QUrl &)> &urlOpener();

Q_SIGNALS:
    // The listing was read (or failed) and the content rebuilt.
    void listLoaded();
    // A row received its description.
    void bodyLoaded(qint64 id);

protected:
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    QCoro::Task<> runLoad();
    QCoro::Task<> loadTopicBody(qint64 id);
    void pumpBodies();
    void scheduleVisibleCheck();
    void updateVisibleItems();
    void rebuildContent();
    QWidget *makeTile(const UpcomingFeature &feature);
    void fillTileBody(QWidget *tile, const UpcomingFeature &feature);

    QPointer<ForumData> _forum;
    View _view = View::Loading;
    QString _error;
    QList<UpcomingFeature> _features;
    QHash<qint64, QPointer<QWidget>> _tiles;
    QSet<qint64> _requestedBodies;
    QHash<qint64, QString> _excerpts;
    std::deque<qint64> _bodyQueue;
    int _bodiesInFlight = 0;
    int _loadGeneration = 0;

    QVBoxLayout *_content;
    QPointer<QScrollArea> _list;
};
