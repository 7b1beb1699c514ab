#include "controller/rc_test_helpers.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/fetch_remote_list.h"
#include "controller/remotes/remote_chooser.h"
#include "controller/remotes/remote_form_state.h"
#include "l10n/localization_scope.h"

#include <QFile>

// A namespace of its own: the test sources of an area compile in batches.
namespace safety_remote_form {
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Saving a new remote from the form against a real rclone, whose
// config/create replaces a remote of the same name with all its options
// (tokens, passwords): a name that is taken is refused, and the config file
// keeps every byte. rclone on Linux keeps names apart by case, so "Left"
// beside "left" is a new remote; an edited remote keeps its own name.
class TestSafetyRemoteForm : public QObject {
    Q_OBJECT

    std::unique_ptr<RcloneServer> _rclone;
    QList<NewRemoteProviderItem> _items;

    NewRemoteProviderItem alias()
    {
        for (const NewRemoteProviderItem &i : std::as_const(_items)) {
            if (i.providerInfo && i.providerInfo->name == QLatin1String("alias"))
                return i;
        }
        qFatal("no alias row");
    }

private Q_SLOTS:
    void initTestCase()
    {
        RcloneServer::Options options;
        options.aliasRemotes = {QStringLiteral("left"), QStringLiteral("my drive")};
        options.extraConfig = QStringLiteral("[secret]\ntype = alias\nremote = /nowhere\ntoken = {\"t\":\"keep me\"}\n\n");
        _rclone = std::make_unique<RcloneServer>(options);
        QVERIFY(_rclone->start());
        selectConnection(_rclone->address(), _rclone->user(), _rclone->password());
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());
        _items = getNewRemoteProviderItems();
    }
    void cleanupTestCase()
    {
        ConnectionController::resetInstance();
        FetchRemoteList::resetInstance();
        Providers::resetInstance();
        _rclone.reset();
    }

    void newRemoteName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listKnown"); // the loaded remote list knows it already
        QTest::addColumn<bool>("taken");
        QTest::newRow("an existing name") << "left" << true << true;
        QTest::newRow("an existing name with a blank") << "my drive" << true << true;
        QTest::newRow("one with a token") << "secret" << true << true;
        QTest::newRow("made meanwhile, not in the loaded list") << "secret" << false << true;
        QTest::newRow("differs by case") << "Left" << true << false;
        QTest::newRow("a new name") << "fresh" << true << false;
    }
    void newRemoteName()
    {
        QFETCH(QString, name);
        QFETCH(bool, listKnown);
        QFETCH(bool, taken);
        FetchRemoteList::resetInstance();
        if (listKnown)
            QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        const QByteArray before = fileBytes(_rclone->configPath());
        RemoteFormState form(alias(), std::nullopt, _items);
        form.setRemoteName(name);
        form.setOptionText(QStringLiteral("remote"), _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/x"));
        QCOMPARE(form.remoteNameError() == QLatin1String("taken"), taken && listKnown);
        QCOMPARE(form.checkToSave(), !(taken && listKnown));
        // The save itself checks with rclone too.
        QString error;
        const bool saved = QCoro::waitFor(form.saveRemote(false, &error));
        QCOMPARE(saved, !taken);
        if (taken) {
            QCOMPARE(error, AppLocalizations::of().remoteNameTaken(name));
            QCOMPARE(fileBytes(_rclone->configPath()), before);
        } else {
            QVERIFY(fileBytes(_rclone->configPath()).startsWith(before));
            QVERIFY(QCoro::waitFor(API::deleteRemote(name)));
            QCOMPARE(fileBytes(_rclone->configPath()), before);
        }
    }

    // Editing a remote saves it under its own name.
    void editKeepsItsName()
    {
        QVERIFY(QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails()));
        RemoteFormState form(std::nullopt, QStringLiteral("left"), _items);
        QCoro::waitFor(form.loadEditMode());
        QVERIFY(form.remoteNameError().isEmpty());
        form.setOptionText(QStringLiteral("remote"), _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/y"));
        QString error;
        QVERIFY2(QCoro::waitFor(form.saveRemote(false, &error)), qPrintable(error));
        QCOMPARE(_rclone->call(QStringLiteral("config/get"), {{"name", "left"}}).json.value("remote").toString(),
                 _rclone->dataDir(QStringLiteral("left")) + QStringLiteral("/y"));
    }
};

} // namespace safety_remote_form
using safety_remote_form::TestSafetyRemoteForm;

TARN_TEST_MAIN(TestSafetyRemoteForm)
#include "test_safety_remote_form.moc"
