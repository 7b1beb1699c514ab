/*
 * Turns job and batch notices into direct messages to one Discord user, and answers that user's
 * slash commands. An interaction is parsed by fromJson, passes the sender check in
 * handleInteraction and goes to one handler, whose text leaves through _respondWithChunks and
 * replyOnce. The flags on the shared DiscordInteraction record which reply route comes next, so
 * command replies have to go through replyOnce or deferReply. Notices take another path: a text
 * builder, then _sendDirectMessage, which needs an active gateway for its bot token. The one state
 * kept between commands is the last job list shown, against which "/start target:#n" is resolved.
 */
#include "controller/messaging/discord_service.h"

#include "controller/api.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/task_scheduler.h"
#include "controller/messaging/chat_job_start.h"
#include "controller/messaging/discord_control_service.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/transfers/transfer_cancel.h"
#include "l10n/app_localizations_delegate.h"
#include "app_localizations_tables.h"
#include "service/messaging/discord_gateway.h"
#include "service/messaging/discord_rest.h"
#include "service/messaging/telegram_text.h"

#include <QJsonDocument>

namespace {

// One list for the whole process, built on first use. _listJobs replaces it and _startJob reads
// it, so a number typed by the user means the position in the list last read for /joblist, even if
// the stored jobs have changed since.
QList<Job> &discordListedJobs()
{
    static QList<Job> jobs;
    return jobs;
}

const AppLocalizationsEn &en()
{
    return chatLocalizations();
}

// Every line, the last included, ends with a line feed.
QString discordLines(const QStringList &l)
{
    QString out;
    for (const QString &line : l)
        out += line + QLatin1Char('\n');
    return out;
}

// Drops a trailing ":/" from the remote before joining, so "store:/" is passed on as "store",
// while "store:" keeps its colon. A missing remote or path counts as empty text.
QString discordRemoteText(const std::optional<QString> &remote, const std::optional<QString> &path)
{
    QString r = remote.value_or(QString()).trimmed();
    if (r.endsWith(QLatin1String(":/")))
        r.chop(2);
    return TelegramText::joinRemoteAndPath(r, path.value_or(QString()).trimmed());
}

QString discordJobTypeName(std::optional<qint64> type)
{
    // The order matters, because the type number is the index plus 3: 3 gives "Delete", 7 gives
    // "Sync" and 9 gives "Copy". A missing type becomes 0 and so reads "Unknown", as does a number
    // outside 3 to 9.
    static const char *const names[] = {"Delete", "Rename", "Move", "New Folder", "Sync", "Bisync", "Copy"};
    const qint64 t = type.value_or(0);
    if (t >= 3 && t <= 9)
        return QString::fromLatin1(names[t - 3]);
    return QStringLiteral("Unknown");
}

const QString kDiscordWarn = QStringLiteral("\u26A0\uFE0F");
const QString kNotAllowed = QStringLiteral("\u26A0\uFE0F You are not allowed to control this bot.");
const QString kInternalError = QStringLiteral("\u26A0\uFE0F Internal error while handling the command.");

// Picks the route for one text from what has already been answered: the initial callback first,
// then the edit that fills a deferred answer, then follow-ups. After deferReply, three texts
// therefore go out as one edit and two follow-ups.
QCoro::Task<bool> replyOnce(DiscordInteractionPtr i, QString text)
{
    DiscordRest::Reply r;
    if (!i->answered) {
        // The flag is set before the request is awaited, so another reply made while this one is
        // suspended takes a later route instead of a second initial answer. It stays set when the
        // request fails, so a retry goes out as a follow-up.
        i->answered = true;
        r = co_await DiscordRest::interactionCallback(i->id, i->token, 4, text, DiscordService::kEphemeral);
    } else if (i->deferred && !i->originalFilled) {
        i->originalFilled = true;
        r = co_await DiscordRest::editOriginalResponse(i->applicationId, i->token, text);
    } else {
        r = co_await DiscordRest::followUp(i->applicationId, i->token, text, DiscordService::kEphemeral);
    }
    co_return r.ok();
}

// Answers "thinking" at once (only the user sees it), so that a command that
// waits for rclone can reply after Discord's three-second limit.
QCoro::Task<bool> deferReply(DiscordInteractionPtr i)
{
    // Once an answer has been given there is nothing left to defer. Returning true here leaves the
    // flags as they are, so the next text still takes the right route.
    if (i->answered)
        co_return true;
    i->answered = true;
    i->deferred = true;
    const DiscordRest::Reply r =
        co_await DiscordRest::interactionCallback(i->id, i->token, 5, QString(), DiscordService::kEphemeral);
    co_return r.ok();
}

} // namespace

std::shared_ptr<DiscordInteraction> DiscordInteraction::fromJson(const QJsonObject &o)
{
    auto i = std::make_shared<DiscordInteraction>();
    i->id = o.value(QLatin1String("id")).toString();
    i->token = o.value(QLatin1String("token")).toString();
    i->applicationId = o.value(QLatin1String("application_id")).toString();
    // A missing or non-numeric type reads as 0, which isApplicationCommand rejects, so
    // handleInteraction drops such an object without a reply.
    i->type = o.value(QLatin1String("type")).toInt();
    i->guildId = o.value(QLatin1String("guild_id")).toString();
    const QJsonObject data = o.value(QLatin1String("data")).toObject();
    i->commandName = data.value(QLatin1String("name")).toString();
    for (const QJsonValue &v : data.value(QLatin1String("options")).toArray()) {
        const QJsonObject option = v.toObject();
        // Values are kept as raw JSON, since an argument may arrive as text, number or boolean;
        // _stringOption converts it when a handler asks for it.
        i->options << qMakePair(option.value(QLatin1String("name")).toString(), option.value(QLatin1String("value")));
    }
    // Discord sets "user" for a command used outside a server; inside one it
    // sends "member" instead, which counts as no sender here.
    const QJsonValue user = o.value(QLatin1String("user"));
    // Both conditions must hold before a sender is recorded. In all other cases userId stays
    // empty, and handleInteraction answers an application command without a sender with the
    // refusal text.
    if (user.isObject() && i->guildId.isEmpty()) {
        const QJsonValue id = user.toObject().value(QLatin1String("id"));
        i->userId = id.isString() ? id.toString() : (id.isDouble() ? QString::number(qint64(id.toDouble())) : QString());
    }
    return i;
}

const QList<Job> &DiscordService::lastListedJobs()
{
    return discordListedJobs();
}

void DiscordService::resetForTests()
{
    discordListedJobs().clear();
}

// The names here are a contract with the rest of the code: each command name must match a
// comparison in handleInteraction, and each option name ("target", "id") the one its handler
// passes to _stringOption. A command renamed only here would be answered as unknown.
QJsonArray DiscordService::commandList()
{
    const auto command = [](const char *name, const char *description) {
        return QJsonObject{{QStringLiteral("name"), QString::fromUtf8(name)},
                           {QStringLiteral("description"), QString::fromUtf8(description)}};
    };
    const auto withOption = [&command](const char *name, const char *description, const char *option,
                                       const char *optionDescription) {
        QJsonObject c = command(name, description);
        c.insert(QStringLiteral("options"),
                 QJsonArray{QJsonObject{{QStringLiteral("name"), QString::fromUtf8(option)},
                                        {QStringLiteral("description"), QString::fromUtf8(optionDescription)},
                                        {QStringLiteral("type"), 3},
                                        {QStringLiteral("required"), true}}});
        return c;
    };
    return QJsonArray{command("help", "Show all commands"), command("joblist", "List jobs"),
                      withOption("start", "Start a job (number or name)", "target", "Number or name"),
                      withOption("stop", "Stop a job", "id", "Job ID"),
                      withOption("jobstatus", "Check job status", "id", "Job ID")};
}

QString DiscordService::jobStartedText(const JobStartNotice &n)
{
    return discordLines({QStringLiteral("🚀 Tarnvale job started"), en().discordJobStartIdLine(n.rcloneJobId),
                         en().discordJobStartNameLine(n.jobName), en().emailJobNotificationSourceLine(n.source),
                         en().emailJobNotificationDestinationLine(n.destination),
                         en().discordJobStartTimeLine(n.startTime)});
}

QString DiscordService::jobFinishedText(const JobEndNotice &n, const QDateTime &finishedAt)
{
    // A refused job never ran, so this message leaves out the job id, file count, bytes and
    // duration and gives the reason instead. It has to be tested first, because the headline
    // choice below does not look at the refusal.
    if (!n.refusal.isEmpty())
        return discordLines({kDiscordWarn + QStringLiteral(" Tarnvale job not started"),
                             en().discordJobStartNameLine(n.jobName), en().emailJobNotificationSourceLine(n.source),
                             en().emailJobNotificationDestinationLine(n.destination), en().refusalReason(n.refusal),
                             en().discordJobFinishTimeLine(TelegramText::isoLocal(finishedAt))});
    // The order of the tests sets the priority: an unknown outcome hides errors, and errors hide a
    // dry run. A dry run that had errors is thus headed "finished with errors", not "nothing was
    // changed".
    return discordLines({n.outcomeUnknown ? kDiscordWarn + QStringLiteral(" Tarnvale job ended: outcome not known")
                         : n.hasErrors    ? kDiscordWarn + QStringLiteral(" Tarnvale job finished with errors")
                         : n.dryRun       ? QStringLiteral("✅ Tarnvale job dry run: nothing was changed")
                                          : QStringLiteral("✅ Tarnvale job completed"),
                         en().discordJobStartIdLine(n.rcloneJobId), en().discordJobStartNameLine(n.jobName),
                         en().emailJobNotificationSourceLine(n.source),
                         en().emailJobNotificationDestinationLine(n.destination),
                         en().discordJobFinishFilesLine(n.totalFiles),
                         en().discordJobFinishBytesLine(TelegramText::formatBytes(n.totalBytes), n.totalBytes),
                         en().emailJobNotificationDurationLine(n.duration),
                         en().discordJobFinishTimeLine(TelegramText::isoLocal(finishedAt))});
}

QString DiscordService::batchFinishedText(const BatchEndNotice &n)
{
    QStringList l{n.success ? QStringLiteral("✅ Tarnvale Batch Job completed successfully")
                            : kDiscordWarn + QStringLiteral(" Tarnvale Batch Job failed"),
                  en().discordBatchJobFinishNameLine(n.batchName),
                  en().emailJobNotificationStatusLine(n.success ? QStringLiteral("Success") : QStringLiteral("Failed")),
                  en().discordBatchJobFinishStartedLine(n.startText),
                  en().discordBatchJobFinishCompletedLine(n.endText),
                  en().emailJobNotificationDurationLine(n.elapsedText),
                  en().discordBatchJobFinishStepsLine(n.stepsCompleted, n.totalSteps),
                  QString(),
                  QStringLiteral("Execution Log:")};
    // The log goes in whole, whatever its length; _sendDirectMessage splits the finished text into
    // messages.
    l << n.executionLog;
    return discordLines(l);
}

QString DiscordService::jobListText(const QList<Job> &jobs)
{
    QStringList l{QStringLiteral("📋 Tarnvale jobs"), en().discordCommandJobListTotal(jobs.size()),
                  QStringLiteral("Usage: /start target:<name> or /start target:#<number>"), QString()};
    if (jobs.isEmpty()) {
        l << QStringLiteral("No jobs found.");
        return discordLines(l);
    }
    for (int n = 0; n < jobs.size(); ++n) {
        const Job &j = jobs[n];
        // Numbers shown start at 1 and follow the order of the list passed in. _listJobs caches
        // that same list, so "3)" here is the job "/start target:#3" picks at index 2; sorting or
        // filtering only in this function would make users start the wrong job.
        l << QStringLiteral("%1) ").arg(n + 1) + j.title().value_or(QString())
          << QStringLiteral("   Type: ") + discordJobTypeName(j.type())
          << QStringLiteral("   Source: ") + discordRemoteText(j.srcRemote(), j.srcPath())
          << QStringLiteral("   Dest: ") + discordRemoteText(j.dstRemote(), j.dstPath())
          << QStringLiteral("   Last run: ") + j.lastExecution().value_or(QString()).trimmed() << QString();
    }
    return discordLines(l);
}

QString DiscordService::_helpText()
{
    return QStringLiteral("📌 Tarnvale Discord Commands\n\n"
                          "/help - Show available commands\n"
                          "/joblist - List jobs for the current connection\n"
                          "/start target:<name|#number> - Start a job\n"
                          "/stop id:<jobId> - Stop a running job\n"
                          "/jobstatus id:<jobId> - Show job status");
}

// Splits without a cap on the number of pieces, as a direct message must arrive complete. Command
// answers use TelegramText::replyPieces instead, which keeps them to a few messages.
QStringList DiscordService::_chunkContent(const QString &text)
{
    return TelegramText::chunks(text, DiscordRest::kPieceLength, 200);
}

// The first option with the given name decides. A missing option and a null, array or object value
// both give an empty string, which the handlers treat as an argument that was not provided.
QString DiscordService::_stringOption(const DiscordInteraction &interaction, const QString &name)
{
    for (const auto &option : interaction.options) {
        if (option.first != name)
            continue;
        const QJsonValue &v = option.second;
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return QString();
    }
    return QString();
}

// Takes the sign off first, so that it also works in front of a hexadecimal number: "-0x10" gives
// -16, "+7" gives 7 and "0x1F" gives 31. Empty text, a lone sign, other characters and values
// beyond 64 bits give nullopt.
std::optional<qint64> DiscordService::readInteger(const QString &text)
{
    QString t = text.trimmed();
    bool negative = false;
    if (t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-'))) {
        negative = t.startsWith(QLatin1Char('-'));
        t.remove(0, 1);
    }
    // toLongLong accepts a sign of its own, so without this test "+-5" would pass as -5.
    if (t.isEmpty() || t.startsWith(QLatin1Char('+')) || t.startsWith(QLatin1Char('-')))
        return std::nullopt;
    bool ok = false;
    qint64 value = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = t.mid(2).toLongLong(&ok, 16);
    else
        value = t.toLongLong(&ok, 10);
    // toLongLong ignores surrounding blanks, so "- 5" would otherwise be read as -5 once its sign
    // is removed. Blanks around the whole argument were trimmed earlier and do no harm.
    if (!ok || t.contains(QLatin1Char(' ')))
        return std::nullopt;
    return negative ? -value : value;
}

// --- direct messages -----------------------------------------------------------

QCoro::Task<bool> DiscordService::_sendDirectMessage(SettingsState settings, QString text)
{
    // No gateway means no message: the notice is dropped with false, not queued for a later
    // connection. The same holds while no user id is set.
    const QPointer<DiscordGateway> gateway = activeDiscordGateway();
    const QString userId = settings.discordUserId.trimmed();
    if (!gateway || userId.isEmpty())
        co_return false;
    // The token is copied before the first await. The gateway may be destroyed while a request is
    // pending, and nothing after this line touches it.
    const QString token = gateway->botToken();
    const DiscordRest::Reply channel = co_await DiscordRest::openDirectChannel(token, userId);
    if (!channel.ok())
        co_return false;
    const QString channelId = QJsonDocument::fromJson(channel.body).object().value(QLatin1String("id")).toString();
    if (channelId.isEmpty())
        co_return false;
    // Discord takes at most 2,000 characters a message: a long text (a batch
    // run's log) goes out in pieces, in order, so nothing of it is lost.
    bool all = true;
    for (const QString &piece : _chunkContent(text)) {
        // Discord rejects a message without visible content, and that failure would end the loop
        // and lose the pieces after it.
        if (piece.trimmed().isEmpty())
            continue;
        const DiscordRest::Reply sent = co_await DiscordRest::createMessage(token, channelId, piece);
        // Stops at the first failure, so the user never gets a text with a hole in the middle.
        // Pieces already delivered stay in the conversation although the result is false.
        if (!sent.ok()) {
            all = false;
            break;
        }
    }
    co_return all;
}

// Drops the result of the send, so a caller that needs to know whether the message went out has to
// use DiscordChatSender.
QCoro::Task<> DiscordService::notifyJobStarted(SettingsState settings, JobStartNotice notice)
{
    co_await _sendDirectMessage(settings, jobStartedText(notice));
}

QCoro::Task<> DiscordService::notifyJobFinished(SettingsState settings, JobEndNotice notice)
{
    // The finish time printed is the clock's time when the message is built, not a value carried
    // by the notice.
    co_await _sendDirectMessage(settings, jobFinishedText(notice, Clock::get().now()));
}

QCoro::Task<> DiscordService::notifyBatchJobFinished(SettingsState settings, BatchEndNotice notice)
{
    co_await _sendDirectMessage(settings, batchFinishedText(notice));
}

// --- commands ------------------------------------------------------------------

QCoro::Task<bool> DiscordService::registerCommands(QString applicationId, QString botToken)
{
    // Refuses blank values before any request is made. A reply without a status, as well as any
    // status other than 200 or 201, counts as not registered.
    if (applicationId.trimmed().isEmpty() || botToken.trimmed().isEmpty())
        co_return false;
    const DiscordRest::Reply r =
        co_await DiscordRest::putGlobalCommands(applicationId.trimmed(), botToken.trimmed(), commandList());
    co_return r.status && (*r.status == 200 || *r.status == 201);
}

QCoro::Task<bool> DiscordService::_respondWithChunks(DiscordInteractionPtr interaction, QString text)
{
    // An answer is a few messages at most, however long the text.
    for (const QString &piece : TelegramText::replyPieces(text, DiscordRest::kPieceLength)) {
        // Each piece waits for the one before it, which keeps them in order and lets replyOnce
        // advance its flags. The first failure ends the answer, and the false result makes
        // handleInteraction try the internal-error text.
        if (!co_await replyOnce(interaction, piece))
            co_return false;
    }
    co_return true;
}

QCoro::Task<> DiscordService::_respondEphemeral(DiscordInteractionPtr interaction, QString text)
{
    co_await _respondWithChunks(interaction, text);
}

QCoro::Task<> DiscordService::handleInteraction(DiscordInteractionPtr interaction, SettingsState settings)
{
    if (!interaction || !interaction->isApplicationCommand())
        co_return;
    // Commands are taken only in the direct conversation with the bot, and
    // only from the configured user.
    const QString allowed = settings.discordUserId.trimmed();
    // The test for an empty sender is needed besides the comparison: with no user configured,
    // `allowed` is empty too, and a command from a server would otherwise count as a match.
    if (interaction->userId.isEmpty() || interaction->userId != allowed) {
        co_await _respondEphemeral(interaction, kNotAllowed);
        co_return;
    }
    const QString name = interaction->commandName;
    bool ok = true;
    if (name == QLatin1String("help"))
        ok = co_await _respondWithChunks(interaction, _helpText());
    else if (name == QLatin1String("joblist"))
        ok = co_await _listJobs(interaction);
    else if (name == QLatin1String("start"))
        ok = co_await _startJob(interaction);
    else if (name == QLatin1String("stop"))
        ok = co_await _stopJob(interaction);
    else if (name == QLatin1String("jobstatus"))
        ok = co_await _statusJob(interaction);
    else
        ok = co_await _respondWithChunks(interaction, en().discordCommandUnknown(TelegramText::excerpt(name)));
    // A handler returns false when a reply could not be delivered, not when the user's request was
    // faulty, since such requests get a text of their own. The flags have moved on by now, so this
    // text takes the next route; its own result is ignored.
    if (!ok)
        co_await replyOnce(interaction, kInternalError);
}

QCoro::Task<bool> DiscordService::_listJobs(DiscordInteractionPtr interaction)
{
    const QList<Job> jobs = co_await TaskScheduler::readJobs();
    // Cached before the answer goes out, so the numbers are already valid when the user sees them.
    discordListedJobs() = jobs;
    co_return co_await _respondWithChunks(interaction, jobListText(jobs));
}

QCoro::Task<bool> DiscordService::_startJob(DiscordInteractionPtr interaction)
{
    const QString target = _stringOption(*interaction, QStringLiteral("target")).trimmed();
    if (target.isEmpty())
        co_return co_await _respondWithChunks(
            interaction, kDiscordWarn + QStringLiteral(" Please provide a job name or number. Example: `/start target:#1`"));
    std::optional<Job> picked;
    // A leading "#" always means a number from the cached list, so a job whose title begins with
    // "#" can be started by its number but not by its name. A lone "#" leaves empty text and is
    // answered as invalid.
    if (target.startsWith(QLatin1Char('#'))) {
        const std::optional<qint64> n = readInteger(target.mid(1));
        if (!n)
            co_return co_await _respondWithChunks(
                interaction, kDiscordWarn + QStringLiteral(" Invalid job number. Use `/joblist` first, then "
                                                           "`/start target:#<number>`"));
        const QList<Job> &listed = discordListedJobs();
        if (listed.isEmpty())
            co_return co_await _respondWithChunks(interaction,
                                                  kDiscordWarn + QStringLiteral(" No cached job list. Run `/joblist` first."));
        // With three jobs listed, #1 to #3 are accepted and map to indexes 0 to 2; #0, #-1 and #4
        // are refused. The range is checked on the 64-bit value, before it is narrowed to int.
        if (*n < 1 || *n > listed.size())
            co_return co_await _respondWithChunks(interaction, en().discordCommandStartOutOfRange(listed.size()));
        // A copy, not a reference: another /joblist may replace the cached list while this command
        // is suspended.
        picked = listed.at(int(*n - 1));
    } else {
        const QList<Job> jobs = co_await TaskScheduler::readJobs();
        for (const Job &j : jobs) {
            // Names are looked up in freshly read jobs, so no /joblist is needed first. The match
            // is exact and case-sensitive apart from surrounding blanks, and the first of several
            // jobs with the same title wins.
            if (j.title().value_or(QString()).trimmed() == target) {
                picked = j;
                break;
            }
        }
        if (!picked)
            co_return co_await _respondWithChunks(interaction,
                                                  en().discordCommandStartNotFound(TelegramText::excerpt(target)));
    }
    // Checked before deferring, so the answer still goes out as the initial response. If it is
    // delivered the result is true, and handleInteraction does not send the same text again.
    if (!GlobalWidgetRef::get())
        co_return co_await _respondWithChunks(interaction, kInternalError);
    // Discord waits three seconds for the first answer; the real outcome
    // (rclone's acceptance) may take longer.
    co_await deferReply(interaction);
    const ChatJobStartOutcome outcome = co_await ChatJobStart::start(*picked, QStringLiteral("DiscordService"));
    const QString &title = outcome.title;
    const QString text = ChatJobStart::answerText(outcome.kind, title, kDiscordWarn,
                                                  en().discordCommandStartNotFound(title),
                                                  en().discordCommandStartSuccess(title));
    co_return co_await _respondWithChunks(interaction, text);
}

QCoro::Task<bool> DiscordService::_stopJob(DiscordInteractionPtr interaction)
{
    const QString raw = _stringOption(*interaction, QStringLiteral("id"));
    if (raw.trimmed().isEmpty())
        co_return co_await _respondWithChunks(
            interaction, kDiscordWarn + QStringLiteral(" Please provide a numeric job id. Example: `/stop id:123`"));
    const std::optional<qint64> id = readInteger(raw);
    if (!id)
        co_return co_await _respondWithChunks(interaction,
                                              en().discordCommandStatusInvalidId(TelegramText::excerpt(raw)));
    // True means that the stop request was sent, not that the job has ended, and the answer is
    // worded accordingly.
    const bool sent = co_await stopJobOfItsConnection(*id);
    // The answer in a local of its own: no temporaries of a conditional
    // inside the awaited call.
    const QString answer = sent ? en().discordCommandStopRequested(*id) : en().discordCommandStopNotSent(*id);
    co_return co_await _respondWithChunks(interaction, answer);
}

QCoro::Task<bool> DiscordService::_statusJob(DiscordInteractionPtr interaction)
{
    const QString raw = _stringOption(*interaction, QStringLiteral("id"));
    if (raw.trimmed().isEmpty())
        co_return co_await _respondWithChunks(
            interaction, kDiscordWarn + QStringLiteral(" Please provide a numeric job id. Example: `/jobstatus id:123`"));
    const std::optional<qint64> id = readInteger(raw);
    if (!id)
        co_return co_await _respondWithChunks(interaction,
                                              en().discordCommandStatusInvalidId(TelegramText::excerpt(raw)));
    // The job of that id on the connection it runs on.
    const JobGroupInfoPtr group = groupNamedByJobId(*id);
    if (!group)
        co_return co_await _respondWithChunks(interaction, en().discordCommandStatusNotFound(*id));
    // The whole text is built before the reply is awaited, so its figures and its time belong to
    // the same moment.
    const QString text = discordLines(
        {QStringLiteral("📊 Tarnvale job status"),
         en().discordCommandJobStatusProgressLine(group->transfers, group->totalTransfers),
         en().discordCommandJobStatusTransferLine(TelegramText::formatBytes(group->bytes),
                                                  TelegramText::formatBytes(group->totalBytes)),
         en().discordCommandJobStatusTimeLine(TelegramText::isoLocal(Clock::get().now()))});
    co_return co_await _respondWithChunks(interaction, text);
}

// --- the settings page's test --------------------------------------------------

QCoro::Task<DiscordTestResult> DiscordService::testConnection(QString botToken, QString userId)
{
    const QString token = botToken.trimmed();
    const QString user = userId.trimmed();
    // Works with the values passed in and not with the active gateway, so a token can be tested
    // while no connection is open. Each step that fails ends the test with its own message.
    if (token.isEmpty() || user.isEmpty())
        co_return DiscordTestResult{false, QStringLiteral("Bot token and user id are required.")};
    // The token is sent as stored; only blanks-only values are refused above.
    const DiscordRest::Reply channel = co_await DiscordRest::openDirectChannel(botToken, user);
    if (!channel.ok())
        co_return DiscordTestResult{false, en().discordConnectionTestError(channel.failureText())};
    const QString channelId = QJsonDocument::fromJson(channel.body).object().value(QLatin1String("id")).toString();
    if (channelId.isEmpty())
        co_return DiscordTestResult{false, en().discordConnectionTestError(QStringLiteral("no direct-message channel"))};
    const DiscordRest::Reply sent =
        co_await DiscordRest::createMessage(botToken, channelId, QStringLiteral("🔔 Tarnvale Discord connection test"));
    if (!sent.ok())
        co_return DiscordTestResult{false, en().discordConnectionTestError(sent.failureText())};
    co_return DiscordTestResult{true, QStringLiteral("Connection successful! Check your Discord DM.")};
}

// --- the job runner's sender ---------------------------------------------------

QCoro::Task<NoticeSendResult> DiscordChatSender::notifyJobStarted(JobStartNotice notice, SettingsSnapshot settings)
{
    // Unlike DiscordService::notifyJobStarted, this hands the result back to the caller. The
    // snapshot is dereferenced unchecked, so it must hold settings.
    const bool sent = co_await DiscordService::_sendDirectMessage(*settings, DiscordService::jobStartedText(notice));
    co_return NoticeSendResult{sent, sent ? QString() : QStringLiteral("Discord message not sent")};
}

QCoro::Task<NoticeSendResult> DiscordChatSender::notifyJobFinished(JobEndNotice notice, SettingsSnapshot settings)
{
    const bool sent = co_await DiscordService::_sendDirectMessage(
        *settings, DiscordService::jobFinishedText(notice, Clock::get().now()));
    co_return NoticeSendResult{sent, sent ? QString() : QStringLiteral("Discord message not sent")};
}

QCoro::Task<NoticeSendResult> DiscordChatSender::notifyBatchJobFinished(BatchEndNotice notice,
                                                                        SettingsSnapshot settings)
{
    // One failed piece makes the whole notice count as not sent, even if the beginning of a long
    // log has already arrived; sending it again would repeat that part.
    const bool sent = co_await DiscordService::_sendDirectMessage(*settings, DiscordService::batchFinishedText(notice));
    co_return NoticeSendResult{sent, sent ? QString() : QStringLiteral("Discord message not sent")};
}
