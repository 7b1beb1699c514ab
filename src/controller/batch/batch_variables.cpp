/*
 * Fills in the {{...}} references in batch step parameters, from the clock and from the outputs of
 * steps already run, and checks such references while a job is being edited. All resolving goes
 * through resolveTraced, which replaces system references first and step references second, and
 * can note in a trace what a run must refuse. resolveParametersForRun turns the first such note
 * into an error; resolve and resolveParameters ask for no trace and leave unknown references in
 * the text. The checks and the suggestions work from step types instead of results and look only
 * at the steps before a given index.
 */
#include "controller/batch/batch_variables.h"

#include "util/clock.h"
#include "util/rclone_place.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {
// These four names have to match systemVariables() and getSystemVariable(): a name added only here
// would stay in the text as written.
const QRegularExpression &systemVarPattern()
{
    static const QRegularExpression re(
        u"\\{\\{(current_date|current_time|current_datetime|execution_start)\\}\\}"_s);
    return re;
}

// One word, a dot, one word, with no blanks: {{s1.dst_path}} gives "s1" and "dst_path", while
// {{my-step.path}} and {{ s1.path }} do not match and are reported as bad references.
const QRegularExpression &stepVarPattern()
{
    static const QRegularExpression re(u"\\{\\{(\\w+)\\.(\\w+)\\}\\}"_s);
    return re;
}

// Also matches whatever the two patterns above match, so its users subtract those matches and
// treat the rest as malformed. At least one character is needed between the braces, so "{{}}" is
// not matched.
const QRegularExpression &anyVarPattern()
{
    static const QRegularExpression re(u"\\{\\{[^}]+\\}\\}"_s);
    return re;
}

// Dashes in place of colons let the stamp be part of a file name on Windows too.
const QString stampFormat = u"yyyy-MM-dd_HH-mm-ss"_s;

// Compares whole segments, split at both kinds of slash: "a/../b" and "a\..\b" count, "notes..txt"
// does not.
bool hasParentSegment(const QString &value)
{
    static const QRegularExpression separators(u"[/\\\\]"_s);
    const QStringList segments = value.split(separators);
    return segments.contains(u".."_s);
}

// Whether a value adds nothing to a path as rclone cleans it
// (RclonePlace::cleanPath): it holds no name, only separators, "." and
// blanks ("", "/", "//", ".", "./", " "). rclone reads "keep//" and
// "keep/./" as "keep". (A value with ".." is refused on its own.)
bool addsNothingToAPath(const QString &value)
{
    const std::optional<QString> cleaned = RclonePlace::cleanPath(value);
    if (!cleaned)
        return false;
    // An empty cleaned path splits into one empty segment, so it passes the loop and counts as
    // adding nothing.
    for (const QString &segment : cleaned->split(u'/')) {
        if (!segment.trimmed().isEmpty())
            return false;
    }
    return true;
}

// What one resolution saw besides its result.
struct ResolveTrace {
    QStringList unresolved; // references left as written
    QStringList parentValues; // references whose value holds a ".." segment
    QStringList hollowValues; // references whose value adds nothing to a path
};

// In both passes `pos` is the end of the last match: the text between matches is copied, then the
// value or the untouched reference is appended. With s1.path = "a", "x/{{s1.path}}/y" is put
// together from "x/", "a" and "/y". A null `trace` skips the checks but gives the same text.
QString resolveTraced(const QString &text, const BatchContext &context, ResolveTrace *trace)
{
    const QStringList system = BatchContext::systemVariables();

    QString afterSystem;
    qsizetype pos = 0;
    for (auto it = systemVarPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        afterSystem += text.mid(pos, m.capturedStart() - pos);
        afterSystem += context.getSystemVariable(m.captured(1)).value_or(m.captured(0));
        pos = m.capturedEnd();
    }
    afterSystem += text.mid(pos);

    QString out;
    pos = 0;
    for (auto it = stepVarPattern().globalMatch(afterSystem); it.hasNext();) {
        const auto m = it.next();
        out += afterSystem.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        std::optional<QVariant> value;
        // A system name is never taken as a step id, so {{current_date.path}} stays as written and
        // counts as unresolved even if a step has that id.
        if (!system.contains(m.captured(1)))
            value = context.getVariable(m.captured(1), m.captured(2));
        if (!value) {
            out += m.captured(0);
            if (trace)
                trace->unresolved << m.captured(0);
            continue;
        }
        // Only values from step outputs are tested below; a ".." typed into the parameter itself
        // is not noted.
        const QString textValue = value->toString();
        if (trace && hasParentSegment(textValue))
            trace->parentValues << m.captured(0);
        if (trace && addsNothingToAPath(textValue))
            trace->hollowValues << m.captured(0);
        out += textValue;
    }
    out += afterSystem.mid(pos);

    if (trace) {
        // Braces that neither pattern reads are left in the text as well.
        QSet<QString> known;
        // Scans the original text, not the result, so braces that came in with a step's output are
        // not reported. Step references with no value are in `known` too, which keeps them from
        // being listed twice.
        for (auto it = systemVarPattern().globalMatch(text); it.hasNext();)
            known.insert(it.next().captured(0));
        for (auto it = stepVarPattern().globalMatch(text); it.hasNext();)
            known.insert(it.next().captured(0));
        for (auto it = anyVarPattern().globalMatch(text); it.hasNext();) {
            const QString ref = it.next().captured(0);
            if (!known.contains(ref))
                trace->unresolved << ref;
        }
    }
    return out;
}
}

BatchContext::BatchContext()
    : started(Clock::get().now())
{
}

std::optional<QVariant> BatchContext::getVariable(const QString &stepId, const QString &name) const
{
    // A step without a stored result and a result without that output look the same to the caller.
    // An output that is present but empty still counts as a value.
    const auto result = stepResults.constFind(stepId);
    if (result == stepResults.cend())
        return std::nullopt;
    const auto value = result->outputs.constFind(name);
    if (value == result->outputs.cend())
        return std::nullopt;
    return *value;
}

std::optional<QString> BatchContext::getSystemVariable(const QString &name) const
{
    // The clock is read anew for each reference, so {{current_date}}_{{current_time}} can straddle
    // midnight; {{current_datetime}} takes both from one reading. execution_start keeps the same
    // instant for the whole run.
    const QDateTime now = Clock::get().now().toLocalTime();
    if (name == u"current_date"_s)
        return now.toString(u"yyyy-MM-dd"_s);
    if (name == u"current_time"_s)
        return now.toString(u"HH-mm-ss"_s);
    if (name == u"current_datetime"_s)
        return now.toString(stampFormat);
    if (name == u"execution_start"_s)
        return started.toLocalTime().toString(stampFormat);
    return std::nullopt;
}

QStringList BatchContext::systemVariables()
{
    return {u"current_date"_s, u"current_time"_s, u"current_datetime"_s, u"execution_start"_s};
}

QString BatchContext::toString() const
{
    return u"BatchContext{steps: %1, started: %2}"_s.arg(stepResults.size()).arg(started.toString(Qt::ISODate));
}

QString VariableResolver::resolve(const QString &text, const BatchContext &context)
{
    return resolveTraced(text, context, nullptr);
}

QMap<QString, QString> VariableResolver::resolveParameters(const QMap<QString, QString> &parameters,
                                                           const BatchContext &context)
{
    QMap<QString, QString> out;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        out.insert(it.key(), resolve(it.value(), context));
    return out;
}

// Parameters are taken in key order and the first bad one ends the loop, leaving the earlier ones
// in `values`. Callers therefore have to check ok() before using them.
ResolvedParameters VariableResolver::resolveParametersForRun(const QMap<QString, QString> &parameters,
                                                             const BatchContext &context, bool writes)
{
    ResolvedParameters result;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        ResolveTrace trace;
        const QString value = resolveTraced(it.value(), context, &trace);
        if (!trace.unresolved.isEmpty()) {
            // Both texts go into a single arg call, so a "%2" inside a reference such as {{%2}} is
            // not taken for a place marker.
            result.error = u"Unresolved variable %1 in parameter \"%2\""_s.arg(trace.unresolved.first(), it.key());
            return result;
        }
        if (!trace.parentValues.isEmpty()) {
            result.error = u"Variable %1 in parameter \"%2\" gives a path with \"..\""_s.arg(
                trace.parentValues.first(), it.key());
            return result;
        }
        // "keep/{{s1.dst_path}}" with nothing in the variable ("", "/",
        // "." …) is read by rclone as "keep": the step would act on the
        // folder above the one meant.
        if (writes && it.key().endsWith(u"path"_s) && !trace.hollowValues.isEmpty()) {
            result.error =
                u"Variable %1 in parameter \"%2\" adds nothing to the path: the step would act on the folder above"_s
                    .arg(trace.hollowValues.first(), it.key());
            return result;
        }
        result.values.insert(it.key(), value);
    }
    return result;
}

// Results come grouped as system references, step references and malformed ones, not in the order
// of the text. A repeated valid reference is listed each time, a repeated malformed one once.
QList<VariableValidation> VariableResolver::validate(const QString &text, const QStringList &availableStepIds,
                                                     const QMap<QString, QStringList> &stepOutputs)
{
    QList<VariableValidation> out;
    for (auto it = systemVarPattern().globalMatch(text); it.hasNext();)
        out.append({it.next().captured(0), true, std::nullopt});

    const QStringList system = BatchContext::systemVariables();
    for (auto it = stepVarPattern().globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QString stepId = m.captured(1);
        const QString output = m.captured(2);
        // Skipped here, so the last loop reports it as invalid syntax.
        if (system.contains(stepId))
            continue;
        if (!availableStepIds.contains(stepId)) {
            out.append({m.captured(0), false,
                        u"Step \"%1\" does not exist or comes after this step"_s.arg(stepId)});
        } else if (!stepOutputs.value(stepId).contains(output)) {
            out.append({m.captured(0), false,
                        u"Step \"%1\" does not output variable \"%2\""_s.arg(stepId, output)});
        } else {
            out.append({m.captured(0), true, std::nullopt});
        }
    }

    for (auto it = anyVarPattern().globalMatch(text); it.hasNext();) {
        const QString ref = it.next().captured(0);
        // `out` already holds the malformed references added by this loop, which is what drops
        // their repeats.
        const bool seen = std::any_of(out.cbegin(), out.cend(),
                                      [&](const VariableValidation &v) { return v.variable == ref; });
        if (!seen)
            out.append({ref, false, u"Invalid variable syntax"_s});
    }
    return out;
}

QList<VariableValidation> VariableResolver::validateForStep(const QString &text, int stepIndex,
                                                            const QList<QPair<QString, QString>> &steps)
{
    QStringList ids;
    QMap<QString, QStringList> outputs;
    // The step at stepIndex cannot refer to itself. An index of 0 gives no steps, one past the end
    // gives all of them.
    for (int i = 0; i < steps.size() && i < stepIndex; ++i) {
        ids << steps[i].first;
        outputs.insert(steps[i].first, outputsForType(steps[i].second));
    }
    return validate(text, ids, outputs);
}

QStringList VariableResolver::getAutocompleteSuggestions(int stepIndex, const QList<QPair<QString, QString>> &steps)
{
    QStringList out = BatchContext::systemVariables();
    for (int i = 0; i < steps.size() && i < stepIndex; ++i) {
        // Suggestions are bare names such as "s1.dst_path", without the braces a reference needs.
        for (const QString &output : outputsForType(steps[i].second))
            out << steps[i].first + u'.' + output;
    }
    return out;
}

QStringList VariableResolver::outputsForType(const QString &typeText)
{
    const BatchStepType type = BatchStepTypeExtension::fromString(typeText);
    if (type == BatchStepType::unknown)
        return {};
    return BatchStepTypeExtension::outputVariables(type);
}
