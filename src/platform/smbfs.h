#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One SMB share that the operating system has mounted.
struct SmbMount {
    // The share's source as the system lists it (//server/share), trimmed.
    QString remote;
    // The local mount point, trimmed.
    QString local;
    // The user who mounted it; empty when the listing names none.
    QString mountedBy;
    QStringList options;

    // The options do not count.
    bool operator==(const SmbMount &o) const
    {
        return remote == o.remote && local == o.local && mountedBy == o.mountedBy;
    }
    // "SmbMount(remote: …, local: …, mountedBy: …, options: [a, b])"
    QString toString() const;
};
size_t qHash(const SmbMount &m, size_t seed = 0);

// Lists the SMB shares mounted on this machine. On Linux it reads the
// kernel's mount table (cifs and smb3 entries); on macOS it runs
// "mount -t smbfs" and parses its listing.
class SmbMountFinder {
public:
    // The mount table that the Linux form reads.
    QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
    // Whether the macOS form (the mount command) is used.
    bool useMountCommand = false;

    // Throws std::runtime_error "Error finding SMB mounts: <cause>".
    QCoro::Task<QList<SmbMount>> findAllMounts() const;
    // The first share whose local path equals `localPath` exactly.
    QCoro::Task<std::optional<SmbMount>> findByLocalPath(QString localPath) const;

    // One line of the macOS listing: "<source> on <mount point> (<opt>, …)";
    // "mounted by <user>" gives mountedBy. Nothing for a line of another form.
    static std::optional<SmbMount> parseLine(const QString &line);
    // The whole macOS listing.
    static QList<SmbMount> parseListing(const QString &output);
    // The cifs and smb3 entries of a /proc/<pid>/mountinfo text; a
    // "username=" option gives mountedBy.
    static QList<SmbMount> parseMountInfo(const QString &text);
};

// The process's finder and a list of the SMB mounts refreshed every 5 s
// from its first read; a poll is skipped while the previous one runs.
class SmbMountsNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{5'000};

    static SmbMountFinder &smbMountFinderProvider();
    static SmbMountsNotifier &instance();

    // Starts polling (at once, then every 5 s); later calls do nothing.
    void start();
    void stop();
    bool isLoading() const { return !_mounts && _error.isEmpty(); }
    const std::optional<QList<SmbMount>> &mounts() const { return _mounts; }
    // The error text of the last poll, when it failed.
    const QString &error() const { return _error; }

Q_SIGNALS:
    void changed();

private:
    using QObject::QObject;
    QCoro::Task<> poll();
    void scheduleNext();

    bool _running = false;
    bool _started = false;
    quint64 _timer = 0;
    std::optional<QList<SmbMount>> _mounts;
    QString _error;
};
