/*
 * Keeps a Discord gateway connection in step with the settings while the service runs.
 * _connectLoop() reads the settings again on each pass and calls _connect() or _disconnect() to
 * match them. Gateway signals feed the connected flag and the shared DiscordGatewayProblem, and
 * application commands go on to DiscordService. The open gateway is also published through
 * activeDiscordGateway(). The service can be destroyed during an await, so its coroutines test a
 * QPointer to it before they touch members again.
 */
#include "controller/messaging/discord_control_service.h"

#include "controller/messaging/discord_service.h"
#include "util/dprint.h"
#include "service/messaging/discord_gateway.h"
#include "util/started_task.h"

// Set once a gateway has opened and cleared when it is dropped or refused for good; being a
// QPointer, it also turns null when the gateway is destroyed.
QPointer<DiscordGateway> &activeDiscordGateway()
{
    static QPointer<DiscordGateway> gateway;
    return gateway;
}

DiscordGatewayProblem &DiscordGatewayProblem::instance()
{
    static DiscordGatewayProblem problem;
    return problem;
}

void DiscordGatewayProblem::set(std::optional<int> code)
{
    // A failed retry does not clear the code, so 4014 followed by 4014 logs once, while 4014, a
    // successful connection and 4014 again logs twice.
    if (_code == code)
        return;
    _code = code;
    if (code) {
        // Said once per new refusal; the retries that follow stay quiet.
        if (*code == 4014)
            appLogError(QStringLiteral("DiscordControlService: Discord refused the gateway intents (close code 4014). "
                                       "The bot needs the Message Content intent: switch it on under Bot > "
                                       "Privileged Gateway Intents in the Discord Developer Portal."));
        else if (*code == 4004)
            appLogError(QStringLiteral("DiscordControlService: Discord refused the bot token (close code 4004)."));
        else
            appLogError(QStringLiteral("DiscordControlService: Discord closed the gateway for good (close code %1).")
                            .arg(*code));
    }
    Q_EMIT changed();
}

DiscordControlService::DiscordControlService(SettingsGetter getSettings, StatusCallback onStatusChanged,
                                             QObject *parent)
    : QObject(parent), _getSettings(std::move(getSettings)), _onStatusChanged(std::move(onStatusChanged))
{
}

DiscordControlService::~DiscordControlService()
{
    _isRunning = false;
    // Cleared only if it is this service's own gateway, so another service's entry survives.
    if (_gateway && activeDiscordGateway() == _gateway)
        activeDiscordGateway() = nullptr;
}

void DiscordControlService::_setConnected(bool value)
{
    // Both the ready signal and the end of _connect() report a connection; dropping repeats here
    // gives the callback one call per real change.
    if (_isConnected == value)
        return;
    _isConnected = value;
    if (_onStatusChanged)
        _onStatusChanged(value);
}

void DiscordControlService::start()
{
    _isRunning = true;
    // The loop raises _loopActive as soon as it is called, so a second start() adds no second
    // loop. After a stop() whose loop is still asleep, setting _isRunning again is enough: that
    // loop wakes and carries on.
    if (!_loopActive)
        startTask(_connectLoop(), QStringLiteral("The chat connection"));
}

void DiscordControlService::stop()
{
    // This does not wake a sleeping loop; it ends when its current wait is over. The gateway is
    // closed without waiting for that.
    _isRunning = false;
    startTask(_disconnect(), QStringLiteral("Disconnecting the chat"));
}

void DiscordControlService::_onFatalClose(int code)
{
    // The gateway has given up; the loop drops it and tries again through
    // its back-off.
    DiscordGatewayProblem::instance().set(code);
    if (_gateway && activeDiscordGateway() == _gateway)
        activeDiscordGateway() = nullptr;
    _setConnected(false);
}

QCoro::Task<bool> DiscordControlService::_connect(QString botToken)
{
    QPointer<DiscordControlService> self(this);
    auto *gateway = new DiscordGateway(botToken, DiscordGateway::kIntents, this);
    _gateway = gateway;
    _readySubscription = connect(gateway, &DiscordGateway::ready, this, [this]() {
        DiscordGatewayProblem::instance().set(std::nullopt);
        _setConnected(true);
    });
    _resumedSubscription = connect(gateway, &DiscordGateway::resumed, this, [this]() { _setConnected(true); });
    _interactionSubscription =
        connect(gateway, &DiscordGateway::interactionCreate, this, [this](const QJsonObject &data) {
            const DiscordInteractionPtr interaction = DiscordInteraction::fromJson(data);
            // The gateway may dispatch an interaction again after a
            // reconnect; it was answered the first time and runs only once.
            if (!interaction->id.isEmpty() && !_handledInteractions.remember(interaction->id))
                return;
            // Settings are fetched for each command, so a change applies to the next one without
            // reconnecting.
            if (interaction->isApplicationCommand())
                startTask(DiscordService::handleInteraction(interaction, _getSettings()), QStringLiteral("Answering a chat command"));
        });
    _lostSubscription = connect(gateway, &DiscordGateway::connectionLost, this, [this]() { _setConnected(false); });
    _fatalSubscription = connect(gateway, &DiscordGateway::fatalClose, this,
                                 [this](int code, const QString &) { _onFatalClose(code); });
    const DiscordGateway::OpenResult result = co_await gateway->open();
    if (!self)
        co_return false;
    // While open() was waiting, stop() may have dropped this gateway. Then even a successful open
    // counts as failed, and _disconnect() is not run again below because _gateway no longer points
    // here.
    if (!result.ok || _gateway != gateway) {
        if (result.closeCode && DiscordGateway::isFatalCloseCode(*result.closeCode))
            DiscordGatewayProblem::instance().set(*result.closeCode);
        _setConnected(false);
        if (_gateway == gateway)
            co_await _disconnect();
        co_return false;
    }
    activeDiscordGateway() = gateway;
    DiscordGatewayProblem::instance().set(std::nullopt);
    _setConnected(true);
    co_return true;
}

QCoro::Task<> DiscordControlService::_disconnect()
{
    QPointer<DiscordControlService> self(this);
    // Cut before close(), so signals sent while closing cannot change the status or start a
    // command.
    for (QMetaObject::Connection *c : {&_interactionSubscription, &_readySubscription, &_resumedSubscription,
                                       &_lostSubscription, &_fatalSubscription}) {
        disconnect(*c);
        *c = QMetaObject::Connection();
    }
    QPointer<DiscordGateway> gateway = _gateway;
    // Cleared before the await, so a second _disconnect() during the close finds nothing to close
    // again.
    _gateway = nullptr;
    if (gateway) {
        if (activeDiscordGateway() == gateway)
            activeDiscordGateway() = nullptr;
        _setConnected(false);
        co_await gateway->close();
        if (gateway)
            gateway->deleteLater();
    }
    if (!self)
        co_return;
    _setConnected(false);
}

QCoro::Task<> DiscordControlService::_connectLoop()
{
    QPointer<DiscordControlService> self(this);
    _loopActive = true;
    Ms backOff = kFirstBackOff;
    // `self` is tested first because the service may have gone during the sleep that ended the
    // last pass, and _isRunning is a member.
    while (self && _isRunning) {
        const SettingsState s = _getSettings();
        const QString token = s.discordBotToken.trimmed();
        const QString userId = s.discordUserId.trimmed();
        const QString applicationId = s.discordApplicationId.trimmed();
        const bool configured = s.discordNotifyEnabled && !token.isEmpty() && !userId.isEmpty() &&
                                !applicationId.isEmpty();
        if (configured) {
            // A new token needs a new gateway. After the pause `continue` reads the settings
            // afresh, in case they changed again meanwhile.
            if (_gateway && _currentToken != token) {
                co_await _disconnect();
                if (!self)
                    co_return;
                co_await Clock::get().sleep(kTokenChangePause);
                backOff = kFirstBackOff;
                continue;
            }
            if (_gateway && _gateway->isClosed()) {
                // Refused for good after it had been connected.
                co_await _disconnect();
                if (!self)
                    co_return;
            }
            if (!_gateway) {
                _currentToken = token;
                startTask(DiscordService::registerCommands(applicationId, token), QStringLiteral("Registering the chat commands"));
                const bool ok = co_await _connect(token);
                if (!self)
                    co_return;
                Q_EMIT attemptDone(ok);
                if (!ok) {
                    co_await Clock::get().sleep(backOff);
                    if (!self)
                        co_return;
                    // The wait doubles with each failure, so it runs 1, 2, 4 times kFirstBackOff
                    // up to kLongestBackOff; a successful connection resets it.
                    backOff = std::min(backOff * 2, kLongestBackOff);
                    continue;
                }
                backOff = kFirstBackOff;
            }
        } else if (_gateway) {
            co_await _disconnect();
            if (!self)
                co_return;
        }
        // Reached when connected or not configured; a settings change or a final close is noticed
        // at the next pass, after at most this wait.
        co_await Clock::get().sleep(kRecheck);
    }
    if (!self)
        co_return;
    // Lowered so that a later start() can begin a new loop.
    _loopActive = false;
    Q_EMIT loopEnded();
}
