#pragma once

#include "db/batch_job.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// The state of one batch run: the results of the steps that succeeded so far,
// the run's start time and the step in progress.
class BatchContext {
public:
    // The run starts now (by the clock of util/clock.h).
    BatchContext();

    QMap<QString, BatchStepResult> stepResults;
    QDateTime started;
    std::optional<QString> currentStepId;

    // The output `name` of the stored result of step `stepId`.
    std::optional<QVariant> getVariable(const QString &stepId, const QString &name) const;
    // current_date, current_time, current_datetime (at the moment of the
    // call) and execution_start; nullopt for any other name.
    std::optional<QString> getSystemVariable(const QString &name) const;
    static QStringList systemVariables();

    QString toString() const;
};

// One reference found in a text while checking it.
struct VariableValidation {
    QString variable; // as written, braces included
    bool isValid = false;
    std::optional<QString> errorMessage;
    bool operator==(const VariableValidation &) const = default;
};

// What resolving a step's parameters gave: the values, or why the step must
// not run with them.
struct ResolvedParameters {
    QMap<QString, QString> values;
    QString error; // empty when the step may run
    bool ok() const { return error.isEmpty(); }
};

class VariableResolver {
public:
    // Replaces system references, then step output references, each in one
    // left-to-right pass; a replaced value is never scanned again. A reference
    // with no value stays as written.
    static QString resolve(const QString &text, const BatchContext &context);
    static QMap<QString, QString> resolveParameters(const QMap<QString, QString> &parameters,
                                                    const BatchContext &context);
    // resolveParameters as the runner uses it: a reference left unresolved,
    // or a step output bringing a ".." path segment into a value, is an
    // error rather than a value handed to rclone. For a step that `writes`
    // (any but a listing: copies and new folders as well as deletes, moves,
    // renames and syncs) a path parameter ("path", "src_path", "dst_path")
    // that took a value adding nothing to the path as rclone cleans it ("",
    // "/", "//", ".", "./", blanks) from a step output is an error too,
    // naming the reference: "keep/{{s1.dst_path}}" would be "keep" itself.
    static ResolvedParameters resolveParametersForRun(const QMap<QString, QString> &parameters,
                                                      const BatchContext &context, bool writes = false);

    static QList<VariableValidation> validate(const QString &text, const QStringList &availableStepIds,
                                              const QMap<QString, QStringList> &stepOutputs);
    // `steps` holds (step id, stored type text) for every step of the job in
    // order; the steps before `stepIndex` are the ones `text` may refer to.
    static QList<VariableValidation> validateForStep(const QString &text, int stepIndex,
                                                     const QList<QPair<QString, QString>> &steps);
    static QStringList getAutocompleteSuggestions(int stepIndex, const QList<QPair<QString, QString>> &steps);

    // The outputs of the type stored as `typeText` ("copy" is copyFolder);
    // empty for a text that names no type.
    static QStringList outputsForType(const QString &typeText);
};
