/*
 * Holds the job editor's state apart from its widgets and turns it into stored jobs or one-time
 * runs. A saved job comes in through loadJob() and applyConfig(), panel places through
 * setLocations(), and the counts stay raw text until buildConfig() parses them. The shown steps
 * are worked out afresh from mode and type, so navigation and refused saves agree on what can be
 * current. save() checks sides, schedule, fields and name in that order before it stores.
 * transientJobs() builds unstored jobs with the main one last, a position runOnce() relies on.
 */
#include "controller/jobs/job_editor_state.h"

#include "controller/jobs/job_run.h"
#include "controller/jobs/task_scheduler.h"

#include "l10n/localization_scope.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "service/jobs/job_options.h"
#include "service/jobs/schedule_util.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {
// True for "/" and for a three-character drive root such as "C:/". A remote such as "drive:" fails
// both tests.
bool isLocalRoot(const QString &remote)
{
    return remote == u"/"_s || (remote.size() == 3 && remote.endsWith(u":/"_s));
}

// Drops one colon at the end: "drive:" becomes "drive". "C:/" ends in a slash and stays whole.
QString withoutTrailingColon(const QString &remote)
{
    return remote.endsWith(u':') ? remote.chopped(1) : remote;
}

// What a saved job's custom flags do to its runs, read as the runs read
// them: they make every run a dry run, or some are left out. A move's run
// takes no custom flags.
QStringList runNotices(const JobConfig &config, JobDialogType type)
{
    if (type == JobDialogType::move)
        return {};
    const AppLocalizations &l = AppLocalizations::of();
    QStringList leftOut;
    // The flags left out are gathered through the last argument while the rest are translated, so
    // one call serves both notices. A job can get both, the dry run notice first.
    const RunFlags flags = translateCustomFlags(config.customFlags, nullptr, &leftOut);
    QStringList notices;
    if (makesDryRun(flags))
        notices << l.customFlagsMakeDryRun();
    if (!leftOut.isEmpty())
        notices << l.customFlagsLeftOut(leftOut.join(u", "_s));
    return notices;
}
} // namespace

bool isEditableJobType(qint64 typeCode)
{
    return typeCode == Job::syncType || typeCode == Job::bisyncType || typeCode == Job::copyType
           || typeCode == Job::moveType;
}

JobEditorState::JobEditorState(JobDialogMode mode, JobDialogType type) : _mode(mode), _type(type)
{
    // The catalogue is copied so that ticks and own patterns of this editor do not change the
    // shared nodes.
    for (const auto &node : defaultFilters())
        filterRoots.append(deepCopy(*node));
    for (const auto &node : filterRoots)
        if (node->name == othersNodeName() && !othersNode)
            othersNode = node;
    // addOwnPattern(), buildConfig() and applyConfig() rely on othersNode being set, so the group
    // is added when the catalogue has none.
    if (!othersNode) {
        othersNode = FilterTreeNode::make(othersNodeName());
        filterRoots.append(othersNode);
    }
    // One-time mode hides jobSetup, the default current step, so the editor has to start on
    // storage.
    if (mode == JobDialogMode::oneTime) {
        _currentStep = storage;
        _visited[storage] = true;
    }
    const QDate today = Clock::get().now().date();
    focusedDay = today;
    // Months are counted from the first day, not from today: 15 November 2024 gives 1 November, 1
    // December and 1 January 2025. previewSchedule() uses the same first-of-month form.
    const QDate first(today.year(), today.month(), 1);
    previewMonths = {first, first.addMonths(1), first.addMonths(2)};
}

QList<int> JobEditorState::stepsOf(JobDialogType type)
{
    // A move has no advanced or filtering step, which is why fieldErrors() skips the counts, flags
    // and limits for it.
    if (type == JobDialogType::move)
        return {jobSetup, storage, scheduling};
    return {jobSetup, storage, advanced, filtering, scheduling};
}

QList<int> JobEditorState::shownSteps() const
{
    QList<int> steps = activeSteps();
    if (_mode == JobDialogMode::oneTime) {
        steps.removeAll(jobSetup);
        steps.removeAll(scheduling);
    }
    return steps;
}

void JobEditorState::setType(JobDialogType type)
{
    _type = type;
    const QList<int> shown = shownSteps();
    // A sync on filtering (3) that becomes a move finds 3 missing from {0, 1, 4} and returns to 0.
    // The first shown step has been marked visited since construction, so no flag is set here.
    if (!shown.contains(_currentStep) && !shown.isEmpty())
        _currentStep = shown.first();
}

// Position in the shown list, not the Step value: outside one-time mode a move on scheduling (4)
// is at index 2. It is -1 when the current step is not shown, and then neither previous() nor
// next() moves.
int JobEditorState::shownIndex() const
{
    return int(shownSteps().indexOf(_currentStep));
}

void JobEditorState::goToStep(int step)
{
    // Hidden steps are ignored, which also keeps the index into _visited within 0 to 4.
    if (!shownSteps().contains(step))
        return;
    _currentStep = step;
    _visited[size_t(step)] = true;
}

bool JobEditorState::canGoPrevious() const
{
    return shownIndex() > 0;
}

void JobEditorState::previous()
{
    const int i = shownIndex();
    if (i > 0)
        _currentStep = shownSteps().at(i - 1);
}

bool JobEditorState::hasNext() const
{
    return !isLastShownStep();
}

void JobEditorState::next()
{
    const QList<int> shown = shownSteps();
    const int i = shownIndex();
    if (i < 0 || i + 1 >= shown.size())
        return;
    // Marks the step being left. The one entered gets its mark when it is left in turn or picked
    // through goToStep().
    _visited[size_t(_currentStep)] = true;
    _currentStep = shown.at(i + 1);
}

bool JobEditorState::isLastShownStep() const
{
    const QList<int> shown = shownSteps();
    return !shown.isEmpty() && shown.last() == _currentStep;
}

bool JobEditorState::dryRunEnabled() const
{
    // Holds from the second shown step on: storage when jobSetup is shown, advanced in a one-time
    // sync.
    return shownIndex() >= 1;
}

bool JobEditorState::addOwnPattern(const QString &text)
{
    const QString pattern = text.trimmed();
    if (pattern.isEmpty())
        return false;
    // Compared after trimming and with case: " *.tmp " is refused when "*.tmp" is there, while
    // "*.TMP" is accepted. Other groups of the tree are not searched.
    for (const auto &child : othersNode->children)
        if (child->name == pattern)
            return false;
    othersNode->children.append(FilterTreeNode::make(pattern, false, true));
    return true;
}

void JobEditorState::restoreDefaultSettings()
{
    // These numbers repeat the initial texts in the class and the fallbacks in buildConfig(), so
    // change them together.
    transfersText = u"4"_s;
    multiThreadStreamsText = u"4"_s;
    checkersText = u"8"_s;
    retriesText = u"3"_s;
    config.customFlags.clear();
    config.checkSumEnabled = false;
}

void JobEditorState::swapSourceAndDestination()
{
    // Remote and path are exchanged together, so each path stays with its remote. Extra
    // destinations are not touched.
    std::swap(places.source, places.target);
    std::swap(places.sourcePath, places.targetPath);
}

QString JobEditorState::defaultName(const QDateTime &now)
{
    // 2024-05-06 07:08:09 gives "Job_20240506_070809".
    return u"Job_"_s + now.toString(u"yyyyMMdd_HHmmss"_s);
}

void JobEditorState::setLocations(const QString &srcRemote, const QString &srcPath, const QString &dstRemote,
                                  const QString &dstPath)
{
    places.source = srcRemote.isEmpty() ? std::nullopt : std::optional<QString>(withoutTrailingColon(srcRemote));
    // An empty side (a panel without a tab) stays empty for the user to
    // choose: it never becomes the source's remote, whose root it would be.
    places.target = dstRemote.isEmpty() ? std::nullopt : std::optional<QString>(withoutTrailingColon(dstRemote));
    // Under "/" the path "home/a" becomes "/home/a" and an empty path becomes "/". Under "drive:"
    // the path is left unchanged.
    const auto localPath = [](const QString &remote, const QString &path) {
        return isLocalRoot(remote) && !path.startsWith(u'/') ? u"/"_s + path : path;
    };
    places.sourcePath = localPath(srcRemote, srcPath);
    places.targetPath = localPath(dstRemote, dstPath);
}

std::optional<JobEditorState::Side> JobEditorState::missingSide() const
{
    // An unset remote and an empty one both count as not chosen. Paths are not looked at, so an
    // empty path is accepted.
    if (!places.source || places.source->isEmpty())
        return Side::source;
    if (!places.target || places.target->isEmpty())
        return Side::destination;
    return std::nullopt;
}

QMap<QString, QString> JobEditorState::fieldErrors() const
{
    QMap<QString, QString> errors;
    // The wording covers the minimums 0 and 1, so another minimum needs a message of its own.
    const auto count = [&](const QString &key, const QString &text, int minimum) {
        if (!parseCountField(text, minimum))
            errors.insert(key, minimum == 0 ? u"Enter a whole number of 0 or more."_s
                                            : u"Enter a whole number of 1 or more."_s);
    };
    const bool movesOnly = _type == JobDialogType::move;
    if (!movesOnly) {
        count(u"transfers"_s, transfersText, 1);
        count(u"multiThreadStreams"_s, multiThreadStreamsText, 0);
        count(u"numEqualityCheckers"_s, checkersText, 1);
        count(u"retries"_s, retriesText, 0);
        if (const CustomFlagRefusals refused = customFlagRefusals(); !refused.isEmpty())
            errors.insert(u"customFlags"_s, refused.describe());
        // A limit that is switched off is not parsed, so leftover text in it does not block a
        // save.
        if (config.maxSizeEnabled && !rcloneSizeNumber(config.maxSize))
            errors.insert(u"maxSize"_s, u"Enter a number of megabytes."_s);
        if (config.maxAgeEnabled && !rcloneAgeText(config.maxAge))
            errors.insert(u"maxAge"_s, u"Enter an age such as 30d or 2y30d12h30m45s."_s);
        if (config.maxDepthEnabled && !rcloneDepth(config.maxDepth))
            errors.insert(u"maxDepth"_s, u"Enter a whole number of 0 or more."_s);
    }
    return errors;
}

CustomFlagRefusals JobEditorState::customFlagRefusals() const
{
    return checkCustomFlags(config.customFlags);
}

std::optional<JobConfig> JobEditorState::buildConfig() const
{
    const bool movesOnly = _type == JobDialogType::move;
    // A move job never shows the counts: defaults stand in for bad texts.
    const auto count = [&](const QString &text, int minimum, int fallback) -> std::optional<int> {
        const auto v = parseCountField(text, minimum);
        if (!v && movesOnly)
            return fallback;
        return v;
    };
    const auto transfers = count(transfersText, 1, 4);
    const auto streams = count(multiThreadStreamsText, 0, 4);
    const auto checkers = count(checkersText, 1, 8);
    const auto retries = count(retriesText, 0, 3);
    if (!transfers || !streams || !checkers || !retries || !fieldErrors().isEmpty())
        return std::nullopt;
    // Works on a copy, so the editor's own config keeps the schedule text as typed.
    JobConfig c = config;
    c.transfers = *transfers;
    c.multiThreadStreams = *streams;
    c.numEqualityCheckers = *checkers;
    c.retries = *retries;
    c.excludeRules.clear();
    // Own patterns are stored whether ticked or not; the ticks go into the list below. With
    // "*.tmp" unticked and "*.log" ticked, excludeRules holds both names and excludeRulesEnabled
    // just "*.log".
    for (const auto &child : othersNode->children)
        c.excludeRules.append(child->name);
    c.excludeRulesEnabled = getEnabledFilterRules(filterRoots);
    // Tells applyConfig() that the list counts even when it is empty. Otherwise a job saved with
    // nothing ticked would come back with the catalogue's ticks.
    c.hasExcludeRulesEnabled = true;
    c.minutes = withoutBlanks(c.minutes);
    c.hours = withoutBlanks(c.hours);
    c.daysOfWeek = withoutBlanks(c.daysOfWeek);
    c.daysOfMonth = withoutBlanks(c.daysOfMonth);
    c.months = withoutBlanks(c.months);
    return c;
}

void JobEditorState::applyConfig(const JobConfig &c)
{
    config = c;
    transfersText = QString::number(c.transfers);
    multiThreadStreamsText = QString::number(c.multiThreadStreams);
    checkersText = QString::number(c.numEqualityCheckers);
    retriesText = QString::number(c.retries);
    // Own patterns must be in the tree before the ticks are restored, or their saved ticks would
    // find no node. They are appended to what "Others" holds, so a fresh state is expected.
    for (const QString &pattern : c.excludeRules)
        othersNode->children.append(FilterTreeNode::make(pattern, false, true));
    if (c.hasExcludeRulesEnabled) {
        // Ticks are cleared first, then set by name. A name that occurs in several groups is
        // ticked in each of them.
        forEachBreadthFirst(filterRoots, [](FilterTreeNode &n) { n.isChecked = false; });
        for (const QString &pattern : c.excludeRulesEnabled)
            forEachBreadthFirst(filterRoots, [&](FilterTreeNode &n) {
                if (n.name == pattern)
                    n.isChecked = true;
            });
    }
    updateIndeterminateState(filterRoots);
    // Fields that do not parse are left for the user to mend, and no run times are worked out from
    // them.
    if (config.enableScheduling && invalidScheduleFields().isEmpty())
        previewSchedule();
}

QList<int> JobEditorState::invalidScheduleFields() const
{
    const JobConfig &c = config;
    // The leading :: reaches the free function, which the member of the same name hides. The order
    // of this list fixes the index reported for a field.
    return ::invalidScheduleFields({c.minutes, c.hours, c.daysOfWeek, c.daysOfMonth, c.months});
}

bool JobEditorState::scheduleIsEmpty() const
{
    const JobConfig &c = config;
    // The fields are joined and judged as one text, so a single filled field is enough, while
    // blanks alone count as empty.
    return withoutBlanks(c.minutes + c.hours + c.daysOfWeek + c.daysOfMonth + c.months).trimmed().isEmpty();
}

void JobEditorState::previewSchedule()
{
    const JobConfig &c = config;
    // With nothing entered the earlier preview stays, at first the three months set by the
    // constructor.
    if (c.minutes.isEmpty() && c.hours.isEmpty() && c.daysOfWeek.isEmpty() && c.daysOfMonth.isEmpty()
        && c.months.isEmpty())
        return;
    runTimes = getNextRunTimes(c.minutes, c.hours, c.daysOfWeek, c.daysOfMonth, c.months, 3);
    previewYears.clear();
    previewMonths.clear();
    // Runs on 30 December 2024 and 6 January 2025 give the years 1 January 2024 and 1 January 2025
    // and the months 1 December 2024 and 1 January 2025. Further runs in those months add nothing.
    for (const QDateTime &t : runTimes) {
        const QDate d = t.date();
        const QDate year(d.year(), 1, 1);
        const QDate month(d.year(), d.month(), 1);
        if (!previewYears.contains(year))
            previewYears.append(year);
        if (!previewMonths.contains(month))
            previewMonths.append(month);
    }
    selectMonth(0);
}

void JobEditorState::selectMonth(int index)
{
    if (index < 0 || index >= previewMonths.size())
        return;
    selectedMonthIndex = index;
    focusedDay = previewMonths.at(index);
}

JobSaveRequest JobEditorState::saveRequest(const JobConfig &config, const QDateTime &now,
                                           const QString &connectionName, std::optional<qint64> editedJobId) const
{
    const QString stamp = now.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    JobSaveRequest r;
    r.editedJobId = editedJobId;
    Job &m = r.main;
    m.setTitle(name);
    m.setType(jobTypeCode(_type, config.syncDirection));
    m.setLastUpdated(stamp);
    m.setCreated(stamp);
    m.setSrcRemote(places.source.value_or(QString()));
    m.setSrcPath(places.sourcePath);
    m.setDstRemote(places.target.value_or(QString()));
    m.setDstPath(places.targetPath);
    // The places go into the text as well as the columns; loadJob() takes them from the columns.
    m.setConfigJson(config.toJson(places));
    if (!connectionName.isEmpty())
        m.setConnectionName(connectionName);
    // setType() does not clear the extra destinations, so a move can still hold some. They are
    // left out here and in transientJobs().
    if (_type != JobDialogType::move)
        for (const auto &d : extraDestinations)
            r.destinations.append({d.remote, d.path, d.jobId});
    return r;
}

QList<Job> JobEditorState::transientJobs(const JobConfig &config, const QDateTime &now, bool forRun) const
{
    const QString stamp = now.toString(u"yyyy-MM-dd HH:mm:ss"_s);
    const qint64 type = jobTypeCode(_type, config.syncDirection);
    // Builds one job per destination from the shared source and configuration. A run gets the id
    // -1 and a title made from the time; a dry run gets the state's name and no id.
    const auto make = [&](const QString &dstRemote, const QString &dstPath, bool child) {
        Job j;
        if (forRun)
            j.setId(-1);
        j.setType(type);
        j.setSrcRemote(places.source.value_or(QString()));
        j.setSrcPath(places.sourcePath);
        j.setDstRemote(dstRemote);
        j.setDstPath(dstPath);
        j.setConfigJson(config.toJson(places));
        j.setIsChildJob(child ? u"true"_s : u"false"_s);
        if (forRun) {
            j.setTitle(u"Job_"_s + (child ? stamp : now.toString(Qt::ISODateWithMs)));
            const QString iso = now.toString(Qt::ISODateWithMs);
            j.setLastUpdated(child ? stamp : iso);
            j.setCreated(child ? stamp : iso);
        } else {
            j.setTitle(name);
            j.setLastUpdated(stamp);
            j.setCreated(stamp);
        }
        return j;
    };
    QList<Job> jobs;
    if (_type != JobDialogType::move)
        for (const auto &d : extraDestinations)
            jobs.append(make(d.remote, d.path, true));
    // The main job has to be last, because runOnce() takes it from the end.
    jobs.append(make(places.target.value_or(QString()), places.targetPath, false));
    return jobs;
}

// The coroutine holds the state by shared pointer, so it stays alive if the editor closes while a
// child row is being read.
QCoro::Task<bool> JobEditorState::loadJob(std::shared_ptr<JobEditorState> state, Job job)
{
    bool configOk = true;
    // The row's places are the ones its runs use; the text's copy of them
    // is not read.
    state->places = JobPlaces::of(job);
    const std::optional<QString> text = job.configJson();
    if (text) {
        QString error;
        const auto config = JobConfig::fromJson(*text, &error);
        if (config) {
            appLogDebug(u"configJson: "_s + config->toLogText(state->places));
            state->applyConfig(*config);
        } else {
            appLogDebug(u"Error loading job data: "_s + error);
            configOk = false;
        }
    } else {
        configOk = false;
    }
    state->name = job.title().value_or(QString());
    const QString list = job.anotherAddTargetList().value_or(QString());
    const QJsonDocument doc = QJsonDocument::fromJson(list.toUtf8());
    if (doc.isArray()) {
        for (const QJsonValue &v : doc.array()) {
            // A list of [12, 15] loads two destinations in that order. An entry that is not a
            // number, a failed read or a row without id or destination remote ends the loop, so 15
            // is not tried when 12 fails.
            if (!v.isDouble())
                break;
            Job child;
            try {
                child = co_await Job::get(qint64(v.toDouble()));
            } catch (...) {
                break;
            }
            if (!child.id() || !child.dstRemote())
                break;
            state->extraDestinations.append({*child.dstRemote(), child.dstPath().value_or(QString()), child.id()});
        }
    }
    co_return configOk;
}

std::optional<int> JobEditorState::fieldErrorStep() const
{
    const QMap<QString, QString> errors = fieldErrors();
    if (errors.isEmpty())
        return std::nullopt;
    static const QStringList advancedKeys{u"transfers"_s, u"multiThreadStreams"_s, u"numEqualityCheckers"_s,
                                          u"retries"_s, u"customFlags"_s};
    // The map is sorted by key, so the first error is the alphabetical one, not the first one
    // checked. With transfers and maxSize both wrong, maxSize comes first and filtering is chosen.
    return advancedKeys.contains(errors.firstKey()) ? advanced : filtering;
}

QCoro::Task<JobEditorState::SaveOutcome> JobEditorState::save(std::shared_ptr<JobEditorState> state,
                                                              QString connectionName,
                                                              std::optional<qint64> editedJobId,
                                                              std::optional<QString> name)
{
    using Kind = SaveOutcome::Kind;
    // Moves to the step before the outcome is returned, so the caller finds the editor already
    // there. Name problems pass no step and leave the position alone.
    const auto refuse = [&state](Kind kind, std::optional<int> step) {
        if (step)
            state->goToStep(*step);
        return SaveOutcome{.kind = kind};
    };
    if (const std::optional<Side> missing = state->missingSide())
        co_return refuse(*missing == Side::source ? Kind::missingSource : Kind::missingDestination, storage);
    if (state->config.enableScheduling) {
        // Refused until every field parses and one holds something.
        if (!state->invalidScheduleFields().isEmpty())
            co_return refuse(Kind::scheduleInvalid, scheduling);
        if (state->scheduleIsEmpty())
            co_return refuse(Kind::scheduleEmpty, scheduling);
    }
    if (const std::optional<int> step = state->fieldErrorStep())
        co_return refuse(Kind::fieldErrors, step);
    const QString title = name.value_or(state->name);
    if (title.isEmpty())
        co_return refuse(Kind::nameEmpty, std::nullopt);
    const std::optional<JobConfig> config = state->buildConfig();
    if (!config)
        co_return refuse(Kind::fieldErrors, state->fieldErrorStep());
    try {
        if (!co_await Job::isJobNameUnique(title, editedJobId))
            co_return refuse(Kind::nameTaken, std::nullopt);
        // Set after the check, so a name already taken leaves the state's name unchanged.
        // saveRequest() reads it for the title.
        state->name = title;
        const qint64 id =
            co_await JobSave::save(state->saveRequest(*config, Clock::get().now(), connectionName, editedJobId));
        // Follows the store, so that the schedule is rebuilt with the job just written.
        TaskScheduler::instance().rescheduleTasks();
        co_return SaveOutcome{.kind = Kind::saved, .jobId = id, .notices = runNotices(*config, state->type())};
    } catch (const std::exception &e) {
        co_return SaveOutcome{.kind = Kind::failed, .error = QString::fromUtf8(e.what())};
    }
}

QCoro::Task<> JobEditorState::runOnce(QList<Job> jobs, QPointer<QObject> ref)
{
    if (jobs.isEmpty())
        co_return;
    // With jobs for A, B and main in that order, main is started first, then A, then B.
    const Job main = jobs.takeLast();
    co_await JobRunner::runJob(main, ref);
    for (const Job &extra : std::as_const(jobs))
        co_await JobRunner::runJob(extra, ref);
}
