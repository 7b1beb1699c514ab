#pragma once

#include "db/job.h"
#include "model/job_group_type.h"
#include "controller/places/place_guard.h"
#include "model/place.h"
#include "service/jobs/job_options.h"
#include "util/json_map.h"

#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <tuple>
#include <variant>

#include <qcoro6/qcoro/qcorotask.h>

// Why a saved job's start cannot go ahead: nothing has been sent to rclone.
// `reason` is what the user reads (the job's name is not in it).
struct JobRunRefusal {
    QString reason;
};

class CheckedRunPlan;

// What one start of a saved job does, made once from the stored `Job` and
// then only written out: as the rc request of the real run, or as the
// command line of its dry run (and of the check after a short bisync run).
// Both are written here, side by side and from the same fields, so that a
// dry run shows what the run does: every option the run applies is on the
// command line too, with the run's own value.
class JobRunPlan {
public:
    // The plan of `job` (its type, places, options and custom flags read
    // and checked as the run reads them), with its places checked: none
    // given with options of its own, the places it destroys or writes into
    // checked by what they stand for and, for a rename, its new name
    // checked to be free (both ask the selected rclone). A refusal names
    // what stands in the way; nothing of the places is logged before it.
    // `withResync`: a bisync's resync asked for this start (the job's own
    // setting counts too).
    static QCoro::Task<std::variant<CheckedRunPlan, JobRunRefusal>> make(Job job, bool withResync = false);
    // The same without the checks: what `make` builds on, which no call
    // that starts a run takes.
    static std::variant<JobRunPlan, JobRunRefusal> read(const Job &job, bool withResync = false);

    const Job &job() const { return _job; }
    // The connection the job belongs to, whose rclone reads its places and
    // runs it.
    const ConnectionInfoPtr &connection() const { return _connection; }
    qint64 type() const { return _type; }
    JobGroupType groupType() const { return _groupType; }
    // The fs texts the transfer list, the notices and the history show.
    const QString &source() const { return _source; }
    const QString &destination() const { return _destination; }
    // The folders to reload when the run ends ("/:" marks a local one).
    const QStringList &reloadFolders() const { return _reloadFolders; }
    // A sync, bisync or copy: its options; nullopt for the other types.
    const std::optional<SyncJobOptions> &options() const { return _options; }
    bool resync() const { return _resync; }
    // Move and rename answer with a job id or a failure record.
    bool answersLikeAMove() const { return _type == Job::moveType || _type == Job::renameType; }
    // A rename on s3 or swift: the origin folder removed once rclone
    // accepted the run.
    const std::optional<Place> &originToRemove() const { return _originToRemove; }
    // Whether the custom flags make the run a dry run (nothing changes).
    bool isDryRunByFlags() const;
    // A bisync whose custom flags make it a dry run: it runs as its dry-run
    // command does, in the bisync dry runs' turn.
    bool runsAsBisyncDryRun() const { return _type == Job::bisyncType && isDryRunByFlags(); }

    // The real run: rclone's endpoint and the body sent to it.
    struct Request {
        QString endpoint;
        JsonMap body;
    };
    Request rcRequest() const;

    // The dry run of a copy, move, sync or bisync job as rclone's command
    // line (core/command): the command and its arguments, "--dry-run"
    // among them; "--config=<path>" when `configPath` is not empty. nullopt
    // for delete, rename and new-folder jobs, whose dry run is a sentence.
    struct Command {
        QString name;
        QStringList arguments;
    };
    std::optional<Command> dryRunCommand(const QString &configPath) const;
    // The dry run of a delete, rename or new-folder job; empty for others.
    QString previewSentence() const;

private:
    struct PlaceCheck {
        Place place;
        PlaceGuard::Action action;
    };
    QCoro::Task<std::optional<QString>> placeRefusal() const;

    Job _job;
    ConnectionInfoPtr _connection;
    qint64 _type = 0;
    JobGroupType _groupType = JobGroupType::none;
    QString _source;
    QString _destination;
    QStringList _reloadFolders;
    std::optional<SyncJobOptions> _options;
    bool _resync = false;
    // Delete: the place purged; new folder: the folder made.
    Place _target;
    // A transfer's two sides.
    Place _from;
    Place _to;
    QString _newFolderName;
    bool _newFolderNameGenerated = false;
    std::optional<Place> _originToRemove;
    QList<PlaceCheck> _placeChecks;
    // A transfer: its two sides judged together.
    std::optional<PlaceGuard::PairAction> _pair;
    // A rename: (old place, new place), whose new name must be free.
    std::optional<std::pair<Place, Place>> _renameTarget;
};

// A run plan whose places passed the check: the only plan a run or a dry run
// sends to rclone (API::startPlannedJob, JobRunner::dryRunOutput). Only the
// check (JobRunPlan::make) makes one; it is copied as it is.
class CheckedRunPlan : public JobRunPlan {
private:
    friend class JobRunPlan;
    explicit CheckedRunPlan(JobRunPlan plan) : JobRunPlan(std::move(plan)) {}
};
