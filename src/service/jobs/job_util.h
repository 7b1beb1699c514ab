#pragma once

#include "db/job.h"
#include "service/jobs/job_options.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

#include <qcoro6/qcoro/qcorotask.h>

// The job export file: one JSON array (UTF-8, compact), one object per job
// with the 18 keys of a `job` row in column order, null for an absent value.

// Why an import stored nothing.
class JobImportError : public std::runtime_error {
public:
    // The custom flags of one job that cannot be used, and the job's place
    // in the file (from 1).
    struct FlagRefusal : CustomFlagRefusals {
        int job = 0;
    };

    explicit JobImportError(const QString &message, std::optional<FlagRefusal> flags = std::nullopt)
        : std::runtime_error(message.toStdString()), _message(message), _flags(std::move(flags))
    {
    }
    QString message() const { return _message; }
    // Set when the import stopped at custom flags.
    const std::optional<FlagRefusal> &flagRefusal() const { return _flags; }

private:
    QString _message;
    std::optional<FlagRefusal> _flags;
};

// Tells the process that saved jobs were added outside the editor (an
// import): the scheduler rebuilds its tasks.
class JobStoreEvents : public QObject {
    Q_OBJECT
public:
    static JobStoreEvents &instance();
Q_SIGNALS:
    void jobsImported(int count);
};

// "rclone_jobs_<local time, ':' and '.' as '-', 'T' as '_'>.json".
QString generatedExportFileName();

// Writes the jobs into this process's private temporary folder under
// `fileName` (the generated name when empty) and gives the file's path; ""
// on any failure (also for a name holding "/" or NUL or being "." or "..";
// "\" is a name character). A configuration text that names other places
// than the job's fields is written with the fields' places.
QCoro::Task<QString> exportJobsToTempFile(QList<Job> jobs, QString fileName);

// Reads an export file and stores every job in it as a new job, in one
// transaction: first the parents (isChildJob not "true"), each titled
// uniquely ("<title> (1)", "<title> (2)", ...), then the children, re-linked
// to their parents' new ids and titled as their parent finally is; each
// parent's child list is rewritten to the children's new ids (ids not in the
// file are dropped). Every object is checked first: a type 3 to 9, values
// of the right JSON types, remote names that do not start with "-", child
// lists of whole numbers, custom flags that may be passed to rclone, and a
// configuration text that repeats no other places than the job's fields. A
// file that fails a check, or a database failure, stores nothing and throws
// JobImportError. Gives the stored jobs (parents first) with their new ids.
QCoro::Task<QList<Job>> importJobsFromFile(QString path);

// The most bytes an export file may hold: a larger one is refused unread.
inline constexpr qint64 kJobsFileLimit = 16 * 1024 * 1024;
// The bytes of an export file, read within kJobsFileLimit; throws
// JobImportError for a file that cannot be read or is larger.
QByteArray readJobsFile(const QString &path);
// As importJobsFromFile, from the bytes of an export file already read;
// `origin` names where they came from in the log.
QCoro::Task<QList<Job>> importJobs(QByteArray content, QString origin);
