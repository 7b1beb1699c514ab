/*
 * Turns two kinds of mount listing into SmbMount values and keeps a polled copy of the result.
 * findAllMounts obtains the text, from the mount table or from the mount command, and hands it to
 * a static parser that does no I/O of its own. The notifier's poll loop arms the next timer,
 * awaits findAllMounts, stores the list or the error text and emits changed(). _started says
 * whether polling is wanted and _running whether a lookup is in flight; they are separate because
 * a lookup can outlast stop().
 */
#include "platform/smbfs.h"

#include "platform/mount_table.h"
#include "util/clock.h"
#include "util/started_task.h"

#include <QFile>
#include <QHash>
#include <QPointer>
#include <QProcess>

#include <QCoro/QCoroProcess>

#include <cstdio>
#include <stdexcept>

QString SmbMount::toString() const
{
    return QStringLiteral("SmbMount(remote: ") + remote + QStringLiteral(", local: ") + local
        + QStringLiteral(", mountedBy: ") + mountedBy + QStringLiteral(", options: [")
        + options.join(QStringLiteral(", ")) + QStringLiteral("])");
}

// Leaves out the options just as operator== does, so that equal mounts have equal hashes.
size_t qHash(const SmbMount &m, size_t seed)
{
    return qHash(m.remote, seed) ^ qHash(m.local, seed) ^ qHash(m.mountedBy, seed);
}

std::optional<SmbMount> SmbMountFinder::parseLine(const QString &line)
{
    const QStringList parts = line.split(QStringLiteral(" on "));
    if (parts.size() < 2)
        return std::nullopt;
    const QString &rest = parts.at(1);
    const int open = rest.indexOf(QStringLiteral(" ("));
    if (open < 0)
        return std::nullopt;
    const int close = rest.lastIndexOf(QLatin1Char(')'));
    // `open` is the index of the space before "(", so open + 2 is the first character of the
    // options. A ")" before that point cannot close them.
    if (close < 0 || close < open + 2) {
        std::printf("Error parsing line: %s - a \")\" before the options\n", qPrintable(line));
        return std::nullopt;
    }
    SmbMount m;
    m.remote = parts.at(0).trimmed();
    m.local = rest.left(open).trimmed();
    // For "/Volumes/docs (smbfs, nosuid)" open is 13 and close is 28, so 13 characters from index
    // 15 are taken: "smbfs, nosuid".
    const QString inner = rest.mid(open + 2, close - open - 2);
    for (const QString &piece : inner.split(QStringLiteral(", "))) {
        if (piece.startsWith(QLatin1String("mounted by ")))
            m.mountedBy = piece.mid(11);
        else
            m.options << piece;
    }
    return m;
}

QList<SmbMount> SmbMountFinder::parseListing(const QString &output)
{
    QList<SmbMount> out;
    for (const QString &line : output.trimmed().split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (const auto m = parseLine(line))
            out << *m;
    }
    return out;
}

QList<SmbMount> SmbMountFinder::parseMountInfo(const QString &text)
{
    QList<SmbMount> out;
    for (const MountTableEntry &entry : parseMountTable(text)) {
        if (entry.type != QLatin1String("cifs") && entry.type != QLatin1String("smb3"))
            continue;
        if (entry.source.isEmpty())
            continue;
        SmbMount m;
        m.remote = entry.source.trimmed();
        m.local = entry.mountPoint.trimmed();
        // The file system type goes in first, ahead of the mount's own options.
        m.options << entry.type;
        for (const QString &opt : entry.superOptions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (opt.startsWith(QLatin1String("username=")))
                m.mountedBy = opt.mid(9);
            else
                m.options << opt;
        }
        out << m;
    }
    return out;
}

QCoro::Task<QList<SmbMount>> SmbMountFinder::findAllMounts() const
{
    const QString prefix = QStringLiteral("Error finding SMB mounts: ");
    if (!useMountCommand) {
        QFile file(mountInfoPath);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error((prefix + file.errorString()).toStdString());
        co_return parseMountInfo(QString::fromUtf8(file.readAll()));
    }
    QProcess process;
    process.setProgram(QStringLiteral("mount"));
    process.setArguments({QStringLiteral("-t"), QStringLiteral("smbfs")});
    auto proc = qCoro(process);
    const bool started = co_await proc.start();
    if (!started)
        throw std::runtime_error((prefix + process.errorString()).toStdString());
    // -1 turns the time limit off, so a slow command is waited for.
    co_await proc.waitForFinished(-1);
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error((prefix + QStringLiteral("Failed to execute mount command: ")
                                  + QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    co_return parseListing(QString::fromLocal8Bit(process.readAllStandardOutput()));
}

// The path is taken by value because the coroutine still needs it after the caller's argument may
// be gone.
QCoro::Task<std::optional<SmbMount>> SmbMountFinder::findByLocalPath(QString localPath) const
{
    const QList<SmbMount> all = co_await findAllMounts();
    for (const SmbMount &m : all) {
        if (m.local == localPath)
            co_return m;
    }
    co_return std::nullopt;
}

SmbMountFinder &SmbMountsNotifier::smbMountFinderProvider()
{
    static SmbMountFinder finder;
    return finder;
}

SmbMountsNotifier &SmbMountsNotifier::instance()
{
    // Allocated once and not deleted, so no destructor runs for it during static teardown.
    static SmbMountsNotifier *n = new SmbMountsNotifier;
    return *n;
}

void SmbMountsNotifier::start()
{
    if (_started)
        return;
    _started = true;
    startTask(poll(), QStringLiteral("Watching the network shares"));
}

void SmbMountsNotifier::stop()
{
    // This does not interrupt a lookup in flight; poll() sees the cleared flag when it resumes and
    // drops the result.
    _started = false;
    if (_timer)
        Clock::get().cancel(std::exchange(_timer, 0));
}

void SmbMountsNotifier::scheduleNext()
{
    if (!_started)
        return;
    _timer = Clock::get().callLater(kPollInterval, this, [this] {
        _timer = 0;
        startTask(poll(), QStringLiteral("Watching the network shares"));
    });
}

QCoro::Task<> SmbMountsNotifier::poll()
{
    // The next round is armed before the lookup, so the interval counts from the start of a poll,
    // and neither a slow nor a failed lookup ends the loop.
    scheduleNext();
    if (_running)
        co_return;
    _running = true;
    QPointer<SmbMountsNotifier> self(this);
    // Stays empty on failure, which keeps an error distinct from a successful lookup that found no
    // shares.
    std::optional<QList<SmbMount>> found;
    QString error;
    try {
        found = co_await smbMountFinderProvider().findAllMounts();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // The notifier may have been destroyed during the await, so this test must come before any
    // member is touched.
    if (!self)
        co_return;
    _running = false;
    if (!_started)
        co_return;
    if (found) {
        _mounts = found;
        _error.clear();
    } else {
        // _mounts is left alone, so the last good list stays available beside the error.
        _error = error;
    }
    Q_EMIT changed();
}
