#pragma once

// The plan of an early start of the embedded rclone: the command line of the
// last start that worked, and the executable it ran. The launcher (plain
// C++, before the application's libraries are loaded) starts rclone from it
// while the application loads; the application takes that rclone over only
// when it is exactly the one it would start itself.
//
// The plan is a text file of lines: a header, the executable, its size and
// modification time (nanoseconds), the port rclone served, then one line per
// argument. No line may hold a line break.

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct EarlyRclonePlan {
    std::string executable;
    long long size = 0;
    long long modifiedNs = 0;
    int port = 0; // the port of the --rc-addr argument
    std::vector<std::string> arguments;

    bool operator==(const EarlyRclonePlan &) const = default;
};

namespace EarlyRclone {
// The first port the embedded rclone is started on (unless
// TARN_FIRST_RCLONE_PORT names another from 1024 on).
inline constexpr int kFirstPort = 5582;
// The plan's file name, beside the preference file.
inline constexpr const char *kPlanFileName = "early_rclone";
// Set by the launcher for the application: "<pid> <port> <lifeline>" of
// the rclone it started, the last the descriptor of its lifeline's write
// end (see platform/rclone_keeper.h).
inline constexpr const char *kEnvironmentName = "TARN_EARLY_RCLONE";
// Whether a variable of the user's environment (by its name) is passed on
// to the embedded rclone. rclone reads every flag from RCLONE_<FLAG>, defines
// and overrides remotes from RCLONE_CONFIG_<NAME>_<OPTION> and a backend's
// options from RCLONE_<BACKEND>_<OPTION>: the embedded rclone knows the
// remotes of its configuration file as that file has them and takes its
// flags from the settings, where they are checked, so none of rclone's
// variables is passed on (the rc account among them: its account is its
// password file's) but the configuration file's path and password
// (RCLONE_CONFIG, RCLONE_CONFIG_PASS). Names are compared without regard to
// case. Nor is the launcher's hand-over passed on. What the application
// sets itself is added after this choice.
bool passedToRclone(std::string_view name);

// The rc address argument for `port`, as the application passes it.
std::string addressArgument(int port);
// The arguments every command of the embedded rclone begins with, in this
// order: "rcd", the address, the password-file switch and its file, the
// job expiry.
inline constexpr const char *kServeCommand = "rcd";
inline constexpr const char *kPasswordFileSwitch = "--rc-htpasswd";
// rclone forgets a finished job after --rc-job-expire-duration (one minute
// by default); every registered job's status is asked within a few
// seconds, so five minutes leave a wide margin, while rclone still drops
// the replies of its plain calls (listings among them) soon.
inline constexpr const char *kJobExpiryArgument = "--rc-job-expire-duration=5m";
// The rc password file's name, beside the preference file.
inline constexpr const char *kPasswordFileName = "rc_htpasswd";

// What a plan must keep to: the application's own command, as this home's
// settings make it.
struct PlanRules {
    std::string passwordFile; // this home's rc password file
    std::optional<std::string> configPath; // the settings' config file, if any
    std::string globalFlags; // the settings' global-flags text
};
// Why `plan` is not a command the application would run under `rules`
// (English, for tests and logs); nullptr when it is: rclone's "rcd" with
// the fixed arguments above, then "--config" with the settings' file, a
// "--log-level", and flags of the settings' global flags in their order,
// none of them refused. (Its executable is the launcher's to check.)
const char *refusal(const EarlyRclonePlan &plan, const PlanRules &rules);

// One value of a preference file (Qt's INI form, the [General] section):
// the text when it is there and plainly a text, nothing when absent;
// `unreadable` is set when the key is there but its value is not a plain
// text this reading is sure of (a list, a typed value, an escape it does
// not know).
std::optional<std::string> preferenceText(std::string_view ini, std::string_view key, bool *unreadable);

// The file text; nothing when a value cannot be written (a line break, an
// empty executable, no address argument for the port).
std::optional<std::string> format(const EarlyRclonePlan &plan);
// The plan in `text`; nothing when it is not a whole plan.
std::optional<EarlyRclonePlan> parse(std::string_view text);

// The arguments with the address argument moved to `port`; nothing when the
// plan's address argument is missing.
std::optional<std::vector<std::string>> argumentsOnPort(const EarlyRclonePlan &plan, int port);

// Starts `executable` with `arguments` and `environment` ("NAME=value"
// entries) in a session of its own: in the root folder, its standard
// streams on /dev/null, none of our other descriptors, `mask` as its signal
// mask (ours when null). It is not our child, so nothing waits for it.
// With `lifeline` (a pipe: read end, write end) it runs with a keeper on
// the read end (platform/rclone_keeper.h); the write end stays ours.
// Its process id, or -1.
long long spawnDetached(const std::string &executable, const std::vector<std::string> &arguments,
                        const std::vector<std::string> &environment, const sigset_t *mask = nullptr,
                        const int *lifeline = nullptr);

// The hand-over text and back.
struct Handover {
    long long pid = 0;
    int port = 0;
    int lifeline = -1;
};
std::string handover(const Handover &handed);
std::optional<Handover> parseHandover(std::string_view text);

// Whether a server could listen on the loopback port `port` now (a listen,
// let go of at once).
bool loopbackPortFree(int port);

// Whether some process holds the file at `path` open and locked (the
// application's instance lock is, for as long as it runs): a lock file
// whose text names no process is stale only when nobody holds it so.
// Nothing when that cannot be told (the file cannot be opened).
std::optional<bool> lockFileHeld(const std::string &path);
} // namespace EarlyRclone
