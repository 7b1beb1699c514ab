/*
 * Drives the job editor's state without any screen: text, ticks and places go in as a user or a
 * stored job would give them, and the tests check the steps shown, the field errors, the built
 * config and the schedule preview. Stored JSON enters through applyConfig or loadJob, and
 * buildConfig turns the state back into a config, or into nothing while a field is wrong. The
 * later tests carry that config on into the run plan and, through save, into the job table. Tests
 * that store or load jobs create a DbFolderFixture first, while the others work on the state
 * alone.
 */
#include "../db/db_test_util.h"
#include "stored_jobs.h"
#include "test_env.h"

#include "controller/jobs/job_editor_state.h"
#include "controller/jobs/job_run_plan.h"
#include "util/clock.h"

#include <QJsonObject>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Gathers ticked patterns over the whole tree, not one category. A pattern ticked in two places is
// listed twice, which one of the rows below counts on.
QStringList ticked(const JobEditorState &s)
{
    return getEnabledFilterRules(s.filterRoots);
}
// Looks at top-level nodes only and gives an empty pointer when no name matches. Callers
// dereference the result at once, so they must pass the exact name of a category.
FilterTreeNodePtr category(const JobEditorState &s, const QString &name)
{
    for (const auto &n : s.filterRoots)
        if (n->name == name)
            return n;
    return {};
}
} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one of the same name ending in
// _data, calling it once per row.
class TestJobEditorState : public QObject {
    Q_OBJECT
private slots:
    // The enums travel as int and are cast back in the test. The numbers in `shown` are step
    // numbers, not positions: a move has no steps 2 and 3, and a one-time job has no steps 0 and
    // 4, so it opens on step 1.
    void stepsPerTypeAndMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("type");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<int>("first");
        QTest::newRow("add sync") << int(JobDialogMode::add) << int(JobDialogType::sync) << QList<int>{0, 1, 2, 3, 4} << 0;
        QTest::newRow("edit copy") << int(JobDialogMode::edit) << int(JobDialogType::copy) << QList<int>{0, 1, 2, 3, 4} << 0;
        // The row with a gap in the middle: Next on step 1 has to land on 4, and Previous on 4 has
        // to land on 1.
        QTest::newRow("add move") << int(JobDialogMode::add) << int(JobDialogType::move) << QList<int>{0, 1, 4} << 0;
        QTest::newRow("one-time copy") << int(JobDialogMode::oneTime) << int(JobDialogType::copy) << QList<int>{1, 2, 3} << 1;
        QTest::newRow("one-time sync") << int(JobDialogMode::oneTime) << int(JobDialogType::sync) << QList<int>{1, 2, 3} << 1;
    }
    void stepsPerTypeAndMode()
    {
        QFETCH(int, mode);
        QFETCH(int, type);
        QFETCH(QList<int>, shown);
        QFETCH(int, first);
        JobEditorState s{JobDialogMode(mode), JobDialogType(type)};
        QCOMPARE(s.shownSteps(), shown);
        QCOMPARE(s.currentStep(), first);
        QVERIFY(s.isVisited(first));
        QVERIFY(!s.canGoPrevious());
        // The dry run is off on the opening step and on from the second shown step, whatever that
        // step's number is.
        QVERIFY(!s.dryRunEnabled());
        // Walk to the end with Next: every step visited, Save or Run on the last only.
        for (int i = 1; i < shown.size(); ++i) {
            // Checked before next(), so the loop covers every shown step except the last, which is
            // checked after it.
            QVERIFY(!s.showsSave() && !s.showsRun());
            QVERIFY(s.hasNext());
            s.next();
            // For a move, i = 2 reads shown[2], which is step 4. Code that merely added one to the
            // current step would give 2 here.
            QCOMPARE(s.currentStep(), shown[i]);
            QVERIFY(s.dryRunEnabled());
            QVERIFY(s.canGoPrevious());
        }
        QVERIFY(!s.hasNext());
        QCOMPARE(s.showsRun(), JobDialogMode(mode) == JobDialogMode::oneTime);
        QCOMPARE(s.showsSave(), JobDialogMode(mode) != JobDialogMode::oneTime);
        s.next(); // nothing after the last
        QCOMPARE(s.currentStep(), shown.last());
        s.previous();
        // The last but one shown step, so Previous passes over hidden steps too: from 4 to 1 for a
        // move.
        QCOMPARE(s.currentStep(), shown[shown.size() - 2]);
    }

    void typeChangeAndDirectTap()
    {
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        // A direct jump, as when a step's header is tapped, with no Next in between.
        s.goToStep(3);
        s.setType(JobDialogType::move);
        QCOMPARE(s.currentStep(), 0); // step 3 is not a move step
        QCOMPARE(s.shownSteps().size(), 3);
        s.setType(JobDialogType::sync);
        QCOMPARE(s.shownSteps().size(), 5);
        s.goToStep(4);
        QVERIFY(s.isVisited(4));
        // Jumping to 4 marks only the step landed on, not the ones passed over. Save is offered
        // all the same, because it depends on standing on the last step and not on having visited
        // the rest.
        QVERIFY(!s.isVisited(2));
        QVERIFY(s.showsSave());
        s.setType(JobDialogType::copy);
        // A copy shows the same five steps as a sync, so the current step survives the change.
        // Only a step that the new type lacks sends the editor back to the first one.
        QCOMPARE(s.currentStep(), 4);
        JobEditorState once{JobDialogMode::oneTime, JobDialogType::sync};
        once.goToStep(4); // not shown in one-time mode
        QCOMPARE(once.currentStep(), 1);
    }

    void newTreeTicksTheCatalogueDefaults()
    {
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        QStringList names;
        for (const auto &n : s.filterRoots)
            names << n->name;
        // The order counts as well as the names, and Others, which takes the user's own patterns,
        // comes last.
        QCOMPARE(names, (QStringList{QStringLiteral("Music"), QStringLiteral("Video"), QStringLiteral("Image"),
                                     QStringLiteral("Document"), QStringLiteral("Google Docs"), QStringLiteral("Box Docs"),
                                     QStringLiteral("Others")}));
        QCOMPARE(ticked(s), (QStringList{QStringLiteral("*.gdoc"), QStringLiteral("*.gdraw"), QStringLiteral("*.gjam"),
                                         QStringLiteral("*.gform"), QStringLiteral("*.gscript"), QStringLiteral("*.gsheet"),
                                         QStringLiteral("*.gslides"), QStringLiteral("*.gtable"), QStringLiteral("*.boxnote"),
                                         QStringLiteral("*.webdoc")}));
        // Ticking in one editor leaves the next editor's tree alone.
        tickNode(*category(s, QStringLiteral("Music")), s.filterRoots);
        JobEditorState other{JobDialogMode::add, JobDialogType::sync};
        // Ten is the length of the default list above. If the two editors shared nodes, the Music
        // patterns ticked in the first one would raise this count.
        QCOMPARE(ticked(other).size(), 10);
    }

    // An absent list of ticks and an empty one mean different things: without the key the
    // catalogue defaults stay, while [] unticks everything. A reader that treated both alike would
    // bring back exclusions the user had removed.
    void savedTicksReplaceDefaultsOnlyWhenStored_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("musicIndeterminate");
        QTest::newRow("key absent: defaults") << QStringLiteral("{}")
                                              << QStringList{QStringLiteral("*.gdoc"), QStringLiteral("*.gdraw"), QStringLiteral("*.gjam"),
                                                             QStringLiteral("*.gform"), QStringLiteral("*.gscript"), QStringLiteral("*.gsheet"),
                                                             QStringLiteral("*.gslides"), QStringLiteral("*.gtable"), QStringLiteral("*.boxnote"),
                                                             QStringLiteral("*.webdoc")}
                                              << false;
        QTest::newRow("empty list: nothing ticked") << QStringLiteral(R"({"excludeRulesEnabled":[]})") << QStringList{} << false;
        // Music holds more patterns than *.mp3, so ticking that one alone leaves the category
        // partly ticked.
        QTest::newRow("one pattern") << QStringLiteral(R"({"excludeRulesEnabled":["*.mp3"]})")
                                     << QStringList{QStringLiteral("*.mp3")} << true;
        // The config stores ticks as bare pattern text, so "*.mp3" cannot say whether it means the
        // built-in node or the user's own. Both get ticked, and the pattern appears twice in the
        // result.
        QTest::newRow("own pattern equal to built-in") << QStringLiteral(R"({"excludeRules":["*.mp3","x"],"excludeRulesEnabled":["*.mp3"]})")
                                                       << QStringList{QStringLiteral("*.mp3"), QStringLiteral("*.mp3")} << true;
    }
    void savedTicksReplaceDefaultsOnlyWhenStored()
    {
        QFETCH(QString, config);
        QFETCH(QStringList, expected);
        QFETCH(bool, musicIndeterminate);
        JobEditorState s{JobDialogMode::edit, JobDialogType::sync};
        // The parsed config is dereferenced without a check, so each row's text must be one that
        // fromJson accepts.
        s.applyConfig(*JobConfig::fromJson(config));
        QCOMPARE(ticked(s), expected);
        QCOMPARE(category(s, QStringLiteral("Music"))->isIndeterminate, musicIndeterminate);
    }

    void ownPatternsAndTheirKeys()
    {
        JobEditorState s{JobDialogMode::add, JobDialogType::copy};
        // The blanks around the pattern are dropped before it is stored. That is why "*.iso" on
        // the next line counts as a duplicate, and why a text of blanks alone is refused as empty.
        QVERIFY(s.addOwnPattern(QStringLiteral(" *.iso ")));
        QVERIFY(!s.addOwnPattern(QStringLiteral("*.iso")));
        QVERIFY(!s.addOwnPattern(QStringLiteral("  ")));
        QVERIFY(s.addOwnPattern(QStringLiteral(".git/**")));
        auto c = s.buildConfig();
        QVERIFY(c);
        QCOMPARE(c->excludeRules, (QStringList{QStringLiteral("*.iso"), QStringLiteral(".git/**")}));
        // A pattern just added is listed in excludeRules but starts unticked, so it excludes
        // nothing until its node is ticked.
        QVERIFY(!c->excludeRulesEnabled.contains(QStringLiteral("*.iso")));
        // Own patterns become children of othersNode in the order they were added, so child 0 is
        // *.iso.
        tickNode(*s.othersNode->children[0], s.filterRoots);
        QVERIFY(s.buildConfig()->excludeRulesEnabled.contains(QStringLiteral("*.iso")));
        // The pattern is ticked when it is removed, so it has to vanish from both keys. A leftover
        // in excludeRulesEnabled would name a pattern that no longer exists. buildConfig reads the
        // tree afresh, hence the second call.
        removeNode(s.filterRoots, s.othersNode->children[0].get());
        c = s.buildConfig();
        QVERIFY(!c->excludeRules.contains(QStringLiteral("*.iso")));
        QVERIFY(!c->excludeRulesEnabled.contains(QStringLiteral("*.iso")));
    }

    // A row spoils one field. `field` is this test's own word for it, while `errorKey` is the key
    // the error is filed under, and the two can differ: "checkers" is reported as
    // numEqualityCheckers.
    void fieldsAreCheckedBeforeSave_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("errorKey");
        QTest::newRow("transfers 0") << QStringLiteral("transfers") << QStringLiteral("0") << QStringLiteral("transfers");
        QTest::newRow("checkers empty") << QStringLiteral("checkers") << QString() << QStringLiteral("numEqualityCheckers");
        QTest::newRow("streams fraction") << QStringLiteral("streams") << QStringLiteral("1.5") << QStringLiteral("multiThreadStreams");
        QTest::newRow("retries negative") << QStringLiteral("retries") << QStringLiteral("-1") << QStringLiteral("retries");
        // This flag and the next are well formed and known to rclone, yet refused for what they
        // would do on the machine.
        QTest::newRow("flag runs a program") << QStringLiteral("flags") << QStringLiteral("--password-command x")
                                             << QStringLiteral("customFlags");
        QTest::newRow("flag writes a file") << QStringLiteral("flags") << QStringLiteral("--log-file=/tmp/x")
                                            << QStringLiteral("customFlags");
        QTest::newRow("bad age ticked") << QStringLiteral("age") << QStringLiteral("soon") << QStringLiteral("maxAge");
    }
    void fieldsAreCheckedBeforeSave()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, errorKey);
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        // A new editor starts without errors, so whatever is found below comes from the row's
        // text.
        QVERIFY(s.fieldErrors().isEmpty());
        if (field == QStringLiteral("transfers"))
            s.transfersText = text;
        else if (field == QStringLiteral("checkers"))
            s.checkersText = text;
        else if (field == QStringLiteral("streams"))
            s.multiThreadStreamsText = text;
        else if (field == QStringLiteral("retries"))
            s.retriesText = text;
        else if (field == QStringLiteral("flags"))
            s.config.customFlags = text;
        else if (field == QStringLiteral("age")) {
            s.config.maxAge = text;
            // The age is checked only while its switch is on. Without this line "soon" would be
            // kept as typed and no error would show.
            s.config.maxAgeEnabled = true;
        }
        // Comparing the whole key list also proves that one bad field raises no error on another.
        QCOMPARE(s.fieldErrors().keys(), QStringList{errorKey});
        QVERIFY(!s.buildConfig());
    }

    void configKeepsTypedTextsAndRemovesScheduleBlanks()
    {
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        s.config.maxSize = QStringLiteral("abc"); // not ticked: kept as typed, not checked
        s.config.minutes = QStringLiteral(" 1, 2 ");
        s.config.syncDirection = 1;
        s.config.resyncEnabled = true;
        s.config.syncDirection = 0; // the hidden tick keeps its value
        // Counts are edited as text and become numbers in buildConfig, which ignores the blanks
        // around them: " 16 " gives 16.
        s.transfersText = QStringLiteral(" 16 ");
        const auto c = s.buildConfig();
        QVERIFY(c);
        QCOMPARE(c->maxSize, QStringLiteral("abc"));
        // Blanks inside the field go too, not only those at its ends: " 1, 2 " becomes "1,2".
        QCOMPARE(c->minutes, QStringLiteral("1,2"));
        QVERIFY(c->resyncEnabled);
        QCOMPARE(c->transfers, 16);
        // No location was set, yet the config was built. Missing sides do not stop buildConfig;
        // save is what reports them.
        QVERIFY(!s.places.source);
    }

    void restoreDefaultKeepsResyncAndForce()
    {
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        s.transfersText = QStringLiteral("1");
        s.config.customFlags = QStringLiteral("--fast-list");
        // One switch that the reset clears is set together with two that it must leave alone, so
        // the checks below tell the groups apart.
        s.config.checkSumEnabled = s.config.resyncEnabled = s.config.forceSync = true;
        s.restoreDefaultSettings();
        QCOMPARE(s.transfersText, QStringLiteral("4"));
        QVERIFY(s.config.customFlags.isEmpty());
        QVERIFY(!s.config.checkSumEnabled);
        QVERIFY(s.config.resyncEnabled && s.config.forceSync);
    }

    void locationsFromPanels_data()
    {
        QTest::addColumn<QStringList>("panels"); // src remote, src path, dst remote, dst path
        QTest::addColumn<QStringList>("expected"); // source ("<none>"), path, target, path
        QTest::newRow("two remotes") << QStringList{QStringLiteral("cloud:"), QStringLiteral("a"), QStringLiteral("box:"), QStringLiteral("b")}
                                     << QStringList{QStringLiteral("cloud"), QStringLiteral("a"), QStringLiteral("box"), QStringLiteral("b")};
        // Only a local side gets the leading slash: "home" under "/" becomes "/home", while the
        // path "a" on a remote stays "a". A drive such as "C:/" counts as local and keeps its own
        // name.
        QTest::newRow("local root gets slash") << QStringList{QStringLiteral("/"), QStringLiteral("home"), QStringLiteral("C:/"), QStringLiteral("Users")}
                                               << QStringList{QStringLiteral("/"), QStringLiteral("/home"), QStringLiteral("C:/"), QStringLiteral("/Users")};
        // The other panel's empty side stays empty: never the source remote's root.
        QTest::newRow("other panel has no tab") << QStringList{QStringLiteral("cloud:"), QStringLiteral("a"), QString(), QString()}
                                                << QStringList{QStringLiteral("cloud"), QStringLiteral("a"), QStringLiteral("<none>"), QString()};
        QTest::newRow("no tabs at all") << QStringList{QString(), QString(), QString(), QString()}
                                        << QStringList{QStringLiteral("<none>"), QString(), QStringLiteral("<none>"), QString()};
    }
    void locationsFromPanels()
    {
        QFETCH(QStringList, panels);
        QFETCH(QStringList, expected);
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        s.setLocations(panels[0], panels[1], panels[2], panels[3]);
        QCOMPARE(s.places.source.value_or(QStringLiteral("<none>")), expected[0]);
        QCOMPARE(s.places.sourcePath, expected[1]);
        QCOMPARE(s.places.target.value_or(QStringLiteral("<none>")), expected[2]);
        QCOMPARE(s.places.targetPath, expected[3]);
    }

    void schedulePreviewOnAFakeClock()
    {
        // Every day at 02:20 in March, June and September, from a fixed now.
        FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
        // Must be in place before previewSchedule reads the time. Declared after the clock, it is
        // also destroyed before the clock it points to.
        ClockOverride use(&clock);
        JobEditorState s{JobDialogMode::add, JobDialogType::sync};
        s.config.minutes = QStringLiteral("20");
        s.config.hours = QStringLiteral("2");
        // From 3 up to 10 in steps of 3 gives 3, 6 and 9; the next value, 12, is out of range.
        // With now in December 2026, all three months fall in 2027.
        s.config.months = QStringLiteral("3-10/3");
        QVERIFY(s.invalidScheduleFields().isEmpty());
        QVERIFY(!s.scheduleIsEmpty());
        s.previewSchedule();
        QCOMPARE(s.previewMonths, (QList<QDate>{QDate(2027, 3, 1), QDate(2027, 6, 1), QDate(2027, 9, 1)}));
        QCOMPARE(s.previewYears, QList<QDate>{QDate(2027, 1, 1)});
        QCOMPARE(s.runTimes.first(), QDateTime(QDate(2027, 3, 1), QTime(2, 20)));
        // One run a day through March, June and September, 91 in all.
        QCOMPARE(s.runTimes.size(), 31 + 30 + 30);
        QCOMPARE(s.focusedDay, QDate(2027, 3, 1));
        // The argument is an index into previewMonths, not a month number: index 2 is September,
        // and the focus moves to its first day.
        s.selectMonth(2);
        QCOMPARE(s.focusedDay, QDate(2027, 9, 1));
        // A schedule that never matches leaves the months of the last preview.
        s.config.daysOfMonth = QStringLiteral("31");
        // Day 31 and month 2 are each in range, but no February has 31 days, so the preview finds
        // no run although no field is wrong.
        s.config.months = QStringLiteral("2");
        s.previewSchedule();
        QVERIFY(s.runTimes.isEmpty());
    }

    // A saved schedule whose field does not parse comes back as stored,
    // named as bad, never emptied (an empty field means every value).
    void aStoredScheduleFieldIsNeverEmptied()
    {
        JobEditorState s{JobDialogMode::edit, JobDialogType::sync};
        s.applyConfig(*JobConfig::fromJson(
            QStringLiteral(R"({"enableScheduling":true,"minutes":"5-","hours":"3","months":"13"})")));
        QCOMPARE(s.config.minutes, QStringLiteral("5-"));
        QCOMPARE(s.config.months, QStringLiteral("13"));
        // Fields are named by index, here 0 for the minutes and 4 for the months. "5-" lacks the
        // end of its range and 13 is past the last month; the hours parse and are not listed.
        QCOMPARE(s.invalidScheduleFields(), (QList<int>{0, 4}));
        QVERIFY(s.runTimes.isEmpty());
        // buildConfig still returns a config here, since a bad schedule is no field error.
        // Refusing it is left to save, which answers scheduleInvalid.
        const std::optional<JobConfig> config = s.buildConfig();
        QVERIFY(config);
        QCOMPARE(config->minutes, QStringLiteral("5-"));
    }

    void loadingASavedJob()
    {
        DbFolderFixture fx;
        Job child;
        child.setTitle(QStringLiteral("B"));
        child.setDstRemote(QStringLiteral("box"));
        child.setDstPath(QStringLiteral("x"));
        child.setIsChildJob(QStringLiteral("true"));
        // The child must be stored before the list is written, because the list refers to it by
        // the id that insert returns.
        const qint64 childId = awaitTask(Job::insert(child));
        Job job;
        job.setTitle(QStringLiteral("B"));
        job.setType(Job::syncType);
        job.setSrcRemote(QStringLiteral("cloud"));
        job.setConfigJson(QStringLiteral(R"({"transfers":6,"excludeRules":["*.iso"]})"));
        // The same child stands on both sides of an id that does not exist. Loading stops at 999,
        // so the valid entry after it is not reached and one destination results.
        job.setAnotherAddTargetList(QStringLiteral("[%1,999,%1]").arg(childId));
        auto s = std::make_shared<JobEditorState>(JobDialogMode::edit, JobDialogType::sync);
        QVERIFY(awaitTask(JobEditorState::loadJob(s, job)));
        QCOMPARE(s->name, QStringLiteral("B"));
        QCOMPARE(s->transfersText, QStringLiteral("6"));
        QCOMPARE(s->places.source, std::optional<QString>(QStringLiteral("cloud")));
        QCOMPARE(s->othersNode->children.size(), 1);
        // The missing child 999 ends the list.
        QCOMPARE(s->extraDestinations.size(), 1);
        QCOMPARE(s->extraDestinations[0].jobId, std::optional<qint64>(childId));

        Job broken = job;
        broken.setConfigJson(QStringLiteral(R"({"transfers":"6"})"));
        auto t = std::make_shared<JobEditorState>(JobDialogMode::edit, JobDialogType::sync);
        // A count stored as a string is not accepted, so the load reports failure. By then the
        // name has been taken over while the count still shows its default of 4: after a failed
        // load the state is half filled, and the returned flag is the only sign of it.
        QVERIFY(!awaitTask(JobEditorState::loadJob(t, broken)));
        QCOMPARE(t->transfersText, QStringLiteral("4"));
        QCOMPARE(t->name, QStringLiteral("B"));
    }

    // A stored text without a count or switch opens as its runs read it:
    // the editor shows what a run sends, and the job saved again unchanged
    // runs as it did (real run and dry run alike).
    void absentOptionsShowWhatTheRunUses_data()
    {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("streams"); // the editor's text
        QTest::newRow("sync, only the key it needs") << qint64(Job::syncType) << u"{\"createEmptyDir\":true}"_s << u"0"_s;
        QTest::newRow("copy, nothing") << qint64(Job::copyType) << u"{}"_s << u"0"_s;
        // A key that is present but null must read the same as an absent one, for switches as well
        // as counts.
        QTest::newRow("bisync, nulls") << qint64(Job::bisyncType)
                                       << uR"({"syncDirection":1,"createEmptyDir":false,"transfers":null,
                                              "multiThreadStreams":null,"numEqualityCheckers":null,"retries":null,
                                              "checkSumEnabled":null,"resyncEnabled":null,"forceSync":null})"_s
                                       << u"0"_s;
        // The counterpart to the rows above: values that are stored win over the defaults,
        // including a stored 0 for the retries.
        QTest::newRow("copy, stored values") << qint64(Job::copyType)
                                             << uR"({"transfers":9,"multiThreadStreams":2,"numEqualityCheckers":3,
                                                    "retries":0,"checkSumEnabled":true})"_s
                                             << u"2"_s;
    }
    void absentOptionsShowWhatTheRunUses()
    {
        QFETCH(qint64, type);
        QFETCH(QString, config);
        QFETCH(QString, streams);
        const Job job = storedjobs::configured(type, config);
        auto s = std::make_shared<JobEditorState>(JobDialogMode::edit, jobDialogTypeOf(type));
        QVERIFY(awaitTask(JobEditorState::loadJob(s, job)));
        QCOMPARE(s->multiThreadStreamsText, streams);

        const std::optional<JobConfig> edited = s->buildConfig();
        QVERIFY(edited);
        // Only the config text is replaced, so any difference between the two runs comes from the
        // trip through the editor.
        Job saved = job;
        saved.setConfigJson(edited->toJson(s->places));
        // What both runs send of the counts and switches (the exclude
        // patterns aside).
        const auto sent = [](const Job &j) {
            // read returns either a refusal or a plan. QFAIL cannot serve in a lambda that returns
            // a value, so a refusal ends the whole test program through qFatal.
            const auto made = JobRunPlan::read(j);
            if (const JobRunRefusal *refused = std::get_if<JobRunRefusal>(&made))
                qFatal("refused: %s", qPrintable(refused->reason));
            const JobRunPlan &plan = std::get<JobRunPlan>(made);
            QJsonObject body = plan.rcRequest().body.toObject();
            // A stored text without a list of ticks gets the default exclusions in the editor, so
            // the saved job can exclude more than the original. Taking the filter out of the
            // request and the --exclude= arguments out of the command leaves the options under
            // test.
            body.remove(u"_filter"_s);
            QStringList arguments = plan.dryRunCommand(QString())->arguments;
            arguments.removeIf([](const QString &a) { return a.startsWith(u"--exclude="_s); });
            return std::make_pair(body, arguments);
        };
        const auto [body, arguments] = sent(job);
        // Ties the editor's text to both kinds of run before old and new are compared. For "2" the
        // request must carry the number 2 and the dry run the argument --multi-thread-streams=2.
        QCOMPARE(body.value(u"_config"_s).toObject().value(u"MultiThreadStreams"_s), QJsonValue(streams.toInt()));
        QVERIFY2(arguments.contains(u"--multi-thread-streams="_s + streams), qPrintable(arguments.join(u' ')));
        const auto [savedBody, savedArguments] = sent(saved);
        QCOMPARE(savedBody, body);
        QCOMPARE(savedArguments, arguments);
    }

    // The editor's save without its screen: a job is stored only with both
    // sides, a schedule that parses, fields without errors and a free name;
    // where one fails, the step to mend it is current and nothing is stored.
    void saveChecksThenStores_data()
    {
        using Kind = JobEditorState::SaveOutcome::Kind;
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("step"); // the step current afterwards
        QTest::newRow("no destination") << u"no destination"_s << int(Kind::missingDestination)
                                        << int(JobEditorState::storage);
        QTest::newRow("no source") << u"no source"_s << int(Kind::missingSource) << int(JobEditorState::storage);
        QTest::newRow("a schedule field that does not parse")
            << u"bad schedule"_s << int(Kind::scheduleInvalid) << int(JobEditorState::scheduling);
        QTest::newRow("an empty schedule") << u"empty schedule"_s << int(Kind::scheduleEmpty)
                                           << int(JobEditorState::scheduling);
        // A count and a limit fail with the same kind, so the step is what tells them apart:
        // counts are mended under advanced, limits under filtering.
        QTest::newRow("a count that is no number") << u"bad count"_s << int(Kind::fieldErrors)
                                                   << int(JobEditorState::advanced);
        QTest::newRow("a limit that is no number") << u"bad limit"_s << int(Kind::fieldErrors)
                                                   << int(JobEditorState::filtering);
        QTest::newRow("no name") << u"no name"_s << int(Kind::nameEmpty) << int(JobEditorState::jobSetup);
        QTest::newRow("a name in use") << u"taken name"_s << int(Kind::nameTaken) << int(JobEditorState::jobSetup);
        // A successful save does not move the editor; it is still on the step it opened with.
        QTest::newRow("everything set") << QString() << int(Kind::saved) << int(JobEditorState::jobSetup);
    }
    void saveChecksThenStores()
    {
        QFETCH(QString, change);
        QFETCH(int, kind);
        QFETCH(int, step);
        DbFolderFixture fx;
        Job other;
        other.setTitle(u"Taken"_s);
        other.setType(Job::syncType);
        // This row gives the name that "taken name" runs into, and it is the one row left in the
        // table when a save is refused.
        awaitTask(Job::insert(other));
        auto state = std::make_shared<JobEditorState>(JobDialogMode::add, JobDialogType::sync);
        state->name = u"Nightly"_s;
        state->setLocations(u"/"_s, u"tmp/a"_s, u"/"_s, u"tmp/b"_s);
        state->extraDestinations.append({u"/"_s, u"tmp/c"_s, std::nullopt});
        state->config.enableScheduling = true;
        state->config.minutes = u"5"_s;
        // One thing is broken in a state that would otherwise be saved. The target loses its value
        // altogether while the source becomes an empty string, and both must count as missing.
        if (change == u"no destination"_s)
            state->places.target.reset();
        else if (change == u"no source"_s)
            state->places.source = QString();
        else if (change == u"bad schedule"_s)
            state->config.minutes = u"61"_s;
        else if (change == u"empty schedule"_s)
            state->config.minutes.clear();
        else if (change == u"bad count"_s)
            state->transfersText = u"many"_s;
        else if (change == u"bad limit"_s)
            state->config.maxSizeEnabled = true, state->config.maxSize = u"big"_s;
        else if (change == u"no name"_s)
            state->name.clear();
        else if (change == u"taken name"_s)
            state->name = u"Taken"_s;
        const JobEditorState::SaveOutcome outcome =
            awaitTask(JobEditorState::save(state, u"conn"_s, std::nullopt));
        QCOMPARE(int(outcome.kind), kind);
        QCOMPARE(state->currentStep(), step);
        const auto rows = fx.sql(u"SELECT title, dstPath, isChildJob, connectionName FROM job ORDER BY id"_s);
        if (kind != int(JobEditorState::SaveOutcome::Kind::saved)) {
            QCOMPARE(rows.size(), 1);
            return;
        }
        // The main job and its extra destination, for the connection.
        QCOMPARE(rows.size(), 3);
        // The extra destination is stored before the main job and so has the lower id. Its path
        // was put into the list directly and stays "tmp/c", while the main job's went through
        // setLocations and gained its slash.
        QCOMPARE(rows.at(1).value(u"dstPath"_s).toString(), u"tmp/c"_s);
        QCOMPARE(rows.at(1).value(u"isChildJob"_s).toString(), u"true"_s);
        QCOMPARE(rows.at(2).value(u"title"_s).toString(), u"Nightly"_s);
        QCOMPARE(rows.at(2).value(u"dstPath"_s).toString(), u"/tmp/b"_s);
        QCOMPARE(rows.at(2).value(u"connectionName"_s).toString(), u"conn"_s);
        // The outcome carries the main job's id, not that of the extra destination stored along
        // with it. The check relies on getAll listing the main job last.
        QCOMPARE(outcome.jobId, awaitTask(Job::getAll()).last().id().value_or(-1));
    }

    // Save to Jobs: the name asked for is checked, and taken once saved.
    void saveUnderAName()
    {
        DbFolderFixture fx;
        Job other;
        other.setTitle(u"Taken"_s);
        awaitTask(Job::insert(other));
        auto state = std::make_shared<JobEditorState>(JobDialogMode::oneTime, JobDialogType::copy);
        state->name = u"Job_1"_s;
        state->setLocations(u"/"_s, u"tmp/a"_s, u"/"_s, u"tmp/b"_s);
        using Kind = JobEditorState::SaveOutcome::Kind;
        // The name passed to save is used in place of the state's own. A refused name must leave
        // the state as it was; only a completed save takes the new name over.
        QCOMPARE(awaitTask(JobEditorState::save(state, QString(), std::nullopt, u"Taken"_s)).kind, Kind::nameTaken);
        QCOMPARE(state->name, u"Job_1"_s);
        QCOMPARE(awaitTask(JobEditorState::save(state, QString(), std::nullopt, u"Fresh"_s)).kind, Kind::saved);
        QCOMPARE(state->name, u"Fresh"_s);
        QCOMPARE(fx.sql(u"SELECT id FROM job WHERE title = ?"_s, {u"Fresh"_s}).size(), 1);
    }

    void editableTypes()
    {
        // Type 6 lies between editable types, so the check cannot be a simple lower bound.
        for (qint64 t : {3, 4, 6})
            QVERIFY(!isEditableJobType(t));
        for (qint64 t : {5, 7, 8, 9})
            QVERIFY(isEditableJobType(t));
    }
};

// The .moc file included after this line holds the code Qt generates for Q_OBJECT. It is needed
// here because the class is declared in a .cpp file and not in a header.
TARN_TEST_MAIN(TestJobEditorState)
#include "test_job_editor_state.moc"
