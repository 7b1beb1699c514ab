#pragma once

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>

// The application log of one window process: English diagnostic lines kept in
// memory (the last 1,000) and shown in the Application Log dialog. Never
// written to a file and never carrying passwords, tokens or Authorization
// headers.

enum class LogLevel { Debug, Error, Warning, Info, Verbose, Critical };

QString logLevelName(LogLevel level);
// The level named by `name` ("debug", "error", "warning", "info", "verbose",
// "critical"), or nullopt for any other text.
std::optional<LogLevel> logLevelFromName(const QString &name);
// The colour a level is drawn in: yellow for verbose, the standard colours
// for the others.
QColor logLevelColor(LogLevel level);

struct LogEntry {
    QDateTime time;
    LogLevel level = LogLevel::Info;
    QString message;

    // "HH:mm:ss", the time as the log view shows it.
    QString timeText() const { return time.toString(QStringLiteral("HH:mm:ss")); }
};

class LogStore : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxEntries = 1000;

    explicit LogStore(QObject *parent = nullptr) : QObject(parent) {}

    // Safe from any thread: a line from another thread than the store's is
    // added on the store's thread, once its event loop runs.
    void add(LogLevel level, const QString &message);
    const std::deque<LogEntry> &entries() const { return _entries; }
    int size() const { return static_cast<int>(_entries.size()); }
    void clear();

Q_SIGNALS:
    void entryAdded(const LogEntry &entry);
    // The oldest entry was dropped to keep the limit.
    void firstEntryDropped();
    void cleared();

private:
    void append(LogLevel level, const QString &message);

    std::deque<LogEntry> _entries;
};

// Adds one entry at the level named by `level`. Any other level text is a
// programming error: throws std::invalid_argument("Invalid log level: <level>")
// and stores nothing.
void appLog(const QString &level, const QString &message);
void appLogDebug(const QString &message);
void appLogInfo(const QString &message);
void appLogWarning(const QString &message);
void appLogError(const QString &message);
