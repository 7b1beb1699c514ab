#include "platform/early_rclone_plan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EarlyRclone {
namespace {
constexpr std::string_view kHeader = "tarnvale early rclone 1";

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
    for (size_t i = 5; i < lines.size(); ++i)
        plan.arguments.emplace_back(lines[i]);
    if (std::count(plan.arguments.begin(), plan.arguments.end(), addressArgument(plan.port)) != 1)
        return std::nullopt;
    return plan;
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

long long spawnDetached(const std::string &executable, const std::vector<std::string> &arguments,
                        const std::vector<std::string> &environment, const sigset_t *mask)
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
        const bool written = ::write(channel[1], &sent, sizeof sent) == ssize_t(sizeof sent);
        ::_exit(written && child > 0 ? 0 : 1);
    }
    ::close(channel[1]);
    long long child = -1;
    if (::read(channel[0], &child, sizeof child) != ssize_t(sizeof child))
        child = -1;
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return child;
}

std::string handover(long long pid, int port)
{
    return std::to_string(pid) + ' ' + std::to_string(port);
}

std::optional<std::pair<long long, int>> parseHandover(std::string_view text)
{
    const size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto pid = number<long long>(text.substr(0, space));
    const auto port = number<int>(text.substr(space + 1));
    if (!pid || *pid <= 1 || !port || !validPort(*port))
        return std::nullopt;
    return std::pair{*pid, *port};
}
} // namespace EarlyRclone
