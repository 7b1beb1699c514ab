/*
 * Holds the comparison's exclude rules in memory and moves them to and from the preferences as
 * JSON texts. Loading, adding and clearing replace the list through setState, which signals the
 * change. An added rule is not stored until saveFilters is called, whereas clearFilters removes
 * the stored list at once.
 */
#include "controller/compare/filter_settings_notifier.h"

#include "util/dprint.h"
#include "db/preferences.h"

#include <QJsonDocument>
#include <QJsonParseError>

FilterSettingsNotifier &FilterSettingsNotifier::instance()
{
    static FilterSettingsNotifier n;
    return n;
}

FilterSettingsNotifier::FilterSettingsNotifier()
{
    loadFilters();
}

void FilterSettingsNotifier::setState(QList<ExcludeRule> state)
{
    _state = std::move(state);
    Q_EMIT changed();
}

const QList<ExcludeRule> &FilterSettingsNotifier::loadFilters()
{
    const QStringList texts =
        Preferences::instance().getStringList(QString::fromLatin1(kPreferenceKey)).value_or(QStringList());
    QList<ExcludeRule> rules;
    rules.reserve(texts.size());
    for (const QString &text : texts) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        try {
            // Thrown here so that malformed JSON and a rule refused by fromJson share one path:
            // log, skip, go on with the next text.
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                throw FilterFormatError(QStringLiteral("not a JSON object"));
            rules.append(ExcludeRule::fromJson(doc.object()));
        } catch (const FilterFormatError &e) {
            appLogWarning(QStringLiteral("FilterSettingsNotifier: skipped a stored exclude rule (%1): %2")
                              .arg(e.message(), text.left(200)));
        }
    }
    setState(std::move(rules));
    return _state;
}

void FilterSettingsNotifier::saveFilters()
{
    QStringList texts;
    texts.reserve(_state.size());
    for (const ExcludeRule &r : std::as_const(_state))
        texts.append(QString::fromUtf8(r.toJsonText()));
    Preferences::instance().setStringList(QString::fromLatin1(kPreferenceKey), texts);
}

void FilterSettingsNotifier::addFilter(const ExcludeRule &rule)
{
    // Only type and text are compared; a rule differing in other fields counts as held, and no
    // signal is sent.
    for (const ExcludeRule &r : std::as_const(_state)) {
        if (r.type == rule.type && r.rule == rule.rule)
            return;
    }
    QList<ExcludeRule> next = _state;
    next.append(rule);
    setState(std::move(next));
}

void FilterSettingsNotifier::clearFilters()
{
    setState({});
    Preferences::instance().remove(QString::fromLatin1(kPreferenceKey));
}

QList<ExcludeRule> FilterSettingsNotifier::extractCheckedFilters(const QList<FilterTreeNodePtr> &nodes)
{
    QList<ExcludeRule> out;
    // A std::function, because the lambda must call itself by name.
    const std::function<void(const QList<FilterTreeNodePtr> &)> visit = [&](const QList<FilterTreeNodePtr> &list) {
        for (const FilterTreeNodePtr &n : list) {
            if (n->isChecked)
                out.append(ExcludeRule{ExcludeRuleType::existRule, n->name, false, 0});
            // Children are visited whether or not their parent is ticked, so a ticked node below
            // an unticked one is found.
            visit(n->children);
        }
    };
    visit(nodes);
    return out;
}
