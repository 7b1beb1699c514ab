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
