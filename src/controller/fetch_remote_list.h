#pragma once

#include "model/connection_info.h"
#include "model/remote_item.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

enum class RemoteListState { initial, loading, success, error };

// "RemoteListState.<member>"
QString remoteListStateName(RemoteListState state);

// The remotes configured in the selected connection's rclone, sorted: alias
// remotes first, then by name. Observers listen to changed(): it is sent at
// the start of every reload and once at its end.
class FetchRemoteList : public QObject {
    Q_OBJECT
public:
    static FetchRemoteList &instance();
    // Drops the process's instance (tests); the next instance() makes a new one.
    static void resetInstance();

    RemoteListState state() const { return _state; }
    // A snapshot: later reloads do not change it.
    QList<RemoteItemPtr> remoteItemList() const { return _remoteItems; }
    // How many reloads this process has started (of any instance): what is
    // kept of the remotes between actions (the place guard's) is dropped
    // when it changes. The application reloads the list after every change
    // it makes to a remote.
    static quint64 generation();
    // Told of each remote's details as a reload read them: the connection
    // they were read from, the reload's generation, the name, the details.
    using DetailsListener =
        std::function<void(const ConnectionInfoPtr &, quint64, const QString &, const QJsonObject &)>;
    static void setDetailsListener(DetailsListener listener);
    // Told when a reload has ended in success: the connection it read, its
    // generation.
    using LoadedListener = std::function<void(const ConnectionInfoPtr &, quint64)>;
    static void setLoadedListener(LoadedListener listener);

    // Reloads the list from rclone (config/listremotes, config/get of each
    // remote, then operations/fsinfo of each in the background). A call
    // while a reload of the same connection runs waits for that reload and
    // gives its outcome; a reload of another connection is waited for and
    // then followed by a reload of this one. true when the list ends in success.
    QCoro::Task<bool> fetchAllRemoteDetails();

    // A remote by name (one trailing ":" ignored); "/" and drive roots ("C:/",
    // "C:\") give a fresh local record.
    RemoteItemPtr getRemoteItem(const QString &name) const;
    // As getRemoteItem(), an alias replaced by its target (one level); an
    // alias of a local folder gives the local root "/" with that folder as
    // its path.
    RemoteItemPtr resolveRemoteItem(const QString &name) const;
    // The type of a remote; for an alias the type of its target.
    std::optional<QString> getRemoteType(const QString &name) const;
    bool isDropboxBusiness(const QString &name) const;

    // The record of a remote from its config/get details; nullptr when the
    // details carry no name. Throws std::runtime_error for a name, type or
    // provider that is not a text.
    static RemoteItemPtr createRemoteItem(const QString &name, const QJsonObject &details);
    // Alias remotes first, then by name (code units).
    static void sortRemoteItems(QList<RemoteItemPtr> &items);

Q_SIGNALS:
    void changed();
    void reloadEnded();

private:
    FetchRemoteList() = default;
    struct Reload {
        QString connection;
        bool done = false;
        bool result = false;
    };
    void setState(RemoteListState state);
    QCoro::Task<bool> reload();
    // The next reloadEnded(), or the list's end.
    QCoro::Task<> nextReloadEnd();
    // One remote's record; `failure` set (and no record) when its details
    // could not be read.
    struct RemoteLoad {
        RemoteItemPtr item;
        std::optional<QString> failure;
    };
    static QCoro::Task<RemoteLoad> loadRemoteItem(QString name, ConnectionInfoPtr connection, quint64 generation);
    static QCoro::Task<> fetchAllRemoteFeatures(QList<RemoteItemPtr> items);
    // Fills a remote's fsInfo from rclone (operations/fsinfo) unless it is
    // set already.
    static QCoro::Task<> fetchFsInfo(RemoteItemPtr item);
    static QString connectionKey();

    QList<RemoteItemPtr> _remoteItems;
    RemoteListState _state = RemoteListState::initial;
    QList<std::shared_ptr<Reload>> _reloads; // running first, then queued
};
