/*
 * Converts batch jobs between table rows, step values and the JSON text that holds a job's step
 * list, and runs the statements on table batch_job. setSteps() writes each step through toJson()
 * into stepsJson; steps() goes the same way back through fromJson(), where one unreadable entry
 * rejects the whole list. A type text that names no kind travels inside the step, so reading and
 * writing a job returns it unchanged. The static coroutines first await the shared handle from
 * JobDatabase, then one statement, and turn any rows into records.
 */
#include "db/batch_job.h"

#include "db/database.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

#include <array>

namespace {
struct TypeInfo {
    BatchStepType type;
    const char *name;
};
// Searched in both directions, by name() and by fromString(). `unknown` has no row on purpose, so
// both functions reach their own fallback. Keep the size equal to the number of rows: a spare
// entry would be zeroed, that is mkdir with a null name.
constexpr std::array<TypeInfo, 9> kTypes{{
    {BatchStepType::mkdir, "mkdir"},
    {BatchStepType::copy, "copy"},
    {BatchStepType::copyFolder, "copyFolder"},
    {BatchStepType::copyFiles, "copyFiles"},
    {BatchStepType::sync, "sync"},
    {BatchStepType::move, "move"},
    {BatchStepType::rename, "rename"},
    {BatchStepType::del, "delete"},
    {BatchStepType::filelist, "filelist"},
}};

const QString kBatchJobTable = u"batch_job"_s;

} // namespace

QString BatchStepTypeExtension::name(BatchStepType type)
{
    for (const TypeInfo &t : kTypes) {
        if (t.type == type)
            return QString::fromLatin1(t.name);
    }
    // Reached for `unknown`, which has no row. BatchStep::typeText() avoids this text for such
    // steps and returns the stored one.
    return u"unknown"_s;
}

BatchStepType BatchStepTypeExtension::fromString(const QString &text)
{
    // Must come before the search, whose own "copy" row would match first. As a result no text
    // reads as BatchStepType::copy: a step of that type is written as "copy" and comes back as
    // copyFolder.
    if (text == QLatin1String("copy"))
        return BatchStepType::copyFolder;
    for (const TypeInfo &t : kTypes) {
        if (text == QLatin1String(t.name))
            return t.type;
    }
    // Not an error here; the caller keeps the text. The comparison is case-sensitive, so "Mkdir"
    // ends up here too.
    return BatchStepType::unknown;
}

QStringList BatchStepTypeExtension::outputVariables(BatchStepType type)
{
    // Has no default label, so a compiler that checks enum switches can point at a new kind that
    // was given no list.
    switch (type) {
    case BatchStepType::mkdir:
        return {u"full_path"_s, u"folder_name"_s, u"created_at"_s};
    case BatchStepType::copy:
    case BatchStepType::copyFolder:
    case BatchStepType::sync:
        return {u"files_transferred"_s, u"total_size"_s, u"dst_path"_s};
    case BatchStepType::copyFiles:
        return {u"files_transferred"_s, u"total_size"_s, u"dst_path"_s,
                u"file_list"_s, u"matched_count"_s};
    case BatchStepType::move:
    case BatchStepType::rename:
        return {u"old_path"_s, u"new_path"_s, u"target_name"_s};
    case BatchStepType::del:
        return {u"deleted_path"_s, u"is_success"_s};
    case BatchStepType::filelist:
        return {u"file_count"_s, u"file_list"_s, u"total_size"_s,
                u"pattern"_s};
    case BatchStepType::unknown:
        break;
    }
    return {};
}

QString BatchStepTypeExtension::toString(BatchStepType type)
{
    return u"BatchStepType."_s + name(type);
}

// Leaves _unknownTypeText empty. fromJson() and copyWith() fill it in afterwards for steps of type
// unknown.
BatchStep::BatchStep(QString id, BatchStepType type, QMap<QString, QString> parameters, int order)
    : _id(std::move(id)), _type(type), _parameters(std::move(parameters)), _order(order)
{
}

QString BatchStep::typeText() const
{
    return _type == BatchStepType::unknown ? _unknownTypeText : BatchStepTypeExtension::name(_type);
}

BatchStep BatchStep::copyWith(std::optional<BatchStepType> type, std::optional<QMap<QString, QString>> parameters,
                              std::optional<int> order) const
{
    BatchStep step(_id, type.value_or(_type), parameters.value_or(_parameters), order.value_or(_order));
    // The constructor takes no type text, so it is carried over here; otherwise a copy of an
    // unknown step would be written with an empty type. A copy changed to a known kind drops the
    // text, which also counts in operator==.
    if (step._type == BatchStepType::unknown)
        step._unknownTypeText = _unknownTypeText;
    return step;
}

QJsonObject BatchStep::toJson() const
{
    QJsonObject params;
    for (auto it = _parameters.cbegin(); it != _parameters.cend(); ++it)
        params.insert(it.key(), it.value());
    return QJsonObject{{u"id"_s, _id},
                       {u"type"_s, typeText()},
                       {u"parameters"_s, params},
                       {u"order"_s, _order}};
}

std::optional<BatchStep> BatchStep::fromJson(const QJsonObject &json)
{
    const QJsonValue id = json.value(u"id"_s);
    const QJsonValue type = json.value(u"type"_s);
    const QJsonValue params = json.value(u"parameters"_s);
    const QJsonValue order = json.value(u"order"_s);
    // A missing key yields an undefined value and fails its type check like a wrong type does, so
    // all four keys are required.
    if (!id.isString() || !type.isString() || !params.isObject() || !order.isDouble())
        return std::nullopt;
    const double o = order.toDouble();
    // JSON numbers arrive as doubles. The bound keeps the cast to int below in range: 3.0 is read
    // as 3, while 2.5 and 2e9 are refused.
    if (o != std::floor(o) || std::abs(o) > 1e9)
        return std::nullopt;
    QMap<QString, QString> parameters;
    const QJsonObject p = params.toObject();
    for (auto it = p.constBegin(); it != p.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        parameters.insert(it.key(), it.value().toString());
    }
    BatchStep step(id.toString(), BatchStepTypeExtension::fromString(type.toString()), parameters, static_cast<int>(o));
    // Keeps the original text so that toJson() can write it back through typeText().
    if (step._type == BatchStepType::unknown)
        step._unknownTypeText = type.toString();
    return step;
}

QString BatchStep::toString() const
{
    return u"BatchStep{id: %1, type: %2, order: %3}"_s.arg(_id, typeText()).arg(_order);
}

QString BatchStepResult::toString() const
{
    // Lists only the names of the outputs, not their values, and leaves `error` out.
    return u"BatchStepResult{stepId: %1, success: %2, outputs: %3}"_s
        .arg(stepId, success ? u"true"_s : u"false"_s,
             QStringList(outputs.keys()).join(u", "_s));
}

BatchJob::BatchJob() : DbRecord(&columns()) {}

const QList<DbField> &BatchJob::columns()
{
    using K = DbFieldKind;
    // Static because the constructor hands the address of this list to DbRecord; it has to stay
    // valid for as long as records exist.
    static const QList<DbField> fields{
        {u"id"_s, K::Integer},
        {u"title"_s, K::Text},
        {u"stepsJson"_s, K::Text},
        {u"created"_s, K::Text},
        {u"lastExecution"_s, K::Text},
        {u"connectionName"_s, K::Text},
        {u"scheduleEnabled"_s, K::Integer},
        {u"scheduleMinutes"_s, K::Text},
        {u"scheduleHours"_s, K::Text},
        {u"scheduleDaysOfWeek"_s, K::Text},
        {u"scheduleDaysOfMonth"_s, K::Text},
        {u"scheduleMonths"_s, K::Text},
    };
    return fields;
}

BatchStepList BatchJob::steps() const
{
    const QString text = stepsJson().value_or(QString());
    if (text.isEmpty())
        return {};
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {{}, u"The step list is not valid JSON: %1"_s.arg(parseError.errorString())};
    if (!doc.isArray())
        return {{}, u"The step list is not a JSON array"_s};
    BatchStepList out;
    const QJsonArray array = doc.array();
    for (int i = 0; i < array.size(); ++i) {
        const auto step = array.at(i).isObject() ? BatchStep::fromJson(array.at(i).toObject()) : std::nullopt;
        // Steps already read are dropped as well, so a job is never returned with a gap in its
        // sequence. Positions are reported from one: a failure at index 2 is named step 3.
        if (!step)
            return {{}, u"Step %1 of the step list cannot be read"_s.arg(i + 1)};
        out.steps.append(*step);
    }
    return out;
}

void BatchJob::setSteps(const QList<BatchStep> &steps)
{
    QJsonArray array;
    for (const BatchStep &s : steps)
        array.append(s.toJson());
    // An empty list is stored as "[]", which steps() reads back as no steps and no error.
    setStepsJson(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
}

QCoro::Task<QList<BatchJob>> BatchJob::getAll()
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<BatchJob>(co_await db->query(u"SELECT * FROM batch_job"_s));
}

// The name is taken by value, as in the other coroutines here: the body goes on after a co_await,
// when an argument of the caller may already be gone.
QCoro::Task<QList<BatchJob>> BatchJob::getByConnectionName(QString name)
{
    auto db = co_await JobDatabase::database();
    co_return recordsFromRows<BatchJob>(co_await db->query(u"SELECT * FROM batch_job WHERE connectionName = ?"_s, dbArgs(name)));
}

QCoro::Task<> BatchJob::updateConnectionName(QString oldName, QString newName)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"UPDATE batch_job SET connectionName = ? WHERE connectionName = ?"_s,
                         dbArgs(newName, oldName));
}

QCoro::Task<> BatchJob::deleteByConnectionName(QString name)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM batch_job WHERE connectionName = ?"_s, dbArgs(name));
}

QCoro::Task<qint64> BatchJob::insert(BatchJob job)
{
    auto db = co_await JobDatabase::database();
    co_return co_await db->insert(kBatchJobTable, job.writeMap());
}

QCoro::Task<> BatchJob::update(BatchJob job)
{
    auto db = co_await JobDatabase::database();
    // The row to change is found by the record's own id, so the job must carry the id it was
    // stored under.
    co_await db->update(kBatchJobTable, job.writeMap(), u"id = ?"_s, dbArgs(job.value(u"id"_s)));
}

QCoro::Task<> BatchJob::remove(qint64 id)
{
    auto db = co_await JobDatabase::database();
    co_await db->execute(u"DELETE FROM batch_job WHERE id = ?"_s, dbArgs(id));
}

QCoro::Task<bool> BatchJob::isTitleUnique(QString title, std::optional<qint64> id)
{
    auto db = co_await JobDatabase::database();
    QList<DbRow> rows;
    // Leaves out the job being edited, so that saving it under its unchanged title is no clash.
    if (id)
        rows = co_await db->query(u"SELECT id FROM batch_job WHERE title = ? AND id != ? LIMIT 1"_s, dbArgs(title, *id));
    else
        rows = co_await db->query(u"SELECT id FROM batch_job WHERE title = ? LIMIT 1"_s, dbArgs(title));
    co_return rows.isEmpty();
}

QString BatchJob::toString() const
{
    // An unreadable step list is shown as 0 steps, because steps() returns it empty and its error
    // is not printed.
    const BatchStepList list = steps();
    return u"BatchJob{id: %1, title: %2, steps: %3}"_s
        .arg(id() ? QString::number(*id()) : u"null"_s, title().value_or(u"null"_s))
        .arg(list.steps.size());
}
