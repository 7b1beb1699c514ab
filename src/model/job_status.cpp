#include "model/job_status.h"

#include "model/json_fields.h"

#include <QJsonDocument>
#include <QStringList>

#include <algorithm>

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
    // A command run as a job (core/command): rclone reports the job as a
    // success whatever became of the command; the command's own end is in
    // its output, with what it wrote.
    if (s.output && s.output->value(QLatin1String("error")).toBool(false)) {
        s.success = false;
        if (!s.error || s.error->isEmpty()) {
            // Its last lines say why; a bounded part of them.
            constexpr qsizetype kReasonLimit = 2000;
            const QString written = s.output->value(QLatin1String("result")).toString().trimmed();
            QStringList lines = written.right(kReasonLimit).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines = lines.mid(std::max<qsizetype>(0, lines.size() - 3));
            // A line of a JSON log: its message.
            for (QString &line : lines) {
                const QJsonObject logged = QJsonDocument::fromJson(line.toUtf8()).object();
                if (logged.value(QLatin1String("msg")).isString())
                    line = logged.value(QLatin1String("msg")).toString().trimmed();
            }
            const QString reason = lines.join(QLatin1Char('\n'));
            s.error = reason.isEmpty() ? QStringLiteral("the command failed") : reason;
        }
    }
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
