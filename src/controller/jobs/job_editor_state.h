#pragma once

#include "controller/jobs/job_save.h"
#include "db/job.h"
#include "model/filter_tree_node.h"
#include "service/jobs/job_config.h"
#include "service/jobs/job_options.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One extra destination of a sync or copy job (a child job when saved).
struct ExtraDestination {
    QString remote;
    QString path;
    // The child job the entry was loaded from; none for one added since.
    std::optional<qint64> jobId;
};

// What the job editor edits, without widgets: the steps shown for the type
// and mode and the moves between them, every field of the configuration
// text as the user typed it, the exclude-filter tree, the schedule preview,
// and the checks before Save, Run and Dry run.
class JobEditorState {
public:
    enum Step { jobSetup = 0, storage = 1, advanced = 2, filtering = 3, scheduling = 4 };

    JobEditorState(JobDialogMode mode, JobDialogType type);

    JobDialogMode mode() const { return _mode; }
    JobDialogType type() const { return _type; }
    // Changes the type (step 0): the current step stays when the new type
    // has it, otherwise the type's first step becomes current.
    void setType(JobDialogType type);

    // The steps of a type: sync and copy 0-4, move 0, 1, 4.
    static QList<int> stepsOf(JobDialogType type);
    QList<int> activeSteps() const { return stepsOf(_type); }
    // The steps listed and walked: the active steps, without 0 and 4 in
    // one-time mode.
    QList<int> shownSteps() const;

    int currentStep() const { return _currentStep; }
    bool isVisited(int step) const { return step >= 0 && step < 5 && _visited[size_t(step)]; }
    // A tap on a step-list entry: any shown step, in any order.
    void goToStep(int step);
    bool canGoPrevious() const;
    void previous();
    bool hasNext() const;
    void next();
    bool isLastShownStep() const;
    bool showsSave() const { return _mode != JobDialogMode::oneTime && isLastShownStep(); }
    bool showsRun() const { return _mode == JobDialogMode::oneTime && isLastShownStep(); }
    bool showsSaveToJobs() const { return _mode == JobDialogMode::oneTime; }
    bool dryRunEnabled() const;

    // Fields, as typed. The places are the job's source and destination
    // (an edited job's as its row stores them); the configuration holds the
    // switches, limits and schedule; the counts are edited as texts and the
    // exclude rules in the filter tree, and buildConfig() fills them in.
    QString name;
    JobPlaces places;
    JobConfig config;
    QList<ExtraDestination> extraDestinations;
    QString transfersText = QStringLiteral("4");
    QString multiThreadStreamsText = QStringLiteral("4");
    QString checkersText = QStringLiteral("8");
    QString retriesText = QStringLiteral("3");

    // The exclude-filter tree: copies of the catalogue, then "Others".
    QList<FilterTreeNodePtr> filterRoots;
    FilterTreeNodePtr othersNode;
    // Adds an own pattern (trimmed) at the end of "Others", unticked and
    // removable; false for an empty text or one "Others" already holds.
    bool addOwnPattern(const QString &text);

    // "Restore Default" of the advanced step: the counts, the custom flags
    // and the checksum tick (resync and force keep their values).
    void restoreDefaultSettings();
    // Exchanges source and destination.
    void swapSourceAndDestination();

    // The name "Job_<yyyyMMdd_HHmmss>" of a new job or one-time run.
    static QString defaultName(const QDateTime &now);
    // Sets source and destination from the explorer's panels: (remote,
    // path) of the source panel and of the destination panel; a trailing
    // ":" is dropped, an empty destination remote takes the source's, and
    // a path under a local root gets a leading "/".
    void setLocations(const QString &srcRemote, const QString &srcPath, const QString &dstRemote,
                      const QString &dstPath);

    // The place a saved job needs and the state lacks, the source first;
    // nullopt when both are chosen.
    enum class Side { source, destination };
    std::optional<Side> missingSide() const;

    // Problems that stop Save, Run and Dry run, keyed by field: "transfers",
    // "multiThreadStreams", "numEqualityCheckers", "retries", "customFlags",
    // "maxSize", "maxAge", "maxDepth" (limits only when ticked). The texts
    // are English, for the field's error line.
    QMap<QString, QString> fieldErrors() const;
    // Why the custom flags stop them; empty when they do not.
    CustomFlagRefusals customFlagRefusals() const;

    // The configuration text's values; nullopt when fieldErrors() is not
    // empty. Schedule fields lose their blanks.
    std::optional<JobConfig> buildConfig() const;
    // Fills the fields from a configuration; the own patterns come back
    // under "Others", and the saved ticks replace the tree's when the text
    // held them (an empty saved list leaves nothing ticked).
    void applyConfig(const JobConfig &c);

    // Schedule: the fields that are not valid (0 minute, 1 hour, 2 day of
    // week, 3 day of month, 4 month; nothing is changed), whether every
    // field is empty, and the preview over three months.
    QList<int> invalidScheduleFields() const;
    bool scheduleIsEmpty() const;
    void previewSchedule();
    void selectMonth(int index);
    QList<QDateTime> runTimes;
    QList<QDate> previewYears;
    QList<QDate> previewMonths;
    int selectedMonthIndex = 0;
    QDate focusedDay;

    // The save of this state: main columns and destinations. `now` gives
    // the stamps; `connectionName` the owner. Requires buildConfig().
    JobSaveRequest saveRequest(const JobConfig &config, const QDateTime &now, const QString &connectionName,
                               std::optional<qint64> editedJobId) const;
    // The jobs a one-time run or a dry run hands on: one per extra
    // destination, then the main job (never stored).
    QList<Job> transientJobs(const JobConfig &config, const QDateTime &now, bool forRun) const;

    // Loads a saved job: its places from its row (the ones its runs use,
    // whatever its configuration text repeats), its configuration (logged
    // without flag values), name and extra destinations (their rows read in
    // order; the first that is missing ends the list). False when the
    // configuration cannot be read; the places, name and destinations are
    // loaded either way.
    static QCoro::Task<bool> loadJob(std::shared_ptr<JobEditorState> state, Job job);

    // The step that shows the first of fieldErrors(); nullopt without one.
    std::optional<int> fieldErrorStep() const;

    // How a save ended.
    struct SaveOutcome {
        enum class Kind {
            saved,
            missingSource, // the storage step is current
            missingDestination, // the storage step is current
            scheduleInvalid, // the scheduling step is current; invalidScheduleFields() says which
            scheduleEmpty, // the scheduling step is current
            fieldErrors, // fieldErrorStep() is current
            nameEmpty,
            nameTaken,
            failed, // the store failed: `error`
        };
        Kind kind = Kind::failed;
        qint64 jobId = 0; // saved: the main job's id
        QString error{};
        // saved: what the user should know of the saved job's runs (its
        // custom flags make every run a dry run, or are left out of them).
        QStringList notices{};
    };
    // Saves the state as a job (Save, and Save to Jobs with the `name` it
    // asks for): a job is saved only with both sides chosen, a schedule
    // (when switched on) whose fields parse and are not all empty, fields
    // without errors and a name no other job has (the edited job
    // `editedJobId` and its child rows do not count). Where one of these
    // fails, the step to mend it becomes current and nothing is stored.
    // Then stores the job and its extra destinations as one transaction
    // (JobSave::save) for the connection `connectionName`, rebuilds the
    // schedule. A `name` given becomes the state's name once it is free.
    // A saved job's notices tell what its custom flags do to its runs.
    static QCoro::Task<SaveOutcome> save(std::shared_ptr<JobEditorState> state, QString connectionName,
                                         std::optional<qint64> editedJobId, std::optional<QString> name = {});
    // Starts a one-time run: the main job of transientJobs() (its last
    // entry), then each extra destination, whatever the first start gave.
    // `ref` is what the outcomes are recorded against.
    static QCoro::Task<> runOnce(QList<Job> jobs, QPointer<QObject> ref);

private:
    JobDialogMode _mode;
    JobDialogType _type;
    int _currentStep = 0;
    std::array<bool, 5> _visited{true, false, false, false, false};
    int shownIndex() const;
};

// The job types the editor can open: sync, bisync, copy and move. Delete,
// rename and new-folder jobs have no editor (it would rewrite them as an
// empty sync).
bool isEditableJobType(qint64 typeCode);
