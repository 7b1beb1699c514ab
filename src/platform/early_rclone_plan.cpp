#include "platform/early_rclone_plan.h"

#include <algorithm>
#include <charconv>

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
