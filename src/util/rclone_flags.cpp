/*
 * Turns rclone flags typed as text into flag and value pairs, judges each one, and sorts global
 * flags into command-line arguments, environment entries and refusals. Text is split into words,
 * readRcloneFlags pairs them, and checkRcloneFlag with the name predicates decides what becomes of
 * a flag. What the rclone in use says of its flags is one shared snapshot behind a mutex; setting
 * it changes how words pair up and which names count as unknown, secret or path-changing. The
 * redaction functions mask values for logs by the same name tests.
 */
#include "util/rclone_flags.h"

#include "util/rclone_place.h"

#include "util/rclone_flag_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>

#include <memory>

QStringList splitRcloneFlags(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    QStringList pieces;
    // Quotation marks do not group words, since the split comes first: "--name two words" in marks
    // yields --name, two and words. The two ends are handled separately, so the marks need not
    // match, and a lone mark leaves nothing and is dropped.
    for (QString piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (piece.startsWith(QLatin1Char('"')) || piece.startsWith(QLatin1Char('\'')))
            piece.remove(0, 1);
        if (piece.endsWith(QLatin1Char('"')) || piece.endsWith(QLatin1Char('\'')))
            piece.chop(1);
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces;
}

namespace {
QMutex &knownNamesLock()
{
    static QMutex lock;
    return lock;
}

// Null while nothing is known. This is the shared pointer itself, so hold knownNamesLock while
// touching it.
std::shared_ptr<const RcloneFlagKnowledge> &knownFlags()
{
    static std::shared_ptr<const RcloneFlagKnowledge> knowledge;
    return knowledge;
}

// Copies the pointer under the lock, so a caller reads its snapshot without holding the lock, and
// the snapshot stays alive and unchanged when setKnownRcloneFlags puts another in its place.
std::shared_ptr<const RcloneFlagKnowledge> knowledgeNow()
{
    const QMutexLocker locker(&knownNamesLock());
    return knownFlags();
}
} // namespace

QStringList splitCustomFlagWords(const QString &text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return text.split(blanks, Qt::SkipEmptyParts);
}

QString RcloneFlag::argument() const
{
    // Passing both texts to one arg call fills the places in a single pass, so a value that itself
    // holds %1 or %2 is kept as typed.
    return value ? QStringLiteral("--%1=%2").arg(name, *value) : QStringLiteral("--") + name;
}

RcloneFlagWords readRcloneFlags(const QStringList &words, const std::function<bool(const QString &)> &isSwitch)
{
    const auto knowledge = knowledgeNow();
    const auto takesNoValue = [&](const QString &name) {
        if (isSwitch)
            return isSwitch(name);
        // A name absent from `types` gets "?", which is not empty, so it counts as taking a value;
        // only a name listed with an empty type is a switch. With no knowledge the answer is also
        // no.
        return knowledge && knowledge->types.value(name, QStringLiteral("?")).isEmpty();
    };
    const auto isBoolean = [](const QString &word) {
        return word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
               || word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    };
    RcloneFlagWords out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (!word.startsWith(QLatin1String("--"))) {
            out.notFlags << word;
            continue;
        }
        RcloneFlag flag;
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            flag.name = word.mid(2, eq - 2);
            flag.value = word.mid(eq + 1);
        } else {
            flag.name = word.mid(2);
            const bool next = i + 1 < words.size() && !words[i + 1].startsWith(QLatin1Char('-'));
            // With "--checksum 24h" and checksum known as a switch, 24h stays a stray word; with
            // its type unknown it becomes the value. In "--name -5" the dash keeps -5 from being
            // taken, so such a value needs "=". The ++i skips the word taken, which would
            // otherwise be read again on its own.
            if (next && (!takesNoValue(flag.name) || isBoolean(words[i + 1])))
                flag.value = words[++i];
        }
        out.flags << flag;
    }
    return out;
}

void setKnownRcloneFlags(std::optional<RcloneFlagKnowledge> knowledge)
{
    const QMutexLocker locker(&knownNamesLock());
    knownFlags() = knowledge ? std::make_shared<const RcloneFlagKnowledge>(std::move(*knowledge)) : nullptr;
}

std::optional<RcloneFlagKnowledge> knownRcloneFlags()
{
    const auto knowledge = knowledgeNow();
    if (!knowledge)
        return std::nullopt;
    return *knowledge;
}

// With names alone, `types` and `pathFlags` are empty, so readRcloneFlags lets flags take the next
// word and isPathFlagName goes by its pattern. An empty set is not nullopt: checkRcloneFlag then
// finds no name known.
void setKnownRcloneFlagNames(std::optional<QSet<QString>> names)
{
    if (!names) {
        setKnownRcloneFlags(std::nullopt);
        return;
    }
    RcloneFlagKnowledge knowledge;
    knowledge.names = std::move(*names);
    setKnownRcloneFlags(std::move(knowledge));
}

std::optional<QSet<QString>> knownRcloneFlagNames()
{
    const auto knowledge = knowledgeNow();
    if (!knowledge)
        return std::nullopt;
    return knowledge->names;
}

// The type word must stand one space after the name and be followed by two spaces or the line's
// end, which tells it from the description: "--transfers int   Number" gives int, "--checksum
// Check" gives "". Lines in another form are passed over.
QHash<QString, QString> rcloneFlagTypesInHelp(const QString &help)
{
    // "      --name type   text" or "  -n, --name   text", one flag a line;
    // a switch has no type word before its text.
    static const QRegularExpression line(
        QStringLiteral("^\\s*(?:-[A-Za-z0-9], )?--([a-z0-9][a-z0-9-]*)(?: ([A-Za-z][A-Za-z0-9]*))?(?:\\s{2,}|\\s*$)"),
        QRegularExpression::MultilineOption);
    QHash<QString, QString> types;
    auto it = line.globalMatch(help);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        types.insert(m.captured(1), m.captured(2));
    }
    return types;
}

QSet<QString> rcloneFlagNamesInHelp(const QString &help)
{
    const QHash<QString, QString> types = rcloneFlagTypesInHelp(help);
    return QSet<QString>(types.keyBegin(), types.keyEnd());
}

QString rcloneBackendFlagName(const QString &prefix, const QString &option, bool noPrefix)
{
    QString name = option;
    name.replace(QLatin1Char('_'), QLatin1Char('-'));
    return noPrefix ? name : prefix + QLatin1Char('-') + name;
}

RcloneFlagVerdict checkRcloneFlag(const QString &flag)
{
    static const QRegularExpression form(QStringLiteral("^--([a-z0-9][a-z0-9-]*)(=.*)?$"));
    const QRegularExpressionMatch m = form.match(flag);
    if (!m.hasMatch())
        return RcloneFlagVerdict::malformed;
    const QString name = m.captured(1);
    const auto known = [&name] {
        const auto knowledge = knowledgeNow();
        return !knowledge || knowledge->names.contains(name);
    };
    // The refusal comes before the lookup, so a name on the refused list is reported as refused
    // even when the rclone in use does not know it.
    if (isRefusedRcloneFlagName(name.toStdString()))
        return RcloneFlagVerdict::refused;
    return known() ? RcloneFlagVerdict::allowed : RcloneFlagVerdict::unknown;
}

bool isAllowedRcloneFlag(const QString &flag)
{
    return checkRcloneFlag(flag) == RcloneFlagVerdict::allowed;
}

// Cutting at "=" before the comparison makes the value irrelevant: "--Dry_Run=false" becomes
// "dry_run", then "dryrun", and counts.
bool isDryRunFlagName(const QString &name)
{
    QString n = name;
    while (n.startsWith(QLatin1Char('-')))
        n.remove(0, 1);
    n = n.section(QLatin1Char('='), 0, 0).toLower();
    n.remove(QLatin1Char('-'));
    n.remove(QLatin1Char('_'));
    return n == QLatin1String("dryrun");
}

bool isRunPlaceFlagName(const QString &name)
{
    return name == QLatin1String("backup-dir") || name == QLatin1String("compare-dest")
           || name == QLatin1String("copy-dest");
}

namespace {
// A flag name as the checks read it: without leading dashes and "=value",
// in lower case.
QString bareFlagName(const QString &name)
{
    QString n = name;
    while (n.startsWith(QLatin1Char('-')))
        n.remove(0, 1);
    return n.section(QLatin1Char('='), 0, 0).toLower();
}
} // namespace

// The parts are looked for anywhere in the name, so "keyword" matches through "key": the error is
// on the side of hiding. Pass the name without "=value", or the value is searched as well.
bool isSecretFlagName(const QString &name)
{
    static const char *const parts[] = {"pass", "key", "secret", "token", "auth", "header"};
    const QString lower = name.toLower();
    for (const char *p : parts) {
        if (lower.contains(QLatin1String(p)))
            return true;
    }
    const auto knowledge = knowledgeNow();
    return knowledge && knowledge->secretFlags.contains(bareFlagName(name));
}

bool isRepointingFlagName(const QString &name)
{
    const QString n = bareFlagName(name);
    if (n == QLatin1String("workdir"))
        return true;
    static const QStringList places{QStringLiteral("url"),      QStringLiteral("endpoint"), QStringLiteral("host"),
                                    QStringLiteral("hostname"), QStringLiteral("server"),   QStringLiteral("address")};
    // Only the last dash-separated word counts: "--dav-token-url=x" is cut to "dav-token-url",
    // then to "url", and matches, while "url-style" ends in "style" and does not.
    return places.contains(n.section(QLatin1Char('-'), -1));
}

bool hasRemoteOptions(const QString &fs)
{
    return RclonePlace::parse(fs).withOptions;
}

QString remoteNameWithoutOptions(const QString &fs)
{
    // A remote's name alone ("dav,url=x") is read as the remote it names.
    RclonePlace place = RclonePlace::parse(fs);
    if (!place.remote)
        place = RclonePlace::parse(fs + QLatin1Char(':'));
    return place.remote ? place.name : fs;
}

QString rcloneFlagEnvironmentName(const QString &name)
{
    QString n = name.toUpper();
    n.replace(QLatin1Char('-'), QLatin1Char('_'));
    return QStringLiteral("RCLONE_") + n;
}

namespace {
// The flags of the backend options in rclone's description of its backends
// that `keep` takes.
QSet<QString> backendOptionFlags(const QJsonArray &providers, bool (*keep)(const QJsonObject &option))
{
    QSet<QString> flags;
    for (const QJsonValue &provider : providers) {
        const QString prefix = provider.toObject().value(QLatin1String("Prefix")).toString();
        for (const QJsonValue &v : provider.toObject().value(QLatin1String("Options")).toArray()) {
            const QJsonObject option = v.toObject();
            const QString name = option.value(QLatin1String("Name")).toString();
            const bool noPrefix = option.value(QLatin1String("NoPrefix")).toBool();
            // Missing or mistyped JSON members read as empty text or false, so a broken entry is
            // skipped without an error. An option lacking a prefix is kept only if NoPrefix is
            // set; its flag would otherwise begin with a dash.
            if (!name.isEmpty() && (noPrefix || !prefix.isEmpty()) && keep(option))
                flags.insert(rcloneBackendFlagName(prefix, name, noPrefix));
        }
    }
    return flags;
}
} // namespace

QSet<QString> rcloneBackendFlags(const QJsonArray &providers)
{
    return backendOptionFlags(providers, [](const QJsonObject &) { return true; });
}

bool changesWhatPathsName(const QJsonObject &option)
{
    if (option.value(QLatin1String("Name")).toString() == QLatin1String("encoding")
        || option.value(QLatin1String("Type")).toString() == QLatin1String("MultiEncoder"))
        return true;
    // "Follow symlinks and copy the pointed to item."
    static const QRegularExpression follows(QStringLiteral("^\\s*follows?\\b.*\\b(sym)?links?\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    // Only the first line of the help counts, and the word must open it: a text beginning "Don't
    // follow" does not match.
    return follows.match(option.value(QLatin1String("Help")).toString().section(QLatin1Char('\n'), 0, 0)).hasMatch();
}

QSet<QString> rclonePathFlags(const QJsonArray &providers)
{
    return backendOptionFlags(providers, changesWhatPathsName);
}

bool isPathFlagName(const QString &name)
{
    const auto knowledge = knowledgeNow();
    // An empty `pathFlags` is taken as not learned, not as none, so the name pattern still
    // applies: "local-encoding" and "copy-links" match, "encoding" alone does not.
    if (knowledge && !knowledge->pathFlags.isEmpty())
        return knowledge->pathFlags.contains(name);
    static const QRegularExpression byName(QStringLiteral("^(?:[a-z0-9]+-)?copy-links$|^[a-z0-9]+-encoding$"));
    return byName.match(name).hasMatch();
}

namespace {
// Whether a global flag reaches rclone through its environment only.
bool goesToEnvironment(const RcloneFlag &flag, const std::optional<QSet<QString>> &backendFlags)
{
    // A secret name counts even without a value. Other names need a value, and with no
    // `backendFlags` to tell backend options apart, having one is enough.
    return isSecretFlagName(flag.name) || (flag.value && (!backendFlags || backendFlags->contains(flag.name)));
}
} // namespace

// With `backendFlags` holding s3-region and both flags allowed, "--transfers=4 --s3-region=eu"
// gives the argument "--transfers=4" and the entry "RCLONE_S3_REGION=eu"; without `backendFlags`
// both go to the environment. Pairing relies on the shared knowledge, so set that first.
RcloneGlobalFlags readGlobalFlags(const QString &text, const std::optional<QSet<QString>> &backendFlags,
                                  const std::optional<QSet<QString>> &pathFlags)
{
    const RcloneFlagWords words = readRcloneFlags(splitRcloneFlags(text));
    RcloneGlobalFlags out;
    for (const RcloneFlag &flag : words.flags) {
        const QString argument = flag.argument();
        const QString name = QStringLiteral("--") + flag.name;
        const RcloneFlagVerdict verdict = checkRcloneFlag(argument);
        // A folder named by a global flag would be written into by every
        // run of this rclone, where no run's destination check sees it: such
        // a flag belongs to the job that wants it. Nor may a global flag
        // change what the places of every run name on disk.
        const bool changesPaths = pathFlags ? pathFlags->contains(flag.name) : isPathFlagName(flag.name);
        // Refused flags are listed by name only, which keeps their values out of messages. An
        // unknown flag that also changes paths is listed under `unknown`, not under `pathFlags`.
        if (verdict != RcloneFlagVerdict::allowed || isRunPlaceFlagName(flag.name) || changesPaths) {
            out.refused << name;
            if (verdict == RcloneFlagVerdict::unknown)
                out.unknown << name;
            else if (changesPaths)
                out.pathFlags << name;
        } else if (goesToEnvironment(flag, backendFlags)) {
            // rclone reads every flag from its environment as well; there
            // no other user sees it.
            out.environment << rcloneFlagEnvironmentName(flag.name) + QLatin1Char('=')
                                   + flag.value.value_or(QStringLiteral("true"));
        } else {
            out.arguments << argument;
        }
    }
    out.notFlags = words.notFlags;
    return out;
}

QString redactedGlobalFlags(const QString &text, const std::optional<QSet<QString>> &backendFlags)
{
    const RcloneFlagWords words = readRcloneFlags(splitRcloneFlags(text));
    QStringList out;
    for (const RcloneFlag &flag : words.flags)
        out << (flag.value && goesToEnvironment(flag, backendFlags) ? QStringLiteral("--%1=***").arg(flag.name)
                                                                    : flag.argument());
    // Stray words are masked because the split can tear a value apart: in "--password my phrase",
    // phrase ends up here. They follow the flags, so their place in the text is lost.
    for (qsizetype i = 0; i < words.notFlags.size(); ++i)
        out << QStringLiteral("***");
    return out.join(QLatin1Char(' '));
}

namespace {
const QString kRedacted = QStringLiteral("***");
} // namespace

QString redactedPlace(const QString &text)
{
    RclonePlace place = RclonePlace::parse(text);
    // A remote's name alone ("dav,url=x") is read as the remote it names.
    const bool nameAlone = !place.remote;
    if (nameAlone)
        place = RclonePlace::parse(text + QLatin1Char(':'));
    if (!place.remote || !place.withOptions)
        return text;
    // Where options that do not read end cannot be told: none is shown.
    if (!place.readable())
        return place.name + QLatin1Char(',') + kRedacted;
    QStringList options;
    for (const RclonePlace::Option &o : place.options)
        options << o.first + QLatin1Char('=') + kRedacted;
    const QString fs = place.name + QLatin1Char(',') + options.join(QLatin1Char(','));
    // The ":" appended only for parsing is left out again: "dav,url=x" gives "dav,url=***".
    return nameAlone ? fs : fs + QLatin1Char(':') + place.path;
}

namespace {

QJsonValue redactValue(const QJsonValue &value);

QJsonObject redactObject(const QJsonObject &object)
{
    QJsonObject out;
    // A secret key hides its whole value, so even an object or array under it shrinks to one text.
    // Other values go through redactValue, which comes back here for nested objects.
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), isSecretFlagName(it.key()) ? QJsonValue(kRedacted) : redactValue(it.value()));
    return out;
}

QJsonValue redactValue(const QJsonValue &value)
{
    if (value.isObject())
        return redactObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(redactValue(v));
        return out;
    }
    if (value.isString()) {
        // "--name=value" in a command's argument list.
        static const QRegularExpression flag(QStringLiteral("^(--[^=]+)=(.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QString text = value.toString();
        // The name ends at the first "=", so "--header=A=b" splits into "--header" and "A=b", and
        // all of the rest is masked. The dot matches line breaks too, so a value of several lines
        // is still caught.
        const QRegularExpressionMatch m = flag.match(text);
        if (!m.hasMatch())
            return redactedPlace(text);
        if (isSecretFlagName(m.captured(1)))
            return m.captured(1) + QLatin1Char('=') + kRedacted;
        // A flag naming a place (--backup-dir=remote,opt=...:path).
        return m.captured(1) + QLatin1Char('=') + redactedPlace(m.captured(2));
    }
    return value;
}
} // namespace

QByteArray redactSecretFlagValues(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return json;
    return QJsonDocument(redactObject(doc.object())).toJson(QJsonDocument::Compact);
}
