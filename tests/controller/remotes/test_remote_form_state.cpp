/*
 * Exercises the remote form's model, the remote chooser and the stored view preference, mostly
 * against a real rclone process. One rclone with prepared remotes is started for the whole run,
 * and a front before it records the application's calls. Slots fill a form, save it through the
 * selected connection, and compare the body that went out with what rclone stored. Slots about
 * parsing, filtering or quoting build their options by hand and send nothing. The connection, the
 * provider list, the remote list and the catalogue rows are shared, so a slot that changes any of
 * them has to put it back.
 */
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/remotes/remote_chooser.h"
#include "controller/remotes/remote_form_state.h"
#include "util/global.h"
#include "db/preferences.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {
// Builds an option by hand, so a test does not depend on which options the installed rclone lists.
// The defaults give an optional, non-advanced string option without a provider filter, which
// therefore applies to every provider.
Option plainOption(const QString &name, bool advanced = false, bool required = false,
                   std::optional<QString> filter = std::nullopt, QList<Example> examples = {},
                   const QString &type = QStringLiteral("string"))
{
    // An empty example list is passed on as an absent one, so an option without examples looks the
    // same however the caller left them out.
    return Option(advanced, QString(), name, QStringLiteral("help of ") + name, false, name, required, type,
                  examples.isEmpty() ? std::nullopt : std::optional<QList<Example>>(examples), std::nullopt, filter);
}

// Keeps the order and the duplicates: rclone may list one name several times, and
// optionOrderAndAdvancedFlags counts how often "region" is left.
QStringList optionNames(const QList<const Option *> &options)
{
    QStringList out;
    for (const Option *o : options)
        out.append(o->name);
    return out;
}

// Turns an obscured password back into its plain text with rclone's own reveal command. Obscuring
// mixes in random bytes, so two obscured forms of one password differ and only revealed texts can
// be compared.
QString revealed(const QString &obscured)
{
    QProcess reveal;
    // "--" first: an obscured value may begin with "-", which rclone would
    // read as a flag.
    reveal.start(RcloneServer::executable(), {QStringLiteral("reveal"), QStringLiteral("--"), obscured});
    // Waits at most 10 seconds. If rclone does not start or prints nothing, the result is an empty
    // string and the caller's comparison fails.
    reveal.waitForFinished(10000);
    // Trimming drops the line end that rclone prints, and would also drop blanks at either end of
    // a password, so the tests use passwords without them.
    return QString::fromUtf8(reveal.readAllStandardOutput()).trimmed();
}
} // namespace

// The remote form's model against a real rclone's provider list: which
// options show and in what order, locked values, value lists, upstream rows,
// the required check, edit-mode filling and what create and update send.
class TestRemoteFormState : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    // Holds a reference to *_rclone, so it has to go first; it is declared after _rclone and reset
    // before it in cleanupTestCase.
    std::unique_ptr<RcloneFront> _front;
    // The catalogue rows, loaded once in initTestCase. Copies of a row still share its
    // providerInfo pointer, so that object must be cloned before a test changes it.
    QList<NewRemoteProviderItem> _items;

    // Finds a row by its key, which is not the backend type: "AWS", "Ceph" and "Minio" are
    // separate rows of the one backend s3. It returns a copy whose option list can be replaced
    // freely. A missing key ends the whole run, since no form could be built.
    NewRemoteProviderItem item(const QString &key)
    {
        for (const NewRemoteProviderItem &i : std::as_const(_items)) {
            if (i.providerInfo && i.providerInfo->name == key)
                return i;
        }
        qFatal("no catalogue row %s", qPrintable(key));
    }
    // Asks rclone directly, past the front, so this call does not show up in count() or lastBody()
    // and the front's `answer` cannot take it over.
    QJsonObject stored(const QString &name)
    {
        return _rclone->call(QStringLiteral("config/get"), {{"name", name}}).json;
    }
    // Passing no catalogue row but a remote's name puts the form in edit mode. The values arrive
    // only with loadEditMode, so the form is handed out after that coroutine has ended.
    std::unique_ptr<RemoteFormState> editForm(const QString &name)
    {
        auto form = std::make_unique<RemoteFormState>(std::nullopt, name, getNewRemoteProviderItems());
        QCoro::waitFor(form->loadEditMode());
        return form;
    }
    // Waits for the save to end and returns its result. A caller that expects a failure passes
    // `error` and gets the text; otherwise the text is printed, so that a failed
    // QVERIFY(save(...)) shows its reason.
    bool save(RemoteFormState &form, QString *error = nullptr)
    {
        QString e;
        const bool ok = QCoro::waitFor(form.saveRemote(false, &e));
        if (error)
            *error = e;
        else if (!ok)
            qWarning("save failed: %s", qPrintable(e));
        return ok;
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options options;
        // "my drive" has a blank on purpose: values that name it must be quoted in an upstreams
        // text, which several slots check.
        options.aliasRemotes = {QStringLiteral("left"), QStringLiteral("right"), QStringLiteral("my drive")};
        // Written straight into the config because the form could not make all of them: "oddS3"
        // names a maker without a catalogue row, and "odd" a backend that rclone does not have.
        // editModeChoosesTheKind opens each of these five.
        options.extraConfig = QStringLiteral("[wasabi]\ntype = s3\nprovider = Wasabi\naccess_key_id = k\n\n"
                                             "[oddS3]\ntype = s3\nprovider = NoSuchMaker\n\n"
                                             "[shared]\ntype = drive\nteam_drive = 0AbC\nscope = drive\n\n"
                                             "[sharedme]\ntype = drive\nshared_with_me = true\n\n"
                                             "[odd]\ntype = nosuchbackend\n");
        _rclone = std::make_unique<RcloneServer>(options);
        QVERIFY(_rclone->start());
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
        // Has to come before the fetches below, which go to the selected connection. It selects
        // the front's address, with the account of the rclone behind it.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());
        QVERIFY(!Providers::instance().providerItems.isEmpty());
        // Taken after the provider list has been stored, because the rows carry rclone's option
        // lists.
        _items = getNewRemoteProviderItems();
        // Fills the list of known remotes, in which pickerStart later finds "my drive" and does
        // not find "nowhere".
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
    }
    // Qt Test runs this before each slot and each data row, so counts such as "one fscache/clear"
    // start from zero every time.
    void init() { _front->server().clearRequests(); }
    void cleanupTestCase()
    {
        // The users go before what they use: first the connection and the lists filled through it,
        // then the front, and last the rclone it refers to.
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        Providers::resetInstance();
        _front.reset();
        _rclone.reset();
    }

    void providerFilter_data()
    {
        QTest::addColumn<QString>("filter"); // "<none>" for an absent filter
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("shown");
        QTest::newRow("absent") << "<none>" << "AWS" << true;
        QTest::newRow("empty") << "" << "AWS" << true;
        QTest::newRow("AWS for AWS") << "AWS" << "AWS" << true;
        QTest::newRow("AWS for Ceph") << "AWS" << "Ceph" << false;
        QTest::newRow("AWS,Ceph for Ceph") << "AWS,Ceph" << "Ceph" << true;
        // A leading "!" turns the whole list round, not just its first name: "!AWS,Ceph" hides the
        // option for AWS and for Ceph, and shows it for Minio.
        QTest::newRow("!AWS,Ceph for AWS") << "!AWS,Ceph" << "AWS" << false;
        QTest::newRow("!AWS,Ceph for Ceph") << "!AWS,Ceph" << "Ceph" << false;
        QTest::newRow("!AWS,Ceph for Minio") << "!AWS,Ceph" << "Minio" << true;
        // Names are compared exactly, with blanks and case counting. The provider lists of
        // examples are read more loosely: there " Minio , Ceph ," does match Ceph.
        QTest::newRow("leading blank") << " Ceph" << "Ceph" << false;
        QTest::newRow("case") << "aws" << "AWS" << false;
    }
    void providerFilter()
    {
        QFETCH(QString, filter);
        QFETCH(QString, key);
        QFETCH(bool, shown);
        const std::optional<QString> f = filter == QLatin1String("<none>") ? std::nullopt : std::optional(filter);
        QCOMPARE(RemoteFormState::shouldShowOption(f, key), shown);
    }

    void necessaryOptions()
    {
        RemoteProviderInfo row;
        // Covers the forms an entry can take. Blanks around the name and the value are trimmed, a
        // name without "=" gets an empty value, and "a=b=c" is dropped because it does not split
        // into exactly two parts.
        row.necessaryOptions = {QStringLiteral("provider=AWS"), QStringLiteral(" region "),
                                QStringLiteral(" shared_with_me = true "), QStringLiteral("a=b=c")};
        const QMap<QString, QString> map = RemoteFormState::parseNecessaryOptions(row);
        QCOMPARE(map, (QMap<QString, QString>{{"provider", "AWS"}, {"region", ""}, {"shared_with_me", "true"}}));
    }

    // Three kinds of catalogue row over rclone's own option lists.
    void optionOrderAndAdvancedFlags()
    {
        RemoteFormState s3(item(QStringLiteral("AWS")), std::nullopt, _items);
        QCOMPARE(s3.selectedProviderType(), QStringLiteral("AWS"));
        const QStringList first{"provider", "access_key_id", "secret_access_key", "region", "no_check_bucket"};
        // rclone describes "region" once per group of providers: all of
        // them come in the region's place.
        const QList<Option> &options = s3.providerItem()->options;
        // Collects the names before the first advanced option and folds equal neighbours into one.
        // Several "region" entries in a row count once, but a "region" further away would appear
        // again and fail the comparison.
        QStringList lead;
        int i = 0;
        for (; i < options.size() && !options[i].advanced; ++i) {
            if (lead.isEmpty() || lead.last() != options[i].name)
                lead.append(options[i].name);
        }
        QCOMPARE(lead, first);
        // Goes on where the loop above stopped. Together they prove that no basic option comes
        // after an advanced one.
        for (; i < options.size(); ++i)
            QVERIFY2(options[i].advanced, qPrintable(options[i].name));
        // provider=AWS is locked: its value, marked for sending, no button
        // although rclone lists examples for it.
        const Option *provider = s3.option(QStringLiteral("provider"));
        // Checked first so that the `none` below means something: without examples the option
        // would have no drop-down anyway.
        QVERIFY(provider->examples && !provider->examples->isEmpty());
        QVERIFY(s3.isLocked(*provider));
        QCOMPARE(provider->controller, QStringLiteral("AWS"));
        QVERIFY(provider->modified);
        QCOMPARE(s3.optionButton(*provider), RemoteFormState::OptionButton::none);
        // Only AWS's own "region" shows among rclone's per-provider ones.
        const QStringList shown = optionNames(s3.visibleOptions());
        // The count is taken on the visible options, where the provider filter has already been
        // applied; providerItem()->options still holds every "region".
        QCOMPARE(shown.count(QStringLiteral("region")), 1);
        QCOMPARE(shown.mid(0, 5), first);

        // Google Drive hides everything behind the advanced toggle.
        RemoteFormState drive(item(QStringLiteral("drive")), std::nullopt, _items);
        QVERIFY(drive.visibleOptions().isEmpty());
        drive.setShowAdvanced(true);
        QVERIFY(drive.visibleOptions().size() > 5);
        QVERIFY(drive.hasOAuth());

        // The local disk keeps rclone's flags and order.
        RemoteFormState local(item(QStringLiteral("local")), std::nullopt, _items);
        // Points into the shared provider list, so it stays valid only while nothing replaces that
        // list. The loop leaves it null if rclone lists no "local".
        const ProviderItem *raw = nullptr;
        for (const ProviderItem &p : std::as_const(Providers::instance().providerItems))
            raw = p.name == QLatin1String("local") ? &p : raw;
        QVERIFY(raw);
        // A mismatch ends the slot here, which keeps the index in the loop below within both
        // lists.
        QCOMPARE(local.providerItem()->options.size(), raw->options.size());
        for (int i = 0; i < raw->options.size(); ++i) {
            QCOMPARE(local.providerItem()->options[i].name, raw->options[i].name);
            QCOMPARE(local.providerItem()->options[i].advanced, raw->options[i].advanced);
        }
        QVERIFY(!local.hasOAuth());
        // Each form has its own copies of the options.
        const QString before = raw->options.first().controller;
        // Typing into the form must not reach the shared list, or the next form would open with
        // this text in it.
        local.setOptionText(local.providerItem()->options.first().name, QStringLiteral("typed in the form"));
        QCOMPARE(raw->options.first().controller, before);
    }

    void optionButtons()
    {
        RemoteFormState alias(item(QStringLiteral("alias")), std::nullopt, _items);
        QCOMPARE(alias.optionButton(*alias.option(QStringLiteral("remote"))), RemoteFormState::OptionButton::folder);
        RemoteFormState local(item(QStringLiteral("local")), std::nullopt, _items);
        for (const Option &o : local.providerItem()->options) {
            // The expected button is worked out from each option itself, so the test holds for
            // whatever options the installed rclone lists: a bool or an option with examples gets
            // the drop-down, anything else gets none.
            const bool list = o.type == QLatin1String("bool") || !o.examples.value_or(QList<Example>()).isEmpty();
            QCOMPARE(local.optionButton(o), list ? RemoteFormState::OptionButton::dropDown
                                                  : RemoteFormState::OptionButton::none);
        }
    }

    void examples_data()
    {
        QTest::addColumn<QString>("providerType");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("AWS") << "AWS" << QStringList{"a", "b"};
        QTest::newRow("Ceph, blanks around") << "Ceph" << QStringList{"b", "d"};
        // When no example names the provider, all four are offered, even "c", which names nobody.
        // As soon as one example matches, the unnamed "c" is left out, as the AWS row shows.
        QTest::newRow("none names it") << "Wasabi" << QStringList{"a", "b", "c", "d"};
    }
    void examples()
    {
        QFETCH(QString, providerType);
        QFETCH(QStringList, values);
        // For Ceph, "b" matches through "AWS,Ceph" and "d" through " Minio , Ceph ,", whose blanks
        // and trailing comma are ignored; "a" and "c" fall away.
        const Option o = plainOption(QStringLiteral("endpoint"), false, false, std::nullopt,
                                     {Example{"a", "", "AWS"}, Example{"b", "", "AWS,Ceph"}, Example{"c", "", ""},
                                      Example{"d", "", " Minio , Ceph ,"}});
        QStringList got;
        for (const Example &e : RemoteFormState::examplesFor(o, providerType))
            got.append(e.value);
        QCOMPARE(got, values);
    }

    void chosenValueNarrowsTheFilter()
    {
        NewRemoteProviderItem synthetic = item(QStringLiteral("Ceph"));
        synthetic.options = {plainOption(QStringLiteral("provider")),
                             plainOption(QStringLiteral("endpoint"), false, false, QStringLiteral("Ceph,Minio")),
                             plainOption(QStringLiteral("flag"), false, false, std::nullopt, {}, "bool")};
        // The copied row still shares its providerInfo with _items. Without a clone, the clear()
        // below would empty the necessary options of the real Ceph row for every later slot.
        synthetic.providerInfo = std::make_shared<RemoteProviderInfo>(*synthetic.providerInfo);
        // Without necessary options, "provider" is not locked to a value as it is in the AWS row,
        // so it can be chosen further down.
        synthetic.providerInfo->necessaryOptions.clear();
        RemoteFormState form(synthetic, std::nullopt, _items);
        form.chooseValue(QStringLiteral("endpoint"), QStringLiteral("e1"));
        // Choosing a value ties the option to the provider selected at that moment: the filter
        // "Ceph,Minio" becomes "Ceph", since the value was picked from Ceph's list.
        QCOMPARE(form.option(QStringLiteral("endpoint"))->provider, std::optional<QString>(QStringLiteral("Ceph")));
        QVERIFY(form.option(QStringLiteral("endpoint"))->modified);
        form.chooseValue(QStringLiteral("flag"), QStringLiteral("true"));
        QCOMPARE(form.option(QStringLiteral("flag"))->controller, QStringLiteral("true"));
        form.chooseValue(QStringLiteral("provider"), QStringLiteral("Minio"));
        // The selected provider follows the value of the "provider" option, not the row the form
        // was opened with.
        QCOMPARE(form.selectedProviderType(), QStringLiteral("Minio"));
    }

    void requiredCheck()
    {
        NewRemoteProviderItem synthetic = item(QStringLiteral("local"));
        // One option that may stay empty, one that is required but advanced, and one that is
        // required only for a provider this form does not have.
        synthetic.options = {plainOption(QStringLiteral("shown")),
                             plainOption(QStringLiteral("hiddenRequired"), true, true),
                             plainOption(QStringLiteral("otherProvider"), true, true, QStringLiteral("Minio"))};
        RemoteFormState form(synthetic, std::nullopt, _items);
        QVERIFY(!form.checkToSave());
        // The missing remote name is what blocks here. It is not an option, so blockingOption()
        // stays empty although the save is refused.
        QCOMPARE(form.blockingOption(), QString());
        form.setRemoteName(QStringLiteral("disk"));
        // Hidden behind the advanced toggle, still required.
        QVERIFY(!form.visibleOptions().contains(form.option(QStringLiteral("hiddenRequired"))));
        QVERIFY(!form.checkToSave());
        QCOMPARE(form.blockingOption(), QStringLiteral("hiddenRequired"));
        form.setOptionText(QStringLiteral("hiddenRequired"), QStringLiteral("v"));
        // The option of another provider does not apply.
        QVERIFY(form.checkToSave());
    }

    // A value with a line break would write lines of its own into rclone's
    // config file: it blocks the save and is named like an empty required
    // option. A break at either end is trimmed away before sending, and a
    // password reaches rclone obscured, so neither blocks.
    void lineBreaksBlockTheSave_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("password");
        QTest::addColumn<bool>("saves");
        QTest::newRow("line feed") << "x\n[left]\nremote = /" << false << false;
        QTest::newRow("carriage return") << "x\r[left]" << false << false;
        // Built from a QChar because a plain C string would end at the NUL, and the row would then
        // test just "x".
        QTest::newRow("NUL") << QStringLiteral("x") + QChar(0) + QStringLiteral("y") << false << false;
        QTest::newRow("at the end, trimmed") << "/tmp\r\n" << false << true;
        QTest::newRow("in a password") << "pa\nss" << true << true;
    }
    void lineBreaksBlockTheSave()
    {
        QFETCH(QString, value);
        QFETCH(bool, password);
        QFETCH(bool, saves);
        NewRemoteProviderItem synthetic = item(QStringLiteral("local"));
        Option target = plainOption(QStringLiteral("target"));
        target.isPassword = password;
        // Two options, so the test shows that the blocking one is named and that the harmless
        // "plain" before it is passed over.
        synthetic.options = {plainOption(QStringLiteral("plain")), target};
        RemoteFormState form(synthetic, std::nullopt, _items);
        form.setRemoteName(QStringLiteral("disk"));
        form.setOptionText(QStringLiteral("plain"), QStringLiteral("fine"));
        form.setOptionText(QStringLiteral("target"), value);
        QCOMPARE(form.checkToSave(), saves);
        // The check of a single option and the check of the whole form have to agree, or the form
        // would refuse a save without naming the right field.
        QCOMPARE(RemoteFormState::breaksConfigLine(*form.option(QStringLiteral("target"))), !saves);
        QCOMPARE(form.blockingOption(), saves ? QString() : QStringLiteral("target"));
        QVERIFY(!RemoteFormState::breaksConfigLine(*form.option(QStringLiteral("plain"))));
    }

    void remoteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        // Blanks are allowed inside a name but not at its ends. A colon is refused because rclone
        // ends the remote's name at the first one in "remote:path", and a slash because it belongs
        // to paths.
        QTest::newRow("plain") << "my_remote-1.x+y@z" << true;
        QTest::newRow("inner blank") << "my drive" << true;
        QTest::newRow("letters of any script") << "Fotos_ÄÖÜ_写真" << true;
        QTest::newRow("leading dash") << "-x" << false;
        QTest::newRow("leading blank") << " x" << false;
        QTest::newRow("trailing blank") << "x " << false;
        QTest::newRow("colon") << "a:b" << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("empty") << "" << false;
    }
    void remoteNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(RemoteFormState::isValidRemoteName(name), valid);
    }

    void masking_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("masked");
        QTest::newRow("secret") << "secret_access_key" << true;
        QTest::newRow("pass") << "pass" << true;
        QTest::newRow("token") << "token" << true;
        QTest::newRow("api key") << "api_key" << true;
        QTest::newRow("plain") << "region" << false;
    }
    void masking()
    {
        QFETCH(QString, name);
        QFETCH(bool, masked);
        // The options differ only in their name and the texts made from it, so the verdict rests
        // on the name and not on a password flag.
        QCOMPARE(RemoteFormState::isMasked(plainOption(name)), masked);
    }

    void upstreamTexts_data()
    {
        QTest::addColumn<bool>("combine");
        QTest::addColumn<QStringList>("rows"); // combine: "dir|remote"
        QTest::addColumn<QString>("text");
        // The blank-only row disappears instead of leaving a double space, and a row that the user
        // has already quoted is not quoted a second time.
        QTest::newRow("union, empty row skipped, user's quotes kept")
            << false << QStringList{"gdrive:a", "  ", "\"My Drive:b\""} << "gdrive:a \"My Drive:b\"";
        QTest::newRow("union, blank quoted") << false << QStringList{" my drive:docs/2024 "} << "\"my drive:docs/2024\"";
        QTest::newRow("combine") << true << QStringList{"docs|gdrive:Documents", "photos|gdrive:Pictures"}
                                 << "docs=gdrive:Documents photos=gdrive:Pictures";
        // The quotes go round the whole "dir=remote" pair, not just the part with the blank, since
        // rclone splits the list at blanks first and at "=" afterwards.
        QTest::newRow("combine, blank quotes the pair")
            << true << QStringList{"My Docs|gdrive:Documents"} << "\"My Docs=gdrive:Documents\"";
        QTest::newRow("combine, half rows skipped") << true << QStringList{"|gdrive:x", "d|", "a|b:"} << "a=b:";
    }
    void upstreamTexts()
    {
        QFETCH(bool, combine);
        QFETCH(QStringList, rows);
        QFETCH(QString, text);
        if (!combine) {
            QCOMPARE(RemoteFormState::unionUpstreamsText(rows), text);
            return;
        }
        QList<CombineRow> pairs;
        // Splits at the first "|" only, so everything after it is the remote. "d|" gives the dir
        // "d" with an empty remote, and "|gdrive:x" the reverse; both are half rows that the text
        // leaves out.
        for (const QString &r : rows)
            pairs.append(CombineRow{r.section(QLatin1Char('|'), 0, 0), r.section(QLatin1Char('|'), 1)});
        QCOMPARE(RemoteFormState::combineUpstreamsText(pairs), text);
    }

    void storedUpstreams_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("entries");
        // The way back from the texts above: blanks split the list except inside quotes, and the
        // quotes themselves are removed. A combine entry stays one "dir=remote" string at this
        // stage.
        QTest::newRow("union") << " gdrive:a  \"My Drive:b\" " << QStringList{"gdrive:a", "My Drive:b"};
        QTest::newRow("combine") << "docs=gdrive:Docs \"My Docs=box:My Files\""
                                 << QStringList{"docs=gdrive:Docs", "My Docs=box:My Files"};
        QTest::newRow("empty quotes dropped") << "a: \"\" b:" << QStringList{"a:", "b:"};
    }
    void storedUpstreams()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, entries);
        QCOMPARE(RemoteFormState::splitUpstreams(stored), entries);
    }

    void quotesAndPickedLocations()
    {
        // A single quote mark is both first and last character but not a pair, so it stays.
        QCOMPARE(RemoteFormState::stripOuterDoubleQuotes(QStringLiteral("\"")), QStringLiteral("\""));
        QCOMPARE(RemoteFormState::stripOuterDoubleQuotes(QStringLiteral("\"\"")), QString());
        QCOMPARE(RemoteFormState::stripOuterDoubleQuotes(QStringLiteral(" \"a b\" ")), QStringLiteral("a b"));
        // "C:/" and "/" end in a slash and are local roots, so the path is appended directly. A
        // remote such as "gdrive" gets a colon between.
        QCOMPARE(RemoteFormState::pickedLocationText(QStringLiteral("C:/"), QStringLiteral("Users/x")),
                 QStringLiteral("C:/Users/x"));
        QCOMPARE(RemoteFormState::pickedLocationText(QStringLiteral("/"), QStringLiteral("home")),
                 QStringLiteral("/home"));
        QCOMPARE(RemoteFormState::pickedLocationText(QStringLiteral("gdrive"), QStringLiteral("photos")),
                 QStringLiteral("gdrive:photos"));
        // Where the folder picker starts for a field's text.
        const auto [remote, path] = RemoteFormState::pickerStart(QStringLiteral("\"my drive:photos/2024\""));
        // The quotes are removed before the text is split at the colon, and the remote is then
        // looked up in the fetched list. An unknown remote or an empty text gives a null remote.
        QVERIFY(remote);
        QCOMPARE(remote->remoteName, QStringLiteral("my drive"));
        QCOMPARE(path, QStringLiteral("photos/2024"));
        QVERIFY(!RemoteFormState::pickerStart(QStringLiteral("nowhere:photos")).first);
        QVERIFY(!RemoteFormState::pickerStart(QString()).first);
    }

    void unionRowsOfTheForm()
    {
        RemoteFormState form(item(QStringLiteral("union")), std::nullopt, _items);
        QVERIFY(form.hasVirtualUpstreams());
        QVERIFY(!form.isCombine());
        // Called twice because a screen may ask for it repeatedly: the second call must not add
        // another empty row.
        form.ensureUpstreamsInit();
        form.ensureUpstreamsInit();
        QCOMPARE(form.unionRows(), QStringList{QString()});
        form.setUnionRow(0, QStringLiteral("left:"));
        form.addUpstreamField();
        form.addUpstreamField();
        form.pickUnionRow(1, QStringLiteral("my drive"), QStringLiteral("docs/2024"));
        form.setUnionRow(2, QStringLiteral("right:x"));
        // Changing a row rewrites the option's text at once, so nothing has to be called before
        // saving. The picked row is quoted for the blank in "my drive".
        QCOMPARE(form.option(QStringLiteral("upstreams"))->controller,
                 QStringLiteral("left: \"my drive:docs/2024\" right:x"));
        QVERIFY(form.option(QStringLiteral("upstreams"))->modified);
        form.removeUpstreamField(1);
        // An index past the end is ignored: the two rows that are left stay as they are.
        form.removeUpstreamField(7);
        QCOMPARE(form.unionRows(), (QStringList{"left:", "right:x"}));
        QCOMPARE(form.option(QStringLiteral("upstreams"))->controller, QStringLiteral("left: right:x"));

        RemoteFormState combine(item(QStringLiteral("combine")), std::nullopt, _items);
        QVERIFY(combine.isCombine());
        combine.ensureUpstreamsInit();
        // The directory name is entered first; picking a location afterwards fills only the remote
        // and keeps "photos".
        combine.setCombineRow(0, CombineRow{QStringLiteral("photos"), QString()});
        combine.pickCombineRow(0, QStringLiteral("my drive"), QStringLiteral("Pictures"));
        QCOMPARE(combine.option(QStringLiteral("upstreams"))->controller, QStringLiteral("\"photos=my drive:Pictures\""));
        combine.addUpstreamField(QStringLiteral("docs=left:Documents"));
        QCOMPARE(combine.combineRows().last().remote, QStringLiteral("left:Documents"));
        combine.removeUpstreamField(0);
        // Index 0 again, because the second row has moved up. With the last row gone, the option's
        // text is empty and not a leftover pair.
        combine.removeUpstreamField(0);
        QVERIFY(combine.combineRows().isEmpty());
        QCOMPARE(combine.option(QStringLiteral("upstreams"))->controller, QString());
    }

    // An alias made and edited through the form: the bodies rclone gets.
    void createAndUpdateBodies()
    {
        const QString target = _rclone->dataDir(QStringLiteral("left"));
        RemoteFormState form(item(QStringLiteral("alias")), std::nullopt, _items);
        form.setRemoteName(QStringLiteral("made by form"));
        QVERIFY(!form.checkToSave());
        QCOMPARE(form.blockingOption(), QStringLiteral("remote"));
        form.setOptionText(QStringLiteral("remote"), target);
        QVERIFY(form.checkToSave());
        QVERIFY(save(form));
        // Compares the whole body, so an option that was sent without having been changed would
        // fail the test too.
        QCOMPARE(_front->lastBody(QStringLiteral("config/create")),
                 QJsonObject({{"name", "made by form"}, {"type", "alias"},
                              {"parameters", QJsonObject{{"remote", target}}}}));
        // A successful create clears rclone's cache of opened remotes once;
        // refusedSaveKeepsRclonesText checks that a refused one does not.
        QCOMPARE(_front->count(QStringLiteral("fscache/clear")), 1);
        // The slot never fetches the list itself, so finding the new remote shows that the save
        // refreshed it.
        QVERIFY(FetchRemoteList::instance().getRemoteItem(QStringLiteral("made by form")));

        auto edit = editForm(QStringLiteral("made by form"));
        QCOMPARE(edit->titleProviderName(), QStringLiteral("Alias"));
        QCOMPARE(edit->option(QStringLiteral("remote"))->controller, target);
        // Loaded values are not marked as modified. The update sends only modified options, so
        // this flag keeps untouched ones out of the body.
        QVERIFY(!edit->option(QStringLiteral("remote"))->modified);
        // The name of a stored remote cannot change.
        edit->setRemoteName(QStringLiteral("other"));
        QCOMPARE(edit->remoteName(), QStringLiteral("made by form"));
        edit->setOptionText(QStringLiteral("remote"), QStringLiteral("right:sub"));
        QVERIFY(save(*edit));
        // An update carries no type, only the name and the one option that changed.
        QCOMPARE(_front->lastBody(QStringLiteral("config/update")),
                 QJsonObject({{"name", "made by form"}, {"parameters", QJsonObject{{"remote", "right:sub"}}}}));
        QCOMPARE(stored(QStringLiteral("made by form")).value(QStringLiteral("remote")).toString(),
                 QStringLiteral("right:sub"));
        // The shared rclone keeps its config for the whole run, so remotes made here are removed
        // again.
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("made by form"))));
    }

    void refusedSaveKeepsRclonesText()
    {
        RemoteFormState form(item(QStringLiteral("alias")), std::nullopt, _items);
        form.setRemoteName(QStringLiteral("x"));
        form.setOptionText(QStringLiteral("remote"), QStringLiteral("/tmp"));
        // Fails config/create alone; nullopt lets the front pass every other call on to rclone.
        _front->answer = [](const QString &endpoint, const QJsonObject &) -> std::optional<FakeHttpServer::Response> {
            if (endpoint == QLatin1String("config/create"))
                return FakeHttpServer::Response::json({{"error", "refused for the test"}}, 500);
            return std::nullopt;
        };
        QString error;
        QVERIFY(!save(form, &error));
        // Taken out before the comparisons: a failed one leaves the slot at once, and the front
        // would then go on refusing creates in later slots.
        _front->answer = nullptr;
        QCOMPARE(error, QStringLiteral("refused for the test"));
        QVERIFY(!form.isSaving());
        // The refused create must end the save: no cache is cleared, and the form is no longer
        // marked as saving.
        QCOMPARE(_front->count(QStringLiteral("fscache/clear")), 0);
    }

    // A crypt password typed in the form ends up in rclone's config as the
    // password itself; an update that does not touch it leaves it alone.
    void passwordsRoundTrip()
    {
        // Umlauts and inner blanks show that the password survives the trip through JSON, the
        // config file and reveal unharmed.
        const QString typed = QStringLiteral("pä ss wörd 1");
        RemoteFormState form(item(QStringLiteral("crypt")), std::nullopt, _items);
        form.setRemoteName(QStringLiteral("vault"));
        form.setOptionText(QStringLiteral("remote"), QStringLiteral("left:vault"));
        form.setOptionText(QStringLiteral("password"), typed);
        QVERIFY(save(form));
        const QString first = stored(QStringLiteral("vault")).value(QStringLiteral("password")).toString();
        QVERIFY(first != typed);
        QCOMPARE(revealed(first), typed);

        auto edit = editForm(QStringLiteral("vault"));
        // The edit form holds the obscured text as rclone stores it, not the typed password. It
        // must not be sent back as if it were newly typed, which the check of the sent keys below
        // guards.
        QCOMPARE(edit->option(QStringLiteral("password"))->controller, first);
        edit->setOptionText(QStringLiteral("remote"), QStringLiteral("right:vault"));
        QVERIFY(save(*edit));
        const QJsonObject sent = _front->lastBody(QStringLiteral("config/update")).value(QStringLiteral("parameters")).toObject();
        QCOMPARE(sent.keys(), QStringList{QStringLiteral("remote")});
        QCOMPARE(revealed(stored(QStringLiteral("vault")).value(QStringLiteral("password")).toString()), typed);

        auto again = editForm(QStringLiteral("vault"));
        again->setOptionText(QStringLiteral("password"), QStringLiteral("new one"));
        QVERIFY(save(*again));
        QCOMPARE(revealed(stored(QStringLiteral("vault")).value(QStringLiteral("password")).toString()),
                 QStringLiteral("new one"));
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("vault"))));
    }

    // Union and combine values with blanks go to rclone quoted and come
    // back as the same rows.
    void upstreamsRoundTrip()
    {
        RemoteFormState u(item(QStringLiteral("union")), std::nullopt, _items);
        u.setRemoteName(QStringLiteral("both"));
        u.ensureUpstreamsInit();
        u.setUnionRow(0, QStringLiteral("left:"));
        u.addUpstreamField();
        u.setUnionRow(1, QStringLiteral("my drive:docs/2024"));
        QVERIFY(save(u));
        QCOMPARE(stored(QStringLiteral("both")).value(QStringLiteral("upstreams")).toString(),
                 QStringLiteral("left: \"my drive:docs/2024\""));
        auto ue = editForm(QStringLiteral("both"));
        // A loaded row with a blank comes back with its quotes, so that building the text again
        // gives the stored value and leaves the option unmodified.
        QCOMPARE(ue->unionRows(), (QStringList{"left:", "\"my drive:docs/2024\""}));
        QVERIFY(!ue->option(QStringLiteral("upstreams"))->modified);
        // The union lists both folders.
        _rclone->writeFile(QStringLiteral("left"), QStringLiteral("a.txt"), "a");
        _rclone->writeFile(QStringLiteral("my drive"), QStringLiteral("docs/2024/b.txt"), "b");
        const QJsonArray list = _rclone->call(QStringLiteral("operations/list"), {{"fs", "both:"}, {"remote", ""}})
                                    .json.value(QStringLiteral("list")).toArray();
        // "a.txt" comes from left: and "b.txt" from the quoted upstream, so rclone has read both
        // entries. The count also relies on no earlier slot having put files at the top of "left".
        QCOMPARE(list.size(), 2);

        RemoteFormState c(item(QStringLiteral("combine")), std::nullopt, _items);
        c.setRemoteName(QStringLiteral("joined"));
        c.ensureUpstreamsInit();
        c.setCombineRow(0, CombineRow{QStringLiteral("photos"), QStringLiteral("left:Pictures")});
        c.addUpstreamField();
        c.setCombineRow(1, CombineRow{QStringLiteral("My Docs"), QStringLiteral("my drive:docs")});
        QVERIFY(save(c));
        QCOMPARE(stored(QStringLiteral("joined")).value(QStringLiteral("upstreams")).toString(),
                 QStringLiteral("photos=left:Pictures \"My Docs=my drive:docs\""));
        auto ce = editForm(QStringLiteral("joined"));
        // Comes before the access to row 1, which must exist.
        QCOMPARE(ce->combineRows().size(), 2);
        QCOMPARE(ce->combineRows()[1].dir, QStringLiteral("My Docs"));
        QCOMPARE(ce->combineRows()[1].remote, QStringLiteral("my drive:docs"));
        // Adding a row in edit mode appends to the stored ones.
        ce->addUpstreamField();
        // Two stored rows plus the new empty one. The form is not saved afterwards, so rclone
        // never gets the half row.
        QCOMPARE(ce->combineRows().size(), 3);
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("both"))));
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("joined"))));
    }

    void editModeChoosesTheKind_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("key");   // "" for no kind
        QTest::addColumn<QString>("title");
        QTest::newRow("s3 of a known maker") << "wasabi" << "Wasabi" << "Wasabi";
        // An s3 remote whose maker has no row of its own falls back to the AWS row, so it can
        // still be edited.
        QTest::newRow("s3 of an unknown maker") << "oddS3" << "AWS" << "Amazon S3";
        // The title can be more exact than the key: team_drive makes it a shared drive, while the
        // row is still "drive". With shared_with_me the remote has a row of its own.
        QTest::newRow("shared drive") << "shared" << "drive" << "Google Shared Drive";
        QTest::newRow("shared with me") << "sharedme" << "drive share with me" << "Google Drive Shared with me";
        QTest::newRow("unknown backend") << "odd" << "" << "";
        QTest::newRow("missing remote") << "nothere" << "" << "";
    }
    void editModeChoosesTheKind()
    {
        QFETCH(QString, remote);
        QFETCH(QString, key);
        QFETCH(QString, title);
        auto form = editForm(remote);
        // Loading ends even for an unknown backend or a missing remote. The form then has no kind,
        // shows no options and cannot be saved.
        QVERIFY(form->editLoaded());
        QCOMPARE(form->providerInfo() ? form->providerInfo()->name : QString(), key);
        QCOMPARE(form->titleProviderName(), title);
        // False for the two drive remotes as well, although a new drive form offers OAuth: it
        // belongs to creating a remote.
        QVERIFY(!form->hasOAuth());
        if (key.isEmpty()) {
            QVERIFY(form->visibleOptions().isEmpty());
            QVERIFY(!form->checkToSave());
        }
        if (remote == QLatin1String("wasabi")) {
            QCOMPARE(form->selectedProviderType(), QString());
            // Called for its side effect. Until the visible options have been asked for, the
            // selected provider is empty, so the order of these lines matters.
            form->visibleOptions();
            QCOMPARE(form->option(QStringLiteral("access_key_id"))->controller, QStringLiteral("k"));
            // Drawing the provider row makes the row's key the provider value.
            QCOMPARE(form->selectedProviderType(), QStringLiteral("Wasabi"));
        }
    }

    void chooser()
    {
        const QList<NewRemoteProviderItem> s3 = RemoteChooser::filterSearchResults(_items, QStringLiteral("s3"));
        int s3Rows = 0;
        for (const NewRemoteProviderItem &i : _items)
            s3Rows += i.name == QLatin1String("s3");
        QVERIFY(s3Rows > 10);
        // The search also matches display names, so it may return more than the rows of the s3
        // backend, never fewer.
        QVERIFY(s3.size() >= s3Rows);
        for (const NewRemoteProviderItem &i : s3)
            QVERIFY(i.name == QLatin1String("s3") || i.providerInfo->displayName.toLower().contains(QLatin1String("s3")));
        QStringList drive;
        // Upper case on purpose: the search ignores case. An empty search, checked below, returns
        // every row.
        for (const NewRemoteProviderItem &i : RemoteChooser::filterSearchResults(_items, QStringLiteral("DRIVE")))
            drive.append(i.providerInfo->displayName);
        QVERIFY(drive.contains(QStringLiteral("Google Drive")));
        QVERIFY(drive.contains(QStringLiteral("Microsoft OneDrive")));
        QCOMPARE(RemoteChooser::filterSearchResults(_items, QString()).size(), _items.size());

        // A backend the catalogue lacks shows under "all" only.
        NewRemoteProviderItem unknown;
        unknown.name = QStringLiteral("brandnew");
        unknown.providerInfo = RemoteProviderInfo::fallback(unknown.name);
        for (RemoteTabCategory tab : RemoteChooser::tabCategories())
            QCOMPARE(RemoteChooser::tabShows(tab, unknown), tab == RemoteTabCategory::all);
        QVERIFY(RemoteChooser::tabShows(RemoteTabCategory::virtual_, item(QStringLiteral("union"))));

        const QString description(130, QLatin1Char('x'));
        // The text breaks after every 65 characters, also when nothing follows: 130 characters
        // give two full lines and a line break at the end, hence the empty third part.
        QCOMPARE(RemoteChooser::wrapText(description).split(QLatin1Char('\n')),
                 (QStringList{QString(65, 'x'), QString(65, 'x'), QString()}));
        QCOMPARE(RemoteChooser::wrapText(QString()), QString());
    }

    void managerViewPreference()
    {
        TestEnv::freshPreferences();
        QVERIFY(!RemoteManagerViewPref::loadIsList());
        // Only 1 means the list view. Any other stored number, such as this 2, falls back to the
        // same view as no preference at all.
        Preferences::instance().setInt(QStringLiteral("remote_manager_view_mode"), 2);
        QVERIFY(!RemoteManagerViewPref::loadIsList());
        RemoteManagerViewPref::save(true);
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("remote_manager_view_mode")), std::optional<qint64>(1));
        QVERIFY(RemoteManagerViewPref::loadIsList());
        RemoteManagerViewPref::save(false);
        QCOMPARE(Preferences::instance().getInt(QStringLiteral("remote_manager_view_mode")), std::optional<qint64>(0));
    }

    // No option value of a remote reaches a log, rclone's or ours, while
    // rclone logs at DEBUG: an S3 remote made through the form, listed,
    // opened for editing and changed; then rclone's log, the application log
    // and every file under the home folder and the application's folders
    // are searched for the values. rclone's own level is DEBUG again
    // afterwards.
    void optionValuesStayOutOfLogs()
    {
        // Distinctive texts that nothing else would write, so a hit in a log can only come from
        // the form's values. The last one replaces the second in the update.
        const QStringList secrets{QStringLiteral("AKIDTARNSECRETKEYID7"), QStringLiteral("tarnSecretAccessKey/x+y9"),
                                  QStringLiteral("tarnSessionToken42"), QStringLiteral("tarnChangedSecretKey/8")};
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        // Set before the rclone below is started, because a child process takes over its
        // environment at the start.
        qputenv("HOME", home.path().toUtf8());
        RcloneServer::Options o;
        o.aliasRemotes = {QStringLiteral("left")};
        o.extraArgs = {QStringLiteral("-vv")};
        // A separate rclone, since the shared one runs without "-vv".
        RcloneServer rclone(o);
        // Runs on every way out, a failed check included. It restores HOME, the shared connection
        // and the remote list that later slots rely on. Being declared after `rclone`, it runs
        // before that process is destroyed.
        const auto back = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            selectConnection(_front->address(), _rclone->user(), _rclone->password());
            FetchRemoteList::resetInstance();
            QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails());
        });
        QVERIFY(rclone.start());
        selectConnection(rclone.address(), rclone.user(), rclone.password());
        // Emptied after the connection was made, so the search at the end covers just the lines of
        // this slot's own calls.
        Global::logStore().clear();

        RemoteFormState form(item(QStringLiteral("Minio")), std::nullopt, _items);
        form.setRemoteName(QStringLiteral("vault-s3"));
        form.setOptionText(QStringLiteral("access_key_id"), secrets[0]);
        form.setOptionText(QStringLiteral("secret_access_key"), secrets[1]);
        form.setShowAdvanced(true);
        form.setOptionText(QStringLiteral("session_token"), secrets[2]);
        QVERIFY(save(form));
        QVERIFY(FetchRemoteList::instance().getRemoteItem(QStringLiteral("vault-s3")));
        auto edit = editForm(QStringLiteral("vault-s3"));
        QCOMPARE(edit->option(QStringLiteral("secret_access_key"))->controller, secrets[1]);
        edit->setOptionText(QStringLiteral("secret_access_key"), secrets[3]);
        QVERIFY(save(*edit));

        // rclone has them (its config file is no log, and not under home).
        QFile config(rclone.configPath());
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray stored = config.readAll();
        // Index 1 is missing because the update has replaced that value with index 3. Finding the
        // others proves that they really went to rclone, so their absence from the logs means
        // something.
        for (int i : {0, 2, 3})
            QVERIFY(stored.contains(secrets[i].toUtf8()));
        QVERIFY(!rclone.configPath().startsWith(home.path()));
        // rclone logs at DEBUG again, and did all along apart from those calls.
        QCOMPARE(rclone.call(QStringLiteral("options/get")).json.value(QStringLiteral("main")).toObject()
                     .value(QStringLiteral("LogLevel")).toInt(), 7);
        // rclone's log (its standard error here) at DEBUG.
        const QString rcloneLog = rclone.log();
        // Without this line an empty or quiet log would pass the search below. It shows that DEBUG
        // output was captured and that the level was changed through options/set.
        QVERIFY(rcloneLog.contains(QLatin1String("DEBUG : rc: \"options/set\"")));
        for (const QString &secret : secrets)
            QVERIFY2(!rcloneLog.contains(secret), qPrintable(secret));

        // The parent of XDG_CONFIG_HOME is taken, so folders beside the config folder are searched
        // too.
        QStringList roots{home.path(), QFileInfo(qEnvironmentVariable("XDG_CONFIG_HOME")).path()};
        int searched = 0;
        for (const QString &root : roots) {
            // Hidden entries have to be asked for, or folders such as .config and .cache and
            // everything in them would be skipped.
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                // A file that cannot be opened is passed over and not counted; the check of
                // `searched` below fails if nothing at all was read.
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray content = f.readAll();
                ++searched;
                for (const QString &secret : secrets)
                    QVERIFY2(!content.contains(secret.toUtf8()), qPrintable(f.fileName() + QStringLiteral(" holds ") + secret));
            }
        }
        QVERIFY(searched > 0);
        for (const LogEntry &e : Global::logStore().entries())
            for (const QString &secret : secrets)
                QVERIFY2(!e.message.contains(secret), qPrintable(e.message));
        // The guard has not run yet, so this still goes to the separate rclone.
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("vault-s3"))));
    }
};

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// below, after the class.
TARN_TEST_MAIN(TestRemoteFormState)
#include "test_remote_form_state.moc"
