#include "model/job_status.h"

#include "model/json_fields.h"

std::optional<JobStatus> JobStatus::fromJson(const QJsonObject &json)
{
    const auto id = optInt(json, QLatin1String("id"));
    if (!id)
        return std::nullopt;
    JobStatus s;
    s.id = *id;
    s.startTime = optText(json, QLatin1String("startTime"));
    s.endTime = optText(json, QLatin1String("endTime"));
    s.finished = optBool(json, QLatin1String("finished"));
    s.success = optBool(json, QLatin1String("success"));
    s.error = optText(json, QLatin1String("error"));
    s.group = optText(json, QLatin1String("group"));
    const QJsonValue output = json.value(QLatin1String("output"));
    if (output.isObject())
        s.output = output.toObject();
    return s;
}

TransferredItem TransferredItem::fromJson(const QJsonObject &json)
{
    TransferredItem t;
    t.error = optText(json, QLatin1String("error"));
    t.name = optText(json, QLatin1String("name"));
    t.size = optInt(json, QLatin1String("size"));
    t.bytes = optInt(json, QLatin1String("bytes"));
    t.checked = optBool(json, QLatin1String("checked"));
    t.started_at = optText(json, QLatin1String("started_at"));
    t.completed_at = optText(json, QLatin1String("completed_at"));
    t.group = optText(json, QLatin1String("group"));
    t.what = optText(json, QLatin1String("what"));
    return t;
}
