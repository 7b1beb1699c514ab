// The tarnvale command. Loading the application's libraries takes about as
// long as rclone takes to open its port, so a main window's start begins
// with the embedded rclone of the last start that worked (its plan beside
// the preference file) and then runs the application in this process, which
// takes that rclone over only when it is the one it would start itself and
// ends it otherwise. Anything that does not fit the plan leaves the start to
// the application alone.
//
// Plain C++ and POSIX only: nothing here may load the application's
// libraries.

#include "platform/early_rclone_plan.h"
#include "platform/rclone_keeper.h"
#include "util/rclone_flag_rules.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
// The application beside this command.
constexpr const char *kApplicationName = "tarnvale-app";
// The executable the application looks for when the settings name none.
constexpr const char *kRcloneName = "rclone";
// Free ports looked for from the first one on; the application looks
// further when they are all taken.
constexpr int kPortsTried = 64;
constexpr off_t kPlanLimit = 64 * 1024;
// A preference file larger than this is left to the application.
constexpr off_t kPreferencesLimit = 4 * 1024 * 1024;

// The application's configuration folder, as Qt finds it.
std::string configFolder()
{
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/Tarnvale";
    const char *home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return {};
    return std::string(home) + "/.config/Tarnvale";
}

// The file's text when it is a small regular file of this user that nobody
// else may change.
std::optional<std::string> readPrivateFile(const std::string &path, off_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && !(st.st_mode & (S_IWGRP | S_IWOTH))
        && st.st_size <= limit) {
        text.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        text.resize(done);
    } else {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return text;
}

// Whether the instance lock names a process that still runs: a second
// window process hands over to the running one and needs no rclone.
bool instanceRunning(const std::string &folder)
{
    const std::string path = folder + "/tarnvale.lock";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno != ENOENT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char buffer[512] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    // A lock whose text names no process (an end in the middle of its
    // writing, a power cut) holds while somebody holds it locked.
    const auto heldOpen = [&path] { return EarlyRclone::lockFileHeld(path).value_or(true); };
    if (n <= 0)
        return heldOpen();
    // "<pid>\n<program name>\n<host>\n...", judged stale as the lock itself
    // judges it: on this host, when that process is gone or runs another
    // program (an ended one that nobody collected runs none).
    char *end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    if (pid <= 0 || *end != '\n')
        return heldOpen();
    const char *nameStart = end + 1;
    const std::string name(nameStart, std::strcspn(nameStart, "\n"));
    const char *hostStart = nameStart + name.size() + (nameStart[name.size()] == '\n' ? 1 : 0);
    const std::string host(hostStart, std::strcspn(hostStart, "\n"));
    char here[256] = {};
    if (::gethostname(here, sizeof here - 1) != 0 || host != here)
        return true;
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    char exe[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
    if (length <= 0)
        return false;
    std::string program(exe, size_t(length));
    program = program.substr(program.rfind('/') + 1);
    // A program replaced on disk (an upgrade) still runs, under the name of
    // its deleted file.
    constexpr std::string_view deleted = " (deleted)";
    if (program.size() > deleted.size() && program.compare(program.size() - deleted.size(), deleted.size(), deleted) == 0)
        program.resize(program.size() - deleted.size());
    return name.empty() || program == name;
}

int firstPort()
{
    const char *text = std::getenv("TARN_FIRST_RCLONE_PORT");
    if (text && *text) {
        char *end = nullptr;
        const long port = std::strtol(text, &end, 10);
        if (*end == '\0' && port >= 1024 && port <= 65535)
            return int(port);
    }
    return EarlyRclone::kFirstPort;
}

std::string folderOf(const std::string &path)
{
    return path.substr(0, path.rfind('/') + 1);
}

std::string ownFolder()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? folderOf(std::string(self, size_t(n))) : std::string();
}

bool isFile(const std::string &path, struct stat *st)
{
    return ::stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// The rclone executable the application would run, as the settings'
// location `setting` makes it: that file when there is one, else rclone
// beside the application, else the first on PATH. Its file, or nothing.
std::optional<struct stat> expectedExecutable(const std::string &setting)
{
    struct stat st {};
    if (!setting.empty() && isFile(setting, &st))
        return st;
    if (const std::string folder = ownFolder(); !folder.empty() && isFile(folder + kRcloneName, &st))
        return st;
    const char *path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        const std::string candidate = std::string(folder) + '/' + kRcloneName;
        if (!folder.empty() && isFile(candidate, &st) && ::access(candidate.c_str(), X_OK) == 0)
            return st;
    }
    return std::nullopt;
}

// Whether the plan runs exactly the application's own command: the
// executable its settings name (unchanged since), rclone's rc server with
// the arguments the application gives it.
bool planHolds(const EarlyRclonePlan &plan, const std::string &folder)
{
    struct stat st {};
    if (!isFile(plan.executable, &st) || st.st_size != plan.size
        || (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec != plan.modifiedNs
        || ::access(plan.executable.c_str(), X_OK) != 0)
        return false;
    const std::optional<std::string> preferences = readPrivateFile(folder + "/preferences.ini", kPreferencesLimit);
    if (!preferences)
        return false;
    bool unreadable = false;
    const auto setting = [&](const char *key) {
        bool unsure = false;
        std::optional<std::string> text = EarlyRclone::preferenceText(*preferences, key, &unsure);
        unreadable = unreadable || unsure;
        return text;
    };
    const std::optional<std::string> location = setting("tarn.rcloneLocation");
    EarlyRclone::PlanRules rules;
    rules.passwordFile = folder + '/' + EarlyRclone::kPasswordFileName;
    rules.configPath = setting("tarn.rcloneConfigLocation");
    rules.globalFlags = setting("tarn.rcloneGlobalFlags").value_or(kDefaultRcloneGlobalFlags);
    if (unreadable)
        return false;
    const std::optional<struct stat> expected = expectedExecutable(location.value_or(std::string()));
    return expected && expected->st_dev == st.st_dev && expected->st_ino == st.st_ino
           && EarlyRclone::refusal(plan, rules) == nullptr;
}

// The rclone started for this window process, with its port and its
// lifeline; nothing when the plan does not hold.
std::optional<EarlyRclone::Handover> startEarly(const sigset_t &originalMask)
{
    const std::string folder = configFolder();
    if (folder.empty() || instanceRunning(folder))
        return std::nullopt;
    const std::optional<std::string> text = readPrivateFile(folder + "/" + EarlyRclone::kPlanFileName, kPlanLimit);
    if (!text)
        return std::nullopt;
    const std::optional<EarlyRclonePlan> plan = EarlyRclone::parse(*text);
    if (!plan || !planHolds(*plan, folder))
        return std::nullopt;
    const int first = firstPort();
    for (int port = first; port < first + kPortsTried && port <= 65535; ++port) {
        if (!EarlyRclone::loopbackPortFree(port))
            continue;
        const auto arguments = EarlyRclone::argumentsOnPort(*plan, port);
        if (!arguments)
            return std::nullopt;
        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e) {
            const std::string_view entry(*e);
            if (EarlyRclone::passedToRclone(entry.substr(0, entry.find('='))))
                environment.emplace_back(entry);
        }
        // The application holds the lifeline's write end: it survives the
        // exec into the application, which marks it at once.
        int lifeline[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0)
            return std::nullopt;
        const long long pid =
            EarlyRclone::spawnDetached(plan->executable, *arguments, environment, &originalMask, lifeline);
        ::close(lifeline[0]);
        if (pid <= 0 || ::fcntl(lifeline[1], F_SETFD, 0) != 0) {
            ::close(lifeline[1]);
            return std::nullopt;
        }
        return EarlyRclone::Handover{pid, port, lifeline[1]};
    }
    return std::nullopt;
}

std::string applicationPath()
{
    return ownFolder() + kApplicationName;
}
} // namespace

int main(int argc, char *argv[])
{
    // The application starting an rclone of its own.
    if (argc > 1 && std::strcmp(argv[1], RcloneKeeper::kSwitch) == 0)
        return RcloneKeeper::runKeeperMode(argc, argv);
    const std::string application = applicationPath();
    // Only a main window's start (no arguments) starts an rclone.
    std::optional<EarlyRclone::Handover> early;
    // A signal to end comes to the application once it can end the rclone
    // started here too: held back until then (it unblocks them).
    sigset_t ending;
    sigset_t originalMask;
    sigemptyset(&ending);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, sig);
    ::sigprocmask(SIG_BLOCK, &ending, &originalMask);
    if (argc == 1)
        early = startEarly(originalMask);
    if (early)
        ::setenv(EarlyRclone::kEnvironmentName, EarlyRclone::handover(*early).c_str(), 1);
    else
        ::unsetenv(EarlyRclone::kEnvironmentName);

    std::vector<char *> arguments{const_cast<char *>(application.c_str())};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    ::execv(application.c_str(), arguments.data());
    const int error = errno;
    if (early)
        ::kill(pid_t(early->pid), SIGTERM);
    ::sigprocmask(SIG_SETMASK, &originalMask, nullptr);
    std::fprintf(stderr, "tarnvale: cannot run %s: %s\n", application.c_str(), std::strerror(error));
    return 127;
}
