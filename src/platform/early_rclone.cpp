/*
 * Starts rclone ahead of its use, takes over one that was started before this process's code ran,
 * and inspects running ones through /proc. Where a keeper program is found, rclone is started
 * through it with a pipe, the lifeline, whose write end stays here. keptStart() opens that pipe,
 * started() files the write end under the process id, and releaseLifeline() or closeLifeline()
 * later takes it out. The pending process, the lifelines and the keeper path are process-wide
 * state. savePlan() and loadPlan() keep the description of a start in a file.
 */
#include "platform/early_rclone.h"

#include "platform/private_file.h"
#include "platform/rclone_keeper.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <QScopeGuard>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace EarlyRclone {
namespace {
std::optional<EarlyRcloneProcess> &slot()
{
    static std::optional<EarlyRcloneProcess> early;
    return early;
}

// Uses the file name encoding, so that paths reach the system calls as the bytes the file system
// knows; rawCommandLine() decodes the same way.
std::string local(const QString &text)
{
    return QFile::encodeName(text).toStdString();
}

// The write ends of the lifelines of the rclones this process started.
QHash<qint64, int> &lifelines()
{
    static QHash<qint64, int> held;
    return held;
}

QString &keeperSetting()
{
    static QString path;
    return path;
}

// A process's command line as /proc holds it.
QStringList rawCommandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    // Each argument ends with a NUL. Dropping the last one keeps split() from adding an empty
    // part, while empty arguments in the middle survive. An ended process has no text here and
    // gives an empty list.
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

// The parent of process `pid`; 0 when unknown.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The name in parentheses may itself hold spaces or parentheses, so fields are counted from
    // the last ')'. For "12 (a b) S 7 1", the text from two characters on is "S 7 1", and field 1
    // is the parent, 7.
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// The children of process `pid`.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (list.open(QIODevice::ReadOnly)) {
        // The list ends with a space; the blank part after it converts to 0 and is skipped.
        for (const QByteArray &child : list.readAll().split(' ')) {
            if (const qint64 id = child.trimmed().toLongLong(); id > 0)
                children << id;
        }
        return children;
    }
    // Reached only when the kernel's list of children cannot be opened: every process is then
    // asked for its parent.
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 id = entry.toLongLong(&isPid);
        if (isPid && parentOf(id) == pid)
            children << id;
    }
    return children;
}
} // namespace

void readEnvironment()
{
    const QByteArray text = qgetenv(kEnvironmentName);
    // Removed before parsing, so that programs started later do not inherit the handover even when
    // it is malformed.
    qunsetenv(kEnvironmentName);
    const auto handed = parseHandover(std::string_view(text.constData(), size_t(text.size())));
    if (!handed)
        return;
    // The lifeline's write end, left open across the exec for this
    // process: closed with it, passed to no program it starts.
    struct stat st {};
    // The descriptor number is only text from the environment. It is adopted only if it is open,
    // is a pipe and is write-only; otherwise neither the lifeline nor the process is recorded.
    const int flags = ::fcntl(handed->lifeline, F_GETFL);
    if (::fstat(handed->lifeline, &st) != 0 || !S_ISFIFO(st.st_mode) || flags < 0 || (flags & O_ACCMODE) != O_WRONLY
        || ::fcntl(handed->lifeline, F_SETFD, FD_CLOEXEC) != 0)
        return;
    lifelines().insert(handed->pid, handed->lifeline);
    slot() = EarlyRcloneProcess{handed->pid, handed->port};
}

std::optional<EarlyRcloneProcess> pending()
{
    return slot();
}

std::optional<EarlyRcloneProcess> take()
{
    // Empties the slot, so only one caller gets the process; pending() leaves it in place.
    return std::exchange(slot(), std::nullopt);
}

void setPending(std::optional<EarlyRcloneProcess> early)
{
    slot() = early;
}

// Gives the process id, or -1 on failure. The child changes to "/" before the exec, so a relative
// program path would be looked up from there.
qint64 startAhead(const QString &executable, const QStringList &arguments, const QStringList &environment)
{
    // posix_spawn: the process does not copy this one's memory (a fork of
    // the loaded application costs tens of milliseconds), and nothing but
    // the exec runs in the child.
    constexpr int kLifelineInChild = 3;
    KeptStart kept = keptStart(executable, arguments, kLifelineInChild);
    std::vector<std::string> strings{local(kept.program)};
    for (const QString &a : std::as_const(kept.arguments))
        strings.push_back(local(a));
    const size_t argumentCount = strings.size();
    for (const QString &e : environment)
        strings.push_back(local(e));
    // Pointers are taken only after the last string is added, since a growing vector moves its
    // strings. With a program and two arguments, argumentCount is 3: strings 0 to 2 go to argv,
    // the rest to envp.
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
    // The lifeline's read end on descriptor 3 (a dup2 onto itself clears its
    // close-on-exec mark too); every descriptor above it closes.
    const bool lifeline = kept.readEnd >= 0;
    // The child runs these actions in the order added. Standard error copies the already
    // redirected standard output, and the closing comes last because it would otherwise close the
    // read end before its copy to descriptor 3.
    bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0
              && ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0
              && ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0
              && ::posix_spawn_file_actions_addchdir_np(&actions, "/") == 0
              && (!lifeline || ::posix_spawn_file_actions_adddup2(&actions, kept.readEnd, kLifelineInChild) == 0)
              && ::posix_spawn_file_actions_addclosefrom_np(&actions, lifeline ? kLifelineInChild + 1 : 3) == 0;
    // Its own session, every signal unblocked and at its default: the
    // launcher holds some back while the application starts.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The mask and the default set take effect only through their flags.
    ok = ok && ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0
         && ::posix_spawnattr_setsigmask(&attributes, &none) == 0
         && ::posix_spawnattr_setsigdefault(&attributes, &all) == 0;
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1. On failure both pipe ends are closed, as no
    // child will use them.
    if (!ok || ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
        kept.failed();
        return -1;
    }
    kept.started(pid);
    return pid;
}

// A path that was set wins, and if it is not executable the result is empty, with no fallback to
// the program beside the application. That fallback needs the application object, which
// applicationDirPath() relies on.
QString keeperProgram()
{
    QString path = keeperSetting();
    if (path.isEmpty() && QCoreApplication::instance())
        path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarnvale"));
    return QFileInfo(path).isExecutable() ? path : QString();
}

void setKeeperProgram(const QString &path)
{
    keeperSetting() = path;
}

// `childDescriptor` is the number the read end will have in the child; a negative one means it
// keeps its own. With 3, "/usr/bin/rclone" and one argument "x", the keeper gets its switch, "3",
// "/usr/bin/rclone", "x".
KeptStart keptStart(const QString &executable, const QStringList &arguments, int childDescriptor)
{
    KeptStart start;
    start.program = executable;
    start.arguments = arguments;
    const QString keeper = keeperProgram();
    // Close-on-exec on both ends keeps other programs from inheriting the write end; a copy held
    // elsewhere would keep the pipe open after this process has ended.
    int pipe[2];
    if (keeper.isEmpty() || ::pipe2(pipe, O_CLOEXEC) != 0)
        return start; // rclone alone: nothing ends it with us
    start.readEnd = pipe[0];
    start.writeEnd = pipe[1];
    start.program = keeper;
    start.arguments = QStringList{QString::fromLatin1(RcloneKeeper::kSwitch),
                                  QString::number(childDescriptor < 0 ? pipe[0] : childDescriptor), executable}
                      + arguments;
    return start;
}

void KeptStart::started(qint64 pid)
{
    // Only the child reads from the lifeline, so this process gives up its copy.
    if (readEnd >= 0)
        ::close(readEnd);
    // The lifelines of rclones that ended meanwhile are of no use.
    for (const qint64 earlier : lifelines().keys()) {
        // keys() returned a copy, so closeLifeline() may remove entries during the loop.
        if (earlier != pid && !running(earlier))
            closeLifeline(earlier);
    }
    if (writeEnd >= 0) {
        // Inserting over an existing entry would lose its descriptor without closing it.
        closeLifeline(pid); // of an earlier process with that number
        lifelines().insert(pid, writeEnd);
    }
    // Marks both ends as given up, so a later failed() cannot close a descriptor that now belongs
    // to the map.
    readEnd = writeEnd = -1;
}

void KeptStart::failed()
{
    for (const int fd : {readEnd, writeEnd}) {
        if (fd >= 0)
            ::close(fd);
    }
    readEnd = writeEnd = -1;
}

// Passes the descriptor to RcloneKeeper::release() where closeLifeline() just closes it. The entry
// goes first, so a later call for the same process finds nothing.
void releaseLifeline(qint64 pid)
{
    if (const int fd = lifelines().value(pid, -1); fd >= 0) {
        lifelines().remove(pid);
        RcloneKeeper::release(fd);
    }
}

void closeLifeline(qint64 pid)
{
    if (const int fd = lifelines().value(pid, -1); fd >= 0) {
        lifelines().remove(pid);
        ::close(fd);
    }
}

// True when a child of `pid` bears the keeper's name and still has a pipe open. Whatever cannot be
// read in /proc counts as no keeper.
bool keptByLiveOwner(qint64 pid)
{
    for (const qint64 child : childrenOf(pid)) {
        QFile name(QStringLiteral("/proc/%1/comm").arg(child));
        if (!name.open(QIODevice::ReadOnly) || name.readAll().trimmed() != RcloneKeeper::kName)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(child));
        for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            // Qt makes the link target absolute, as in "/proc/5/fd/pipe:[4711]", so only the part
            // after the last slash is compared.
            if (QFile::symLinkTarget(fds.filePath(fd)).section(QLatin1Char('/'), -1).startsWith(QLatin1String("pipe:")))
                return true;
        }
    }
    return false;
}

QList<qint64> rcloneServersOf(const QString &passwordFile)
{
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || !ownProcess(pid))
            continue;
        // As it runs: a keeper, or a start not yet in rclone, is none.
        const QStringList line = rawCommandLine(pid);
        // A missing switch gives -1, which the test for more than 1 rejects. When the switch is
        // the last word, value() yields an empty string instead of reading past the end.
        const qsizetype at = line.indexOf(QLatin1String(kPasswordFileSwitch));
        if (line.value(1) == QLatin1String(kServeCommand) && at > 1 && line.value(at + 1) == passwordFile)
            found << pid;
    }
    return found;
}

bool ownProcess(qint64 pid)
{
    // The owner of the /proc directory stands for the owner of the process; one that has gone
    // fails stat() and is not ours.
    struct stat st {};
    return pid > 0 && ::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &st) == 0
           && st.st_uid == ::geteuid();
}

void collect(qint64 pid)
{
    // WNOHANG returns at once while the process still runs. Zero and negative ids are kept out
    // because waitpid() takes them as groups or as any child.
    if (pid > 0)
        ::waitpid(pid_t(pid), nullptr, WNOHANG);
}

QStringList commandLine(qint64 pid)
{
    const QStringList parts = rawCommandLine(pid);
    // "<keeper> <switch> <lifeline> <executable> <arguments...>" until its exec.
    if (parts.value(1) == QLatin1String(RcloneKeeper::kSwitch) && parts.size() > 3)
        return parts.mid(3);
    return parts;
}

bool running(qint64 pid)
{
    // Signal 0 only asks whether the process can be signalled, so one that this user may not
    // signal also counts as not running.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    // An ended child that nobody has waited for yet still has its number.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The state letter stands two characters after the last ')', and Z marks an ended child. Text
    // too short to hold it counts as running.
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

bool savePlan(const QString &path, const QString &executable, int port, const QStringList &arguments)
{
    struct stat st {};
    const std::string exe = local(executable);
    EarlyRclonePlan plan;
    // Each failure in this method also removes the old plan, so that no plan from an earlier start
    // stays behind.
    if (::stat(exe.c_str(), &st) != 0) {
        removePlan(path);
        return false;
    }
    plan.executable = exe;
    plan.size = st.st_size;
    // Widened before multiplying so the nanoseconds fit: 5 s and 7 ns become 5000000007.
    plan.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    plan.port = port;
    for (const QString &a : arguments)
        plan.arguments.push_back(local(a));
    const std::optional<std::string> text = format(plan);
    if (!text) {
        removePlan(path);
        return false;
    }
    // Mostly the same start as the last one: nothing to write then.
    const QByteArray bytes = QByteArray::fromStdString(*text);
    if (holdsPrivately(path, bytes))
        return true;
    if (!replacePrivately(path, bytes)) {
        removePlan(path);
        return false;
    }
    return true;
}

void removePlan(const QString &path)
{
    QFile::remove(path);
}

// A file that cannot be opened gives nullopt; for the rest, parse() decides.
std::optional<EarlyRclonePlan> loadPlan(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    return parse(std::string_view(text.constData(), size_t(text.size())));
}
} // namespace EarlyRclone
