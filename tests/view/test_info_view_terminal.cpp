#include "fake_http_server.h"
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "db/preferences.h"
#include "view/components/custom_buttons.h"
#include "view/components/snack_bar.h"
#include "view/info_view/info_view_features_tab.h"
#include "view/info_view/info_view_shell_tab.h"
#include "view/info_view/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>

namespace {
// A shell tab in a window of its own, its shell running.
struct ShellFixture {
    explicit ShellFixture(const QByteArray &shell = "/bin/sh")
    {
        qputenv("SHELL", shell);
        qputenv("ENV", ""); // no start-up file for sh
        window.resize(900, 500);
        tab = new InfoViewShellTab(&window);
        tab->resize(window.size());
        window.show();
        started = std::make_unique<QSignalSpy>(tab, &InfoViewShellTab::shellStarted);
    }
    bool waitStarted() { return started->count() > 0 || started->wait(15000); }
    QString text() const { return tab->terminal()->allText(); }
    void type(const QString &line)
    {
        QTest::keyClicks(tab->terminalView(), line);
        QTest::keyClick(tab->terminalView(), Qt::Key_Return);
    }

    QWidget window;
    InfoViewShellTab *tab;
    std::unique_ptr<QSignalSpy> started;
};

QJsonObject topic(int id, const QString &title, int votes, QJsonObject extra = {})
{
    extra.insert("id", id);
    extra.insert("title", title);
    extra.insert("vote_count", votes);
    extra.insert("slug", QStringLiteral("t%1").arg(id));
    extra.insert("excerpt", QStringLiteral("excerpt %1").arg(id));
    return extra;
}

QStringList titles(const InfoViewFeaturesTab &tab)
{
    QStringList out;
    for (const UpcomingFeature &f : tab.features())
        out << f.title;
    return out;
}
} // namespace

class TestInfoViewTerminal : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { TestEnv::freshPreferences(); }

    // The shell's output is UTF-8 read piece by piece: a character split
    // between two pieces is kept whole, a bad byte shows as U+FFFD.
    void outputDecoding()
    {
        ShellFixture f("/bin/cat"); // says nothing of its own
        QVERIFY(f.waitStarted());
        f.tab->receiveOutput("a\xc3");
        f.tab->receiveOutput("\xa9" "b\xe2\x82");
        f.tab->receiveOutput("\xac\xff.");
        QCOMPARE(f.tab->terminal()->lineText(0).trimmed(), QString::fromUtf8("a\u00e9b\u20ac\ufffd."));
    }

    // The shell runs in the tab: typed lines reach it, its output is shown,
    // it sees the terminal's size and the prepared environment without the
    // rclone secrets, Ctrl+C interrupts it, and its end is reported.
    void shellInTheTab()
    {
        qputenv("RCLONE_CONFIG_PASS", "config-secret-1");
        qputenv("RCLONE_RC_PASS", "rc-secret-2");
        ShellFixture f;
        qunsetenv("RCLONE_CONFIG_PASS");
        qunsetenv("RCLONE_RC_PASS");
        QVERIFY(f.waitStarted());
        QSignalSpy exited(f.tab, &InfoViewShellTab::shellExited);
        TerminalModel *model = f.tab->terminal();

        f.type("echo sum=$((40+2))");
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains("sum=42"), 10000);
        f.type("stty size");
        const QString size = QStringLiteral("%1 %2").arg(model->rows()).arg(model->columns());
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains("\n" + size), 10000);
        QVERIFY(model->columns() > 80); // fitted to the view

        f.window.resize(600, 300);
        f.tab->resize(f.window.size());
        const QString smaller = QStringLiteral("%1 %2").arg(model->rows()).arg(model->columns());
        QVERIFY(smaller != size);
        f.type("stty size");
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains("\n" + smaller), 10000);

        f.type("env | grep -c -e secret- ; echo home=$HOME cfg=${RCLONE_CONFIG:+set} term=$TERM");
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains("term=xterm-256color"), 10000);
        QVERIFY(f.text().contains("\n0\n"));
        QVERIFY(f.text().contains("home=" + QDir::homePath()) || f.text().contains("home=" + qEnvironmentVariable("HOME")));
        QVERIFY(f.text().contains("cfg=set"));

        // Ctrl+C without a selection interrupts what runs.
        f.type("sh -c 'echo started-$((2+2)); exec cat'");
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains("started-4"), 10000);
        QTest::keyClick(f.tab->terminalView(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        // A new prompt once the command has ended.
        QTRY_VERIFY_WITH_TIMEOUT(f.text().section("started-4", 1).contains("^C")
                                     && (f.text().endsWith('#') || f.text().endsWith('$')),
                                 10000);
        f.type("echo after=$((1+1))");
        QTRY_VERIFY2_WITH_TIMEOUT(f.text().contains("after=2"), qPrintable(f.text()), 10000);

        // With a selection it copies and sends nothing.
        f.tab->terminalView()->setSelection({0, 0}, {0, 3});
        const QString selected = f.tab->terminalView()->selectedText();
        QVERIFY(!selected.isEmpty());
        QTest::keyClick(f.tab->terminalView(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), selected);
        QVERIFY(!f.tab->terminalView()->hasSelection());

        f.type("exit 4");
        QTRY_COMPARE_WITH_TIMEOUT(exited.count(), 1, 10000);
        QCOMPARE(exited.first().first().toInt(), 4);
        QVERIFY(f.text().endsWith("the process exited with exit code 4"));
        const QString before = f.text();
        f.type("echo nobody");
        QCOMPARE(f.text(), before);
    }

    // rclone's own command list replaces the built-in one; typing offers
    // the matching commands, a click types the rest, and the command's help
    // from rclone follows. rclone itself uses the application's
    // configuration file.
    void rcloneCompletionAndConfig()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("data/photos");
        QFile config(dir.filePath("rclone.conf"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("[left]\ntype = alias\nremote = %1/data\n").arg(dir.path()).toUtf8());
        config.close();
        Preferences::instance().setString("tarn.rcloneConfigLocation", config.fileName());

        ShellFixture f;
        QSignalSpy loaded(f.tab, &InfoViewShellTab::commandsLoaded);
        QVERIFY(f.waitStarted());
        QVERIFY(loaded.count() > 0 || loaded.wait(15000));
        QStringList names;
        for (const RcloneCommand &c : f.tab->completion().commands())
            names << c.name;
        QVERIFY2(names.contains("rcd") && names.contains("lsd"), qPrintable(names.join(' ')));

        f.type("rclone lsd left:");
        QTRY_VERIFY_WITH_TIMEOUT(f.text().contains(" photos"), 15000);
        // Typed once the prompt is back (earlier keys reach rclone, not the line).
        QTRY_VERIFY_WITH_TIMEOUT(f.text().section(" photos", 1).endsWith('#') || f.text().section(" photos", 1).endsWith('$'),
                                 15000);

        QTest::keyClicks(f.tab->terminalView(), "rclone cop");
        QTRY_VERIFY_WITH_TIMEOUT(f.tab->overlay() && f.tab->overlay()->objectName() == "terminalSuggestions", 10000);
        QStringList offered;
        for (QWidget *row : f.tab->overlay()->findChildren<QWidget *>(QRegularExpression("^suggestion_")))
            offered << row->objectName().mid(11);
        QCOMPARE(offered, QStringList({"copy", "copyto", "copyurl"}));
        QWidget *copyto = f.tab->overlay()->findChild<QWidget *>("suggestion_copyto");
        QTest::mouseClick(copyto, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.tab->overlay() && f.tab->overlay()->objectName() == "terminalHelpOverlay", 15000);
        const QString help = f.tab->overlay()->findChild<QLabel *>("helpText")->text();
        QVERIFY2(help.startsWith("Usage:") && help.contains("rclone copyto"), qPrintable(help.left(200)));
        QVERIFY(f.tab->terminal()->lineText(f.tab->terminal()->cursorRow()).contains("rclone copyto "));

        // The setting off: no overlay.
        SettingsController::instance().updateShowRcloneHelp(false);
        QTest::keyClick(f.tab->terminalView(), Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT(!f.tab->overlay(), 10000);
        SettingsController::instance().updateShowRcloneHelp(true);
    }

    void featureBodies_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("shown");
        const QString exact(400, 'x');
        QTest::newRow("400 shows whole") << exact << exact;
        QTest::newRow("401 is cut") << exact + "y" << exact + "...";
    }
    void featureBodies()
    {
        QFETCH(QString, body);
        UpcomingFeature f;
        QVERIFY(!f.bodyLoaded);
        QTEST(f.withBody(body).truncatedBody(), "shown");
        QVERIFY(f.withBody(body).bodyLoaded);
    }

    // Without a forum address the tab says so and sends nothing.
    void featuresNotConfigured()
    {
        SettingsController::instance().updateFeatureForumAddress(QString());
        InfoViewFeaturesTab tab;
        QCOMPARE(tab.view(), InfoViewFeaturesTab::View::NotConfigured);
        QVERIFY(tab.findChild<QLabel *>("featuresMessage")->text().contains("not configured"));
    }

    // The forum's topics, most-voted first, without pinned and answered
    // ones; descriptions of the rows in view, a few requests at a time, the
    // excerpt when a request fails; an error with Retry.
    void featuresFromTheForum()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        SettingsController::instance().updateFeatureForumAddress(server.url().toString());

        QJsonArray topics{topic(1, "One vote", 1), topic(2, "Nine votes", 9),
                          topic(3, QString::fromUtf8("  \U0001F4CC Pinned"), 50),
                          topic(4, "Answered", 30, {{"has_accepted_answer", true}}),
                          topic(5, "Five votes", 5, {{"has_accepted_answer", false}})};
        for (int id = 10; id < 20; ++id)
            topics.append(topic(id, QStringLiteral("Zero %1").arg(id), 0));
        int bodyRequests = 0, bodiesAnswered = 0, mostOutstanding = 0;
        server.setHandler([&](const FakeHttpServer::Request &r) {
            if (r.pathOnly() == "/c/feature/5.json")
                return FakeHttpServer::Response::json(QJsonObject{{"topic_list", QJsonObject{{"topics", topics}}}});
            // Requests still open when one arrives (the two failing
            // topics below are left out of the count).
            const bool failing = r.pathOnly() == "/t/1.json" || r.pathOnly() == "/t/10.json";
            if (!failing) {
                ++bodyRequests;
                mostOutstanding = std::max(mostOutstanding, bodyRequests - bodiesAnswered);
            }
            if (r.pathOnly() == "/t/1.json") {
                FakeHttpServer::Response dropped;
                dropped.abort = true;
                return dropped;
            }
            if (r.pathOnly() == "/t/10.json")
                return FakeHttpServer::Response::text("missing", 404);
            const QString id = QString::fromLatin1(r.pathOnly().mid(3)).chopped(5);
            FakeHttpServer::Response body = FakeHttpServer::Response::json(QJsonObject{
                {"post_stream",
                 QJsonObject{{"posts", QJsonArray{QJsonObject{{"post_number", 1}, {"cooked", "<p>Body " + id + "</p>"}}}}}}});
            body.delayBeforeStatusMs = 30;
            return body;
        });

        server.enqueue(FakeHttpServer::Response::text("broken", 500));
        InfoViewFeaturesTab tab;
        tab.resize(700, 2400);
        tab.show();
        QSignalSpy listed(&tab, &InfoViewFeaturesTab::listLoaded);
        QVERIFY(listed.wait(10000));
        QCOMPARE(tab.view(), InfoViewFeaturesTab::View::Error);
        QCOMPARE(tab.findChild<QLabel *>("featuresError")->text(),
                 QStringLiteral("ForumDataException: Failed to load feature topics (status 500)."));

        QSignalSpy bodies(&tab, &InfoViewFeaturesTab::bodyLoaded);
        connect(&tab, &InfoViewFeaturesTab::bodyLoaded, this, [&](qint64 id) {
            if (id != 1)
                ++bodiesAnswered;
        });
        tab.findChild<CustomFilledButton *>("featuresRetry")->click();
        QVERIFY(listed.wait(10000));
        QCOMPARE(tab.view(), InfoViewFeaturesTab::View::List);
        QCOMPARE(titles(tab).mid(0, 4), QStringList({"Nine votes", "Five votes", "One vote", "Zero 10"}));
        QCOMPARE(tab.features().size(), 13);

        // Every row is in view: all but the one the forum lacks get a text.
        QTRY_COMPARE_WITH_TIMEOUT(bodies.count(), 12, 15000);
        QVERIFY2(mostOutstanding <= InfoViewFeaturesTab::kMaxBodyLoads, qPrintable(QString::number(mostOutstanding)));
        QCOMPARE(bodyRequests, 11);
        for (const UpcomingFeature &f : tab.features()) {
            if (f.id == 1)
                QCOMPARE(f.body, QStringLiteral("excerpt 1")); // the request failed
            else if (f.id == 10)
                QVERIFY(!f.bodyLoaded);
            else
                QCOMPARE(f.body, QStringLiteral("Body %1").arg(f.id));
        }
        const QWidget *missing = tab.findChild<QWidget *>("feature_10");
        QCOMPARE(missing->findChild<QLabel *>("featureBody")->text(), QStringLiteral("Loading description..."));

        // Rows seen again are not asked for again.
        tab.resize(700, 2500);
        QCoreApplication::processEvents();
        QCOMPARE(bodyRequests, 11);

        // A link that is not https on the forum's host is not opened.
        int opened = 0;
        InfoViewFeaturesTab::urlOpener() = [&opened](const QUrl &) { return ++opened > 0; };
        tab.openFeatureUrl(tab.features().first().url);
        QCOMPARE(opened, 0);
        QCOMPARE(shownSnackBarText(&tab), QStringLiteral("Could not open the feature details."));
    }
};

TARN_TEST_MAIN(TestInfoViewTerminal)
#include "test_info_view_terminal.moc"
