/*
 * Drives a step card the way a user would and checks what it hands back: each test builds a card
 * under a fresh host window, edits its fields, type box or field actions, and compares the field
 * texts with the last step the card reported through its change callback. Pickers are either real
 * windows found among the application's top-level widgets or answers set in PickerTestAnswers.
 * Since dialogs may appear and close through the event loop, such steps wait for a result before
 * checking it. The rules for placing a variable in a text and for filtering the variable list are
 * also tested directly, without a card.
 */
#include "test_env.h"

#include "controller/batch/batch_step_fields.h"
#include "model/file_item.h"
#include "model/remote_item.h"
#include "view/batch/batch_step_card.h"
#include "view/batch/variable_picker.h"
#include "view/components/dialog_host.h"
#include "view/pickers/pickers.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
using Params = QMap<QString, QString>;

// Looks up a field's action by object name. Null means the field has no such action, which is
// itself a result: the remote field is checked this way for having no insertVariable action.
QAction *action(QLineEdit *edit, const QString &name)
{
    for (QAction *a : edit->actions())
        if (a->objectName() == name)
            return a;
    return nullptr;
}

VariablePickerDialog *openPicker()
{
    // Stays null until a visible window of that name also yields a dialog; after 5000 ms without
    // one, null is returned. Waiting runs the event loop, so a picker that opens only after
    // trigger() has returned is still found.
    VariablePickerDialog *found = nullptr;
    // The caller checks what was found.
    (void)QTest::qWaitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == u"variablePickerWindow"_s)
                found = VariablePickerDialog::of(w);
        return found != nullptr;
    }, 5000);
    return found;
}

// Looks once without waiting, so callers wrap it in QTRY_VERIFY to give the window time to close.
bool pickerOpen()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == u"variablePickerWindow"_s)
            return true;
    return false;
}
} // namespace

class TestBatchStepCard : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> _host;
    // Steps reported by the cards, oldest first. Every card of a test appends here, so a count is
    // only meaningful for what happened since the last makeCard().
    QList<BatchStep> _changes;

    // The index counts from 0, and the previous steps are pairs of step id and type name that
    // references in the fields are checked against. The card belongs to the host window, so tests
    // never delete it.
    BatchStepCard *makeCard(const BatchStep &step, int index = 0, BatchStepCard::PreviousSteps previous = {})
    {
        _changes.clear();
        auto *card = new BatchStepCard(step, index, previous, [] {},
                                       [this](const BatchStep &s) { _changes.append(s); }, _host.get());
        card->resize(600, card->sizeHint().height());
        card->show();
        return card;
    }

private slots:
    void init()
    {
        // Runs before every test function and every data row, so no card or dialog carries over
        // from one row to the next.
        _host = std::make_unique<QWidget>();
        _host->resize(800, 600);
        _host->show();
        MainPageContext::set(_host.get());
    }
    void cleanup()
    {
        // The order matters: answers go first, then open dialogs are closed from the top down, and
        // queued events run while the host still exists. The context is reset before the host is
        // destroyed so that it never holds a dangling pointer.
        PickerTestAnswers::clear();
        for (QDialog *d = DialogHost::topDialog(_host.get()); d; d = DialogHost::topDialog(_host.get()))
            DialogHost::closeDialog(d);
        QCoreApplication::processEvents();
        MainPageContext::set(nullptr);
        _host.reset();
    }

    // Changing the operation keeps the values of the keys both types have.
    void typeChangeKeepsSharedValues_data()
    {
        QTest::addColumn<int>("from");
        // The alias is needed by QFETCH: the comma in QMap<QString, QString> would split the
        // macro's arguments.
        QTest::addColumn<Params>("before");
        QTest::addColumn<int>("to");
        QTest::addColumn<Params>("after");
        const Params transfer{{u"src_remote"_s, u"a"_s}, {u"src_path"_s, u"/x"_s}, {u"dst_remote"_s, u"b"_s},
                              {u"dst_path"_s, u"/y"_s}};
        // Both types use the same four keys, so the map must come through unchanged.
        QTest::newRow("copy folder to sync") << int(BatchStepType::copyFolder) << transfer
                                             << int(BatchStepType::sync) << transfer;
        // The two types share remote and path; folder_name has no place in a delete step and is
        // dropped.
        QTest::newRow("create folder to delete")
            << int(BatchStepType::mkdir)
            << Params{{u"remote"_s, u"r"_s}, {u"path"_s, u"/p"_s}, {u"folder_name"_s, u"f"_s}}
            << int(BatchStepType::del) << Params{{u"remote"_s, u"r"_s}, {u"path"_s, u"/p"_s}};
        // No key is shared: src_path and dst_path do not turn into path, so the new step starts
        // empty.
        QTest::newRow("copy folder to create folder") << int(BatchStepType::copyFolder) << transfer
                                                      << int(BatchStepType::mkdir) << Params{};
        QTest::newRow("stored copy to file list")
            << int(BatchStepType::copy) << Params{{u"src_remote"_s, u"a"_s}} << int(BatchStepType::filelist)
            << Params{};
    }
    void typeChangeKeepsSharedValues()
    {
        QFETCH(int, from);
        QFETCH(Params, before);
        QFETCH(int, to);
        QFETCH(Params, after);
        BatchStepCard *card = makeCard(BatchStep(u"step2"_s, BatchStepType(from), before, 1));
        // The box shows shownType() of the stored type, which need not be the stored type itself.
        QCOMPARE(card->typeBox()->currentData().toInt(), int(BatchStepFields::shownType(BatchStepType(from))));
        const int i = card->typeBox()->findData(to);
        card->typeBox()->setCurrentIndex(i);
        // QComboBox emits activated only for a user's choice, not for setCurrentIndex(), so the
        // test emits it by hand. The two calls together must report exactly one change.
        emit card->typeBox()->activated(i);
        QCOMPARE(_changes.size(), 1);
        const BatchStep changed = _changes.last();
        QCOMPARE(changed.type(), BatchStepType(to));
        QCOMPARE(changed.parameters(), after);
        QCOMPARE(changed.id(), u"step2"_s);
        QCOMPARE(changed.order(), 1);
        QCOMPARE(card->fieldKeys().size(), BatchStepFields::parameterFields(BatchStepType(to)).size());
        // The new fields must show the kept values too, not just the reported step.
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            QCOMPARE(card->field(it.key())->text(), it.value());
        QCOMPARE(card->outputChips().first(),
                 u"{{step2."_s + BatchStepTypeExtension::outputVariables(BatchStepType(to)).first() + u"}}"_s);
        // Choosing the shown type again changes nothing.
        emit card->typeBox()->activated(i);
        QCOMPARE(_changes.size(), 1);
    }

    // Typing hands the step on: empty fields leave the parameters, values
    // keep their blanks, keys of other types go at the first change.
    void typingUpdatesTheStep()
    {
        BatchStepCard *card =
            makeCard(BatchStep(u"step1"_s, BatchStepType::mkdir, {{u"remote"_s, u"r"_s}, {u"src_path"_s, u"old"_s}}));
        QCOMPARE(card->field(u"remote"_s)->placeholderText(), u"e.g., gdrive"_s);
        // Keys arrive one at a time and each may report a change, so only the last report is
        // compared. src_path is gone from it because a mkdir step has no such field.
        QTest::keyClicks(card->field(u"folder_name"_s), u" x "_s);
        QCOMPARE(_changes.last().parameters(),
                 (Params{{u"remote"_s, u"r"_s}, {u"folder_name"_s, u" x "_s}}));
        // An emptied field removes its key; it is not stored as an empty string.
        card->field(u"remote"_s)->clear();
        QCOMPARE(_changes.last().parameters(), (Params{{u"folder_name"_s, u" x "_s}}));
        QCOMPARE(_changes.last().type(), BatchStepType::mkdir);
    }

    // Where a chosen variable goes in the text.
    void insertVariable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionLength");
        QTest::addColumn<int>("caretAt");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("caret");
        // A start of -1 means no selection. The inserted text is 16 characters long with its
        // braces, so from caret 0 the new caret is 16.
        QTest::newRow("empty") << QString() << -1 << 0 << 0 << u"{{current_date}}"_s << 16;
        QTest::newRow("caret at end") << u"backup_"_s << -1 << 0 << 7 << u"backup_{{current_date}}"_s << 23;
        QTest::newRow("caret inside") << u"a_b"_s << -1 << 0 << 2 << u"a_{{current_date}}b"_s << 18;
        // The selection wins over the caret: the 4 characters from 7 are replaced although the
        // caret is at 15, and the new caret is 7 + 16 = 23.
        QTest::newRow("selection") << u"backup_DATE.zip"_s << 7 << 4 << 15 << u"backup_{{current_date}}.zip"_s << 23;
        // Caret 9 lies beyond the 2 characters, so the text is appended and the caret ends at 2 +
        // 16 = 18.
        QTest::newRow("caret outside") << u"ab"_s << -1 << 0 << 9 << u"ab{{current_date}}"_s << 18;
    }
    void insertVariable()
    {
        QFETCH(QString, text);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionLength);
        QFETCH(int, caretAt);
        QFETCH(QString, result);
        QFETCH(int, caret);
        // No row expects -1, so the check below fails if the function leaves the caret unset.
        int at = -1;
        QCOMPARE(BatchStepFields::insertVariable(text, selectionStart, selectionLength, caretAt, u"current_date"_s,
                                                 &at),
                 result);
        QCOMPARE(at, caret);
    }

    // Through the field's button and the picker: the selection is replaced,
    // the caret follows; Cancel leaves the field as it was.
    void insertVariableThroughThePicker()
    {
        BatchStepCard *card = makeCard(BatchStep(u"step2"_s, BatchStepType::mkdir), 1,
                                       {{u"step1"_s, u"copyFiles"_s}});
        QLineEdit *name = card->field(u"folder_name"_s);
        QVERIFY(!action(card->field(u"remote"_s), u"insertVariable"_s)); // remote fields browse only
        QTest::keyClicks(name, u"backup_X"_s);
        // Selects just the X, so the variable takes its place and the caret lands at 7 + 16 = 23.
        name->setSelection(7, 1);
        action(name, u"insertVariable"_s)->trigger();
        VariablePickerDialog *picker = openPicker();
        QVERIFY(picker);
        QCOMPARE(picker->stepChipNames().first(), u"step1.files_transferred"_s);
        picker->pressChip(u"current_date"_s);
        QTRY_VERIFY(!pickerOpen());
        QTRY_COMPARE(name->text(), u"backup_{{current_date}}"_s);
        QCOMPARE(name->cursorPosition(), 23);
        QCOMPARE(_changes.last().parameters().value(u"folder_name"_s), u"backup_{{current_date}}"_s);

        action(name, u"insertVariable"_s)->trigger();
        picker = openPicker();
        QVERIFY(picker);
        picker->window()->findChild<QPushButton *>(u"cancel"_s)->click();
        QTRY_VERIFY(!pickerOpen());
        QCOMPARE(name->text(), u"backup_{{current_date}}"_s);
    }

    // The first bad reference of a field is shown under it, against the
    // steps above the card.
    void inlineErrors()
    {
        const QString ref = u"{{step1.full_path}}"_s;
        // The reference names the card's own step; with no steps above it, that counts as not
        // existing.
        BatchStepCard *first = makeCard(BatchStep(u"step1"_s, BatchStepType::copyFolder, {{u"dst_path"_s, ref}}));
        QCOMPARE(first->fieldError(u"dst_path"_s), u"Step \"step1\" does not exist or comes after this step"_s);
        QCOMPARE(first->fieldError(u"src_path"_s), QString());

        BatchStepCard *second = makeCard(BatchStep(u"step2"_s, BatchStepType::copyFolder, {{u"dst_path"_s, ref}}),
                                         1, {{u"step1"_s, u"mkdir"_s}});
        QCOMPARE(second->fieldError(u"dst_path"_s), QString());
        // Two faults in one text: an unknown output, then blanks inside the braces. Only the first
        // is shown; the next text keeps the second alone to prove it is one.
        second->field(u"src_path"_s)->setText(u"{{step1.deleted_path}} {{ current_date }}"_s);
        QCOMPARE(second->fieldError(u"src_path"_s), u"Step \"step1\" does not output variable \"deleted_path\""_s);
        second->field(u"src_path"_s)->setText(u"{{ current_date }}"_s);
        QCOMPARE(second->fieldError(u"src_path"_s), u"Invalid variable syntax"_s);

        // Moved to the top: same card, new number, the reference now fails.
        second->setStep(second->step(), 0, {});
        QCOMPARE(second->positionLabel()->text(), u"1"_s);
        QCOMPARE(second->fieldError(u"dst_path"_s), u"Step \"step1\" does not exist or comes after this step"_s);
    }

    // The pickers: a remote fills its field; browsing a folder with the
    // remote empty fills both fields, with it set only the path.
    void browsing()
    {
        BatchStepCard *card = makeCard(BatchStep(u"step1"_s, BatchStepType::copyFiles));
        PickerTestAnswers::instance().selectRemote = [] {
            return std::make_shared<RemoteItem>(u"gdrive"_s, u"drive"_s);
        };
        QString askedRemote;
        // Holds a reference to the local askedRemote, so this answer is usable only during this
        // test; cleanup() clears it.
        PickerTestAnswers::instance().browseFolderSelect = [&](const QString &remote, const QString &) {
            askedRemote = remote;
            return std::optional<QString>(u"docs/in"_s);
        };
        PickerTestAnswers::instance().browseRemoteFolder = [](const BrowseRemoteFolderArgs &args) {
            auto item = std::make_shared<FileItem>();
            item->Path = args.initPath.value_or(QString()) + u"/picked"_s;
            item->remoteItem = std::make_shared<RemoteItem>(u"box"_s, u"box"_s);
            return item;
        };
        // The remote is chosen first so that browsing dst_path takes the route for a known remote.
        // src_remote stays empty, which sends src_path down the other route below.
        action(card->field(u"dst_remote"_s), u"browseRemotes"_s)->trigger();
        QTRY_COMPARE(card->field(u"dst_remote"_s)->text(), u"gdrive"_s);
        action(card->field(u"dst_path"_s), u"browseFolder"_s)->trigger();
        QTRY_COMPARE(card->field(u"dst_path"_s)->text(), u"docs/in"_s);
        QCOMPARE(askedRemote, u"gdrive"_s);

        // The typed text is passed on as the starting path, which is why the result is
        // start/picked.
        card->field(u"src_path"_s)->setText(u"start"_s);
        action(card->field(u"src_path"_s), u"browseFolder"_s)->trigger();
        QTRY_COMPARE(card->field(u"src_path"_s)->text(), u"start/picked"_s);
        QCOMPARE(card->field(u"src_remote"_s)->text(), u"box"_s);
        QCOMPARE(_changes.last().parameters(),
                 (Params{{u"src_remote"_s, u"box"_s}, {u"src_path"_s, u"start/picked"_s},
                         {u"dst_remote"_s, u"gdrive"_s}, {u"dst_path"_s, u"docs/in"_s}}));
    }

    // The picker's two areas and its case-insensitive filter.
    void pickerFilter()
    {
        const QStringList system{u"current_date"_s, u"current_time"_s, u"current_datetime"_s,
                                 u"execution_start"_s};
        VariablePickerDialog first(system, {});
        QCOMPARE(first.systemChipNames(), system);
        QVERIFY(first.showsNoStepVariables());

        QStringList all = system;
        all << u"step1.full_path"_s << u"step1.folder_name"_s << u"step12.file_count"_s;
        VariablePickerDialog d(all, {});
        QVERIFY(!d.showsNoStepVariables());
        // The dot keeps step12 out, and the capitals show that case is ignored.
        d.filterField()->setText(u"STEP1."_s);
        QCOMPARE(d.systemChipNames(), QStringList{});
        QCOMPARE(d.stepChipNames(), (QStringList{u"step1.full_path"_s, u"step1.folder_name"_s}));
        // Matches anywhere in the name: current_time and current_datetime contain it, current_date
        // and execution_start do not.
        d.filterField()->setText(u"time"_s);
        QCOMPARE(d.systemChipNames(), (QStringList{u"current_time"_s, u"current_datetime"_s}));
        QVERIFY(d.showsNoStepVariables());
        d.filterField()->setText(u"nothing"_s);
        QVERIFY(d.systemChipNames().isEmpty());
        QVERIFY(d.showsNoStepVariables());
        d.filterField()->clear();
        // Clearing the filter brings back the whole list in its original order.
        QCOMPARE(d.filteredSuggestions(), all);
    }
};

TARN_TEST_MAIN(TestBatchStepCard)

#include "test_batch_step_card.moc"
