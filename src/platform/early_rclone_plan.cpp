/*
 * Turns an rclone command line into the plan's text and back, judges it, and starts it as a
 * process of its own. format() and parse() are two directions of one form and share the checks on
 * the port and its address argument. refusal() then compares a plan with the rules it is given,
 * argumentsOnPort() moves it to another port, and spawnDetached() runs a command. The functions
 * keep no state between calls and tell of bad input through what they return.
 */
#include "platform/early_rclone_plan.h"

#include "platform/rclone_keeper.h"
#include "util/rclone_flag_rules.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EarlyRclone {
namespace {
// Form 1 put a backend option's value among the arguments when its name did
// not say it was a secret: such a plan is not run (the application writes no
// plan whose start gives rclone anything through its environment).
constexpr std::string_view kHeader = "tarnvale early rclone 2";

// The whole text has to be one number: from_chars takes no leading blank or plus sign and stops at
// the first odd character, so the end is compared too. "5582" is read, while "5582 ", "" and a
// value too large for T give nothing.
template<class T>
std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool validPort(long long port)
{
    return port > 0 && port <= 65535;
}
} // namespace

std::string addressArgument(int port)
{
    return "--rc-addr=127.0.0.1:" + std::to_string(port);
}

std::optional<std::string> format(const EarlyRclonePlan &plan)
{
    // The length 3 is spelled out because a view made from the literal alone would end at its NUL
    // and miss that character. A line break inside an argument would come back from parse() as two
    // arguments.
    const auto clean = [](const std::string &s) { return s.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos; };
    if (plan.executable.empty() || !clean(plan.executable) || !validPort(plan.port)
        || std::count(plan.arguments.begin(), plan.arguments.end(), addressArgument(plan.port)) != 1
        || !std::all_of(plan.arguments.begin(), plan.arguments.end(), clean))
        return std::nullopt;
    std::string text(kHeader);
    text += '\n';
    for (const std::string &line : {plan.executable, std::to_string(plan.size), std::to_string(plan.modifiedNs),
                                    std::to_string(plan.port)}) {
        text += line;
        text += '\n';
    }
    for (const std::string &argument : plan.arguments) {
        text += argument;
        text += '\n';
    }
    return text;
}

std::optional<EarlyRclonePlan> parse(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short: every line ends with a line break
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    // The count is checked first, so that the fixed indexes up to lines[4] exist. A file with
    // another header is refused, not converted.
    if (lines.size() < 5 || lines[0] != kHeader || lines[1].empty())
        return std::nullopt;
    EarlyRclonePlan plan;
    plan.executable = std::string(lines[1]);
    const auto size = number<long long>(lines[2]);
    const auto modified = number<long long>(lines[3]);
    const auto port = number<int>(lines[4]);
    if (!size || !modified || !port || !validPort(*port))
        return std::nullopt;
    plan.size = *size;
    plan.modifiedNs = *modified;
    plan.port = *port;
    // An empty line here is an empty argument and is kept, as format() wrote it.
    for (size_t i = 5; i < lines.size(); ++i)
        plan.arguments.emplace_back(lines[i]);
    if (std::count(plan.arguments.begin(), plan.arguments.end(), addressArgument(plan.port)) != 1)
        return std::nullopt;
    return plan;
}

const char *refusal(const EarlyRclonePlan &plan, const PlanRules &rules)
{
    const std::vector<std::string> &a = plan.arguments;
    if (a.size() < 5 || a[0] != kServeCommand)
        return "not rclone's remote-control server";
    if (a[1] != addressArgument(plan.port))
        return "not on the loopback port of the plan";
    if (a[2] != kPasswordFileSwitch || a[3] != rules.passwordFile)
        return "not against this home's password file";
    if (a[4] != kJobExpiryArgument)
        return "not the application's command";
    size_t i = 5;
    if (i < a.size() && a[i] == "--config") {
        if (i + 1 >= a.size() || !rules.configPath || a[i + 1] != *rules.configPath)
            return "another config file than the settings name";
        i += 2;
    }
    if (i < a.size() && a[i] == "--log-level") {
        const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
        if (i + 1 >= a.size() || a[i + 1].empty() || !std::all_of(a[i + 1].begin(), a[i + 1].end(), letter))
            return "not a log level";
        i += 2;
    }
    // The global flags: the settings' own, in their order (an attempt may
    // leave some out), each one the application passes on.
    const std::vector<std::string> named = splitRcloneFlagText(rules.globalFlags);
    // `next` only moves forward, so the plan's flags must appear among the named ones in the same
    // order. With A, B, C named, A, C passes; C, A fails because the search for A starts after C.
    // A, A fails too unless A is named twice.
    size_t next = 0;
    for (; i < a.size(); ++i) {
        const std::string_view name = rcloneFlagName(a[i]);
        if (name.empty() || isRefusedRcloneFlagName(name))
            return "a flag the application never passes";
        while (next < named.size() && named[next] != a[i])
            ++next;
        if (next == named.size())
            return "a flag the settings do not name";
        ++next;
    }
    return nullptr;
}

namespace {
void trimBlanks(std::string_view &v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
}

// The text Qt wrote as `value` for a single text; nothing for any other
// form (a list, a typed value, a numbered escape).
std::optional<std::string> decodePreferenceText(std::string_view value)
{
    trimBlanks(value);
    const bool quoted = !value.empty() && value.front() == '"';
    if (quoted)
        value.remove_prefix(1);
    else if (value.substr(0, 2) == "@@")
        value.remove_prefix(1); // a text that begins with "@"
    else if (!value.empty() && value.front() == '@')
        return std::nullopt; // a typed value
    // The two strings are paired by position: "t" at index 2 of the first stands for the tab at
    // index 2 of the second. An addition has to go into both at the same place.
    static constexpr std::string_view escaped = "\\\"tnrabfv";
    static constexpr std::string_view meant = "\\\"\t\n\r\a\b\f\v";
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A bare quote ends a quoted text, and only blanks may follow. So "a, b" inside one pair
        // of quotes is a single text, while "a", "b" is refused at the comma after the first pair.
        if (c == '"') {
            if (!quoted)
                return std::nullopt;
            std::string_view rest = value.substr(i + 1);
            trimBlanks(rest);
            if (!rest.empty())
                return std::nullopt; // a list
            return text;
        }
        if (c == ',' && !quoted)
            return std::nullopt; // a list
        if (c != '\\') {
            text += c;
            continue;
        }
        // ++i steps onto the character after the backslash, so that the loop does not take it as
        // text again. A backslash at the very end gives nothing.
        const size_t at = i + 1 < value.size() ? escaped.find(value[++i]) : std::string_view::npos;
        if (at == std::string_view::npos)
            return std::nullopt;
        text += meant[at];
    }
    if (quoted)
        return std::nullopt; // never closed
    return text;
}
} // namespace

// The first matching key in [General] decides, even when its value cannot be read; lines before
// the first section header do not count. Absent and unreadable both give nothing, so a caller
// tells them apart by `unreadable`, which must not be null.
std::optional<std::string> preferenceText(std::string_view ini, std::string_view key, bool *unreadable)
{
    *unreadable = false;
    bool general = false;
    while (!ini.empty()) {
        const size_t end = ini.find('\n');
        std::string_view line = ini.substr(0, end);
        ini.remove_prefix(end == std::string_view::npos ? ini.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') {
            general = line == "[General]";
            continue;
        }
        // The order matters: once the key has matched, the line is at least that long, so substr()
        // at key.size() cannot throw. The "=" keeps a longer key with the same beginning from
        // matching.
        if (!general || line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=")
            continue;
        std::optional<std::string> text = decodePreferenceText(line.substr(key.size() + 1));
        *unreadable = !text;
        return text;
    }
    return std::nullopt;
}

bool passedToRclone(std::string_view name)
{
    const auto upper = [](std::string_view text) {
        std::string out(text);
        for (char &c : out)
            c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
        return out;
    };
    const std::string key = upper(name);
    if (key == kEnvironmentName)
        return false;
    if (key.rfind("RCLONE_", 0) != 0)
        return true;
    // Whole names are compared, since a test for the beginning RCLONE_CONFIG would also let
    // through variables that define remotes.
    return key == "RCLONE_CONFIG" || key == "RCLONE_CONFIG_PASS";
}

std::optional<std::vector<std::string>> argumentsOnPort(const EarlyRclonePlan &plan, int port)
{
    std::vector<std::string> arguments = plan.arguments;
    const auto at = std::find(arguments.begin(), arguments.end(), addressArgument(plan.port));
    if (at == arguments.end() || !validPort(port))
        return std::nullopt;
    *at = addressArgument(port);
    return arguments;
}

// Forks twice: the middle process opens the new session, forks the program's process, sends its id
// through the pipe and exits. The program's process is thus no child of ours and leaves no zombie
// here.
long long spawnDetached(const std::string &executable, const std::vector<std::string> &arguments,
                        const std::vector<std::string> &environment, const sigset_t *mask, const int *lifeline)
{
    // Everything the children use is made here: between fork and exec only
    // async-signal-safe calls may run.
    std::vector<char *> argv{const_cast<char *>(executable.c_str())};
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : environment)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    const int grace = RcloneKeeper::stopGraceMs();
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return -1;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return -1;
    }
    if (middle == 0) {
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0) {
            // Only the owner holds the lifeline's write end; the keeper
            // watches the read end.
            if (lifeline && (::close(lifeline[1]) != 0 || !RcloneKeeper::startKeeper(lifeline[0], grace)))
                ::_exit(127);
            if (mask)
                ::sigprocmask(SIG_SETMASK, mask, nullptr);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0 || ::chdir("/") != 0)
                ::_exit(127);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
#if defined(SYS_close_range)
            ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
#endif
            ::execve(executable.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        const long long sent = child;
        // _exit() skips the exit handlers and unflushed output copied from the parent, which would
        // otherwise run or be written twice.
        const bool written = ::write(channel[1], &sent, sizeof sent) == ssize_t(sizeof sent);
        ::_exit(written && child > 0 ? 0 : 1);
    }
    ::close(channel[1]);
    // Our own write end is closed by now, so a middle process that dies without writing leads to a
    // short read and -1, not to an endless wait.
    long long child = -1;
    if (::read(channel[0], &child, sizeof child) != ssize_t(sizeof child))
        child = -1;
    ::close(channel[0]);
    int status = 0;
    // Collects the middle process; a signal that interrupts the wait just repeats it.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

std::string handover(const Handover &handed)
{
    return std::to_string(handed.pid) + ' ' + std::to_string(handed.port) + ' ' + std::to_string(handed.lifeline);
}

std::optional<Handover> parseHandover(std::string_view text)
{
    const size_t first = text.find(' ');
    const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto pid = number<long long>(text.substr(0, first));
    const auto port = number<int>(text.substr(first + 1, second - first - 1));
    const auto lifeline = number<int>(text.substr(second + 1));
    // Process ids 0 and 1 and the standard streams' descriptors 0 to 2 are refused. The last
    // number takes all the remaining text, so "4242 5582 7" is read but "4242 5582 7 9" is not.
    if (!pid || *pid <= 1 || !port || !validPort(*port) || !lifeline || *lifeline < 3)
        return std::nullopt;
    return Handover{*pid, *port, *lifeline};
}

bool loopbackPortFree(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // With SO_REUSEADDR, connections of an ended server that still linger do not make the port
    // look taken; a server still listening there does.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

std::optional<bool> lockFileHeld(const std::string &path)
{
    // O_NOFOLLOW makes a link at `path` fail to open, which gives no answer, and O_NONBLOCK keeps
    // a named pipe there from blocking the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    // A shared lock is refused only while another holder has an exclusive one. If it is granted,
    // the close below lets go of it at once.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}
} // namespace EarlyRclone
