/*
 * Drives the app's remote-configuration calls (create, update, delete, alias) against a running
 * rclone and checks three things for them: the request sent, rclone's config file or its own
 * answer, and the app's cached remote list. The app is connected to the front, which records
 * requests, while the helpers look at the rclone behind it directly. One rclone and one set of
 * backend descriptions, fetched at the start, serve the whole run; logs, the remote list and the
 * recorded requests are reset before each test or data row. Since the config file lives on between
 * tests, those that add a remote delete it again.
 */
#include "rc_test_helpers.h"
#include "rclone_front.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/remote_controller.h"
#include "l10n/localization_scope.h"
#include "service/analytics/usage_data_collector.h"

#include <QFile>

namespace {
// Builds a string option as if a user had filled in its field: the value goes into `controller`,
// and `modified` says whether it was touched. The name also serves as the option's other label.
// Without a filter the option belongs to no particular provider.
Option option(const QString &name, const QString &value, bool modified, std::optional<QString> filter = std::nullopt)
{
    Option o(false, QString(), name, QString(), false, name, false, QStringLiteral("string"), std::nullopt,
             std::nullopt, filter);
    o.controller = value;
    o.modified = modified;
    return o;
}

// Reads the file from disk at the moment of the call, so two calls can be compared to detect a
// write. A file that cannot be opened gives an empty string.
QString configText(const RcloneServer &rclone)
{
    QFile f(rclone.configPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Names from the app's cached list, not from rclone, so a test can tell whether the cache followed
// a change.
QStringList listedNames()
{
    QStringList out;
    for (const auto &i : FetchRemoteList::instance().remoteItemList())
        out.append(i->remoteName);
    return out;
}
}

// Creating, editing and deleting remotes on a real rclone; the rclone is
// reached through a front that records the requests.
class TestRemoteConfig : public QObject {
    Q_OBJECT

private:
    // The front is built on this object, so it has to exist first and go last.
    std::unique_ptr<RcloneServer> _rclone;
    std::unique_ptr<RcloneFront> _front;

    // rclone's own alias backend description, with its "remote" option set.
    ProviderItem aliasTo(const QString &target)
    {
        // The shared descriptions are only read here; the edits below go into a copy, because
        // later tests start from the same entries again.
        for (const ProviderItem &p : std::as_const(Providers::instance().providerItems)) {
            if (p.name != QLatin1String("alias"))
                continue;
            ProviderItem item = ProviderItem::copy(p);
            for (Option &o : item.options) {
                if (o.name == QLatin1String("remote")) {
                    o.controller = target;
                    // Needed for the value to be sent: getParameters leaves out options that are
                    // not marked as modified.
                    o.modified = true;
                }
            }
            return item;
        }
        // An item with an empty name means the backend was not found; initTestCase checks for that
        // once, for the whole run.
        return {};
    }
    // rclone's own description of `kind`, with `key` set to `value` (an
    // option of that name added when it has none).
    ProviderItem providerWith(const QString &kind, const QString &key, const QString &value)
    {
        for (const ProviderItem &p : std::as_const(Providers::instance().providerItems)) {
            if (p.name != kind)
                continue;
            ProviderItem item = ProviderItem::copy(p);
            for (Option &o : item.options) {
                if (o.name == key) {
                    o.controller = value;
                    o.modified = true;
                    return item;
                }
            }
            // Reached when no option matches. The row with a line break inside the option name
            // depends on it, as no backend describes an option called "remote\n[left]\nremote".
            item.options.append(option(key, value, true));
            return item;
        }
        return {};
    }
    // Asks rclone what it has stored for the remote, so the answer does not depend on the app's
    // cached list. An unknown name or a missing option gives an empty string.
    QString remoteOption(const QString &name)
    {
        return _rclone->call(QStringLiteral("config/get"), {{"name", name}}).json.value(QStringLiteral("remote")).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _rclone = std::make_unique<RcloneServer>();
        QVERIFY(_rclone->start());
        _front = std::make_unique<RcloneFront>(*_rclone);
        QVERIFY(_front->listen());
        // The address is the front's but the credentials are rclone's, so the app's requests pass
        // through the recorder.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        // Must follow the selection of the connection, as the descriptions are fetched from it.
        // aliasTo and providerWith find nothing until this list is filled.
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());
        QVERIFY(!aliasTo(QString()).name.isEmpty());
    }
    void init()
    {
        Global::logStore().clear();
        FetchRemoteList::resetInstance();
        // The tests compare absolute request counts, so requests left from the setup or from an
        // earlier row would break them.
        _front->server().clearRequests();
    }
    void cleanupTestCase()
    {
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        Providers::resetInstance();
        // The front goes before the rclone it was built on.
        _front.reset();
        _rclone.reset();
    }

    void parameters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("sent"); // "-" for not sent
        QTest::newRow("listed provider") << "AWS,Minio" << true << "v" << "v";
        // The leading "!" applies to the whole list, not just to its first name: "!AWS,Minio"
        // shuts out both. With AWS selected the option is dropped here, while "!Minio,Ceph" in the
        // next row lets it through.
        QTest::newRow("excluded provider") << "!AWS,Minio" << true << "v" << "-";
        QTest::newRow("other providers excluded") << "!Minio,Ceph" << true << "v" << "v";
        QTest::newRow("not listed") << "Minio" << true << "v" << "-";
        QTest::newRow("every provider") << "" << true << "v" << "v";
        QTest::newRow("unchanged") << "" << false << "v" << "-";
        // Only the ends are trimmed; the blank between "v" and "w" stays.
        QTest::newRow("trimmed") << "" << true << "  v w \t" << "v w";
        // A modified value of blanks is still sent, as an empty string. That differs from "-",
        // where the key is absent altogether.
        QTest::newRow("blanks only") << "AWS" << true << "   " << "";
    }
    void parameters()
    {
        QFETCH(QString, filter);
        QFETCH(bool, modified);
        QFETCH(QString, value);
        QFETCH(QString, sent);
        ProviderItem p;
        p.name = QStringLiteral("s3");
        // The option named "provider" decides which filters match, and it is sent as a parameter
        // itself.
        p.options = {option(QStringLiteral("provider"), QStringLiteral("AWS"), true),
                     option(QStringLiteral("key"), value, modified, filter)};
        QCOMPARE(API::getSelectedProvider(p), QStringLiteral("AWS"));
        const JsonMap params = API::getParameters(p, API::getSelectedProvider(p));
        QCOMPARE(params.value(QStringLiteral("provider")).toString(), QStringLiteral("AWS"));
        QCOMPARE(params.contains(QStringLiteral("key")) ? params.value(QStringLiteral("key")).toString()
                                                        : QStringLiteral("-"),
                 sent);
        // Without any options there is no provider to find, and the result is empty.
        QCOMPARE(API::getSelectedProvider(ProviderItem()), QString());
    }

    void createUpdateDeleteChangeTheConfigFile()
    {
        const QString first = _rclone->dataDir(QStringLiteral("left"));
        const QString second = _rclone->dataDir(QStringLiteral("right"));
        QString buffer;
        QVERIFY(QCoro::waitFor(API::createRemote(QStringLiteral("made"), aliasTo(first), &buffer)));
        QCOMPARE(buffer, QString());
        QVERIFY(configText(*_rclone).contains(QStringLiteral("[made]\ntype = alias\nremote = ") + first));
        // The whole body is compared, so an extra parameter would fail too. aliasTo marks one
        // option as modified, hence the single key.
        QCOMPARE(_front->lastBody(QStringLiteral("config/create")),
                 QJsonObject({{"name", "made"}, {"type", "alias"}, {"parameters", QJsonObject{{"remote", first}}}}));
        // The list was reloaded before the call reported success.
        QVERIFY(listedNames().contains(QStringLiteral("made")));

        QVERIFY(QCoro::waitFor(API::updateRemote(QStringLiteral("made"), aliasTo(second), &buffer)));
        QCOMPARE(remoteOption(QStringLiteral("made")), second);
        // Unlike the create request, an update carries no type.
        QCOMPARE(_front->lastBody(QStringLiteral("config/update")),
                 QJsonObject({{"name", "made"}, {"parameters", QJsonObject{{"remote", second}}}}));
        // The cached item has to show the new target as well, not just rclone's own config.
        QCOMPARE(FetchRemoteList::instance().getRemoteItem(QStringLiteral("made"))->getOption(QStringLiteral("remote"))
                     ->toString(),
                 second);

        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("made"))));
        QVERIFY(!configText(*_rclone).contains(QStringLiteral("[made]")));
        QVERIFY(!listedNames().contains(QStringLiteral("made")));
        QVERIFY(QCoro::waitFor(API::clearFsCache()));
    }

    void nonInteractiveCreateSendsOpt()
    {
        // The null buffer shows that a caller may do without the error text; the last argument is
        // what adds "opt" to the request.
        QVERIFY(QCoro::waitFor(API::createRemote(QStringLiteral("quiet"), aliasTo(QStringLiteral("/tmp")), nullptr, true)));
        QCOMPARE(_front->lastBody(QStringLiteral("config/create")).value(QStringLiteral("opt")).toObject(),
                 QJsonObject({{"nonInteractive", true}}));
        QVERIFY(QCoro::waitFor(API::deleteRemote(QStringLiteral("quiet"))));
    }

    void refusedCreates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("reason");
        // This one is sent and rclone itself turns it down, so the reason comes back with its
        // answer. The next row is refused earlier, with no create request at all.
        QTest::newRow("unknown backend") << "odd" << "nosuchbackend" << true << "nosuchbackend";
        QTest::newRow("name like a flag") << "-x" << "alias" << false << "cannot start with \"-\"";
    }
    void refusedCreates()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(bool, sent);
        QFETCH(QString, reason);
        ProviderItem p = aliasTo(QStringLiteral("/tmp"));
        // Only the backend name is swapped; the alias option stays set, so the type is what
        // differs from a valid create.
        p.name = type;
        QString buffer;
        QVERIFY(!QCoro::waitFor(API::createRemote(name, p, &buffer)));
        QVERIFY2(buffer.contains(reason), qPrintable(buffer));
        QCOMPARE(_front->count(QStringLiteral("config/create")), sent ? 1 : 0);
        // A failed create does not reload the list of remotes.
        QCOMPARE(_front->count(QStringLiteral("config/listremotes")), 0);
        QVERIFY(!configText(*_rclone).contains(QLatin1Char('[') + name + QLatin1Char(']')));
    }

    void unreachableRcloneFillsTheBuffer()
    {
        QString address;
        {
            // The server takes a free port and gives it up at the end of this block, leaving an
            // address where nothing listens.
            FakeHttpServer closed;
            QVERIFY(closed.listen());
            address = closed.url().toString();
        }
        ConnectionController::instance().setSelectedConnection(std::make_shared<ConnectionInfo>(
            false, false, QStringLiteral("gone"), address, QString(), QString(), false));
        QString buffer;
        const bool created = QCoro::waitFor(API::createRemote(QStringLiteral("x"), aliasTo(QStringLiteral("/tmp")), &buffer));
        // Restored before the checks: a failing QVERIFY returns at once, and the following tests
        // would then run against the dead address.
        selectConnection(_front->address(), _rclone->user(), _rclone->password());
        QVERIFY(!created);
        QVERIFY(!buffer.isEmpty());
        QCOMPARE(logLines(LogLevel::Debug, QStringLiteral("Error during remote creation: ")), 1);
    }

    void aliases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("created");
        QTest::addColumn<QString>("target");
        // The blank in the name becomes an underscore, and a named remote gets a colon before the
        // path. The two rows below start from a local root, which is joined to the path as it is:
        // "/" and "tmp" give "/tmp".
        QTest::newRow("remote folder") << "my photos" << "photos/2024" << "left" << "my_photos" << "left:photos/2024";
        QTest::newRow("root /") << "rooted" << "tmp" << "/" << "rooted" << "/tmp";
        QTest::newRow("drive root") << "win" << "Users" << "C:/" << "win" << "C:/Users";
    }
    void aliases()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, remote);
        QFETCH(QString, created);
        QFETCH(QString, target);
        QVERIFY(QCoro::waitFor(RemoteController::instance().createAlias(name, path, remote)));
        QCOMPARE(remoteOption(created), target);
        QVERIFY(RemoteController::instance().remoteNameExists(created));
        QVERIFY(UsageDataCollector::instance().queuedEvents().last().contains("explorer_view_create_alias"));
        // A second alias of that name is refused before any call.
        _front->server().clearRequests();
        // Uses the name as it was stored ("my_photos", not "my photos"), since that is the one now
        // taken.
        QVERIFY(!QCoro::waitFor(RemoteController::instance().createAlias(created, path, remote)));
        QCOMPARE(_front->server().requestCount(), 0);
        QVERIFY(QCoro::waitFor(API::deleteRemote(created)));
    }

    // rclone writes names, option names and values into its config file as
    // it gets them: a line break in one would write sections and settings
    // of its own. Each is refused before anything reaches rclone, and the
    // config rclone reads at its next start is the one it had before.
    void lineBreaksNeverReachTheConfigFile_data()
    {
        QTest::addColumn<QString>("call"); // "create", "update", or the explorer's "alias"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("key"); // for "alias": the remote of the folder
        QTest::addColumn<QString>("value"); // for "alias": the folder's path
        QTest::newRow("alias target re-pointing a remote") << "create" << "made" << "alias" << "remote"
                                                           << "x\n[left]\nremote = /";
        QTest::newRow("CR LF adding a whole remote") << "create" << "made" << "alias" << "remote"
                                                     << "x\r\n[other]\r\ntype = alias\r\nremote = /";
        QTest::newRow("carriage return alone") << "create" << "made" << "alias" << "remote" << "x\r[left]\rremote = /";
        // Put together from pieces because a plain string literal turned into a QString would end
        // at the NUL.
        QTest::newRow("NUL") << "create" << "made" << "alias" << "remote" << QStringLiteral("x") + QChar(0) + QStringLiteral("[left]");
        QTest::newRow("webdav address") << "create" << "dav" << "webdav" << "url"
                                        << "http://127.0.0.1:9/\n[left]\nremote = /";
        QTest::newRow("remote name") << "create" << "made\n[left]\nremote = /" << "alias" << "remote" << "/tmp";
        QTest::newRow("option name") << "create" << "made" << "alias" << "remote\n[left]\nremote" << "/";
        QTest::newRow("edited value") << "update" << "right" << "alias" << "remote" << "x\n[left]\nremote = /";
        QTest::newRow("edited value, CR LF") << "update" << "right" << "alias" << "remote"
                                             << "x\r\n[left]\r\nremote = /";
        QTest::newRow("alias of a folder named with line breaks") << "alias" << "shared" << "alias" << "right"
                                                                  << "x\n[left]\nremote = right:";
    }
    void lineBreaksNeverReachTheConfigFile()
    {
        QFETCH(QString, call);
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QString before = configText(*_rclone);
        const QJsonObject remotesBefore = _rclone->call(QStringLiteral("config/dump")).json;
        // Makes sure the dump holds real remotes, so that the comparison at the end is not between
        // two empty objects.
        QVERIFY(remotesBefore.contains(QStringLiteral("left")));
        QString buffer;
        bool done = false;
        if (call == QLatin1String("alias"))
            done = QCoro::waitFor(RemoteController::instance().createAlias(name, value, key));
        else if (call == QLatin1String("create"))
            done = QCoro::waitFor(API::createRemote(name, providerWith(kind, key, value), &buffer));
        else
            done = QCoro::waitFor(API::updateRemote(name, providerWith(kind, key, value), &buffer));
        QVERIFY(!done);
        // createAlias is given no buffer, so there is no message to compare for it.
        if (call != QLatin1String("alias"))
            QCOMPARE(buffer, AppLocalizations::of().remoteConfigLineBreak());
        QCOMPARE(_front->count(QStringLiteral("config/create")) + _front->count(QStringLiteral("config/update")), 0);

        // The restart makes rclone load the file afresh, so the dump below reflects what is on
        // disk and not what it held in memory. The same object is started again because the front
        // was built on it.
        _rclone->stop();
        QVERIFY(_rclone->start());
        QCOMPARE(configText(*_rclone), before);
        QCOMPARE(_rclone->call(QStringLiteral("config/dump")).json, remotesBefore);
    }

    void authorisationRequestWithoutPendingAuthorisation()
    {
        // With no sign-in under way the call still returns, and its failure shows up as a single
        // error line in the log.
        QCoro::waitFor(API::getRequestOnAuthWebServer());
        QCOMPARE(logLines(LogLevel::Error, QStringLiteral("getRequestOnAuthWebServer - Error: ")), 1);
        QCOMPARE(API::authWebServerUrl().host(), QStringLiteral("127.0.0.1"));
    }
};

TARN_TEST_MAIN(TestRemoteConfig)
#include "test_remote_config.moc"
