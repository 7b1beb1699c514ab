/*
 * Turns rclone-style filter lines into regular expressions and tests file paths against them, and
 * converts stored exclude rules to and from JSON. A line goes through addRule, which has
 * globToRegExp translate and compile its glob before anything is stored; shouldExclude then brings
 * a path into the "/"-led form those expressions expect and runs the list in order. The rule list
 * and the include flag must change together. Bad globs and malformed stored rules leave as
 * FilterFormatError. The wildcard translation and the exclude rules use none of the filter's
 * state.
 */
#include "util/rclone_filter.h"

#include "util/ordered_json.h"
#include "util/rclone_path.h"

#include <QDir>

// The sign is written even for a bare line: "*.txt" comes back as "+ *.txt", which addRule reads
// as the same rule.
QString FilterRule::toString() const
{
    return (include ? QStringLiteral("+ ") : QStringLiteral("- ")) + pattern;
}

void RcloneFilter::addRule(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return;
    bool include = true;
    QString glob = trimmed;
    // One sign is taken off, so a name that itself starts with "-" or "#" goes behind a sign: "+
    // -x" gives the glob "-x".
    if (trimmed.startsWith(QLatin1Char('-'))) {
        include = false;
        glob = trimmed.mid(1).trimmed();
    } else if (trimmed.startsWith(QLatin1Char('+'))) {
        glob = trimmed.mid(1).trimmed();
    }
    // Compiling comes before both changes below: when it throws, the list and the flag are as they
    // were.
    FilterRule rule{glob, globToRegExp(glob), include};
    _rules.append(rule);
    if (include)
        _hasIncludeRule = true;
}

void RcloneFilter::addRules(const QStringList &lines)
{
    for (const QString &line : lines)
        addRule(line);
}

void RcloneFilter::clearRules()
{
    _rules.clear();
    // Left set, the flag would make an emptied filter exclude all files, since shouldExclude then
    // starts from "not included".
    _hasIncludeRule = false;
}

// Walks the glob once, appending to `re`, with flags for the section it is in: brackets, a brace
// list or a raw "{{...}}" expression. "*.txt" becomes "(^|/)[^/]*\.txt$", which matches at any
// depth; "/dir/" becomes "^/dir/.*$", which matches only from the top.
QString RcloneFilter::globToRegExpPattern(const QString &globIn)
{
    QString glob = globIn;
    QString re;
    if (glob.startsWith(QLatin1Char('/'))) {
        glob = glob.mid(1);
        re = QStringLiteral("^/");
    } else {
        re = QStringLiteral("(^|/)");
    }
    if (glob.endsWith(QLatin1Char('/')))
        glob += QStringLiteral("**");

    int stars = 0;
    int bracketDepth = 0;
    bool inBraces = false;
    bool escaped = false;
    bool inRegexp = false;
    bool regexpEnd = false;

    // A run of stars is counted first and written when it ends, because one star stops at "/" and
    // two do not. It must be written before the next character's text, and once more after the
    // loop for a glob ending in a star.
    const auto writeStars = [&]() {
        if (stars == 1)
            re += QStringLiteral("[^/]*");
        else if (stars == 2)
            re += QStringLiteral(".*");
        else if (stars > 2)
            throw FilterFormatError(QStringLiteral("Too many stars in glob: ") + glob);
        stars = 0;
    };

    for (int i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        const QChar prev = i > 0 ? glob.at(i - 1) : QChar();
        if (escaped) {
            re += c;
            escaped = false;
            continue;
        }
        // A third "}" means the raw section itself ended in a brace. For "{{a{2}}}" the text so
        // far is "(a{2)"; swapping the ")" for "})" gives "(a{2})".
        if (regexpEnd && c == QLatin1Char('}')) {
            re.chop(1);
            re += QStringLiteral("})");
            regexpEnd = false;
            continue;
        }
        if (inRegexp) {
            if (c == QLatin1Char('}') && prev == QLatin1Char('}')) {
                // A ".*" inside a raw section must not cross folders: it
                // stands for "[^/]*" there, in the whole expression so far.
                static const QRegularExpression anyRun(QStringLiteral("(?<!\\\\)\\.\\*"));
                // The lookbehind spares an escaped dot: "{{a\.*}}" keeps its "\.*", while
                // "{{a.*}}" becomes "(a[^/]*)".
                re.replace(anyRun, QStringLiteral("[^/]*"));
                // The first "}" of the closing pair was already copied as raw text, so it is taken
                // back before the group closes.
                re.chop(1);
                re += QLatin1Char(')');
                regexpEnd = true;
                inRegexp = false;
            } else {
                re += c;
            }
            continue;
        }
        if (c != QLatin1Char('*'))
            writeStars();
        if (bracketDepth > 0) {
            re += c;
            // Depth is counted so that "[[:alpha:]]" ends at its second "]", not its first.
            if (c == QLatin1Char('['))
                ++bracketDepth;
            else if (c == QLatin1Char(']'))
                --bracketDepth;
        } else {
            switch (c.unicode()) {
            case '\\': {
                const QChar next = i + 1 < glob.size() ? glob.at(i + 1) : QChar();
                // These letters keep their regexp meaning, so "\d" stays a digit class; the letter
                // is consumed here so that it is not written twice.
                if (!next.isNull() && QStringLiteral("dDsSwW").contains(next)) {
                    re += QLatin1Char('\\');
                    re += next;
                    ++i;
                } else {
                    re += QStringLiteral("\\\\");
                    escaped = true;
                }
                break;
            }
            case '*':
                ++stars;
                break;
            case '?':
                re += QStringLiteral("[^/]");
                break;
            case '[':
                re += c;
                bracketDepth = 1;
                break;
            case ']':
                throw FilterFormatError(QStringLiteral("Mismatched ']' in glob ") + glob);
            case '{':
                // The "(" written for the first "{" serves as the raw section's group. If inBraces
                // stayed set, the check after the loop would report an unclosed brace.
                if (inBraces && prev == QLatin1Char('{')) {
                    inRegexp = true;
                    inBraces = false;
                } else if (inBraces) {
                    throw FilterFormatError(QStringLiteral("Can't nest '{' '}' in glob ") + glob);
                } else {
                    re += QLatin1Char('(');
                    inBraces = true;
                }
                break;
            case '}':
                if (!inBraces)
                    throw FilterFormatError(QStringLiteral("Mismatched '{' and '}' in glob ") + glob);
                re += QLatin1Char(')');
                inBraces = false;
                break;
            case ',':
                // A comma separates alternatives only within braces: "{a,b}" gives "(a|b)".
                re += inBraces ? QLatin1Char('|') : QLatin1Char(',');
                break;
            case '.':
            case '+':
            case '(':
            case ')':
            case '|':
            case '^':
            case '$':
            case '-':
                re += QLatin1Char('\\');
                re += c;
                break;
            default:
                re += c;
                break;
            }
        }
        regexpEnd = false;
    }
    writeStars();
    if (bracketDepth > 0)
        throw FilterFormatError(QStringLiteral("Mismatched '[' and ']' in glob ") + glob);
    if (inBraces)
        throw FilterFormatError(QStringLiteral("Mismatched '{' and '}' in glob ") + glob);
    if (inRegexp)
        throw FilterFormatError(QStringLiteral("Mismatched '{{' and '}}' in glob ") + glob);
    re += QLatin1Char('$');
    return re;
}

QRegularExpression RcloneFilter::globToRegExp(const QString &glob)
{
    const QString pattern = globToRegExpPattern(glob);
    QRegularExpression regex(pattern);
    // QRegularExpression reports a bad pattern here instead of throwing. The translation lets some
    // through: "{{(}}" becomes "(^|/)(()$", whose group is never closed.
    if (!regex.isValid()) {
        QString shown = glob.startsWith(QLatin1Char('/')) ? glob.mid(1) : glob;
        if (shown.endsWith(QLatin1Char('/')))
            shown += QStringLiteral("**");
        // The three texts are filled in by one arg() call, so a "%2" inside the glob is not taken
        // for a placeholder.
        throw FilterFormatError(QStringLiteral("Bad glob pattern '%1' (regexp '%2'): %3")
                                    .arg(shown, pattern, regex.errorString()));
    }
    return regex;
}

// Only builds text; the caller compiles it. "a+b?.txt" gives "^a\+b[^/]\.txt$" for a path and
// "^a\+b.\.txt$" for a name.
QString wildcardToRegExpPattern(const QString &pattern, WildcardReach reach)
{
    static const QString specials = QStringLiteral(".()[]{}+^$|\\");
    const bool path = reach == WildcardReach::path;
    QString out = QStringLiteral("^");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (path && c == QLatin1Char('*') && i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('*')) {
            out += QStringLiteral(".*");
            ++i;
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('/')) {
                out += QLatin1Char('/');
                ++i;
            }
        } else if (c == QLatin1Char('*')) {
            out += path ? QStringLiteral("[^/]*") : QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            out += path ? QStringLiteral("[^/]") : QStringLiteral(".");
        } else {
            if (specials.contains(c))
                out += QLatin1Char('\\');
            out += c;
        }
    }
    return out + QLatin1Char('$');
}

bool RcloneFilter::shouldExclude(const QString &fullPath, const QString &basePath, bool isDir) const
{
    if (isDir)
        return false;
    // A backslash separates only on a Windows connection; elsewhere it is a
    // character of a name ("back\slash.txt" is one file).
    const QString full = convertToPosixPath(fullPath);
    const QString base = convertToPosixPath(basePath);
    QString path = full;
    // The base is a folder: it contains the path only on a "/" boundary.
    const bool inside = !base.isEmpty() && full.startsWith(base)
                        && (full.size() == base.size() || base.endsWith(QLatin1Char('/'))
                            || full.at(base.size()) == QLatin1Char('/'));
    // With base "/data", "/data/a.txt" is tested as "/a.txt", while "/data2/x" keeps its whole
    // path.
    if (inside) {
        path = full.mid(base.size());
        if (path.isEmpty())
            path = QStringLiteral("/");
    }
    path = QDir::cleanPath(path);
    // One replace pass can leave a pair behind ("///" becomes "//"), hence the loop.
    while (path.contains(QStringLiteral("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    // Rules anchored with "/" compile to "^/", so without a leading slash they could not match.
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));

    // Once there is an include rule, a file that no rule matches is left out. With "- *.txt" and
    // "+ /keep.txt", "/keep.txt" ends included by the second rule, and "/notes.doc" is excluded by
    // this default.
    bool included = !_hasIncludeRule;
    // The loop must run to the end, as a later match overrides an earlier one.
    for (const FilterRule &rule : _rules) {
        if (rule.regex.match(path).hasMatch())
            included = rule.include;
    }
    return !included;
}

// fromJson compares against these same spellings, so a name changed here alone would make stored
// rules unreadable.
QString ExcludeRule::typeName(ExcludeRuleType type)
{
    switch (type) {
    case ExcludeRuleType::customRule:
        return QStringLiteral("customRule");
    case ExcludeRuleType::existRule:
        return QStringLiteral("existRule");
    case ExcludeRuleType::maxSize:
        return QStringLiteral("maxSize");
    }
    return {};
}

QJsonObject ExcludeRule::toJson() const
{
    return QJsonObject{{QStringLiteral("type"), typeName(type)},
                       {QStringLiteral("rule"), rule},
                       {QStringLiteral("isChecked"), isChecked},
                       {QStringLiteral("size"), size}};
}

// QJsonObject sorts its keys, so toJson cannot give this order; the text is built from a list
// instead.
QByteArray ExcludeRule::toJsonText() const
{
    return orderedJsonObject({{QStringLiteral("type"), typeName(type)},
                              {QStringLiteral("rule"), rule},
                              {QStringLiteral("isChecked"), isChecked},
                              {QStringLiteral("size"), size}});
}

ExcludeRule ExcludeRule::fromJson(const QJsonObject &map)
{
    const QJsonValue type = map.value(QStringLiteral("type"));
    const QJsonValue rule = map.value(QStringLiteral("rule"));
    const QJsonValue isChecked = map.value(QStringLiteral("isChecked"));
    const QJsonValue size = map.value(QStringLiteral("size"));
    // A missing key yields an undefined value, which fails its type test. The last test refuses
    // fractions: 1.5 has no integer form, so toInteger() gives 0, which differs.
    if (!type.isString() || !rule.isString() || !isChecked.isBool() || !size.isDouble()
        || size.toDouble() != double(size.toInteger()))
        throw FilterFormatError(QStringLiteral("Invalid exclude rule"));
    ExcludeRule result;
    const QString name = type.toString();
    if (name == QLatin1String("customRule"))
        result.type = ExcludeRuleType::customRule;
    else if (name == QLatin1String("existRule"))
        result.type = ExcludeRuleType::existRule;
    else if (name == QLatin1String("maxSize"))
        result.type = ExcludeRuleType::maxSize;
    else
        throw FilterFormatError(QStringLiteral("Unknown exclude rule type: ") + name);
    result.rule = rule.toString();
    result.isChecked = isChecked.toBool();
    result.size = size.toInteger();
    return result;
}

QString ExcludeRule::toString() const
{
    return QStringLiteral("ExcludeRule(type: %1, rule: \"%2\", isChecked: \"%3\", size: \"%4\")")
        .arg(typeName(type), rule, isChecked ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(size);
}
