/*
 * Checks how {{...}} variables in step parameters are replaced, checked and suggested. Most of it
 * is driven by tables: a _data function lists rows, and the function of the same name runs once
 * per row. Resolving tests build a Fixture, which stops the clock and holds the results of two
 * finished steps, so dates and outputs are known in advance. resolve() leaves what it cannot fill
 * as it stands, whereas resolveParametersForRun() turns it into an error. Validation and
 * suggestions need no results, only the step list and the position of the step being edited.
 */
#include "test_env.h"

#include "controller/batch/batch_variables.h"
#include "util/clock.h"

using namespace Qt::StringLiterals;

// Lets the type travel through QVariant, which the data table of validate() uses for its expected
// column.
Q_DECLARE_METATYPE(VariableValidation)

namespace {
using StepPairs = QList<QPair<QString, QString>>;

// Makes a successful step result; the id is stored inside it as well as being the key in the
// context's map.
BatchStepResult result(const QString &stepId, QVariantMap outputs)
{
    BatchStepResult r;
    r.stepId = stepId;
    r.success = true;
    r.outputs = std::move(outputs);
    return r;
}

// A context whose clock stands still at 2026-03-07 08:05:09 (local) and
// which holds the results of a copy and a delete step.
struct Fixture {
    // The installed clock is a pointer to this member, so a Fixture has to stay where it was built
    // for as long as it is in use.
    FakeClock clock{QDateTime(QDate(2026, 3, 7), QTime(8, 5, 9))};
    // Optional so that it can be built in the constructor body. A plain member would be made
    // before the clock is installed and would take its start time from another clock.
    std::optional<BatchContext> context;
    Fixture()
    {
        Clock::install(&clock);
        context.emplace();
        // dst_path holds a variable as its value on purpose: it shows that inserted text is not
        // resolved a second time.
        context->stepResults.insert(u"step1"_s, result(u"step1"_s, {{u"files_transferred"_s, qint64(12)},
                                                                   {u"dst_path"_s, u"/backup/{{current_date}}"_s},
                                                                   {u"total_size"_s, qint64(4096)}}));
        // The ".." in deleted_path serves resolveForRun, where a path part brought in by an output
        // is refused.
        context->stepResults.insert(u"step2"_s, result(u"step2"_s, {{u"is_success"_s, true},
                                                                   {u"deleted_path"_s, u"/data/../etc"_s}}));
    }
    // Takes the clock out before the member is destroyed, so that no pointer to it is left behind.
    ~Fixture() { Clock::install(nullptr); }
};
}

// Variables of a run: their formats, the single resolving pass, the checks a
// step card shows and the names it offers.
class TestBatchVariables : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolve_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("date") << u"backup_{{current_date}}"_s << u"backup_2026-03-07"_s;
        QTest::newRow("time, hours from 00 and no colons") << u"{{current_time}}"_s << u"08-05-09"_s;
        QTest::newRow("datetime") << u"{{current_datetime}}.log"_s << u"2026-03-07_08-05-09.log"_s;
        QTest::newRow("integer output") << u"n={{step1.files_transferred}}"_s << u"n=12"_s;
        QTest::newRow("boolean output") << u"{{step2.is_success}}"_s << u"true"_s;
        // Every occurrence is replaced, the repeated one included.
        QTest::newRow("several in one text")
            << u"{{step1.total_size}}/{{current_date}}/{{step1.total_size}}"_s << u"4096/2026-03-07/4096"_s;
        QTest::newRow("a value with braces stays literal")
            << u"{{step1.dst_path}}"_s << u"/backup/{{current_date}}"_s;
        // An unknown step leaves the text untouched, braces and all, instead of an empty string
        // that could silently shorten a path.
        QTest::newRow("step not run yet") << u"{{step3.full_path}}"_s << u"{{step3.full_path}}"_s;
        QTest::newRow("output the step lacks") << u"{{step1.file_list}}"_s << u"{{step1.file_list}}"_s;
        // Names must fill the braces exactly; blanks are not trimmed.
        QTest::newRow("blanks inside the braces") << u"{{ current_date }}"_s << u"{{ current_date }}"_s;
        // The dot does not make this a system variable with a suffix, and no step has the id
        // current_date, so the text stays.
        QTest::newRow("system name with a dot") << u"{{current_date.x}}"_s << u"{{current_date.x}}"_s;
        QTest::newRow("no braces") << u"plain/path"_s << u"plain/path"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void resolve()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // A new fixture for each row, so that no row sees a clock or context another one has used.
        Fixture f;
        QCOMPARE(VariableResolver::resolve(text, *f.context), expected);
    }

    void currentValuesMoveButTheStartStays()
    {
        Fixture f;
        const QString before = VariableResolver::resolve(u"{{execution_start}} {{current_time}}"_s, *f.context);
        // 08:05:09 plus 15 hours is 23:05:09 on the same day, which also shows that hours run to
        // 23 and not to 12.
        f.clock.advance(std::chrono::hours(15));
        const QString after = VariableResolver::resolve(u"{{execution_start}} {{current_time}}"_s, *f.context);
        QCOMPARE(before, u"2026-03-07_08-05-09 08-05-09"_s);
        // The start time was fixed when the context was built, while the current time is read from
        // the clock at each resolve.
        QCOMPARE(after, u"2026-03-07_08-05-09 23-05-09"_s);
        QCOMPARE(f.context->toString(), u"BatchContext{steps: 2, started: 2026-03-07T08:05:09}"_s);
    }

    void resolveParametersKeepsKeys()
    {
        Fixture f;
        // {{x}} is neither a system variable nor a step output, so it comes back unchanged here
        // without an error.
        const QMap<QString, QString> in{{u"src"_s, u"a/{{step1.files_transferred}}"_s}, {u"dst"_s, u"{{x}}"_s}};
        const QMap<QString, QString> expected{{u"src"_s, u"a/12"_s}, {u"dst"_s, u"{{x}}"_s}};
        QCOMPARE(VariableResolver::resolveParameters(in, *f.context), expected);
    }

    // The strict counterpart of resolve(): a variable that cannot be filled stops the run with a
    // message that names the variable and the parameter.
    void resolveForRun_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error");
        QTest::newRow("resolved") << u"/d/{{current_date}}/{{step1.files_transferred}}"_s << u"/d/2026-03-07/12"_s
                                  << QString();
        // The check for ".." concerns inserted values, not what the user typed into the parameter.
        QTest::newRow("a written '..' is the user's own") << u"/d/../e"_s << u"/d/../e"_s << QString();
        // Leftovers must be looked for in the written text and not in the result, or the braces
        // inside this output would be taken for an unresolved variable.
        QTest::newRow("a value with braces is not a leftover")
            << u"{{step1.dst_path}}"_s << u"/backup/{{current_date}}"_s << QString();
        QTest::newRow("step not run") << u"/d/{{step9.full_path}}"_s << QString()
                                      << u"Unresolved variable {{step9.full_path}} in parameter \"path\""_s;
        QTest::newRow("bad syntax") << u"{{ current_date }}"_s << QString()
                                    << u"Unresolved variable {{ current_date }} in parameter \"path\""_s;
        QTest::newRow("system name with a dot") << u"{{execution_start.x}}"_s << QString()
                                                << u"Unresolved variable {{execution_start.x}} in parameter \"path\""_s;
        // The output is /data/../etc. The same ".." that is accepted when typed is refused when a
        // step's result brings it in.
        QTest::newRow("'..' brought in by an output")
            << u"{{step2.deleted_path}}"_s << QString()
            << u"Variable {{step2.deleted_path}} in parameter \"path\" gives a path with \"..\""_s;
    }
    void resolveForRun()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QFETCH(QString, error);
        Fixture f;
        // A single parameter named "path", the name the expected messages quote.
        const ResolvedParameters r = VariableResolver::resolveParametersForRun({{u"path"_s, value}}, *f.context);
        QCOMPARE(r.error, error);
        // Values are compared only on success, so the rows with an error leave the expected text
        // empty.
        if (r.ok())
            QCOMPARE(r.values.value(u"path"_s), expected);
    }

    // stepIndex counts from 0 and is the position of the step being edited; just the steps before
    // it may be referred to. Index 3 lies past the three steps in validate(), so all of them are
    // allowed there.
    void validate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stepIndex");
        QTest::addColumn<QList<VariableValidation>>("expected");
        QTest::newRow("no braces") << u"a/b"_s << 3 << QList<VariableValidation>{};
        QTest::newRow("system variable") << u"x_{{current_date}}"_s << 0
                                         << QList<VariableValidation>{{u"{{current_date}}"_s, true, {}}};
        // At index 0 nothing comes before, so step1 is refused although it exists in the list.
        QTest::newRow("first step refers to any step")
            << u"{{step1.full_path}}"_s << 0
            << QList<VariableValidation>{
                   {u"{{step1.full_path}}"_s, false, u"Step \"step1\" does not exist or comes after this step"_s}};
        // step1 is a mkdir step, which has full_path among its outputs but not deleted_path.
        QTest::newRow("output the type lacks")
            << u"{{step1.deleted_path}}"_s << 3
            << QList<VariableValidation>{
                   {u"{{step1.deleted_path}}"_s, false, u"Step \"step1\" does not output variable \"deleted_path\""_s}};
        // The type text "copy" is accepted in place of a full type name, and files_transferred
        // counts as one of its outputs.
        QTest::newRow("copy reads as copyFolder")
            << u"{{step2.files_transferred}}"_s << 2
            << QList<VariableValidation>{{u"{{step2.files_transferred}}"_s, true, {}}};
        // Index 1 is step2 itself, whose outputs do not exist until it has ended. One position
        // later the same text is valid, as the row above shows.
        QTest::newRow("the step itself comes too late")
            << u"{{step2.files_transferred}}"_s << 1
            << QList<VariableValidation>{{u"{{step2.files_transferred}}"_s, false,
                                          u"Step \"step2\" does not exist or comes after this step"_s}};
        // The text has step1, current_time, step1, but the system variable is reported first. Both
        // uses of step1 are listed, which makes three entries and not two.
        QTest::newRow("system passes first, repeats counted")
            << u"{{step1.full_path}}{{current_time}}{{step1.full_path}}"_s << 1
            << QList<VariableValidation>{{u"{{current_time}}"_s, true, {}},
                                         {u"{{step1.full_path}}"_s, true, {}},
                                         {u"{{step1.full_path}}"_s, true, {}}};
        // Faulty syntax gets its own message rather than the one about a missing step.
        QTest::newRow("blanks and a system name with a dot")
            << u"{{ current_date }}{{current_date.day}}"_s << 3
            << QList<VariableValidation>{{u"{{ current_date }}"_s, false, u"Invalid variable syntax"_s},
                                         {u"{{current_date.day}}"_s, false, u"Invalid variable syntax"_s}};
    }
    void validate()
    {
        QFETCH(QString, text);
        QFETCH(int, stepIndex);
        QFETCH(QList<VariableValidation>, expected);
        const StepPairs steps{{u"step1"_s, u"mkdir"_s}, {u"step2"_s, u"copy"_s}, {u"step3"_s, u"delete"_s}};
        const auto got = VariableResolver::validateForStep(text, stepIndex, steps);
        // A different size ends the test here, so the loop cannot read past the end of the
        // expected list.
        QCOMPARE(got.size(), expected.size());
        for (int i = 0; i < got.size(); ++i) {
            // The fields are compared one by one so that a mismatch shows which of them differs.
            QCOMPARE(got[i].variable, expected[i].variable);
            QCOMPARE(got[i].isValid, expected[i].isValid);
            QCOMPARE(got[i].errorMessage, expected[i].errorMessage);
        }
    }

    void suggestions()
    {
        // step3 has an unknown type. With all four steps in reach the count is 12 from before,
        // none for step3 and 3 for sync, so 15.
        const StepPairs steps{{u"step1"_s, u"mkdir"_s}, {u"step2"_s, u"copyFiles"_s}, {u"step3"_s, u"nonsense"_s},
                              {u"step4"_s, u"sync"_s}};
        // Index 2 reaches step1 and step2: 4 system names, 3 of mkdir and 5 of copyFiles make the
        // 12 names, in the order of the steps.
        QCOMPARE(VariableResolver::getAutocompleteSuggestions(2, steps),
                 (QStringList{u"current_date"_s, u"current_time"_s, u"current_datetime"_s, u"execution_start"_s,
                              u"step1.full_path"_s, u"step1.folder_name"_s, u"step1.created_at"_s,
                              u"step2.files_transferred"_s, u"step2.total_size"_s, u"step2.dst_path"_s,
                              u"step2.file_list"_s, u"step2.matched_count"_s}));
        // A type text that names no type offers nothing of its step.
        QCOMPARE(VariableResolver::getAutocompleteSuggestions(4, steps).size(), 12 + 3);
        // The first step has nothing before it, so just the system names are left, in their own
        // order.
        QCOMPARE(VariableResolver::getAutocompleteSuggestions(0, steps), BatchContext::systemVariables());
    }
};

TARN_TEST_MAIN(TestBatchVariables)
#include "test_batch_variables.moc"
