#include "platform/early_rclone.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <QScopeGuard>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

namespace EarlyRclone {
namespace {
std::optional<EarlyRcloneProcess> &slot()
{
    static std::optional<EarlyRcloneProcess> early;
    return early;
}

std::string local(const QString &text)
{
    return QFile::encodeName(text).toStdString();
}

} // namespace

void readEnvironment()
{
    const QByteArray text = qgetenv(kEnvironmentName);
    qunsetenv(kEnvironmentName);
    if (const auto handed = parseHandover(std::string_view(text.constData(), size_t(text.size()))))
        slot() = EarlyRcloneProcess{handed->first, handed->second};
}

std::optional<EarlyRcloneProcess> pending()
{
    return slot();
}

std::optional<EarlyRcloneProcess> take()
{
    return std::exchange(slot(), std::nullopt);
}

void setPending(std::optional<EarlyRcloneProcess> early)
{
    slot() = early;
}

qint64 startAhead(const QString &executable, const QStringList &arguments, const QStringList &environment)
{
    // posix_spawn: the process does not copy this one's memory (a fork of
    // the loaded application costs tens of milliseconds), and nothing but
    // the exec runs in the child.
    std::vector<std::string> strings{local(executable)};
    for (const QString &a : arguments)
        strings.push_back(local(a));
    const size_t argumentCount = strings.size();
    for (const QString &e : environment)
        strings.push_back(local(e));
    std::vector<char *> argv;
    std::vector<char *> envp;
    for (size_t i = 0; i < strings.size(); ++i)
        (i < argumentCount ? argv : envp).push_back(strings[i].data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    const auto release = qScopeGuard([&]() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    });
    bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
              && ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
              && ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0
              && ::posix_spawn_file_actions_addchdir_np(&actions, "/") == 0
              && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    // Its own session, every signal unblocked and at its default: the
    // launcher holds some back while the application starts.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ok = ok && ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0
         && ::posix_spawnattr_setsigmask(&attributes, &none) == 0
         && ::posix_spawnattr_setsigdefault(&attributes, &all) == 0;
    if (!ok)
        return -1;
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

void collect(qint64 pid)
{
    if (pid > 0)
        ::waitpid(pid_t(pid), nullptr, WNOHANG);
}

QStringList commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    if (text.endsWith('\0'))
        text.chop(1);
    if (text.isEmpty())
        return {};
    QStringList parts;
    for (const QByteArray &part : text.split('\0'))
        parts << QFile::decodeName(part);
    return parts;
}

bool running(qint64 pid)
{
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    // An ended child that nobody has waited for yet still has its number.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

bool savePlan(const QString &path, const QString &executable, int port, const QStringList &arguments)
{
    struct stat st {};
    const std::string exe = local(executable);
    EarlyRclonePlan plan;
    if (::stat(exe.c_str(), &st) != 0) {
        removePlan(path);
        return false;
    }
    plan.executable = exe;
    plan.size = st.st_size;
    plan.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    plan.port = port;
    for (const QString &a : arguments)
        plan.arguments.push_back(local(a));
    const std::optional<std::string> text = format(plan);
    if (!text) {
        removePlan(path);
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(*text);
    {
        // Mostly the same start as the last one: nothing to write then.
        QFile current(path);
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink() && current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
            return true;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(ownerOnly) || file.write(bytes) != bytes.size()
        || !file.commit()) {
        removePlan(path);
        return false;
    }
    return true;
}

void removePlan(const QString &path)
{
    QFile::remove(path);
}

std::optional<EarlyRclonePlan> loadPlan(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    return parse(std::string_view(text.constData(), size_t(text.size())));
}
} // namespace EarlyRclone
