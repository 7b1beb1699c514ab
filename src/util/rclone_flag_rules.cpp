/*
 * Breaks a flag text into pieces, takes the bare name out of a "--name=value" piece and tells
 * whether a name is refused. The functions share no state: a piece from the splitter can go to
 * rcloneFlagName, and its result to isRefusedRcloneFlagName. An empty name matches none of the
 * lists, so a caller has to handle "no name" itself.
 */
#include "util/rclone_flag_rules.h"

#include <algorithm>

bool isRefusedRcloneFlagName(std::string_view name)
{
    // Flags that hand rclone a file or a program of the text's choosing:
    // its configuration, logs, profiles, certificates and keys, caches,
    // credential files, lists of names, commands to run, and the remotes a
    // wrapping backend (alias, crypt, union...) reads from.
    static constexpr std::string_view refusedNames[] = {"config",     "log-file",   "cache-dir",
                                                        "temp-dir",   "cpuprofile", "memprofile",
                                                        "ca-cert",    "client-cert", "client-key"};
    static constexpr std::string_view refusedPrefixes[] = {"rc", "dump"};
    // "-from" does not cover "files-from-raw", hence the longer entry. The dash counts: a bare
    // "file" does not match.
    static constexpr std::string_view refusedSuffixes[] = {"-command", "-from", "-from-raw", "-file",
                                                           "-path",    "-remote", "-upstreams"};
    // Named like the above but a number, not a file.
    if (name == "bwlimit-file")
        return false;
    const auto is = [name](std::string_view n) { return name == n; };
    const auto starts = [name](std::string_view p) { return name.substr(0, p.size()) == p; };
    const auto ends = [name](std::string_view s) {
        // The size test comes first because the unsigned subtraction would wrap for a shorter
        // name.
        return name.size() >= s.size() && name.substr(name.size() - s.size()) == s;
    };
    return std::any_of(std::begin(refusedNames), std::end(refusedNames), is)
           || std::any_of(std::begin(refusedPrefixes), std::end(refusedPrefixes), starts)
           || std::any_of(std::begin(refusedSuffixes), std::end(refusedSuffixes), ends);
}

// The result is a view into `flag` and must not outlive its text.
std::string_view rcloneFlagName(std::string_view flag)
{
    if (flag.substr(0, 2) != "--")
        return {};
    // In "--transfers=4" the "=" is at 11, so 9 characters are taken: "transfers".
    const std::string_view name = flag.substr(2, flag.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                           : flag.find('=') - 2);
    const auto nameCharacter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
    if (name.empty() || name.front() == '-' || !std::all_of(name.begin(), name.end(), nameCharacter))
        return {};
    return name;
}

// Quotes do not group: "a b" in quotes still gives two pieces, a and b.
std::vector<std::string> splitRcloneFlagText(std::string_view text)
{
    const auto separator = [](char c) {
        return c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::vector<std::string> pieces;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && separator(text[at]))
            ++at;
        size_t end = at;
        while (end < text.size() && !separator(text[end]))
            ++end;
        std::string_view piece = text.substr(at, end - at);
        if (!piece.empty() && (piece.front() == '"' || piece.front() == '\''))
            piece.remove_prefix(1);
        // A lone quote is already empty by now, and back() needs a character.
        if (!piece.empty() && (piece.back() == '"' || piece.back() == '\''))
            piece.remove_suffix(1);
        if (!piece.empty())
            pieces.emplace_back(piece);
        at = end;
    }
    return pieces;
}
