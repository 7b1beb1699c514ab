/*
 * Runs a long-poll loop over the bot's updates and turns messages of one configured person into
 * job commands. start() owns the loop: it reads the settings for each pass, lets _pollOnce fetch
 * and filter updates, and pauses after a failure, which reaches it as an exception. Accepted
 * messages go to _handleMessage one at a time, so the next poll waits until the last command has
 * returned. The offset and the seen ids carry over between passes. The object can be destroyed
 * while a coroutine is suspended, so a QPointer is tested before members are used again.
 */
#include "controller/messaging/telegram_control_service.h"

#include "controller/api.h"
#include "controller/messaging/telegram_service.h"
#include "controller/transfers/transfer_cancel.h"
#include "util/dprint.h"
#include "service/messaging/service_address.h"
#include "service/messaging/telegram_bot_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

// Accepts a whole JSON number or its text form: 42 and " 42 " both give 42, while 12.5 is cut to
// 12, no longer compares equal, and gives nullopt.
std::optional<qint64> integerOf(const QJsonValue &v)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        const qint64 i = qint64(d);
        if (double(i) == d)
            return i;
        return std::nullopt;
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 i = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return i;
    }
    return std::nullopt;
}

// The argument after a command word: the text with its first occurrence of
// `command` removed, trimmed.
QString argumentOf(QString text, const QString &command)
{
    // Callers have already matched `command` at the start of the text, so indexOf finds it at 0.
    // "/start  Nightly " becomes "Nightly".
    text.replace(text.indexOf(command), command.size(), QString());
    return text.trimmed();
}

// Thrown by _pollOnce and caught in start() as std::exception, which marks the service not
// connected and pauses the loop.
struct PollFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace

TelegramControlService::TelegramControlService(SettingsGetter settings, StatusCallback status, QObject *parent)
    : QObject(parent), _settings(std::move(settings)), _status(std::move(status))
{
}

TelegramControlService::~TelegramControlService()
{
    _running = false;
}

std::optional<qint64> TelegramControlService::_extractChatId(const QJsonObject &update)
{
    // Updates that carry no "message" object end here with nullopt; _pollOnce has moved the offset
    // past them by then, so they are not fetched again.
    const QJsonValue message = update.value(QLatin1String("message"));
    if (!message.isObject())
        return std::nullopt;
    const QJsonValue chat = message.toObject().value(QLatin1String("chat"));
    if (!chat.isObject())
        return std::nullopt;
    return integerOf(chat.toObject().value(QLatin1String("id")));
}

bool TelegramControlService::_isFromConfiguredPerson(const QJsonObject &message, qint64 configured) const
{
    const QJsonObject chat = message.value(QLatin1String("chat")).toObject();
    const std::optional<qint64> chatId = integerOf(chat.value(QLatin1String("id")));
    const std::optional<qint64> fromId =
        integerOf(message.value(QLatin1String("from")).toObject().value(QLatin1String("id")));
    if (!chatId || !fromId || *fromId != configured)
        return false;
    // With 42 configured, sender 42 is accepted in a group whatever the group's id, and sender 7
    // in the same group is not. A missing or other chat type fails both tests below.
    const QString type = chat.value(QLatin1String("type")).toString();
    if (type == QLatin1String("private"))
        return *chatId == configured;
    return type == QLatin1String("group") || type == QLatin1String("supergroup");
}

void TelegramControlService::_setConnected(bool value)
{
    // The callback hears changes only, so the loop can report the same state on each pass without
    // repeating it to the owner.
    if (_connected == value)
        return;
    _connected = value;
    if (_status)
        _status(value);
}

void TelegramControlService::stop()
{
    _running = false;
    _setConnected(false);
}

QCoro::Task<> TelegramControlService::start()
{
    // A loop that is still finishing after stop() is revived here instead of starting a second
    // one, which would poll the same bot in parallel.
    if (_loopActive) {
        _running = true;
        co_return;
    }
    QPointer<TelegramControlService> self(this);
    _running = true;
    _loopActive = true;
    _startedAt = Clock::get().now();
    while (self && _running) {
        const SettingsState s = _settings();
        if (!s.telegramNotifyEnabled || s.telegramToken.isEmpty() || s.telegramChatId.isEmpty()) {
            _setConnected(false);
            Q_EMIT passDone();
            co_await Clock::get().sleep(kIdleRecheck);
            continue;
        }
        // C++ forbids co_await inside a catch handler, so the failure is only noted there and the
        // pause happens after it.
        bool failed = false;
        try {
            co_await _pollOnce(s);
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            appLogError(QStringLiteral("TelegramControlService: ")
                        + ServiceAddress::redact(QString::fromUtf8(e.what()), s.telegramToken));
            failed = true;
        }
        if (!self)
            co_return;
        if (failed) {
            _setConnected(false);
            Q_EMIT passDone();
            // If stop() came during the failed poll, the pause is skipped and the loop ends at
            // once.
            if (_running)
                co_await Clock::get().sleep(kFailurePause);
            continue;
        }
        Q_EMIT passDone();
    }
    if (!self)
        co_return;
    _loopActive = false;
    // A poll that was in progress when stop() ran may have reported connected again, so the state
    // is cleared once more after the loop.
    _setConnected(false);
    Q_EMIT stopped();
}

QCoro::Task<> TelegramControlService::_pollOnce(SettingsState settings)
{
    QPointer<TelegramControlService> self(this);
    const QString token = settings.telegramToken.trimmed();
    const TelegramBotApi::Reply reply = co_await TelegramBotApi::getUpdates(token, _offset);
    if (!self)
        co_return;
    if (!reply.status)
        throw PollFailure(reply.error.toStdString());
    if (*reply.status != 200) {
        // A wrong token (401), another poll of the same bot (409), ...:
        // not connected, and the next poll after the pause.
        throw PollFailure(QStringLiteral("getUpdates answered %1").arg(*reply.status).toStdString());
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (!doc.isObject())
        throw PollFailure("getUpdates answered something other than a JSON object");
    _setConnected(true);
    const QJsonArray updates = doc.object().value(QLatin1String("result")).toArray();
    bool ok = false;
    // When the chat id is not a number, `ok` stays false: updates are still confirmed below, but
    // none is handled.
    const qint64 configured = settings.telegramChatId.trimmed().toLongLong(&ok);
    const qint64 startedSecs = _startedAt.toSecsSinceEpoch();
    // Kept apart from _offset, which moves inside the loop. With 100 confirmed and ids 102, 101 in
    // one reply, 102 raises _offset to 103, yet 101 is compared with 100 and still runs.
    const qint64 confirmed = _offset;
    for (const QJsonValue &v : updates) {
        const QJsonObject update = v.toObject();
        if (const auto id = integerOf(update.value(QLatin1String("update_id")))) {
            // Telegram hands an update out until a poll confirms it. One below
            // the offset this poll confirmed, or one seen before, comes again
            // (or is forged): it runs nothing, and the offset never moves back.
            if (*id < confirmed || !_seenUpdates.remember(QString::number(*id)))
                continue;
            // Moved before the command runs, so a command that throws is not fetched again, while
            // later updates with higher ids come back with the next poll.
            _offset = std::max(_offset, *id + 1);
        }
        const std::optional<qint64> chatId = _extractChatId(update);
        if (!ok || !chatId)
            continue;
        const QJsonObject message = update.value(QLatin1String("message")).toObject();
        if (!_isFromConfiguredPerson(message, configured))
            continue;
        // Commands written before this service started are not run.
        const auto date = integerOf(message.value(QLatin1String("date")));
        // Both values are whole seconds, so a message from the very second of the start still
        // counts as new.
        if (!date || *date < startedSecs)
            continue;
        co_await _handleMessage(settings, message);
        if (!self)
            co_return;
    }
}

QCoro::Task<> TelegramControlService::_handleMessage(SettingsState settings, QJsonObject message)
{
    const QString text = message.value(QLatin1String("text")).toString();
    if (text.startsWith(QLatin1String("/help"))) {
        co_await TelegramService::notifyHelp(settings);
        co_return;
    }
    if (text.startsWith(QLatin1String("/listjobs")) || text.startsWith(QLatin1String("/joblist")))
        co_await TelegramService::getListJobs(settings);
    // The blank after the word is part of the match: "/start" alone or "/starting" does nothing.
    if (text.startsWith(QLatin1String("/start "))) {
        const QString arg = argumentOf(text, QStringLiteral("/start"));
        if (arg.isEmpty())
            co_return;
        co_await TelegramService::runJobByTelegram(settings, arg);
    }
    if (text.startsWith(QLatin1String("/stop "))) {
        bool ok = false;
        const qint64 id = argumentOf(text, QStringLiteral("/stop")).toLongLong(&ok);
        // An id that is not a whole number, as in "/stop 12a", is dropped without an answer.
        if (!ok)
            co_return;
        co_await stopJobOfItsConnection(id);
    }
    if (text.startsWith(QLatin1String("/jobstatus "))) {
        bool ok = false;
        const qint64 id = argumentOf(text, QStringLiteral("/jobstatus")).toLongLong(&ok);
        if (ok)
            co_await TelegramService::getJobStatus(settings, id);
    }
}
