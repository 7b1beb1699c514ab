/*
 * Qt tests that drive the connection controller and then look where its results end up: the
 * records in memory, the plain preferences, the encrypted store, the log and the emitted signals.
 * The controller, the stores and the logs are reached through shared instances, so init() renews
 * them before each test. Coroutine calls are run to their end with QCoro::waitFor, while the
 * version test that a selection starts in the background is awaited through the selectionTested
 * signal. The far end is a scripted fake HTTP server, a real rclone process, or port 1 of the
 * loopback address, where no answer is expected.
 */
#include "fake_http_server.h"
#include "rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "util/global.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QJsonDocument>

namespace {
// Builds a new record on every call, so two calls with the same name give look-alikes at different
// addresses in memory. Tests use that to pass a duplicate, or to name a listed connection without
// holding its object. The default password comes out as "pw-secret", which lets a search for
// "secret" find it in any text.
ConnectionInfoPtr external(const QString &name, const QString &address = QStringLiteral("http://127.0.0.1:1"),
                           const QString &password = QStringLiteral("pw-") + QStringLiteral("secret"))
{
    return std::make_shared<ConnectionInfo>(false, false, name, address, QStringLiteral("user"), password, true);
}

// Returns the raw JSON texts as they are saved, before any parsing, so a password left in clear
// would be visible. A missing key reads as an empty list, so a size check fails cleanly instead of
// an empty optional being dereferenced.
QStringList storedTexts()
{
    return Preferences::instance().getStringList(QStringLiteral("connections")).value_or(QStringList());
}

// Matches substrings, so a secret inside a longer message is found as well. Only the message field
// of each entry is searched, and init() empties the log, so the entries are those of the running
// test.
bool connectionLogMentions(const QString &text)
{
    for (const auto &e : Global::logStore().entries()) {
        if (e.message.contains(text))
            return true;
    }
    return false;
}

// The value is a by-value parameter and so is copied into the coroutine frame. A capturing lambda
// that was itself a coroutine would reach its captures through the lambda object, which would then
// have to outlive the task.
QCoro::Task<bool> answer(bool value)
{
    co_return value;
}
}

// Connections: their stored form, the encrypted passwords, add/edit/remove,
// selection with its effects, and the version test.
class TestConnectionController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row. The preferences
    // are renewed before the controller is dropped, so the instance a test then asks for starts
    // without stored connections. Clearing the logs lets a test count its own rows.
    void init()
    {
        TestEnv::freshPreferences();
        SecureSharedPreferences::resetInstance();
        ConnectionController::resetInstance();
        APICallLogNotifier::instance().clearLogs();
        Global::logStore().clear();
    }
    // Runs even when a failed check has left the test early. Several tests give the controller
    // callbacks that refer to their local variables, and dropping the instance here keeps a later
    // test from triggering them.
    void cleanup() { ConnectionController::resetInstance(); }

    void recordFromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("internal");
        QTest::addColumn<bool>("disableSsl");
        QTest::addColumn<bool>("useAccount");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("os");
        // With no keys at all the defaults show: an account is used, SSL is verified, the address
        // is the loopback one on port 5572 and the os is empty.
        QTest::newRow("empty map") << QByteArray("{}") << false << false << true << "http://127.0.0.1:5572" << "";
        // The name outweighs the stored flag: the text says isInternal is false, yet the record
        // must come out internal.
        QTest::newRow("embedded name is internal")
            << QByteArray("{\"displayName\":\"Embedded Rclone\",\"isInternal\":false}") << true << false << true
            << "http://127.0.0.1:5572" << "";
        // An os of "darwin" in the text must be reported by os() as "macos"; isMacOS() and
        // selectedConnectionInfo() are checked against the same mapping further down.
        QTest::newRow("all given") << QByteArray("{\"disableSSLVerification\":true,\"displayName\":\"nas\",\"remoteAddress\":\"https://nas:5572\",\"useAccount\":false,\"os\":\"darwin\"}")
                                   << false << true << false << "https://nas:5572" << "macos";
    }
    void recordFromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, internal);
        QFETCH(bool, disableSsl);
        QFETCH(bool, useAccount);
        QFETCH(QString, address);
        QFETCH(QString, os);
        const auto c = ConnectionInfo::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(c->isInternal, internal);
        QCOMPARE(c->disableSSLVerification, disableSsl);
        QCOMPARE(c->useAccount, useAccount);
        QCOMPARE(c->remoteAddress, address);
        QCOMPARE(c->os(), os);
        // Being connected is a state of the running program, so a record just read from text
        // starts without it.
        QVERIFY(!c->connected);
    }

    void recordNeverShowsPassword()
    {
        auto c = external(QStringLiteral("nas"));
        // Both the password given at construction and this edited one contain "secret", so one
        // search of each text catches either of them.
        c->edits().password = QStringLiteral("edited-secret");
        QVERIFY(!c->toString().contains(QStringLiteral("secret")));
        QVERIFY(!c->toJsonText().contains("secret"));
        QCOMPARE(c->password, QStringLiteral("edited-secret")); // the form's edit was taken
        auto copy = ConnectionInfo::copy(*c);
        // Set after the copy was made, so the next two checks show that equality ignores the flag
        // and that the copy does not share it.
        c->connected = true;
        QVERIFY(*copy == *c);
        QVERIFY(!copy->connected);
        // A connection is its name and address: credentials and what the
        // version test learnt make no other connection of it.
        copy->rcloneVersion = QStringLiteral("v2");
        copy->password = QStringLiteral("renewed");
        copy->userName = QStringLiteral("someone else");
        QVERIFY(*copy == *c);
        copy->remoteAddress = QStringLiteral("http://127.0.0.1:5573");
        QVERIFY(*copy != *c);
        // The address is put back first, so that the next inequality rests on the name alone.
        copy->remoteAddress = c->remoteAddress;
        copy->displayName = QStringLiteral("other");
        QVERIFY(*copy != *c);
    }

    // Follows one password through a whole round: added, stored in the encrypted store only, and
    // joined to its record again when a new controller loads the connections.
    void passwordsLiveInTheEncryptedStore()
    {
        auto &cc = ConnectionController::instance();
        QVERIFY(QCoro::waitFor(cc.addConnection(external(QStringLiteral("nas")))));
        QCOMPARE(storedTexts().size(), 1);
        QVERIFY(!storedTexts()[0].contains(QStringLiteral("secret")));
        // The key is a fixed prefix followed by the display name, so "nas" gives
        // "tarn.connectionPassword.nas". Comparing with an optional makes a missing entry an
        // ordinary failed comparison.
        QCOMPARE(SecureSharedPreferences::getInstance().getString(QStringLiteral("tarn.connectionPassword.nas")),
                 std::optional<QString>(QStringLiteral("pw-secret")));
        // The first connection added is selected; its stored text has no password either.
        QVERIFY(!Preferences::instance().getString(Global::selectedConnectionKey())->contains(QStringLiteral("secret")));

        // Acts as a restart: the controller loses its memory while the preferences and the
        // encrypted store stay. The reference cc belongs to the dropped instance and must not be
        // used after this, which is why a new one is taken below.
        ConnectionController::resetInstance();
        QCoro::waitFor(ConnectionController::instance().init());
        auto &fresh = ConnectionController::instance();
        QCOMPARE(fresh.connections().size(), 1);
        QCOMPARE(fresh.connections()[0]->password, QStringLiteral("pw-secret"));
        QVERIFY(fresh.selectedConnection());
        QCOMPARE(fresh.selectedConnection()->password, QStringLiteral("pw-secret"));
        // The pointers differ, so after a load a change made to the listed record does not show in
        // the selected one.
        QVERIFY(fresh.selectedConnection() != fresh.connections()[0]); // equal, but its own object
        QVERIFY(!connectionLogMentions(QStringLiteral("pw-secret")));
    }

    void olderTextsHandTheirPasswordOver()
    {
        auto &prefs = Preferences::instance();
        // The second entry cannot be parsed. It must be skipped without stopping the load, which
        // leaves one connection from two stored texts.
        prefs.setStringList(QStringLiteral("connections"),
                            {QString::fromLatin1("{\"displayName\":\"old\",\"password\":\"legacy-pw\",\"remoteAddress\":\"http://127.0.0.1:1\"}"),
                             QStringLiteral("not json")});
        prefs.setString(QStringLiteral("internalConnection"),
                        QString::fromLatin1("{\"displayName\":\"Embedded Rclone\",\"password\":\"rc-pw\",\"remoteAddress\":\"http://127.0.0.1:1\"}"));
        // Loading moves each clear password into the encrypted store and rewrites the text without
        // it. The version test of the internal connection is over when this returns, since its
        // result is read below without another wait.
        QCoro::waitFor(ConnectionController::instance().init());
        auto &cc = ConnectionController::instance();
        QCOMPARE(cc.connections().size(), 1);
        QCOMPARE(cc.connections()[0]->password, QStringLiteral("legacy-pw"));
        QVERIFY(!storedTexts().join(QString()).contains(QStringLiteral("legacy-pw")));
        QCOMPARE(SecureSharedPreferences::getInstance().getString(QStringLiteral("tarn.connectionPassword.old")),
                 std::optional<QString>(QStringLiteral("legacy-pw")));
        QVERIFY(cc.internalConnection()->isInternal);
        QCOMPARE(cc.internalConnection()->password, QStringLiteral("rc-pw"));
        QVERIFY(!prefs.getString(QStringLiteral("internalConnection"))->contains(QStringLiteral("rc-pw")));
        QCOMPARE(SecureSharedPreferences::getInstance().getString(QStringLiteral("tarn.rcPassword")),
                 std::optional<QString>(QStringLiteral("rc-pw")));
        // The failed version test of the internal connection marks it.
        QCOMPARE(cc.internalConnection()->os(), QStringLiteral("N/A"));
        QVERIFY(!connectionLogMentions(QStringLiteral("rc-pw")));
        QVERIFY(!connectionLogMentions(QStringLiteral("legacy-pw")));
    }

    // An older internal text with a password in clear, while the encrypted
    // store already holds the embedded rclone's own: the stored one is kept
    // and is the one in memory; the stale one is gone from the text.
    void theStoredInternalPasswordWins()
    {
        auto &prefs = Preferences::instance();
        // The encrypted entry has to exist before init() runs, because it is during loading that
        // the two passwords meet and one is chosen.
        QVERIFY(SecureSharedPreferences::getInstance().setString(QStringLiteral("tarn.rcPassword"),
                                                                 QStringLiteral("current-rc-pw")));
        prefs.setString(QStringLiteral("internalConnection"),
                        QString::fromLatin1("{\"displayName\":\"Embedded Rclone\",\"password\":\"stale-pw\",\"remoteAddress\":\"http://127.0.0.1:1\"}"));
        QCoro::waitFor(ConnectionController::instance().init());
        auto &cc = ConnectionController::instance();
        QVERIFY(cc.internalConnection());
        QCOMPARE(cc.internalConnection()->password, QStringLiteral("current-rc-pw"));
        QCOMPARE(SecureSharedPreferences::getInstance().getString(QStringLiteral("tarn.rcPassword")),
                 std::optional<QString>(QStringLiteral("current-rc-pw")));
        QVERIFY(!prefs.getString(QStringLiteral("internalConnection"))->contains(QStringLiteral("stale-pw")));
        QVERIFY(!connectionLogMentions(QStringLiteral("stale-pw")));
    }

    // Walks one connection through adding, renaming and removing, checking after each step that
    // the list, the selection, both stores and the job callbacks agree.
    void editAndRemove()
    {
        auto &cc = ConnectionController::instance();
        QStringList jobCalls;
        // Stands in for the job storage and only notes what it is asked to do. The names are taken
        // by value because a coroutine copies such parameters into its frame, while a reference
        // could outlive the string it points to.
        cc.setJobConnectionRenamer([&jobCalls](QString oldName, QString newName) -> QCoro::Task<> {
            jobCalls << oldName + QStringLiteral("->") + newName;
            co_return;
        });
        cc.setJobConnectionRemover([&jobCalls](QString name) -> QCoro::Task<> {
            jobCalls << QStringLiteral("remove ") + name;
            co_return;
        });
        auto a = external(QStringLiteral("a"));
        auto b = external(QStringLiteral("b"));
        QVERIFY(QCoro::waitFor(cc.addConnection(a)));
        QVERIFY(QCoro::waitFor(cc.addConnection(b)));
        // A taken name is refused even for a different object, and the name of the embedded rclone
        // is refused although no internal connection has been set here.
        QVERIFY(!QCoro::waitFor(cc.addConnection(external(QStringLiteral("a")))));
        QVERIFY(!QCoro::waitFor(cc.addConnection(external(QStringLiteral("Embedded Rclone")))));
        // Adding a second connection leaves the selection on the first.
        QCOMPARE(cc.selectedConnection()->displayName, QStringLiteral("a"));

        // Renames onto a taken name or the internal one's are refused.
        QVERIFY(!QCoro::waitFor(cc.editConnection(a, external(QStringLiteral("b")))));
        QVERIFY(!QCoro::waitFor(cc.editConnection(a, external(QStringLiteral("Embedded Rclone")))));
        // An edit whose old name is not listed is refused and does not turn into an addition.
        QVERIFY(!QCoro::waitFor(cc.editConnection(external(QStringLiteral("zz")), external(QStringLiteral("c")))));
        // None of the three refused edits may reach the renamer, or jobs would be moved to a
        // connection that was never renamed.
        QVERIFY(jobCalls.isEmpty());

        // Changes name and password at once, so the entry under the old name has to go and the new
        // password has to appear under the new name.
        auto renamed = external(QStringLiteral("c"), QStringLiteral("http://127.0.0.1:1"), QStringLiteral("new-pw"));
        QVERIFY(QCoro::waitFor(cc.editConnection(a, renamed)));
        QCOMPARE(jobCalls, QStringList{QStringLiteral("a->c")});
        // Shared pointers compare by address, so this and the next check require the very object
        // passed as the edit to be both listed and selected.
        QCOMPARE(cc.connections()[0], renamed);
        QCOMPARE(cc.selectedConnection(), renamed);
        auto &secure = SecureSharedPreferences::getInstance();
        QVERIFY(!secure.getString(QStringLiteral("tarn.connectionPassword.a")));
        QCOMPARE(secure.getString(QStringLiteral("tarn.connectionPassword.c")), std::optional<QString>(QStringLiteral("new-pw")));

        // A separately built record of the same name is enough to remove the listed one.
        QCoro::waitFor(cc.removeConnection(external(QStringLiteral("c"), QStringLiteral("http://127.0.0.1:1"),
                                                    QStringLiteral("new-pw"))));
        QCOMPARE(jobCalls.last(), QStringLiteral("remove c"));
        // Removing the selected connection clears the selection in memory and in the preferences;
        // the remaining "b" does not take its place.
        QVERIFY(!cc.selectedConnection());
        QVERIFY(!Preferences::instance().contains(Global::selectedConnectionKey()));
        QVERIFY(!secure.getString(QStringLiteral("tarn.connectionPassword.c")));
        QCOMPARE(cc.connections().size(), 1);
        QCOMPARE(storedTexts().size(), 1);
    }

    // A connection is known by its name: the version test changes a listed
    // record's os and version, and a screen's older copy still names it.
    void connectionsAreFoundByName()
    {
        RcloneServer rclone;
        QVERIFY(rclone.start());
        auto &cc = ConnectionController::instance();
        QStringList jobCalls;
        cc.setJobConnectionRenamer([&jobCalls](QString oldName, QString newName) -> QCoro::Task<> {
            jobCalls << oldName + QStringLiteral("->") + newName;
            co_return;
        });
        cc.setJobConnectionRemover([&jobCalls](QString name) -> QCoro::Task<> {
            jobCalls << QStringLiteral("remove ") + name;
            co_return;
        });
        auto listed = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("real"), rclone.address(),
                                                       rclone.user(), rclone.password(), true);
        QVERIFY(QCoro::waitFor(cc.addConnection(listed)));
        QVERIFY(QCoro::waitFor(cc.addConnection(external(QStringLiteral("other")))));
        // Taken before the version test, so it lacks the os and version that the listed record is
        // about to receive.
        const ConnectionInfoPtr olderCopy = ConnectionInfo::copy(*listed);
        // The result is written into the record passed in, so from here on the listed record and
        // olderCopy hold different details.
        QVERIFY(QCoro::waitFor(ConnectionController::getVersion(listed)).passed());
        QCOMPARE(listed->os(), QStringLiteral("linux"));

        // Nothing is deleted for a name that is not listed.
        QCoro::waitFor(cc.removeConnection(external(QStringLiteral("nobody"))));
        // The remover must stay silent for an unknown name, since a call would delete jobs that
        // belong to nobody in the list.
        QVERIFY(jobCalls.isEmpty());
        QCOMPARE(cc.connections().size(), 2);

        // Derived from the outdated copy, so both sides of the edit differ from the listed record
        // in more than the name.
        auto renamed = ConnectionInfo::copy(*olderCopy);
        renamed->displayName = QStringLiteral("renamed");
        QVERIFY(QCoro::waitFor(cc.editConnection(olderCopy, renamed)));
        QCOMPARE(jobCalls, QStringList{QStringLiteral("real->renamed")});
        QCOMPARE(cc.connections().first()->displayName, QStringLiteral("renamed"));

        // Copied before the next version test updates the listed record, which repeats the
        // mismatch for removal.
        const ConnectionInfoPtr shown = ConnectionInfo::copy(*renamed);
        QVERIFY(QCoro::waitFor(ConnectionController::getVersion(cc.connections().first())).passed());
        QCoro::waitFor(cc.removeConnection(shown));
        QCOMPARE(jobCalls.last(), QStringLiteral("remove renamed"));
        QCOMPARE(cc.connections().size(), 1);
        QCOMPARE(cc.connections().first()->displayName, QStringLiteral("other"));
        QCOMPARE(storedTexts().size(), 1);
    }

    void selectionEffects_data()
    {
        QTest::addColumn<bool>("reloadOk");
        QTest::newRow("remote list loads") << true;
        QTest::newRow("remote list fails") << false;
    }
    // Collects the signals in the order they are emitted and compares the whole list, so a
    // missing, repeated or misplaced effect fails.
    void selectionEffects()
    {
        QFETCH(bool, reloadOk);
        auto &cc = ConnectionController::instance();
        QStringList events;
        // A true flag is formatted as 1, hence "usage:1" for the internal connection selected
        // below.
        connect(&cc, &ConnectionController::connectionSelected, this,
                [&](bool internal) { events << QStringLiteral("usage:%1").arg(internal); });
        connect(&cc, &ConnectionController::schedulerRebuildRequested, this, [&]() { events << "scheduler"; });
        connect(&cc, &ConnectionController::changed, this, [&]() { events << "observers"; });
        connect(&cc, &ConnectionController::providersLoadRequested, this, [&]() { events << "providers"; });
        connect(&cc, &ConnectionController::mountDefaultsLoadRequested, this, [&]() { events << "mounts"; });
        // Replaces the loading of the remote list. The task from answer() finishes without
        // suspending, so the effects that wait for the reload have happened by the time
        // setSelectedConnection returns, and the list is compared without waiting.
        cc.setRemoteListReloader([reloadOk]() { return answer(reloadOk); });

        auto internal = std::make_shared<ConnectionInfo>(true, false, QStringLiteral("Embedded Rclone"),
                                                         QStringLiteral("http://127.0.0.1:1"), QStringLiteral("u"),
                                                         QStringLiteral("p"), true);
        cc.setSelectedConnection(internal);
        QStringList expected{"usage:1"};
        // A failed reload leaves out just the scheduler and the observers: five events are
        // expected when it succeeds and three when it fails, as providers and mount defaults are
        // loaded either way.
        if (reloadOk)
            expected << "scheduler" << "observers";
        expected << "providers" << "mounts";
        QCOMPARE(events, expected);
        // The choice is stored even when the remote list could not be loaded.
        QVERIFY(Preferences::instance().contains(Global::selectedConnectionKey()));
    }

    // The version test marks only the record it tested, while still selected.
    void connectedFlagFollowsTheTestedRecord()
    {
        FakeHttpServer slow;
        QVERIFY(slow.listen());
        slow.setHandler([](const FakeHttpServer::Request &) {
            auto r = FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "windows"}});
            // Holds back the answer for "a", so that it arrives when "b" has long been selected
            // and a late result has the chance to mark the wrong record.
            r.delayBeforeStatusMs = 300;
            return r;
        });
        FakeHttpServer fast;
        QVERIFY(fast.listen());
        fast.setHandler([](const FakeHttpServer::Request &) {
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "darwin"}});
        });
        auto &cc = ConnectionController::instance();
        // Attached before the first selection so that neither test result can be missed.
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        auto a = external(QStringLiteral("a"), slow.url().toString());
        auto b = external(QStringLiteral("b"), fast.url().toString());
        cc.setSelectedConnection(a);
        cc.setSelectedConnection(b);
        // Waits for both results. Checking after one would not show what the late answer for "a"
        // does.
        QTRY_COMPARE(tested.size(), 2);
        QVERIFY(b->connected);
        QVERIFY(!a->connected); // its test passed, but it was no longer selected
        // The tested record still receives its os; only the connected flag depends on being
        // selected.
        QCOMPARE(a->os(), QStringLiteral("windows"));
        QVERIFY(cc.isMacOS());
        QVERIFY(!cc.isWindows());
        // The text is the address, then the os in brackets after an underscore, ending in
        // "_(macos)" here because the server said "darwin".
        QCOMPARE(cc.selectedConnectionInfo(), fast.url().toString() + QStringLiteral("_(macos)"));

        // With nothing selected the os questions answer false and the text is "N/A", so callers
        // need no null check of their own.
        cc.setSelectedConnection(nullptr);
        QVERIFY(!cc.isWindows());
        QCOMPARE(cc.selectedConnectionInfo(), QStringLiteral("N/A"));
    }

    // What the calls to the selected rclone meet moves its state: nobody
    // answering (a dropped connection, no reply in time) shows it not
    // connected with why; any reply, an error one too, shows it connected
    // again. A time-out that other answers overtook changes nothing, and a
    // call to another address none of it.
    void callsMoveTheConnectedState()
    {
        // Time limits of the calls are measured on this clock, so the test passes them with
        // advance() instead of really waiting.
        FakeClock clock;
        ClockOverride useClock(&clock);
        FakeHttpServer rclone;
        QVERIFY(rclone.listen());
        // What the next call of "test/next" meets.
        std::optional<FakeHttpServer::Response> next;
        // The version path has its own fixed answer, so the selection's test succeeds whatever
        // next holds. For other paths next is read at each request and not used up, so it applies
        // until it is replaced.
        rclone.setHandler([&next](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
            return next ? *next : FakeHttpServer::Response::json({});
        });
        FakeHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.setHandler([](const FakeHttpServer::Request &) {
            FakeHttpServer::Response r;
            r.abort = true;
            return r;
        });
        auto &cc = ConnectionController::instance();
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        QSignalSpy changed(&cc, &ConnectionController::reachabilityChanged);
        const ConnectionInfoPtr selected = external(QStringLiteral("nas"), rclone.url().toString());
        cc.setSelectedConnection(selected);
        QVERIFY(tested.wait(20000));
        QVERIFY(selected->connected);

        const auto call = [](const QString &endpoint) { return API::post(endpoint, QByteArrayLiteral("{}")); };
        FakeHttpServer::Response dropped;
        dropped.abort = true;
        FakeHttpServer::Response late = FakeHttpServer::Response::json({});
        // Long enough that the reply does not come before the clock is moved past the time limit.
        late.delayBeforeStatusMs = 60'000;

        // A status of 500 is still a reply, so the selection stays connected and no change is
        // signalled.
        next = FakeHttpServer::Response::json({{"error", "boom"}}, 500);
        QCOMPARE(QCoro::waitFor(call(QStringLiteral("test/next"))).status, 500);
        QVERIFY(selected->connected);
        // This call really goes unanswered, but at another address, so it says nothing about the
        // selected rclone.
        QVERIFY(QCoro::waitFor(API::send(elsewhere.url(QStringLiteral("/x")), "{}", API::httpHeader(), false,
                                         API::Timing::Short))
                    .unanswered());
        QVERIFY(selected->connected);
        QCOMPARE(changed.size(), 0);

        next = dropped;
        const API::Reply gone = QCoro::waitFor(call(QStringLiteral("test/next")));
        QVERIFY(gone.unanswered());
        QVERIFY(!selected->connected);
        // The reason shown is the error text of the very call that failed.
        QCOMPARE(cc.selectionFailure(), std::optional<QString>(gone.error));
        QCOMPARE(changed.size(), 1);

        // One reply of any status brings the connection back and clears the reason, which makes
        // the second change.
        next = FakeHttpServer::Response::json({{"error", "not found"}}, 404);
        QCOMPARE(QCoro::waitFor(call(QStringLiteral("test/next"))).status, 404);
        QVERIFY(selected->connected);
        QVERIFY(!cc.selectionFailure());
        QCOMPARE(changed.size(), 2);

        // A slow call times out after another call was answered: rclone
        // is there.
        next = late;
        QCoro::Task<API::Reply> slow = call(QStringLiteral("test/next"));
        // The handler picks its reply when the request arrives, so the slow request must have
        // reached the server before next is replaced; otherwise it would get the quick answer.
        QVERIFY(rclone.waitForRequests(rclone.requestCount() + 1));
        next = FakeHttpServer::Response::json({});
        QCOMPARE(QCoro::waitFor(call(QStringLiteral("test/next"))).status, 200);
        // One millisecond past the limit. The slow call was sent before the quick one and expires
        // after its answer, so the time-out is older news than the reply.
        clock.advance(API::kTimeLimit + Ms(1));
        QVERIFY(QCoro::waitFor(slow).timedOut);
        QVERIFY(selected->connected);
        // Alone, it is nobody answering.
        next = late;
        slow = call(QStringLiteral("test/next"));
        QVERIFY(rclone.waitForRequests(rclone.requestCount() + 1));
        // The same time-out, but this time no other call was answered since the request went out,
        // so it counts.
        clock.advance(API::kTimeLimit + Ms(1));
        const API::Reply timedOut = QCoro::waitFor(slow);
        QVERIFY(timedOut.timedOut);
        QVERIFY(!selected->connected);
        QCOMPARE(cc.selectionFailure(), std::optional<QString>(timedOut.error));
        // The three changes are the dropped connection, the recovery by the 404 and the last
        // time-out. The 500, the call elsewhere and the overtaken time-out added none.
        QCOMPARE(changed.size(), 3);
        // The recovery did not repeat the version test, because the selection had already passed
        // it once.
        QCOMPARE(tested.size(), 1);
    }

    // A selection whose version test met nobody is tested again by the
    // first answer a later call gets: connected, with its version.
    void unreachableSelectionIsTestedAgainWhenItAnswers()
    {
        FakeHttpServer rclone;
        QVERIFY(rclone.listen());
        // The server listens throughout and drops every request until this turns true, so the same
        // address goes from dead to alive.
        bool up = false;
        rclone.setHandler([&up](const FakeHttpServer::Request &r) {
            FakeHttpServer::Response down;
            down.abort = true;
            if (!up)
                return down;
            if (r.pathOnly() == "/core/version")
                return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
            return FakeHttpServer::Response::json({});
        });
        auto &cc = ConnectionController::instance();
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        const ConnectionInfoPtr selected = external(QStringLiteral("nas"), rclone.url().toString());
        cc.setSelectedConnection(selected);
        // The signal also comes when the test fails, so a waiting screen learns of either outcome.
        QVERIFY(tested.wait(20000));
        QVERIFY(!selected->connected);
        QVERIFY(cc.selectionFailure());
        QCOMPARE(selected->rcloneVersion, QStringLiteral("N/A"));

        up = true;
        // An ordinary call, not a version request; its answer is what sets off the second test.
        QCOMPARE(QCoro::waitFor(API::post(QStringLiteral("config/listremotes"), "{}")).status, 200);
        // QSignalSpy::wait() needs an emission that comes after it is called, so this relies on
        // the repeated test still being under way when the call above returns.
        QVERIFY(tested.wait(20000));
        // The second argument of the signal is the outcome, true for the repeated test.
        QCOMPARE(tested.last().at(1).toBool(), true);
        QVERIFY(selected->connected);
        QVERIFY(!cc.selectionFailure());
        QCOMPARE(selected->rcloneVersion, QStringLiteral("v1.60.1"));
    }

    void internalConnectionDoesNotTakeANamedSelection()
    {
        auto &cc = ConnectionController::instance();
        auto nas = external(QStringLiteral("nas"));
        cc.setSelectedConnection(nas);
        auto internal = std::make_shared<ConnectionInfo>(true, false, QStringLiteral("Embedded Rclone"),
                                                         QStringLiteral("http://127.0.0.1:1"), QString(), QString(), true);
        QCoro::waitFor(cc.setInternalConnection(internal));
        QCOMPARE(cc.selectedConnection(), nas);
        QCOMPARE(cc.internalConnection(), internal);

        // A default-constructed record does not count as a choice, so setting the internal
        // connection takes over the selection, which it did not do with "nas".
        cc.setSelectedConnection(std::make_shared<ConnectionInfo>());
        QCoro::waitFor(cc.setInternalConnection(internal));
        QCOMPARE(cc.selectedConnection(), internal);
    }

    // A fresh version test replaces the internal record and keeps it selected.
    void internalConnectionRefresh()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const FakeHttpServer::Request &) {
            return FakeHttpServer::Response::json({{"version", "v1.60.1"}, {"os", "linux"}});
        });
        auto &cc = ConnectionController::instance();
        auto internal = std::make_shared<ConnectionInfo>(true, false, QStringLiteral("Embedded Rclone"),
                                                         server.url().toString(), QStringLiteral("u"),
                                                         QStringLiteral("p"), true);
        QSignalSpy tested(&cc, &ConnectionController::selectionTested);
        QCoro::waitFor(cc.setInternalConnection(internal));
        // Setting the internal connection with nothing selected also selects it and starts its
        // version test. That test is awaited first, so the refresh below starts from a settled
        // state.
        QTRY_COMPARE(tested.size(), 1);
        QVERIFY(internal->connected);
        QCoro::waitFor(cc.updateInternalConnectionInfo());
        // The refresh puts a new object in place of the old one, so a pointer kept from before no
        // longer names the current internal record.
        QVERIFY(cc.internalConnection() != internal);
        QCOMPARE(cc.internalConnection()->rcloneVersion, QStringLiteral("v1.60.1"));
        QCOMPARE(cc.selectedConnection(), cc.internalConnection());
        // The new record becomes connected only once its own test has ended, hence the repeated
        // check instead of a single one.
        QTRY_VERIFY(cc.selectedConnection()->connected);
        const auto stored = ConnectionInfo::fromJson(
            QJsonDocument::fromJson(Preferences::instance().getString(QStringLiteral("internalConnection"))->toUtf8())
                .object());
        QCOMPARE(stored->os(), QStringLiteral("linux"));
        // The record was given the password "p", yet the stored text must carry none after the
        // refresh either.
        QVERIFY(stored->password.isEmpty());
    }

    // completed tells whether a reply arrived at all: a refused password completes with status
    // 401, while a stopped server gives no completion and status 0. An empty rowMessage means that
    // the message is not compared.
    void versionTestAgainstRealRclone_data()
    {
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("completed");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("rowMessage");
        QTest::newRow("passes") << true << true << true << 200 << "";
        QTest::newRow("wrong password") << false << true << true << 401 << "Status Code: 401";
        QTest::newRow("nothing listening") << true << false << false << 0 << "";
    }
    void versionTestAgainstRealRclone()
    {
        QFETCH(bool, rightPassword);
        QFETCH(bool, running);
        QFETCH(bool, completed);
        QFETCH(int, status);
        QFETCH(QString, rowMessage);
        RcloneServer rclone;
        QVERIFY(rclone.start());
        // Kept before the server may be stopped, which gives the last row an address where rclone
        // was listening a moment ago.
        const QString address = rclone.address();
        if (!running)
            rclone.stop();
        // The record's own address and password are both wrong, so the passing row can pass only
        // if the pending edits are used.
        auto c = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("r"), QStringLiteral("http://wrong"),
                                                  rclone.user(), QStringLiteral("stale"), true);
        // The form's edits are what is tested.
        c->edits().remoteAddress = address;
        c->edits().password = rightPassword ? rclone.password() : QStringLiteral("wrong-pw");
        auto screen = makeScreen();
        const GetVersionResult r = QCoro::waitFor(ConnectionController::getVersion(c, screen.get()));
        QCOMPARE(r.completed, completed);
        QCOMPARE(r.statusCode, status);
        QCOMPARE(r.passed(), status == 200);
        // Each test leaves exactly one log row, also when nobody answers.
        QCOMPARE(logRows().size(), 1);
        QCOMPARE(logRows()[0].jobGroupType, QStringLiteral("getVersion"));
        if (status == 200) {
            QCOMPARE(c->os(), QStringLiteral("linux"));
            QVERIFY(c->rcloneVersion.startsWith(QStringLiteral("v1.")));
            QVERIFY(!r.error);
            QCOMPARE(logRows()[0].status, OperationStatus::success);
        } else {
            QCOMPARE(c->os(), QStringLiteral("N/A"));
            QCOMPARE(c->rcloneVersion, QStringLiteral("N/A"));
            QVERIFY(r.error);
            // A reply with an error status is logged as failed, and no reply at all as an
            // exception.
            QCOMPARE(logRows()[0].status, completed ? OperationStatus::failed : OperationStatus::exception);
            if (!rowMessage.isEmpty())
                QCOMPARE(logRows()[0].message, rowMessage);
        }
        // Neither the real password nor the wrong one may reach the log, whichever way the test
        // ended.
        QVERIFY(!connectionLogMentions(rclone.password()));
        QVERIFY(!connectionLogMentions(QStringLiteral("wrong-pw")));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included at the
// end for its slots to be known to Qt.
TARN_TEST_MAIN(TestConnectionController)
#include "test_connection_controller.moc"
