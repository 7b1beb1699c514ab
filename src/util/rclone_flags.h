#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Flags the user types for rclone (global flags, custom flags of a job).
// Text is split without a shell into words; a flag is written "--name",
// "--name value" or "--name=value", and refused when it runs programs,
// reads or writes files of its own choosing, or touches the remote control
// or the configuration.

// The words of a global-flags text: split at every run of semicolons and
// white space, each without one leading and one trailing quotation mark
// (" or ').
QStringList splitRcloneFlags(const QString &text);
// The words of a job's custom-flags text: split at runs of white space.
QStringList splitCustomFlagWords(const QString &text);

// One flag as written, paired with its value.
struct RcloneFlag {
    QString name; // without "--"
    std::optional<QString> value; // nullopt: written without a value
    // "--name", or "--name=value" (the one word rclone reads it from).
    QString argument() const;
};

// The flags of a list of words, and the words that are neither a flag nor
// the value of one: short forms ("-n"), stray words ("24h").
struct RcloneFlagWords {
    QList<RcloneFlag> flags;
    QStringList notFlags;
};
// Pairs the words: "--name=value" is one word; "--name" takes the next word
// as its value unless that word begins with "-", or `isSwitch(name)` says
// the flag takes no value and the word is neither "true" nor "false" (any
// case). Without `isSwitch`, what rclone's help says of the name.
RcloneFlagWords readRcloneFlags(const QStringList &words,
                                const std::function<bool(const QString &name)> &isSwitch = {});

// What the flag check makes of one flag.
enum class RcloneFlagVerdict {
    allowed,
    malformed, // not "--name" or "--name=value" with a lower-case name
    refused,   // runs programs, names files, touches the rc or the config
    unknown,   // a name the rclone in use does not know
};

// The one check for flags from text, whichever way they reach rclone: the
// form, the names that are never passed on, and the names the rclone in use
// knows (while those are not known, no name is refused for being unknown).
RcloneFlagVerdict checkRcloneFlag(const QString &flag);
// Whether checkRcloneFlag allows `flag`.
bool isAllowedRcloneFlag(const QString &flag);

// What the rclone in use says of its flags: the names its help texts list
// with the type word of each ("" for a switch), the option names of its
// "main" and "filter" blocks (the keys of `_config` and `_filter`), the
// flags of its backends' options that it marks as secret (passwords and
// other sensitive values), and those of its backends' options that change
// what a path names (rclonePathFlags). A part not learned is empty.
struct RcloneFlagKnowledge {
    QSet<QString> names;
    QHash<QString, QString> types;
    QSet<QString> configKeys;
    QSet<QString> filterKeys;
    QSet<QString> secretFlags;
    QSet<QString> pathFlags;
};
// The connection layer sets the knowledge of the selected connection's
// rclone once it has learned it, and clears it (nullopt) for another
// connection; without it, and for an rclone whose names could not be read,
// every well-formed name counts as known, and rclone's own refusal shows
// for one it does not know.
void setKnownRcloneFlags(std::optional<RcloneFlagKnowledge> knowledge);
std::optional<RcloneFlagKnowledge> knownRcloneFlags();
// The same with the names alone.
void setKnownRcloneFlagNames(std::optional<QSet<QString>> names);
std::optional<QSet<QString>> knownRcloneFlagNames();
// The "--name" flags a help text of rclone lists ("rclone help flags",
// "rclone <command> --help"), each with its type word ("" for a switch).
QHash<QString, QString> rcloneFlagTypesInHelp(const QString &help);
QSet<QString> rcloneFlagNamesInHelp(const QString &help);
// The flag name of a backend option: "<prefix>-<name>" with "-" for "_"
// (the name alone for an option rclone gives without its backend's prefix).
QString rcloneBackendFlagName(const QString &prefix, const QString &option, bool noPrefix);

// Whether a flag (with or without "--" and "=value", any case, "-" or "_"
// between words) names rclone's dry run: a dry run leaves every such flag of
// the user's out, so that none can turn it into a real run.
bool isDryRunFlagName(const QString &name);
// Whether a flag (its name without "--") names a folder rclone writes into,
// moves into or copies from besides a run's own places (--backup-dir,
// --compare-dest, --copy-dest).
bool isRunPlaceFlagName(const QString &name);

// Whether a flag name (any case, dashed or CamelCase, with or without
// "--") names a value that may carry a secret: it contains "pass", "key",
// "secret", "token", "auth" or "header", or rclone marks the option as
// secret (knownRcloneFlags).
bool isSecretFlagName(const QString &name);
// Whether a flag says where a remote connects or whom it asks for tokens (a
// backend's url, endpoint, host, server or address, its token and auth
// URLs) or where rclone keeps its working files (bisync's --workdir).
bool isRepointingFlagName(const QString &name);
// Whether an fs text ("remote:path") gives its remote options of its own
// ("remote,url=...:path", ":backend,opt=...:"): they override what the
// remote's configuration says, its address among them.
bool hasRemoteOptions(const QString &fs);
// The remote name of such an fs text (or of a remote's name alone, with
// options and without ":"), without its options.
QString remoteNameWithoutOptions(const QString &fs);

// The flags of every backend option rclone lists in its description of its
// backends (config/providers: an array of {Prefix, Options: [{Name,
// NoPrefix}]}), "<prefix>-<name>", also of options it does not offer as
// flags; rclone reads each from its environment as well.
QSet<QString> rcloneBackendFlags(const QJsonArray &providers);

// Whether a backend option, as rclone describes it in its list of its
// backends (an entry of a config/providers "Options" array: Name, Type,
// Help), changes what every path names, where no check of a place by its
// text can see it:
//  - how names are written on the backend: every option named "encoding"
//    (of type MultiEncoder). Without the escapes of the default, a folder
//    named "．．" in fullwidth full stops is the parent folder on disk;
//  - following symbolic links: an option whose help begins by saying that it
//    follows links. A sync into a folder holding a link to the home folder
//    then deletes in the home folder.
// Options that only read links as files (".rclonelink") or skip them do not.
bool changesWhatPathsName(const QJsonObject &option);
// The flags of such options in rclone's list of its backends ("local-encoding",
// "copy-links").
QSet<QString> rclonePathFlags(const QJsonArray &providers);
// Whether a flag (its name without "--") is one of them, as the rclone in use
// says (knownRcloneFlags). While that is not known, by the names rclone gives
// such flags: "<backend>-encoding", "copy-links" and "<backend>-copy-links".
bool isPathFlagName(const QString &name);

// The global flags of the embedded rclone as it takes them: the command-line
// arguments ("--name" or "--name=value"), the environment entries
// ("RCLONE_NAME=value") of every flag that may carry a secret, never an
// argument, and what is left out: flags refused or unknown to rclone
// ("--name", never a value), and words that are not flags.
//
// A flag goes to the environment when its name names a secret
// (isSecretFlagName), or when it has a value and is a backend option, as
// `backendFlags` (names without "--") tells; without `backendFlags` every
// flag with a value is taken for one. What a backend option is given may be
// a credential whatever it is called (a service account's key file text, a
// shared-access URL): only rclone's own options (main, filter, rc...) reach
// its command line with their values.
//
// A flag that changes what every path names is refused: every run of this
// rclone would act past the checks of its places. Which flags those are,
// `pathFlags` tells (names without "--", as learned of the executable);
// without it, isPathFlagName.
struct RcloneGlobalFlags {
    QStringList arguments;
    QStringList environment;
    QStringList refused;
    QStringList unknown; // part of `refused`
    QStringList pathFlags; // part of `refused`
    QStringList notFlags;
};
RcloneGlobalFlags readGlobalFlags(const QString &text,
                                  const std::optional<QSet<QString>> &backendFlags = std::nullopt,
                                  const std::optional<QSet<QString>> &pathFlags = std::nullopt);
// The environment variable rclone reads a flag from: "RCLONE_" and the name
// in upper case with "_" for "-".
QString rcloneFlagEnvironmentName(const QString &name);
// A global-flags text for logs: the value of every flag that goes to the
// environment (as readGlobalFlags tells with `backendFlags`), and every word
// that is not a flag, as "***".
QString redactedGlobalFlags(const QString &text, const std::optional<QSet<QString>> &backendFlags = std::nullopt);

// A place text (or a remote's name alone) for logs: every option written
// after the remote's name has its value replaced by "***"
// (":webdav,url=***,bearer_token=***:path"), as every backend option's value
// may be a credential. Any other text is returned unchanged.
QString redactedPlace(const QString &text);

// A copy of a JSON text (an rc request body) for logs: every value whose key
// names a secret (isSecretFlagName), at any depth, and every "--name=value"
// text whose name does, has its value replaced by "***"; every string that
// is a place with options of its own, alone or as the value of a
// "--name=value" text, is written as redactedPlace does. Text that is not a
// JSON object is returned unchanged.
QByteArray redactSecretFlagValues(const QByteArray &json);
