#pragma once

#include "controller/workflow.h"
#include "util/dprint.h"
#include "util/global.h"

#include <QStringList>

// The errors a workflow raised (failed()), as "title|message", in order.
class SeenErrors {
public:
    explicit SeenErrors(Workflow *workflow)
    {
        QObject::connect(workflow, &Workflow::failed, workflow,
                         [this](const WorkflowError &e) { _seen << e.title + QLatin1Char('|') + e.message; });
    }
    QString last() const { return _seen.value(_seen.size() - 1); }
    int count() const { return int(_seen.size()); }
    bool isEmpty() const { return _seen.isEmpty(); }

private:
    QStringList _seen;
};

// Whether the application log holds an error line containing `part`.
inline bool errorLogged(const QString &part)
{
    for (const LogEntry &e : Global::logStore().entries())
        if (e.level == LogLevel::Error && e.message.contains(part))
            return true;
    return false;
}

// The application log's last `count` lines, for a failure's message.
inline QString lastLogLines(int count = 8)
{
    const auto entries = Global::logStore().entries();
    QStringList lines;
    const auto from = entries.size() > std::size_t(count) ? entries.end() - count : entries.begin();
    for (auto e = from; e != entries.end(); ++e)
        lines << e->message;
    return lines.join(QStringLiteral(" | "));
}
