#pragma once

// How the rooms of the place guard ask an rclone: one narrow door to the
// rc client. A question that names a place names it as every call that acts
// on it does (placeFields), so that nothing is asked at another folder than
// the one the call will change.

#include "model/connection_info.h"
#include "model/place.h"
#include "model/provider_item.h"
#include "util/json_map.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

namespace PlaceGuard::detail {

// rclone's answer to one question.
struct Answer {
    int status = 0; // 0 when no reply came
    // The reply as a JSON object; nullopt when none came or it was none.
    std::optional<QJsonObject> object;
    // Why no object came: the transport's failure, or what was wrong with
    // the body.
    QString error;
    bool transportFailed = false;
    bool ok() const { return status == 200 && object.has_value(); }
    // rclone's own text of an error reply ("" for none).
    QString rcloneError() const;
};

// How long a question may take: a short one, or a listing that may be long.
enum class Wait { Short, Long };

// The fields that name `place` in an rc call ("fs" and "remote"), as the
// calls that act on it write them.
JsonMap placeFields(const Place &place);

// Asks `endpoint` of the rclone of `c` (never another).
QCoro::Task<Answer> ask(ConnectionInfoPtr c, QString endpoint, JsonMap body, Wait wait = Wait::Short);
// `endpoint` asked with `place`'s fields and `extra` after them.
QCoro::Task<Answer> askAbout(Place place, QString endpoint, JsonMap extra = {}, Wait wait = Wait::Short);
// A remote's configuration (config/get); nullopt (and `failure`, which must
// outlive the call) when rclone gave no usable answer. A remote rclone does
// not know reads as an object without "type".
QCoro::Task<std::optional<QJsonObject>> askRemoteConfig(ConnectionInfoPtr c, QString name, QString *failure);
// rclone's list of backends (config/providers); nullopt (and `failure`)
// when it gave none.
QCoro::Task<std::optional<QList<ProviderItem>>> askBackends(ConnectionInfoPtr c, QString *failure);
// The generation of the remote list: it changes whenever the list is loaded
// again (after every change the application makes to a remote).
quint64 remoteListGeneration();

} // namespace PlaceGuard::detail
