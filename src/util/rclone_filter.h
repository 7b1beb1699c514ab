#pragma once

#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A bad glob or a malformed stored rule.
class FilterFormatError : public std::runtime_error {
public:
    explicit FilterFormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

// One compiled filter line.
struct FilterRule {
    QString pattern;
    QRegularExpression regex;
    bool include = false;

    // "+ <pattern>" or "- <pattern>".
    QString toString() const;
};

// Decides inside the application, without asking rclone, whether a listed
// file is left out. Takes lines in rclone's rule syntax ("- glob", "+ glob",
// a bare glob counts as an include); the last matching rule decides.
class RcloneFilter {
public:
    RcloneFilter() = default;

    // Throws FilterFormatError for a bad glob; the rule is then not added.
    void addRule(const QString &line);
    // Stops at the first bad line and throws; the lines before it stay.
    void addRules(const QStringList &lines);
    void clearRules();

    // The expression text for one glob (throws FilterFormatError).
    static QString globToRegExpPattern(const QString &glob);
    // The compiled, case-sensitive expression for one glob (throws FilterFormatError).
    static QRegularExpression globToRegExp(const QString &glob);

    // True when the file at `fullPath` is left out. The path is tested
    // relative to `basePath` when it lies inside it. Folders never are.
    bool shouldExclude(const QString &fullPath, const QString &basePath, bool isDir) const;

    const QList<FilterRule> &rules() const { return _rules; }
    bool hasIncludeRule() const { return _hasIncludeRule; }

private:
    QList<FilterRule> _rules;
    bool _hasIncludeRule = false;
};

// Plain wildcard patterns (those of batch steps): "*", "?" and "**"; every
// other character stands for itself, none of the rule syntax above.
enum class WildcardReach {
    // Matched against a path relative to a base folder: "**" spans folders
    // ("**/" needs at least one), "*" and "?" never match "/".
    path,
    // Matched against one file name: "*" is any text, "?" any one character.
    name,
};
// The expression of `pattern`, anchored at both ends.
QString wildcardToRegExpPattern(const QString &pattern, WildcardReach reach);

enum class ExcludeRuleType { customRule, existRule, maxSize };

// One stored exclude rule of the folder comparison (the preference
// "excludedFilters" holds one JSON object per rule).
struct ExcludeRule {
    ExcludeRuleType type = ExcludeRuleType::customRule;
    QString rule;
    bool isChecked = false;
    // For a maxSize rule: the limit in megabytes of 1,048,576 bytes.
    qint64 size = 0;

    bool operator==(const ExcludeRule &o) const = default;

    static QString typeName(ExcludeRuleType type);
    QJsonObject toJson() const;
    // The JSON text with the keys in the order "type", "rule", "isChecked", "size".
    QByteArray toJsonText() const;
    // Throws FilterFormatError for a missing key, a value of the wrong type or
    // an unknown type name.
    static ExcludeRule fromJson(const QJsonObject &map);
    QString toString() const;
};
