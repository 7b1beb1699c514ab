#pragma once

#include "db/db_record.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <qcoro6/qcoro/qcorotask.h>

// The kinds of batch step, in declaration order. `unknown` holds a stored
// type text that names no kind (kept so that the step is not silently run
// as another kind, and written back unchanged).
enum class BatchStepType { mkdir, copy, copyFolder, copyFiles, sync, move, rename, del, filelist, unknown };

class BatchStepTypeExtension {
public:
    // The stored text of a type: its name ("copyFolder", "delete", ...).
    static QString name(BatchStepType type);
    // "copy" reads as copyFolder; any other text is the type of exactly that
    // name, or unknown.
    static BatchStepType fromString(const QString &text);
    // The output variables a successful step of the type gives.
    static QStringList outputVariables(BatchStepType type);
    // "BatchStepType.<name>".
    static QString toString(BatchStepType type);
};

// One step of a batch job: an immutable value.
class BatchStep {
public:
    BatchStep(QString id, BatchStepType type, QMap<QString, QString> parameters = {}, int order = 0);

    QString id() const { return _id; }
    BatchStepType type() const { return _type; }
    // The stored type text (the original text for an unknown type).
    QString typeText() const;
    QMap<QString, QString> parameters() const { return _parameters; }
    int order() const { return _order; }

    BatchStep copyWith(std::optional<BatchStepType> type = std::nullopt,
                       std::optional<QMap<QString, QString>> parameters = std::nullopt,
                       std::optional<int> order = std::nullopt) const;

    QJsonObject toJson() const;
    // nullopt unless id and type are strings, parameters an object of
    // strings and order an integer.
    static std::optional<BatchStep> fromJson(const QJsonObject &json);
    QString toString() const;

    bool operator==(const BatchStep &other) const = default;

private:
    QString _id;
    BatchStepType _type;
    QString _unknownTypeText;
    QMap<QString, QString> _parameters;
    int _order;
};

// The steps read from a batch job; `error` says why they could not be read
// (then `steps` is empty and the job must not run as if it had none).
struct BatchStepList {
    QList<BatchStep> steps;
    QString error;
    bool readable() const { return error.isEmpty(); }
};

// The outcome of one step run.
struct BatchStepResult {
    QString stepId;
    bool success = false;
    std::optional<QString> error;
    QVariantMap outputs;
    QString toString() const;
};

// A batch job: a row of table "batch_job".
class BatchJob : public DbRecord {
public:
    BatchJob();
    static const QList<DbField> &columns();

    TARN_DB_FIELD(qint64, id, setId)
    TARN_DB_FIELD(QString, title, setTitle)
    TARN_DB_FIELD(QString, stepsJson, setStepsJson)
    TARN_DB_FIELD(QString, created, setCreated)
    TARN_DB_FIELD(QString, lastExecution, setLastExecution)
    TARN_DB_FIELD(QString, connectionName, setConnectionName)
    TARN_DB_FIELD(qint64, scheduleEnabled, setScheduleEnabled)
    TARN_DB_FIELD(QString, scheduleMinutes, setScheduleMinutes)
    TARN_DB_FIELD(QString, scheduleHours, setScheduleHours)
    TARN_DB_FIELD(QString, scheduleDaysOfWeek, setScheduleDaysOfWeek)
    TARN_DB_FIELD(QString, scheduleDaysOfMonth, setScheduleDaysOfMonth)
    TARN_DB_FIELD(QString, scheduleMonths, setScheduleMonths)

    // The steps in stored order. An absent or empty stepsJson is no steps;
    // anything that does not read as a list of steps is reported in `error`.
    BatchStepList steps() const;
    void setSteps(const QList<BatchStep> &steps);

    static QCoro::Task<QList<BatchJob>> getAll();
    static QCoro::Task<QList<BatchJob>> getByConnectionName(QString name);
    // The batch jobs of a connection follow its rename, and go (with their
    // history) when it is deleted.
    static QCoro::Task<> updateConnectionName(QString oldName, QString newName);
    static QCoro::Task<> deleteByConnectionName(QString name);
    // Inserts a new row; a record whose id is already taken fails (a
    // replace would delete that job's history).
    static QCoro::Task<qint64> insert(BatchJob job);
    static QCoro::Task<> update(BatchJob job);
    // Deletes the job; its history goes with it.
    static QCoro::Task<> remove(qint64 id);
    static QCoro::Task<bool> isTitleUnique(QString title, std::optional<qint64> id = std::nullopt);

    QString toString() const;
};
