#include "util/dprint.h"

#include "util/global.h"
#include "util/clock.h"

#include <QThread>

#include <stdexcept>

namespace {
struct LevelName {
    LogLevel level;
    const char *name;
};
// In the order appLog tests them.
constexpr LevelName kLevels[] = {
    {LogLevel::Debug, "debug"}, {LogLevel::Error, "error"},     {LogLevel::Warning, "warning"},
    {LogLevel::Info, "info"},   {LogLevel::Verbose, "verbose"}, {LogLevel::Critical, "critical"},
};
} // namespace

QString logLevelName(LogLevel level)
{
    for (const auto &l : kLevels) {
        if (l.level == level)
            return QString::fromLatin1(l.name);
    }
    return {};
}

std::optional<LogLevel> logLevelFromName(const QString &name)
{
    for (const auto &l : kLevels) {
        if (name == QLatin1String(l.name))
            return l.level;
    }
    return std::nullopt;
}

QColor logLevelColor(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return QColor(0x9e, 0x9e, 0x9e);
    case LogLevel::Error:
        return QColor(0xef, 0x53, 0x50);
    case LogLevel::Warning:
        return QColor(0xff, 0xa7, 0x26);
    case LogLevel::Info:
        return QColor(0x42, 0xa5, 0xf5);
    case LogLevel::Verbose:
        return QColor(0xff, 0xeb, 0x3b);
    case LogLevel::Critical:
        return QColor(0xd5, 0x00, 0xf9);
    }
    return QColor(Qt::white);
}

void LogStore::add(LogLevel level, const QString &message)
{
    // The entries and their signals belong to the store's thread (the
    // application's). A line from another thread (the database worker, a
    // pool thread) is handed over to it: two threads appending at once
    // corrupted the list and the heap with it. It takes its time there, as
    // the clock is the store thread's too.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, level, message] { append(level, message); }, Qt::QueuedConnection);
        return;
    }
    append(level, message);
}

void LogStore::append(LogLevel level, const QString &message)
{
    _entries.push_back(LogEntry{Clock::get().now(), level, message});
    if (static_cast<int>(_entries.size()) > kMaxEntries) {
        _entries.pop_front();
        Q_EMIT firstEntryDropped();
    }
    Q_EMIT entryAdded(_entries.back());
}

void LogStore::clear()
{
    _entries.clear();
    Q_EMIT cleared();
}

void appLog(const QString &level, const QString &message)
{
    const auto l = logLevelFromName(level);
    if (!l)
        throw std::invalid_argument(("Invalid log level: " + level).toStdString());
    Global::logStore().add(*l, message);
}

void appLogDebug(const QString &message)
{
    Global::logStore().add(LogLevel::Debug, message);
}

void appLogInfo(const QString &message)
{
    Global::logStore().add(LogLevel::Info, message);
}

void appLogWarning(const QString &message)
{
    Global::logStore().add(LogLevel::Warning, message);
}

void appLogError(const QString &message)
{
    Global::logStore().add(LogLevel::Error, message);
}
