#include "filled_buttons.h"
#include "controller/rc_test_helpers.h"
#include "controller/rclone_front.h"
#include "disk_tree.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/places/place_guard.h"
#include "controller/shared_state/job_alert.h"
#include "l10n/localization_scope.h"
#include "model/place.h"
#include "model/remote_item.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/snack_bar.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <memory>

using namespace Qt::StringLiterals;

namespace explorer_dedupe {
const QString kFirst = u"first"_s;
const QString kSecond = u"second"_s;

// A dedupe command that reached an rclone, and what that rclone answered.
struct Dedupe {
    QString rclone;
    QJsonObject body;
    QString answer;
};

// The explorer's duplicate-names dialog: its Rename runs rclone's dedupe
// on the folder the list shows, judged first as a folder written into
// (the dedupe renames files in it and deletes the copies it finds
// identical), on the rclone the folder was listed through, whichever is
// selected when the user answers. Two real rclones, each behind a front
// that records the dedupe commands reaching it.
class TestExplorerDedupe : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RcloneServer> _first;
    std::unique_ptr<RcloneServer> _second;
    // The configuration file the second rclone's environment names.
    QTemporaryDir _secondConfig;
    std::unique_ptr<RcloneFront> _firstFront;
    std::unique_ptr<RcloneFront> _secondFront;
    std::unique_ptr<QWidget> _window;
    QList<Dedupe> _dedupes;
    // The job alerts shown: (title, text).
    QList<QPair<QString, QString>> _alerts;

    RcloneServer &rclone(const QString &name) const { return name == kFirst ? *_first : *_second; }
    RcloneFront &front(const QString &name) const { return name == kFirst ? *_firstFront : *_secondFront; }

    void passOn(const QString &name)
    {
        RcloneServer &server = rclone(name);
        front(name).answer = [this, name, &server](const QString &endpoint,
                                                   const QJsonObject &body) -> std::optional<FakeHttpServer::Response> {
            if (endpoint != u"core/command"_s || body.value(u"command"_s).toString() != u"dedupe"_s)
                return std::nullopt;
            const RcloneServer::Reply reply = server.call(endpoint, body);
            _dedupes.append({name, body, QString::fromUtf8(reply.body)});
            return FakeHttpServer::Response::text(reply.body, reply.status);
        };
    }

    // Selects the registered connection `name` and waits for its version test.
    static void use(const QString &name)
    {
        ConnectionController &cc = ConnectionController::instance();
        for (const ConnectionInfoPtr &c : cc.connections()) {
            if (c->displayName != name)
                continue;
            QSignalSpy tested(&cc, &ConnectionController::selectionTested);
            cc.setSelectedConnection(c);
            if (tested.isEmpty())
                QVERIFY(tested.wait(20000));
            return;
        }
        QFAIL(qPrintable(u"no connection "_s + name));
    }

    ExplorerTabView *tabOn(std::shared_ptr<RemoteItem> root)
    {
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, 0, 0, _window.get());
        tab->setGeometry(0, 0, 900, 600);
        tab->show();
        return tab;
    }

    void openFolder(ExplorerTabView *tab, const QString &path)
    {
        tab->state()->onFolderSelectedByTreeView([&] {
            auto f = std::make_shared<FileItem>(*tab->state()->selectedFolder());
            f->Path = path;
            f->Name = path.section(u'/', -1);
            return f;
        }());
        QTRY_COMPARE(tab->list()->face(), ExplorerListView::Face::fileList);
        QTRY_VERIFY(!tab->list()->state()->isLoading());
    }

    // Rename in the duplicate-names dialog of the folder the list shows,
    // `between` run after the dialog opened.
    static void renameDuplicates(ExplorerTabView *tab, const std::function<void()> &between = {})
    {
        tab->list()->showDuplicateNameDialog();
        QTRY_VERIFY(DialogHost::topDialog(tab)
                    && DialogHost::topDialog(tab)->objectName() == u"duplicateNamesDialog"_s);
        if (between)
            between();
        CustomFilledButton *rename = buttonByText(DialogHost::topDialog(tab), u"Rename"_s);
        QVERIFY(rename);
        rename->click();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TestEnv::freshPreferences();
        QVERIFY(_secondConfig.isValid());
        // An alias of this machine's home folder on the first rclone.
        RcloneServer::Options first;
        first.extraConfig = u"[home]\ntype = alias\nremote = "_s + QDir::homePath() + u'\n';
        _first = std::make_unique<RcloneServer>(first);
        QVERIFY(_first->start());
        // A registered rclone 1.60 does not tell which configuration file it
        // reads, and the separate rclone a command starts reads its default
        // one: the second's environment names its own file, so that the
        // dedupe of one of its remotes may run there. The first's does not:
        // its commands on remotes are refused.
        RcloneServer::Options second;
        second.user = u"second-user"_s;
        second.password = u"second-password"_s;
        second.environment = {u"RCLONE_CONFIG="_s + _secondConfig.filePath(u"rclone.conf"_s)};
        _second = std::make_unique<RcloneServer>(second);
        QVERIFY(_second->start());
        QVERIFY(QFile::copy(_second->configPath(), _secondConfig.filePath(u"rclone.conf"_s)));
        for (const QString &name : {kFirst, kSecond}) {
            (name == kFirst ? _firstFront : _secondFront) = std::make_unique<RcloneFront>(rclone(name));
            QVERIFY(front(name).listen());
            passOn(name);
        }

        _window = std::make_unique<QWidget>();
        _window->resize(1000, 700);
        _window->show();
        MainPageContext::set(_window.get());
        GlobalWidgetRef::set(_window.get());
        JobAlert::openHook() = [this](QObject *, const QString &title, const QString &text) {
            _alerts.append({title, text});
            JobAlert::closed();
        };
    }
    void cleanupTestCase()
    {
        JobAlert::openHook() = nullptr;
        _window.reset();
        MainPageContext::set(nullptr);
        GlobalWidgetRef::set(nullptr);
        ConnectionController::resetInstance();
        _firstFront.reset();
        _secondFront.reset();
        _first.reset();
        _second.reset();
    }
    void init()
    {
        // A notice of the test before goes: each test reads its own.
        delete _window->findChild<QLabel *>(u"snackBar"_s, Qt::FindDirectChildrenOnly);
        JobAlert::reset();
        _alerts.clear();
        _dedupes.clear();
        PlaceGuard::forget();
        ConnectionController::resetInstance();
        ConnectionController &cc = ConnectionController::instance();
        for (const QString &name : {kFirst, kSecond}) {
            QVERIFY(QCoro::waitFor(cc.addConnection(std::make_shared<ConnectionInfo>(
                false, false, name, front(name).address(), rclone(name).user(), rclone(name).password(), true))));
        }
        use(kFirst);
    }
    void cleanup()
    {
        for (QDialog *d = DialogHost::topDialog(_window.get()); d; d = DialogHost::topDialog(_window.get()))
            DialogHost::closeDialog(d);
        for (ExplorerTabView *t : _window->findChildren<ExplorerTabView *>(QString(), Qt::FindDirectChildrenOnly))
            delete t;
    }

    // A folder listed through the second rclone, the first selected by the
    // time Rename is pressed: the dedupe runs on the second rclone, in its
    // folder (rclone's answer names it), and nothing reaches the first,
    // whose remote of the same name holds a folder of the same name.
    // Neither tree changes: a local folder cannot hold two entries of one
    // name.
    void renameGoesToTheRcloneTheFolderWasListedThrough()
    {
        DiskTree::Tree trees[2];
        for (const QString &name : {kFirst, kSecond}) {
            const QString dir = rclone(name).dataDir(u"left"_s) + u"/dd"_s;
            QVERIFY(QDir().mkpath(dir) && DiskTree::resetTempDir(dir));
            QVERIFY(DiskTree::write(dir, {{u"one.txt"_s, "1"}, {u"sub/two.txt"_s, "22"}}));
            trees[name == kSecond] = DiskTree::snapshot(rclone(name).root() + u"/data"_s);
        }
        use(kSecond);
        ExplorerTabView *tab = tabOn(std::make_shared<RemoteItem>(u"left"_s, u"alias"_s));
        openFolder(tab, u"dd"_s);
        renameDuplicates(tab, [] { use(kFirst); });
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(!shownSnackBarText(tab).isEmpty(), 30000);
        QCOMPARE(shownSnackBarText(tab), u"Rename duplicates action executed"_s);
        QCOMPARE(ConnectionController::instance().selectedConnection()->displayName, kFirst);

        QCOMPARE(_dedupes.size(), 1);
        QCOMPARE(_dedupes[0].rclone, kSecond);
        QCOMPARE(_dedupes[0].body.value(u"arg"_s).toArray().first().toString(), u"left:dd"_s);
        const QString folder = u"Local file system at "_s + _second->dataDir(u"left"_s) + u"/dd"_s;
        QVERIFY2(_dedupes[0].answer.contains(folder), qPrintable(_dedupes[0].answer));
        QVERIFY(_alerts.isEmpty());
        for (const QString &name : {kFirst, kSecond})
            QCOMPARE(DiskTree::snapshot(rclone(name).root() + u"/data"_s), trees[name == kSecond]);
    }

    // The home folder, on the local disk or through an alias of it, is a
    // root: Rename is refused in the job alert with the guard's reason,
    // and no dedupe reaches any rclone.
    void renameInARootIsRefused_data()
    {
        QTest::addColumn<bool>("throughAlias");
        QTest::newRow("the home folder on the local disk") << false;
        QTest::newRow("an alias of the home folder") << true;
    }
    void renameInARootIsRefused()
    {
        QFETCH(bool, throughAlias);
        const QString home = QDir::homePath();
        QVERIFY(QFile(home + u"/in-home.txt"_s).open(QIODevice::WriteOnly));
        std::shared_ptr<RemoteItem> root;
        if (throughAlias) {
            root = std::make_shared<RemoteItem>(u"home"_s, u"alias"_s);
        } else {
            RemoteItem::Fields f;
            f.isLocal = true;
            f.path = home.mid(1);
            root = std::make_shared<RemoteItem>(u"/"_s, u"local"_s, f);
        }
        ExplorerTabView *tab = tabOn(root);
        QTRY_VERIFY(!tab->list()->state()->isLoading());
        renameDuplicates(tab);
        QVERIFY(!QTest::currentTestFailed());
        QTRY_VERIFY_WITH_TIMEOUT(!_alerts.isEmpty(), 30000);

        // The reason is the guard's for that place.
        const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
        const std::optional<Place> place = throughAlias ? Place::read(selected, u"home"_s, QString())
                                                        : Place::read(selected, u"/"_s, home.mid(1));
        QVERIFY(place);
        const PlaceGuard::Judged<CheckedPlace> judged =
            QCoro::waitFor(PlaceGuard::judge(PlaceGuard::Action::writeInto, *place));
        QVERIFY(judged.hit);
        QCOMPARE(judged.hit->kind, RootGuard::Hit::Kind::root);
        QCOMPARE(_alerts.size(), 1);
        QCOMPARE(_alerts[0].first, AppLocalizations::of().jobNotStartedTitle());
        QCOMPARE(_alerts[0].second, PlaceGuard::refusalText(*judged.hit));
        QVERIFY(_dedupes.isEmpty());
        QVERIFY2(shownSnackBarText(tab).isEmpty(), qPrintable(shownSnackBarText(tab)));
    }
};
} // namespace explorer_dedupe
using explorer_dedupe::TestExplorerDedupe;

TARN_TEST_MAIN(TestExplorerDedupe)
#include "test_explorer_dedupe.moc"
