#include "controller/messaging/messaging_services.h"

#include "controller/messaging/email_service.h"
#include "controller/messaging/telegram_control_service.h"
#include "controller/messaging/telegram_service.h"
#include "controller/provider/chat_status_notifier.h"
#include "controller/provider/settings_controller.h"
#include "model/global.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
QPointer<TelegramControlService> &telegramSlot()
{
    static QPointer<TelegramControlService> service;
    return service;
}

QString clockText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

BatchEndNotice batchEndNoticeOf(const BatchRunReport &r)
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    BatchEndNotice n;
    n.batchName = r.batchJobName;
    n.cancelled = r.cancelled;
    n.success = r.success;
    n.startText = r.startTime.toLocalTime().toString(format);
    n.endText = r.endTime.toLocalTime().toString(format);
    n.elapsedText = clockText(r.startTime.secsTo(r.endTime));
    n.failedStep = r.failedStepId;
    n.executionLog = r.executionLog;
    n.stepsCompleted = r.stepsCompleted;
    n.totalSteps = r.totalSteps;
    return n;
}

namespace MessagingServices {

void install()
{
    JobNoticeSenders::setEmailSender(std::make_shared<EmailJobSender>());
    JobNoticeSenders::setChatSender(ChatChannel::telegram, std::make_shared<TelegramChatSender>());
    TaskScheduler::batchHooks().sendCompletionNotifications = [](BatchRunReport report) -> QCoro::Task<> {
        return JobNoticeSenders::sendBatchEndNotices(batchEndNoticeOf(report),
                                                     SettingsController::instance().state());
    };
}

void startControlServices()
{
    // Commands are taken by one process only: the main window's.
    if (!Global::isMainWindow() || telegramSlot())
        return;
    auto *service = new TelegramControlService(
        [] { return *SettingsController::instance().state(); },
        [](bool connected) { ChatStatusNotifier::instance().setConnected(ChatStatusNotifier::telegram, connected); },
        QCoreApplication::instance());
    telegramSlot() = service;
    service->start();
}

void stopControlServices()
{
    if (TelegramControlService *service = telegramSlot()) {
        telegramSlot() = nullptr;
        service->stop();
        // Deleted once its loop has ended (after the poll in progress).
        QObject::connect(service, &TelegramControlService::stopped, service, &QObject::deleteLater);
    }
}

TelegramControlService *telegramControl()
{
    return telegramSlot();
}

} // namespace MessagingServices
