/*
 * Turns each question into a call of the rc client, and `ask` folds a lost connection, an
 * unreadable body and an HTTP error into one Answer.
 */
#include "controller/places/rclone_questions.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"

namespace PlaceGuard::detail {

QString Answer::rcloneError() const
{
    // An "error" field in a 200 reply does not count; without an object the reason is in `error`
    // instead.
    return object && status != 200 ? object->value(QLatin1String("error")).toString() : QString();
}

JsonMap placeFields(const Place &place)
{
    return API::placeFields(place);
}

// The parameters are taken by value so that the coroutine's frame keeps them alive while it waits
// for the reply.
QCoro::Task<Answer> ask(ConnectionInfoPtr c, QString endpoint, JsonMap body, Wait wait)
{
    const API::Reply reply =
        co_await API::postTo(c, endpoint, body.toJson(), wait == Wait::Long ? API::Timing::Long : API::Timing::Short);
    Answer out;
    out.status = reply.status;
    out.transportFailed = reply.transportFailed();
    if (out.transportFailed) {
        out.error = reply.error;
        co_return out;
    }
    // Decoded whatever the status is: a 500 reply's object is where rcloneError() finds rclone's
    // text, while ok() stays false.
    out.object = API::decodeObject(reply.body, &out.error);
    co_return out;
}

QCoro::Task<Answer> askAbout(Place place, QString endpoint, JsonMap extra, Wait wait)
{
    JsonMap body = placeFields(place);
    for (const QString &key : extra.keys())
        body.insert(key, extra.value(key));
    co_return co_await ask(place.connection(), std::move(endpoint), std::move(body), wait);
}

QCoro::Task<std::optional<QJsonObject>> askRemoteConfig(ConnectionInfoPtr c, QString name, QString *failure)
{
    co_return co_await API::tryFetchRemoteDetails(std::move(name), failure, std::move(c));
}

QCoro::Task<std::optional<QList<ProviderItem>>> askBackends(ConnectionInfoPtr c, QString *failure)
{
    co_return co_await API::tryFetchProviders(std::move(c), failure);
}

quint64 remoteListGeneration()
{
    return FetchRemoteList::generation();
}

} // namespace PlaceGuard::detail
