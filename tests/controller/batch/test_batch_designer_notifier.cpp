#include "../../db/db_test_util.h"
#include "controller/seen_errors.h"
#include "stored_batch_jobs.h"
#include "test_env.h"

#include "controller/batch/batch_designer_notifier.h"
#include "controller/connection_controller.h"
#include "db/batch_job.h"
#include "l10n/localization_scope.h"

#include <QSignalSpy>

using namespace Qt::StringLiterals;

using namespace storedbatch;

namespace {
using Outcome = BatchDesignerSave::Outcome;
} // namespace

// What the batch designer edits (its state) and its workflow: the checks and
// the storing of a save, without widgets.
class TestBatchDesignerNotifier : public QObject {
    Q_OBJECT

private slots:
    void init() { ConnectionController::resetInstance(); }

    // Step ids: one more than the highest "step<n>"; other ids are passed over.
    void nextStepIds_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("next");
        QTest::newRow("empty") << QStringList{} << u"step1"_s;
        QTest::newRow("in order") << QStringList{u"step1"_s, u"step2"_s} << u"step3"_s;
        QTest::newRow("middle removed") << QStringList{u"step1"_s, u"step3"_s} << u"step4"_s;
        QTest::newRow("moved") << QStringList{u"step3"_s, u"step1"_s} << u"step4"_s;
        QTest::newRow("other names") << QStringList{u"backup"_s, u"step2x"_s, u"Step9"_s} << u"step1"_s;
        QTest::newRow("large") << QStringList{u"step10"_s, u"step9"_s} << u"step11"_s;
    }
    void nextStepIds()
    {
        QFETCH(QStringList, ids);
        QFETCH(QString, next);
        QList<BatchStep> steps;
        for (const QString &id : ids)
            steps.append(BatchStep(id, BatchStepType::mkdir));
        QCOMPARE(BatchDesignerState::nextStepId(steps), next);
    }

    // Removing renumbers the orders and keeps the ids; an added step never
    // repeats an id still in use; moving the first of three below the last.
    void stepListOperations()
    {
        BatchDesignerState s(std::nullopt, QDateTime(QDate(2026, 11, 20), QTime(9, 0)));
        QCOMPARE(s.mode(), BatchDesignerMode::create);
        QCOMPARE(batchDesignerModeText(s.mode()), u"BatchDesignerMode.create"_s);
        QCOMPARE(idsOf(s.steps), QStringList{u"step1"_s});
        QCOMPARE(s.steps.first().type(), BatchStepType::mkdir);
        QVERIFY(!s.hasChanges); // the step a new job starts with is no change of the user's

        s.addStep();
        QVERIFY(s.hasChanges);
        s.addStep();
        s.removeStep(1);
        QCOMPARE(idsOf(s.steps), (QStringList{u"step1"_s, u"step3"_s}));
        QCOMPARE(ordersOf(s.steps), (QList<int>{0, 1}));
        s.addStep();
        QCOMPARE(idsOf(s.steps), (QStringList{u"step1"_s, u"step3"_s, u"step4"_s}));

        s.onReorder(0, 3);
        QCOMPARE(idsOf(s.steps), (QStringList{u"step3"_s, u"step4"_s, u"step1"_s}));
        QCOMPARE(ordersOf(s.steps), (QList<int>{0, 1, 2}));
        s.onReorder(2, 0);
        QCOMPARE(idsOf(s.steps), (QStringList{u"step1"_s, u"step3"_s, u"step4"_s}));
        QCOMPARE(s.getPreviousSteps(2),
                 (QList<QPair<QString, QString>>{{u"step1"_s, u"mkdir"_s}, {u"step3"_s, u"mkdir"_s}}));

        // The calendar starts with this month and the next two, across a year end.
        QCOMPARE(s.monthTabs, (QList<QDate>{QDate(2026, 11, 1), QDate(2026, 12, 1), QDate(2027, 1, 1)}));
        QCOMPARE(s.years, (QList<QDate>{QDate(2026, 1, 1), QDate(2027, 1, 1)}));
        QCOMPARE(s.focusedDay, QDate(2026, 11, 1));
    }

    // What Simulate keeps of a field, and what a save accepts.
    void scheduleFieldChecks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("savable"); // as a minute field
        QTest::newRow("ranges") << u"1-5,7-9"_s << true;
        QTest::newRow("stepped") << u"10,20-30/5"_s << true;
        QTest::newRow("blanks around") << u" 5 "_s << true;
        QTest::newRow("double comma") << u"1,,2"_s << false;
        QTest::newRow("step without range") << u"5/10"_s << false;
        QTest::newRow("in progress") << u"5-"_s << false;
        QTest::newRow("out of bounds") << u"75"_s << false;
        QTest::newRow("range that selects nothing") << u"30-10"_s << false;
        QTest::newRow("empty") << QString() << true;
    }
    void scheduleFieldChecks()
    {
        QFETCH(QString, text);
        QFETCH(bool, savable);
        BatchDesignerState s(std::nullopt, QDateTime::currentDateTime());
        s.schedule[BatchDesignerState::minutes] = text;
        QCOMPARE(s.invalidScheduleFields().isEmpty(), savable);
        // The check changes no field.
        QCOMPARE(s.schedule[BatchDesignerState::minutes], text);
    }

    // The saved record: trimmed title, blanks removed from the fields, the
    // connection only when the record has none; an edit keeps both stamps.
    void recordToSave()
    {
        const QDateTime now(QDate(2026, 12, 15), QTime(6, 7, 8));
        BatchDesignerState created(std::nullopt, now);
        created.title = u"  Nightly  "_s;
        created.schedule = {u"0, 30"_s, u"2"_s, QString(), QString(), u" 1-3"_s};
        const BatchJob a = created.recordToSave(u"Office"_s, now);
        QCOMPARE(a.title(), u"Nightly"_s);
        QCOMPARE(a.connectionName(), u"Office"_s);
        QCOMPARE(a.created(), u"2026-12-15 06:07:08"_s);
        QCOMPARE(a.scheduleMinutes(), u"0,30"_s);
        QCOMPARE(a.scheduleMonths(), u"1-3"_s);
        QCOMPARE(a.scheduleEnabled(), 0);
        QCOMPARE(idsOf(a.steps().steps), QStringList{u"step1"_s});

        BatchJob stored;
        stored.setId(7);
        stored.setTitle(u"Old"_s);
        stored.setConnectionName(u"Home"_s);
        stored.setCreated(u"2020-01-01 00:00:00"_s);
        stored.setLastExecution(u"2020-02-02 00:00:00"_s);
        stored.setScheduleEnabled(1);
        stored.setScheduleHours(u"3"_s);
        BatchDesignerState edited(stored, now);
        QCOMPARE(edited.mode(), BatchDesignerMode::edit);
        QVERIFY(edited.steps.isEmpty()); // edit mode adds no step
        QVERIFY(!edited.hasChanges);
        QVERIFY(edited.scheduleEnabled);
        QCOMPARE(edited.schedule[BatchDesignerState::hours], u"3"_s);
        QVERIFY(!edited.nextRunTimes.isEmpty()); // previewed at opening
        const BatchJob b = edited.recordToSave(u"Office"_s, now);
        QCOMPARE(b.id(), 7);
        QCOMPARE(b.connectionName(), u"Home"_s);
        QVERIFY(!b.isSet(u"created"_s));
        QVERIFY(!b.isSet(u"lastExecution"_s));
    }

    // Title checks (the title is unique among the jobs of every connection)
    // and the no-step refusal write nothing; a create stores the steps with
    // their parameters, and a schedule that is off as typed.
    void saveChecksAndCreate()
    {
        DbFolderFixture fx;
        storedJob(u"Taken"_s, {BatchStep(u"step1"_s, BatchStepType::mkdir)}, u"Elsewhere"_s);
        const AppLocalizations &l = AppLocalizations::of();
        BatchDesignerNotifier n(std::nullopt);
        SeenErrors errors(&n);
        QCOMPARE(awaitTask(n.save(u"   "_s)).outcome, Outcome::titleRefused);
        QCOMPARE(n.state()->titleError, l.pleaseEnterBatchJobTitle());
        n.editTitle(u"Taken"_s);
        QVERIFY(!n.state()->titleError);
        QCOMPARE(awaitTask(n.save(u"Taken"_s)).outcome, Outcome::titleRefused);
        QCOMPARE(n.state()->titleError, l.batchJobNameAlreadyExists());

        n.removeStep(0);
        QVERIFY(errors.isEmpty()); // a title refusal shows at the title
        QCOMPARE(awaitTask(n.save(u"  Morning run  "_s)).outcome, Outcome::noSteps);
        QCOMPARE(errors.last(), u"Save Batch Job|Please add at least one step"_s);
        QCOMPARE(awaitTask(BatchJob::getAll()).size(), 1);

        n.addStep();
        n.updateStep(u"step1"_s, n.state()->steps.first().copyWith(
                                     std::nullopt, QMap<QString, QString>{{u"remote"_s, u"/"_s},
                                                                          {u"folder_name"_s, u"backup_{{current_date}}"_s}}));
        n.setScheduleField(BatchDesignerState::hours, u"2"_s);
        const BatchDesignerSave saved = awaitTask(n.save(u"  Morning run  "_s));
        QCOMPARE(saved.outcome, Outcome::saved);
        QVERIFY(saved.created);
        QCOMPARE(errors.count(), 1);
        QVERIFY(!n.isSaving());
        QVERIFY(!n.state()->isSaving);
        QCOMPARE(n.state()->title, u"Morning run"_s);
        const auto job = jobTitled(u"Morning run"_s);
        QVERIFY(job);
        QCOMPARE(job->scheduleEnabled(), 0);
        QCOMPARE(job->scheduleHours(), u"2"_s);
        QVERIFY(!job->created().value_or(QString()).isEmpty());
        const QList<BatchStep> steps = job->steps().steps;
        QCOMPARE(idsOf(steps), QStringList{u"step1"_s});
        QCOMPARE(steps.first().parameters(),
                 (QMap<QString, QString>{{u"remote"_s, u"/"_s}, {u"folder_name"_s, u"backup_{{current_date}}"_s}}));
    }

    // An edit keeps its own title, both stamps (also one written by a run
    // meanwhile) and its connection; a switched-on schedule with bad or no
    // fields is refused with the scheduling tab selected and nothing saved.
    void editAndScheduleChecks()
    {
        DbFolderFixture fx;
        const BatchJob job =
            storedJob(u"Weekly"_s, {BatchStep(u"step1"_s, BatchStepType::sync, {{u"src_remote"_s, u"/"_s}})}, u"Home"_s);
        BatchDesignerNotifier n(job);
        SeenErrors errors(&n);
        QSignalSpy changed(&n, &BatchDesignerNotifier::changed);
        n.setScheduleEnabled(true);
        QVERIFY(n.state()->hasChanges);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(awaitTask(n.save(u"Weekly"_s)).outcome, Outcome::emptySchedule);
        QCOMPARE(errors.last(), u"Save Batch Job|Please enter valid values for scheduling."_s);
        QCOMPARE(n.state()->selectedTab, 1);

        n.selectTab(0);
        n.setScheduleField(BatchDesignerState::minutes, u"30"_s);
        n.setScheduleField(BatchDesignerState::hours, u"5-"_s);
        n.setScheduleField(BatchDesignerState::months, u"13"_s);
        const BatchDesignerSave bad = awaitTask(n.save(u"Weekly"_s));
        QCOMPARE(bad.outcome, Outcome::invalidSchedule);
        QCOMPARE(bad.invalidFields, (QList<int>{BatchDesignerState::hours, BatchDesignerState::months}));
        QCOMPARE(n.state()->selectedTab, 1);
        QCOMPARE(n.state()->schedule[BatchDesignerState::hours], u"5-"_s);
        QCOMPARE(jobTitled(u"Weekly"_s)->scheduleEnabled(), 0);

        n.setScheduleField(BatchDesignerState::hours, u"5-6"_s);
        n.setScheduleField(BatchDesignerState::months, QString());
        fx.sql(u"UPDATE batch_job SET lastExecution = '2026-12-14 10:00:00' WHERE id = ?"_s, {*job.id()});
        const BatchDesignerSave saved = awaitTask(n.save(u"Weekly"_s));
        QCOMPARE(saved.outcome, Outcome::saved);
        QVERIFY(!saved.created);
        const auto back = jobTitled(u"Weekly"_s);
        QVERIFY(back);
        QCOMPARE(back->id(), job.id());
        QCOMPARE(back->scheduleEnabled(), 1);
        QCOMPARE(back->scheduleMinutes(), u"30"_s);
        QCOMPARE(back->scheduleHours(), u"5-6"_s);
        QCOMPARE(back->connectionName(), u"Home"_s);
        QCOMPARE(back->created(), u"2026-01-02 03:04:05"_s);
        QCOMPARE(back->lastExecution(), u"2026-12-14 10:00:00"_s);
    }

    // Preview: nothing for an empty schedule; three first-of-the-month runs
    // otherwise; a chosen month moves the calendar.
    void previewSchedule()
    {
        BatchDesignerNotifier n(std::nullopt);
        SeenErrors errors(&n);
        QVERIFY(!n.previewSchedule());
        QVERIFY(n.state()->nextRunTimes.isEmpty());
        QCOMPARE(errors.last(), u"Simulate|Please enter valid values for scheduling."_s);
        n.setScheduleField(BatchDesignerState::minutes, u"0"_s);
        n.setScheduleField(BatchDesignerState::hours, u"12"_s);
        n.setScheduleField(BatchDesignerState::daysOfMonth, u"1"_s);
        QVERIFY(!n.state()->hasChanges); // schedule fields alone change no job
        QVERIFY(n.previewSchedule());
        QCOMPARE(n.state()->nextRunTimes.size(), 3);
        for (const QDateTime &t : n.state()->nextRunTimes)
            QCOMPARE(t.date().day(), 1);
        n.selectMonth(2);
        QCOMPARE(n.state()->selectedMonthIndex, 2);
        QCOMPARE(n.state()->focusedDay, n.state()->monthTabs.at(2));
        QCOMPARE(errors.count(), 1);
    }

    // Stored steps that cannot be read are replaced only after the user
    // agreed to it.
    void unreadableStepsAreReplacedOnlyWhenConfirmed()
    {
        DbFolderFixture fx;
        BatchJob job;
        job.setTitle(u"Broken"_s);
        job.setStepsJson(u"[{\"id\": \"step1\", \"type\": \"mkdir\", \"parameters\": {}, \"order\": \"first\"}]"_s);
        job.setId(awaitTask(BatchJob::insert(job)));
        BatchDesignerNotifier n(job);
        QVERIFY(n.state()->steps.isEmpty());
        QVERIFY(!n.state()->unreadableStepsError().isEmpty());
        n.addStep();
        QCOMPARE(awaitTask(n.save(u"Broken"_s)).outcome, Outcome::replaceUnconfirmed);
        QCOMPARE(jobTitled(u"Broken"_s)->stepsJson(), job.stepsJson());
        QVERIFY(!n.isSaving());
        n.confirmReplaceSteps();
        QCOMPARE(awaitTask(n.save(u"Broken"_s)).outcome, Outcome::saved);
        const BatchStepList steps = jobTitled(u"Broken"_s)->steps();
        QVERIFY(steps.readable());
        QCOMPARE(idsOf(steps.steps), QStringList{u"step1"_s});
    }

    // A failed write says why and leaves the workflow ready for another
    // try; a second save while one runs does nothing, so one press cannot
    // insert twice.
    void failedAndOverlappingSaves()
    {
        DbFolderFixture fx;
        BatchDesignerNotifier n(std::nullopt);
        SeenErrors errors(&n);
        fx.sql(u"CREATE TRIGGER refuse BEFORE INSERT ON batch_job BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);
        const BatchDesignerSave failed = awaitTask(n.save(u"Doomed"_s));
        QCOMPARE(failed.outcome, Outcome::failed);
        QVERIFY2(errors.last().startsWith(u"Error|Failed to save batch job: "_s), qPrintable(errors.last()));
        QVERIFY2(errors.last().contains(u"disk says no"_s), qPrintable(errors.last()));
        QVERIFY(!n.isSaving());
        QVERIFY(!n.state()->isSaving);
        fx.sql(u"DROP TRIGGER refuse"_s);

        QCoro::Task<BatchDesignerSave> first = n.save(u"Once"_s);
        QVERIFY(n.isSaving());
        QCOMPARE(awaitTask(n.save(u"Once"_s)).outcome, Outcome::busy);
        QCOMPARE(awaitTask(std::move(first)).outcome, Outcome::saved);
        QCOMPARE(awaitTask(BatchJob::getAll()).size(), 1);
    }
};

TARN_TEST_MAIN(TestBatchDesignerNotifier)

#include "test_batch_designer_notifier.moc"
