/*
 * Checks the built-in catalogue of remote providers, the decoding of rclone's config/providers
 * reply and the join of the two into the rows offered for a new remote. The reply is fetched once
 * from a running rclone and reused, while tests about order, cloning or bad input build small
 * replies by hand. Providers is shared by the whole process, so it is reset before each test and
 * then filled either directly through providerItems or through a fetcher. The join reads that
 * list, so a test must fill it before asking for rows.
 */
#include "test_env.h"

#include "model/provider_item.h"
#include "model/remote_provider_info.h"
#include "rclone_server.h"
#include "util/clock.h"

#include <qcoro6/qcoro/qcorotask.h>

#include <QSet>

namespace {
// Builds an option as rclone would send it, with the keys the decoder needs and no default or
// examples. Its default is therefore empty, which the cloning test relies on.
QJsonObject option(const QString &name, bool advanced = false)
{
    return QJsonObject{{QStringLiteral("Name"), name},       {QStringLiteral("Help"), QStringLiteral("h")},
                       {QStringLiteral("Required"), false},  {QStringLiteral("IsPassword"), false},
                       {QStringLiteral("Advanced"), advanced}, {QStringLiteral("Type"), QStringLiteral("string")}};
}

// Decodes a hand-made provider through the real fromJson, so tests get the same adjustments as
// with a reply. Each name in options becomes one plain option.
ProviderItem provider(const QString &name, const QStringList &options = {})
{
    QJsonArray opts;
    for (const QString &o : options)
        opts.append(option(o));
    return ProviderItem::fromJson(QJsonObject{{QStringLiteral("Name"), name},
                                              {QStringLiteral("Description"), name + QStringLiteral(" backend")},
                                              {QStringLiteral("Options"), opts}});
}

// Returns a pointer into p.options, or null when no option has the name. It stays valid only while
// p lives and its options are not changed.
const Option *findOption(const ProviderItem &p, const QString &name)
{
    for (const Option &o : p.options) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

// Collects the names of the catalogue rows, not of the backends. Many rows can share a backend:
// the Cloudflare and AWS rows both have s3 as theirs.
QStringList rowNames(const QList<NewRemoteProviderItem> &items)
{
    QStringList names;
    for (const auto &i : items)
        names << i.providerInfo->name;
    return names;
}
} // namespace

// Expected values about rclone's own list, such as backends that are absent, hold for the rclone
// the tests run against; another one may shift them.
class TestProviderCatalogue : public QObject {
    Q_OBJECT

    // rclone's own provider list, read once from a real rclone.
    QJsonObject _reply;

private Q_SLOTS:
    // Qt Test calls this once before the tests and skips them when it fails, so the tests may rely
    // on _reply being filled. The server lives only within this function, as just the JSON is
    // needed later.
    void initTestCase()
    {
        RcloneServer rclone;
        QVERIFY2(rclone.start(), qPrintable(rclone.log()));
        const RcloneServer::Reply reply = rclone.call(QStringLiteral("config/providers"));
        QCOMPARE(reply.status, 200);
        _reply = reply.json;
    }

    // Called by Qt Test before each test function and each data row, so no provider list, loading
    // state or fetcher carries over.
    void init() { Providers::resetInstance(); }

    void catalogueRowsAndCategories()
    {
        const auto &list = remoteProviderInfoList();
        // The total must equal the sum of the categories below: 49 + 46 + 10 + 5 + 3 = 113. Adding
        // a row to the catalogue means changing both the total and its category's count.
        QCOMPARE(list.size(), 113);
        QHash<RemoteCategory, int> counts;
        QSet<QString> names;
        for (const auto &row : list) {
            ++counts[row->category];
            names.insert(row->name);
        }
        QCOMPARE(counts.value(RemoteCategory::personal), 49);
        QCOMPARE(counts.value(RemoteCategory::s3_compatible), 46);
        QCOMPARE(counts.value(RemoteCategory::virtual_), 10);
        QCOMPARE(counts.value(RemoteCategory::servers), 5);
        QCOMPARE(counts.value(RemoteCategory::business), 3);
        // As many distinct names as rows means no name occurs twice, which lookup by name depends
        // on.
        QCOMPARE(names.size(), 113);
        for (const auto &row : list) {
            if (row->category == RemoteCategory::s3_compatible) {
                QCOMPARE(row->baseProvider, QStringLiteral("s3"));
                // The row name doubles as the value of the s3 provider option, so renaming a row
                // would also change what is sent; provider=Cloudflare belongs to the row
                // Cloudflare.
                QCOMPARE(row->necessaryOptions.first(), QStringLiteral("provider=") + row->name);
            }
        }
        // The first and last rows pin the ends of the list, because its order is the order in
        // which rows are offered.
        QCOMPARE(list.first()->name, QStringLiteral("alias"));
        QCOMPARE(list.last()->name, QStringLiteral("archive"));
    }

    void catalogueRows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("line");
        // displayName | baseProvider | category | necessaryOptions | isCLIType hideAllOptions | remotePathOptions
        QTest::newRow("S3 set") << QStringLiteral("Cloudflare")
                                << QStringLiteral("Cloudflare R2|s3|s3_compatible|provider=Cloudflare,access_key_id,"
                                                  "secret_access_key,endpoint|false false|");
        QTest::newRow("AWS") << QStringLiteral("AWS")
                             << QStringLiteral("Amazon S3|s3|s3_compatible|provider=AWS,access_key_id,"
                                               "secret_access_key,region,no_check_bucket|false false|");
        QTest::newRow("Qiniu") << QStringLiteral("Qiniu")
                               << QStringLiteral("Qiniu|s3|s3_compatible|provider=Qiniu,access_key_id,"
                                                 "secret_access_key,endpoint,location_constraint|false false|");
        // The row has its own name but the backend drive, and differs from the plain drive row by
        // the preset shared_with_me=true.
        QTest::newRow("shared with me") << QStringLiteral("drive share with me")
                                        << QStringLiteral("Google Drive Shared with me|drive|personal|"
                                                          "shared_with_me=true|false false|");
        QTest::newRow("shared drive") << QStringLiteral("google shared drive")
                                      << QStringLiteral("Google Shared Drive|drive|business||true false|");
        QTest::newRow("hidden options") << QStringLiteral("onedrive")
                                        << QStringLiteral("Microsoft OneDrive|onedrive|personal||false true|");
        // For a virtual remote the last field names the options that hold paths to other remotes;
        // it is empty for the storage services in this table.
        QTest::newRow("virtual") << QStringLiteral("combine")
                                 << QStringLiteral("Combine|combine|virtual|upstreams|false false|upstreams");
        QTest::newRow("command line") << QStringLiteral("ulozto")
                                      << QStringLiteral("Uloz.to|ulozto|personal|app_token,username,password|"
                                                        "true false|");
        QTest::newRow("cache") << QStringLiteral("cache")
                               << QStringLiteral("Cache|cache|virtual|remote,plex_url,plex_username,plex_password|"
                                                 "false false|remote");
    }
    void catalogueRows()
    {
        QFETCH(QString, name);
        QFETCH(QString, line);
        const RemoteProviderInfoPtr row = getRemoteProviderInfoByName(name);
        // Joins the fields into one line so that a mismatch shows the whole row at once. The two
        // flags share a field, and an empty list leaves nothing between its bars, as in "||".
        const QString got = QStringList{row->displayName, row->baseProvider, remoteCategoryName(row->category),
                                        row->necessaryOptions.join(QLatin1Char(',')),
                                        QStringLiteral("%1 %2").arg(row->isCLIType ? "true" : "false",
                                                                   row->hideAllOptions ? "true" : "false"),
                                        row->remotePathOptions.join(QLatin1Char(','))}
                                .join(QLatin1Char('|'));
        QCOMPARE(got, line);
    }

    void lookupsByName()
    {
        QCOMPARE(getDisplayNameRemoteProviderInfoList(QStringLiteral("Cloudflare")), QStringLiteral("Cloudflare R2"));
        // The lookup is case-sensitive: with a small c the name matches no row and comes back
        // unchanged as its own display name.
        QCOMPARE(getDisplayNameRemoteProviderInfoList(QStringLiteral("cloudflare")), QStringLiteral("cloudflare"));
        // Compares the pointers, so the lookup must return the catalogue's own object and not an
        // equal copy.
        QVERIFY(getRemoteProviderInfoByName(QStringLiteral("koofr")) == remoteProviderInfoList().at(50));
        const RemoteProviderInfoPtr other = getRemoteProviderInfoByName(QStringLiteral("NewCloud"));
        QCOMPARE(other->displayName, QStringLiteral("NewCloud"));
        QCOMPARE(other->baseProvider, QStringLiteral("NewCloud"));
        QCOMPARE(other->name, QStringLiteral("NewCloud"));
        QCOMPARE(other->category, RemoteCategory::unknown);
        QVERIFY(other->necessaryOptions.isEmpty() && other->remotePathOptions.isEmpty());
        QVERIFY(!other->isCLIType && !other->hideAllOptions);
        // The stand-alone entry made for an unknown name must not be added to the catalogue, or it
        // would later appear as a row of its own.
        QVERIFY(std::find(remoteProviderInfoList().begin(), remoteProviderInfoList().end(), other)
                == remoteProviderInfoList().end());
    }

    void decodesRcloneProvidersWithAdjustments()
    {
        const QList<ProviderItem> items = Providers::fromReply(_reply);
        const QJsonArray raw = _reply.value(QStringLiteral("providers")).toArray();
        // Decoding keeps one item for each entry sent; choosing which ones to offer is left to the
        // join.
        QCOMPARE(items.size(), raw.size());
        QHash<QString, ProviderItem> byName;
        for (const auto &p : items)
            byName.insert(p.name, p);

        const ProviderItem &s3 = byName[QStringLiteral("s3")];
        QVERIFY(findOption(s3, QStringLiteral("provider"))->required);
        const Option *bucket = findOption(s3, QStringLiteral("no_check_bucket"));
        // The option is moved out of the advanced ones, preset to true and marked as modified, so
        // that it counts as a value set by the user even if the field is left alone.
        QVERIFY(bucket && !bucket->advanced && bucket->modified);
        QCOMPARE(bucket->defaultStr, QStringLiteral("true"));
        QCOMPARE(bucket->controller, QStringLiteral("true"));
        const Option *region = findOption(s3, QStringLiteral("region"));
        QVERIFY(region && region->examples && !region->examples->isEmpty());
        // Help texts come from rclone with line breaks; the decoded text must have none.
        QVERIFY(!region->help.contains(QLatin1Char('\n')));

        for (const auto &p : items) {
            // The check runs over all providers, and those without these options are passed over.
            for (const QString &name : {QStringLiteral("client_id"), QStringLiteral("client_secret")}) {
                if (const Option *o = findOption(p, name))
                    QVERIFY2(o->advanced, qPrintable(p.name));
            }
        }

        const ProviderItem &dropbox = byName[QStringLiteral("dropbox")];
        int sent = -1;
        for (const QJsonValue &v : raw) {
            if (v[QStringLiteral("Name")] == QStringLiteral("dropbox"))
                sent = int(v[QStringLiteral("Options")].toArray().size());
        }
        // One option is added at the end of those rclone sent for dropbox. The number sent is read
        // from the raw reply, so the check does not depend on how many that is.
        QCOMPARE(dropbox.options.size(), sent + 1);
        const Option &business = dropbox.options.last();
        QCOMPARE(business.name, QStringLiteral("dropbox_business"));
        QCOMPARE(business.type, QStringLiteral("bool"));
        QCOMPARE(business.defaultStr, QStringLiteral("false"));
        QVERIFY(business.advanced && !business.required && !business.isPassword && !business.modified);
        // The extra option belongs to dropbox alone and must not be added to other backends.
        QVERIFY(!findOption(byName[QStringLiteral("s3")], QStringLiteral("dropbox_business")));
    }

    void joinsWithTheRealProviderList()
    {
        QVERIFY(getNewRemoteProviderItems().isEmpty()); // before the first load

        // Filled directly instead of through init(), so the join is tested without a fetcher.
        Providers::instance().providerItems = Providers::fromReply(_reply);
        const QList<NewRemoteProviderItem> items = getNewRemoteProviderItems();

        QSet<QString> offered;
        QStringList rcloneOrder;
        for (const auto &p : Providers::instance().providerItems) {
            offered.insert(p.name);
            rcloneOrder << p.name;
        }
        // Rebuilds the expected order in two passes: first the catalogue rows whose backend is
        // offered, in catalogue order, then the backends no row uses, in rclone's order.
        QStringList expected;
        QSet<QString> joined;
        for (const auto &row : remoteProviderInfoList()) {
            if (offered.contains(row->baseProvider)) {
                expected << row->name;
                joined.insert(row->baseProvider);
            }
        }
        for (const QString &name : rcloneOrder) {
            if (!joined.contains(name))
                expected << name;
        }
        QCOMPARE(rowNames(items), expected);

        // Backends this rclone lacks are left out; one it has that no row names comes last.
        const QStringList names = rowNames(items);
        for (const QString &missing : {QStringLiteral("mega"), QStringLiteral("iclouddrive"),
                                      QStringLiteral("oracleobjectstorage"), QStringLiteral("pikpak")})
            QVERIFY2(!names.contains(missing), qPrintable(missing));
        QCOMPARE(items.last().name, QStringLiteral("amazon cloud drive"));
        QCOMPARE(items.last().providerInfo->category, RemoteCategory::unknown);
        QCOMPARE(items.last().providerInfo->displayName, QStringLiteral("amazon cloud drive"));
        // Only one backend of this rclone is without a row, so it is both the sole unknown entry
        // and the last one.
        QCOMPARE(int(std::count_if(items.begin(), items.end(),
                                   [](const auto &i) { return i.providerInfo->category == RemoteCategory::unknown; })),
                 1);
        // Here name is the backend's, so the s3 rows all match; the 46 equals the count of the
        // s3_compatible category.
        QCOMPARE(int(std::count_if(items.begin(), items.end(), [](const auto &i) { return i.name == "s3"; })), 46);

        // Rows are the catalogue's own objects.
        const auto alias = std::find_if(items.begin(), items.end(), [](const auto &i) { return i.name == "alias"; });
        QVERIFY(alias->providerInfo == remoteProviderInfoList().first());
        // The description is taken from rclone's item, while the display data come from the
        // catalogue. The check expects alias to be first in rclone's reply.
        QCOMPARE(alias->description, Providers::instance().providerItems.first().description);
    }

    void joinOrderWithFewBackends()
    {
        // The backends are out of catalogue order, drive is there twice, newthing has no row, and
        // protondrive is expected to yield no entry at all.
        Providers::instance().providerItems = {provider(QStringLiteral("newthing")), provider(QStringLiteral("drive")),
                                               provider(QStringLiteral("protondrive")),
                                               provider(QStringLiteral("s3")), provider(QStringLiteral("drive"))};
        const QList<NewRemoteProviderItem> items = getNewRemoteProviderItems();
        // The 46 s3 rows, 3 rows based on drive and newthing make 50. The second drive adds
        // nothing, and neither does protondrive.
        QCOMPARE(items.size(), 46 + 3 + 1);
        QStringList expected;
        for (const auto &row : remoteProviderInfoList()) {
            if (row->baseProvider == QLatin1String("s3") || row->baseProvider == QLatin1String("drive"))
                expected << row->name;
        }
        expected << QStringLiteral("newthing");
        QCOMPARE(rowNames(items), expected);
        // Catalogue order wins over the order of the list: the drive rows lead although newthing
        // was sent first.
        QCOMPARE(items.at(0).providerInfo->name, QStringLiteral("drive"));
        QCOMPARE(items.at(1).providerInfo->name, QStringLiteral("drive share with me"));
    }

    void clonesForTheFormAreIndependent()
    {
        Providers::instance().providerItems = {provider(QStringLiteral("webdav"), {QStringLiteral("url")})};
        QList<NewRemoteProviderItem> items = getNewRemoteProviderItems();
        QCOMPARE(items.size(), 1);
        NewRemoteProviderItem form = items.first().deepCloneForDialog();
        form.options.first().controller = QStringLiteral("https://dav.example");
        form.options.first().modified = true;
        // The edit must stay in the clone. It is looked for in the three places it could leak to:
        // the item cloned from, the provider list, and a freshly joined row.
        QCOMPARE(items.first().options.first().controller, QString());
        QCOMPARE(Providers::instance().providerItems.first().options.first().controller, QString());
        QCOMPARE(getNewRemoteProviderItems().first().options.first().controller, QString());

        NewRemoteProviderItem again = form.deepCloneForDialog();
        // Cloning an edited form does not copy what was typed: the controller goes back to the
        // default, empty here, while the modified flag is kept.
        QCOMPARE(again.options.first().controller, QString()); // a fresh field holds the default
        QVERIFY(again.options.first().modified);
        QVERIFY(again.providerInfo == form.providerInfo);

        const QString before = form.providerInfo->displayName;
        // The options are cloned but providerInfo is shared, so this write reaches the catalogue's
        // own row and shows in a lookup by name.
        form.providerInfo->displayName = QStringLiteral("My WebDAV");
        QCOMPARE(getRemoteProviderInfoByName(QStringLiteral("webdav"))->displayName, QStringLiteral("My WebDAV"));
        // Puts the name back, since the change would otherwise be visible to the tests that
        // follow.
        form.providerInfo->displayName = before;
    }

    void undecodableRepliesFail_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        const QJsonObject good{{QStringLiteral("Name"), QStringLiteral("x")},
                               {QStringLiteral("Description"), QStringLiteral("d")},
                               {QStringLiteral("Options"), QJsonArray{option(QStringLiteral("a"))}}};
        // Takes the provider object by value, so good stays intact for the next row. An undefined
        // value removes the key, any other replaces it, and the result is wrapped as a whole
        // reply.
        const auto with = [](QJsonObject o, const QString &key, const QJsonValue &v) {
            if (v.isUndefined())
                o.remove(key);
            else
                o.insert(key, v);
            return QJsonObject{{QStringLiteral("providers"), QJsonArray{o}}};
        };
        // Does the same one level down: it spoils a single key of the only option and places that
        // option in an otherwise good provider.
        const auto withOption = [&](const QString &key, const QJsonValue &v) {
            QJsonObject o = option(QStringLiteral("a"));
            if (v.isUndefined())
                o.remove(key);
            else
                o.insert(key, v);
            return with(good, QStringLiteral("Options"), QJsonArray{o});
        };
        QTest::newRow("no list") << QJsonObject{{QStringLiteral("other"), QJsonArray{}}};
        QTest::newRow("entry not an object") << QJsonObject{{QStringLiteral("providers"), QJsonArray{1}}};
        QTest::newRow("no name") << with(good, QStringLiteral("Name"), QJsonValue::Undefined);
        QTest::newRow("no description") << with(good, QStringLiteral("Description"), QJsonValue::Undefined);
        QTest::newRow("options not a list") << with(good, QStringLiteral("Options"), QStringLiteral("x"));
        QTest::newRow("option without help") << withOption(QStringLiteral("Help"), QJsonValue::Undefined);
        QTest::newRow("option without type") << withOption(QStringLiteral("Type"), QJsonValue::Undefined);
        // The text "false" must not be accepted for a boolean, just as the listing decoder refuses
        // it for its directory flag.
        QTest::newRow("required as text") << withOption(QStringLiteral("Required"), QStringLiteral("false"));
        QTest::newRow("example not an object") << withOption(QStringLiteral("Examples"), QJsonArray{QStringLiteral("e")});
    }
    void undecodableRepliesFail()
    {
        QFETCH(QJsonObject, reply);
        // One bad entry fails the whole reply with an exception, so a caller cannot mistake a
        // damaged reply for a short or empty provider list.
        QVERIFY_THROWS_EXCEPTION(ProviderFormatError, Providers::fromReply(reply));
    }

    void loadsOnceAndRetriesAfterAFailure()
    {
        int fetches = 0;
        QList<ProviderItem> answer;
        Providers &providers = Providers::instance();
        // The fetcher captures the local counter and answer by reference: later changes to answer
        // are seen by the next fetch, but it may be called only while this test runs.
        providers.setFetcher([&]() -> QCoro::Task<QList<ProviderItem>> {
            ++fetches;
            // The pause makes the coroutine suspend, so that the test can look at the state while
            // a load is still under way.
            co_await Clock::get().sleep(Ms(10));
            co_return answer;
        });
        // The answer is still empty. Such a load counts as failed, which is why the next init() is
        // expected to fetch again.
        QCoro::waitFor(providers.init());
        QCOMPARE(fetches, 1);
        QVERIFY(providers.providerItems.isEmpty());

        answer = {provider(QStringLiteral("alias"))};
        // A QCoro task starts running when it is created, so the load has already reached the
        // pause in the fetcher when isLoading is checked.
        auto first = providers.init();
        QVERIFY(providers.isLoading);
        QCoro::waitFor(providers.init()); // returns at once while a load runs
        // The second fetch is that of first; the call made during it must not have started a
        // third, and the list stays empty until first is done.
        QCOMPARE(fetches, 2);
        QVERIFY(providers.providerItems.isEmpty());
        QCoro::waitFor(first);
        QCOMPARE(providers.providerItems.size(), 1);
        QVERIFY(!providers.isLoading);

        // With a non-empty list in place, init() has nothing to do and the fetch count stays at 2.
        QCoro::waitFor(providers.init());
        QCOMPARE(fetches, 2);
    }
};

TARN_TEST_MAIN(TestProviderCatalogue)
#include "test_provider_catalogue.moc"
