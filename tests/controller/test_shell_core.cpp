/*
 * Runs the non-widget parts of the application shell against real singletons and temporary
 * folders, replacing user-facing steps with hooks that record what was asked of them. Data slots
 * feed rows to the test slot of the same name, and init() resets preferences and lock state before
 * each run. The lock tests go through AppLock and read back secure storage; the quit test starts a
 * real CommServer on a local port and connects child clients to it. The singletons are shared by
 * the whole process, so tests that install hooks or start the server also reset them.
 */
#include "../db/db_test_util.h"
#include "free_ports.h"
#include "test_env.h"

#include "controller/shared_state/job_status_notifier.h"
#include "controller/shell/app_lock.h"
#include "controller/shell/app_quit.h"
#include "controller/shell/file_manager_open.h"
#include "controller/shell/job_group_details.h"
#include "controller/shell/key_commands.h"
#include "controller/shell/tray_commands.h"
#include "util/global.h"
#include "platform/file_manager.h"
#include "util/app_lock_password.h"
#include "util/clock.h"
#include "service/shell/comm.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "util/window_geometry.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {
// The remote path is fixed to "docs", which is why a mount of "gdrive" at "/mnt/g" is expected in
// the tray as "gdrive:docs (/mnt/g)".
Mount savedMount(qint64 id, const QString &remote, const QString &mountPoint, const QString &status)
{
    Mount m;
    m.setId(id);
    m.setRemoteName(remote);
    m.setRemotePath(QStringLiteral("docs"));
    m.setMountPoint(mountPoint);
    m.setStatus(status);
    return m;
}

// Flattens one menu level so that a single comparison checks labels, order and separator
// positions. Submenus are not followed; callers pass them in separately.
QStringList labelsOf(const QList<TrayMenuItem> &items)
{
    QStringList out;
    for (const TrayMenuItem &i : items)
        out << (i.kind == TrayMenuItem::Kind::separator ? QStringLiteral("---") : i.label);
    return out;
}

// A child window in this process: its own instance client, answering
// "has_jobs_running" as told and noting how it was asked to end.
struct FakeChild {
    // The port is read from the running server here, so CommServer must be started before a
    // FakeChild is built. The exit handler keeps a pointer to this object, so it must stay at one
    // address, which is why quitSequence() holds the children through unique_ptr.
    explicit FakeChild(std::optional<bool> running)
        : client(QStringLiteral("localhost"), CommServer::instance().port())
    {
        client.setJobsRunningQuery([running]() { return running; });
        client.setExitHandler([this](int code) { exitCode = code; });
    }
    bool connect()
    {
        // Counting first tells this child's arrival apart from clients that were already
        // connected.
        const int before = CommServer::instance().getClients().size();
        QCoro::waitFor(client.connect(Global::commClientAuthKey()));
        // A finished connect() on the client side does not prove that the server has registered
        // the window. The wait ends once the list has grown and its last client has a window id,
        // so the quit sequence that follows can see this child.
        return QTest::qWaitFor([&] {
            const QList<int> ids = CommServer::instance().getClients();
            return ids.size() > before && CommServer::instance().windowIdOf(ids.last()).has_value();
        });
    }
    CommClient client;
    // Stays empty until the server asks this child to exit, so "never told" differs from "told
    // with code 0".
    std::optional<int> exitCode;
};

// A child that authenticates and then never answers.
struct SilentChild {
    // A bare socket rather than a CommClient: nothing reads or answers the server's messages, so
    // they pile up in the receive buffer, where quitSequence() looks for the question.
    QTcpSocket socket;
    bool connect()
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(CommServer::instance().port()));
        if (!socket.waitForConnected(5000))
            return false;
        // The authentication message is framed by hand with the same framer the protocol uses,
        // because no client object is there to do it.
        socket.write(CommFramer::frame(QStringLiteral("auth_key:5:") + Global::commClientAuthKey()));
        socket.flush();
        return QTest::qWaitFor([] {
            const QList<int> ids = CommServer::instance().getClients();
            return !ids.isEmpty() && CommServer::instance().windowIdOf(ids.last()).has_value();
        });
    }
};

// What the hooks from hookQuit() saw. An empty closedWithKill means the app was not closed, while
// false means it was closed without the kill flag.
struct QuitRecord {
    QStringList confirmations;
    std::optional<bool> closedWithKill;
};

// A group of a job counted as running (rclone job id `id`).
JobGroupInfoPtr runningGroup(qint64 id)
{
    // Only the id string is filled in; id 3 gives "job/3".
    auto group = std::make_shared<JobGroupInfo>();
    group->jobGroupIdString = QStringLiteral("job/%1").arg(id);
    return group;
}
} // namespace

// One key event as the window's key handler gets it.
struct KeyEvent {
    KeyCommands::EventType type;
    int key;
    Qt::KeyboardModifiers modifiers;
    // Defaults to the main window, so rows give just type, key and modifiers; inDialog() in
    // keyCommands_data() clears it for keys that went elsewhere.
    bool toMainWindow = true;
};
using KeyEvents = QList<KeyEvent>;

// The window geometry texts, the tray menu, the key handler, the app lock,
// the quit sequence and the job-group details, without widgets.
namespace {
// Switches the lock on with `password` as the settings page does.
bool lockWith(const QString &password)
{
    // The order matters: when setPassword() refuses, as it does for an empty password, && stops
    // before setEnabled() is called and the lock stays off.
    return QCoro::waitFor(AppLock::setPassword(password)) && AppLock::setEnabled(true);
}
} // namespace

// QtTest calls the private slots by name, and a slot ending in _data supplies the rows for its
// partner. The two members exist for the quit test: _quit collects what the hooks were given, and
// _confirmAnswer is what the confirm hook replies.
class TestShellCore : public QObject {
    Q_OBJECT

private:
    QuitRecord _quit;
    // Read when the confirm hook runs, not when it is installed.
    bool _confirmAnswer = true;

    // Installs coroutine hooks in place of the dialog and the real shutdown. They capture this and
    // live in static storage, so quitSequence() clears them when it is done.
    void hookQuit()
    {
        // Rows share one test object, so a previous row's confirmation or close must be dropped
        // before the next one counts.
        _quit = {};
        AppQuit::hooks().confirm = [this](QString, QString message) -> QCoro::Task<bool> {
            _quit.confirmations << message;
            co_return _confirmAnswer;
        };
        AppQuit::hooks().closeApp = [this](bool kill) -> QCoro::Task<> {
            _quit.closedWithKill = kill;
            co_return;
        };
    }

private Q_SLOTS:
    // QtTest calls this before each test slot and again before each data row, so no row inherits
    // preferences, secure storage or lock flags from the one before.
    void init()
    {
        TestEnv::freshPreferences();
        SecureSharedPreferences::resetInstance();
        Global::setAppLockOn(false);
        Global::setAppLocked(false);
        // The prompt installed by unlockCheckAsksOnlyWhenLocked() refers to that slot's local
        // variables, so it must not outlive it into a later test.
        AppLock::unlockPrompt() = nullptr;
    }

    // The text is x, y, width and height joined by "-", whole numbers keeping one decimal. A
    // negative number brings its own minus, so 0.5 and -0.25 become "0.5--0.25" and a parser
    // cannot simply split at each dash. Sizes below 1024 by 768 are raised on writing: 900 by 700
    // is stored as 1024.0-768.0.
    void geometryTexts_data()
    {
        QTest::addColumn<QRectF>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("small window stored at the minimum") << QRectF(10, 20, 900, 700) << "10.0-20.0-1024.0-768.0";
        QTest::newRow("display to the left") << QRectF(-1500, 0, 1200, 900) << "-1500.0-0.0-1200.0-900.0";
        QTest::newRow("fractions") << QRectF(0.5, -0.25, 1280.5, 800) << "0.5--0.25-1280.5-800.0";
    }
    void geometryTexts()
    {
        QFETCH(QRectF, geometry);
        QTEST(WindowGeometry::geometryText(geometry), "text");
        // What is stored reads back as the stored window.
        const std::optional<QRectF> back = WindowGeometry::parseWindowInfo(WindowGeometry::geometryText(geometry));
        // Must hold before the optional is dereferenced on the next line.
        QVERIFY(back);
        // Only the position is compared, because the first row's size does not come back
        // unchanged: 900 by 700 went out as 1024 by 768.
        QCOMPARE(back->topLeft(), geometry.topLeft());
    }

    // Exactly four numbers are accepted. Four good numbers followed by one more dash are rejected
    // as well, so leftovers after the last number are not ignored.
    void unreadableGeometry_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("three numbers") << "1.0-2.0-3.0";
        QTest::newRow("five numbers") << "1.0-2.0-3.0-4.0-5.0";
        QTest::newRow("not a number") << "1.0-x-3.0-4.0";
        QTest::newRow("trailing separator") << "1.0-2.0-3.0-4.0-";
        QTest::newRow("empty") << "";
    }
    void unreadableGeometry()
    {
        QFETCH(QString, text);
        QVERIFY(!WindowGeometry::parseWindowInfo(text));
    }

    // A restored window whose title bar no display shows is moved onto the
    // display it overlaps most (the first one when none), whole where it
    // fits, its size kept; a reachable place is kept as it was.
    void windowsStayOnTheDisplays_data()
    {
        QTest::addColumn<QRectF>("saved");
        QTest::addColumn<QRectF>("placed");
        const QRectF primary(0, 0, 1920, 1040);
        QTest::newRow("on the primary display") << QRectF(100, 50, 1024, 768) << QRectF(100, 50, 1024, 768);
        QTest::newRow("on the display to the left") << QRectF(-1500, 0, 1100, 800) << QRectF(-1500, 0, 1100, 800);
        // Spans x from -500 to 600, so its title bar is visible on both displays and nothing needs
        // to move.
        QTest::newRow("across both displays") << QRectF(-500, 100, 1100, 800) << QRectF(-500, 100, 1100, 800);
        // The bottom edge lies at 1668, far below 1040, but the title bar at y 900 is still on the
        // display. Being able to grab the window is what counts, not seeing all of it.
        QTest::newRow("partly below the display") << QRectF(300, 900, 1024, 768) << QRectF(300, 900, 1024, 768);
        // Pushed back until the right edge touches the display's: 1920 - 1024 = 896. The y of 200
        // already fits and is kept.
        QTest::newRow("far off to the right") << QRectF(9000, 200, 1024, 768) << QRectF(896, 200, 1024, 768);
        // The window covers y from -700 to 68, so part of it is visible, yet the title bar at its
        // top is not. It is lowered only as far as y 0.
        QTest::newRow("title bar above the top") << QRectF(200, -700, 1024, 768) << QRectF(200, 0, 1024, 768);
        // The title bar starts at 1030, leaving 10 units above the bottom edge at 1040, which is
        // not enough to count as reachable. The whole window fits again at 1040 - 768 = 272.
        QTest::newRow("title bar below the bottom") << QRectF(200, 1030, 1024, 768) << QRectF(200, 272, 1024, 768);
        // From x 1880 only 40 units remain before the edge at 1920, so a visible strip that narrow
        // also counts as out of reach and x becomes 896.
        QTest::newRow("only a sliver of the title bar on the left")
            << QRectF(1880, 100, 1024, 768) << QRectF(896, 100, 1024, 768);
        // Covers y from -900 to -132 and so touches neither display. The row expects it on the
        // left one, with x kept at -1800 and y brought to 0.
        QTest::newRow("above the left display") << QRectF(-1800, -900, 1024, 768) << QRectF(-1800, 0, 1024, 768);
        // 2500 by 1500 fits neither display, so the window is aligned to the top left corner,
        // which keeps the title bar reachable, and is not shrunk.
        QTest::newRow("larger than every display") << QRectF(5000, 5000, 2500, 1500) << QRectF(0, 0, 2500, 1500);
    }
    void windowsStayOnTheDisplays()
    {
        QFETCH(QRectF, saved);
        // The first display is 1920 by 1040; the second lies to its left with negative x and is 40
        // units taller. The order matters, since the first is the fallback.
        const QList<QRectF> displays{QRectF(0, 0, 1920, 1040), QRectF(-1920, 0, 1920, 1080)};
        QTEST(WindowGeometry::keepOnDisplays(saved, displays), "placed");
        // Without a known display nothing is moved.
        QCOMPARE(WindowGeometry::keepOnDisplays(saved, {}), saved);
    }

    // The key is a fixed prefix followed, for each display in the given order, by a dash and the
    // same x-y-width-height text. A display at x -1920 therefore gives two dashes in a row, and an
    // empty list leaves the bare prefix. Changing this format would change the keys of display
    // sets known so far.
    void displaySetKeys()
    {
        QCOMPARE(WindowGeometry::displayConfigurationId({QRectF(0, 0, 1920, 1040)}),
                 QStringLiteral("display-config-0.0-0.0-1920.0-1040.0"));
        QCOMPARE(WindowGeometry::displayConfigurationId({QRectF(0, 0, 1920, 1040), QRectF(-1920, 0, 1920, 1080)}),
                 QStringLiteral("display-config-0.0-0.0-1920.0-1040.0--1920.0-0.0-1920.0-1080.0"));
        QCOMPARE(WindowGeometry::displayConfigurationId({}), QStringLiteral("display-config"));
    }

    void trayMenuBuild()
    {
        // "Open" and "Mount" are not among these labels; buildMenu() supplies those two itself.
        const TrayCommands::Labels labels{QStringLiteral("Show Window"), QStringLiteral("Exit"),
                                          QStringLiteral("Unmount all"), QStringLiteral("New mount")};
        // No saved mount: the Mount submenu holds "New mount" alone.
        QList<TrayMenuItem> menu = TrayCommands::buildMenu(labels, {QStringLiteral("gdrive"), QStringLiteral("s3")}, {});
        // The checks below address entries by index, so this comparison also fixes what menu[0] to
        // menu[5] mean.
        QCOMPARE(labelsOf(menu), (QStringList{"Show Window", "---", "Open", "Mount", "---", "Exit"}));
        QCOMPARE(menu[0].key, QStringLiteral("show-window"));
        QCOMPARE(menu[5].key, QStringLiteral("exit-app"));
        QCOMPARE(menu[2].submenu.size(), 2);
        // The key is "open-remote-" plus the remote's name, so keys follow the remotes handed in
        // and their order.
        QCOMPARE(menu[2].submenu[1].key, QStringLiteral("open-remote-s3"));
        QCOMPARE(labelsOf(menu[3].submenu), QStringList{"New mount"});
        QCOMPARE(menu[3].submenu[0].key, QStringLiteral("mount-remote-new-mount"));
        // A separator is marked disabled as well.
        QVERIFY(menu[1].disabled);

        // A mounted and an unmounted configuration; one without a mount point is left out.
        menu = TrayCommands::buildMenu(labels, {},
                                       {savedMount(4, QStringLiteral("gdrive"), QStringLiteral("/mnt/g"), "mounted"),
                                        savedMount(5, QStringLiteral("s3"), QString(), "configured"),
                                        savedMount(6, QStringLiteral("box"), QStringLiteral("/mnt/b"), "unmounted")});
        const QList<TrayMenuItem> mounts = menu[3].submenu;
        // Mount 5 has an empty mount point and yields no entry. With mounts listed, the separator
        // and "Unmount all" appear; in the first menu, without any, they were absent.
        QCOMPARE(labelsOf(mounts), (QStringList{"gdrive:docs (/mnt/g)", "box:docs (/mnt/b)", "---", "Unmount all",
                                                "New mount"}));
        // Mount entries are keyed by the saved id, not by position or remote name, so two mounts
        // of one remote with different ids stay distinct.
        QCOMPARE(mounts[0].key, QStringLiteral("mount-remote-4"));
        // The check mark follows the status text: "mounted" sets it, "unmounted" does not.
        QVERIFY(mounts[0].kind == TrayMenuItem::Kind::checkbox && mounts[0].checked);
        QVERIFY(!mounts[1].checked);
        QCOMPARE(mounts[3].key, QStringLiteral("mount-remote-unmount-all"));
        QVERIFY(menu[2].submenu.isEmpty());
    }

    void mountedFolderUris()
    {
        QCOMPARE(TrayCommands::mountedFolderUri(QStringLiteral("/mnt/gdrive")), QStringLiteral("file:///mnt/gdrive"));
        // A bare drive letter gets a backslash, percent-encoded as %5C, so it names the root of
        // the drive. Only the end of the URI is pinned here.
        QVERIFY(TrayCommands::mountedFolderUri(QStringLiteral("X:")).endsWith(QStringLiteral("X:%5C")));
    }

    void fileManagerPaths()
    {
        // A local item's path is its root followed by its path, no separator
        // added or lost.
        QCOMPARE(localPathOf(*FileItem::folder(QStringLiteral("/"), QStringLiteral("home/u/a b.txt"))),
                 QStringLiteral("/home/u/a b.txt"));
        QCOMPARE(localPathOf(*FileItem::folder(QStringLiteral("C:/"), QStringLiteral("Users/x"))),
                 QStringLiteral("C:/Users/x"));
        // The path is one argument of its own, never part of a shell line.
        const FileManagerCommand command = fileManagerCommand(QStringLiteral("/tmp/a; rm -rf b"));
        QCOMPARE(command.arguments, QStringList{QStringLiteral("/tmp/a; rm -rf b")});
    }

    // Showing a folder, a mount point or a local file in the file manager
    // goes through the desktop's opener (xdg-open, from xdg-utils), which
    // hands the path to the file manager the desktop names for it: here a
    // stand-in that writes down what it was given.
    void fileManagerOpensLocalPlaces()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        // With XDG_DATA_HOME pointing at home and XDG_CONFIG_HOME at home/config further down,
        // these are the folders where desktop entries and mimeapps.list are looked up.
        QVERIFY(QDir().mkpath(home + QStringLiteral("/applications")));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/config")));
        const QString opened = dir.filePath(QStringLiteral("opened.txt"));
        const QString script = dir.filePath(QStringLiteral("file-manager.sh"));
        QFile s(script);
        QVERIFY(s.open(QIODevice::WriteOnly));
        // Quoting "$1" keeps spaces and $(...) in the path from being split or expanded by the
        // script itself. Appending with >> makes a second, unwanted call show up as an extra line.
        s.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.toUtf8() + "'\n");
        s.close();
        // The desktop entry runs the script directly, so it needs the execute bit.
        QVERIFY(s.setPermissions(s.permissions() | QFileDevice::ExeOwner));
        QFile desktop(home + QStringLiteral("/applications/tarn-test-files.desktop"));
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        // %f asks for a single local path rather than a URI, so the log can be compared with the
        // path as it is. The two MIME types cover the folder and the text file opened below.
        desktop.write("[Desktop Entry]\nType=Application\nName=Files\nExec=" + script.toUtf8()
                      + " %f\nMimeType=inode/directory;text/plain;\n");
        desktop.close();
        QFile defaults(home + QStringLiteral("/config/mimeapps.list"));
        QVERIFY(defaults.open(QIODevice::WriteOnly));
        defaults.write("[Default Applications]\ninode/directory=tarn-test-files.desktop\n"
                       "text/plain=tarn-test-files.desktop\n");
        defaults.close();

        // A desktop of no known kind, whose settings live in the folder above.
        const QList<QByteArray> names{"DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                      "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                      "GNOME_DESKTOP_SESSION_ID", "BROWSER"};
        // The optional keeps "unset" apart from "set to an empty value", so both can be restored
        // exactly.
        QHash<QByteArray, std::optional<QByteArray>> saved;
        for (const QByteArray &n : names)
            saved.insert(n, qEnvironmentVariableIsSet(n) ? std::optional(qgetenv(n)) : std::nullopt);
        // Created after saved is filled and before anything is changed. A failing QVERIFY returns
        // from the slot, and the guard still puts the environment back for the tests that follow.
        const auto restore = qScopeGuard([&saved] {
            for (auto it = saved.cbegin(); it != saved.cend(); ++it)
                it.value() ? qputenv(it.key(), *it.value()) : qunsetenv(it.key());
        });
        // Everything is unset first so that no trace of the real desktop or browser decides which
        // program opens the path; only the four values set next remain.
        for (const QByteArray &n : names)
            qunsetenv(n);
        qputenv("DISPLAY", ":99");
        qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.toUtf8());
        qputenv("XDG_DATA_DIRS", home.toUtf8());

        // Spaces, a semicolon, $(...) and quotes would each change the path if it passed through a
        // shell command line on the way.
        const QString folder = dir.filePath(QStringLiteral("a folder; with $(odd) 'names'"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/notes.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("notes\n");
        f.close();
        // Gives an empty string while the log does not exist yet, so the retrying comparison below
        // can poll it from the start.
        const auto openedSoFar = [&opened] {
            QFile log(opened);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
        };
        for (const QString &place : {folder, file}) {
            QVERIFY2(openInFileManager(place), "xdg-open could not be started");
            // The opener runs as a process of its own and may finish later, hence the wait of up
            // to 10 seconds. The text must be exactly one line.
            QTRY_COMPARE_WITH_TIMEOUT(openedSoFar(), place + QLatin1Char('\n'), 10000);
            // The log is appended to, so the folder's line has to go before the file's is
            // compared.
            QFile::remove(opened);
        }
    }

    // Each row is a sequence of key events, the commands they should cause in order, and whether
    // Ctrl still counts as held afterwards. In rows that never send a Ctrl release, ctrlAfter is
    // true unless a later key arrived without the Ctrl modifier.
    void keyCommands_data()
    {
        using E = KeyCommands::EventType;
        QTest::addColumn<KeyEvents>("events");
        QTest::addColumn<QStringList>("effects");
        QTest::addColumn<bool>("ctrlAfter");
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
        // A Ctrl press carries no Ctrl yet, its release still does.
        const auto down = [](int k, Qt::KeyboardModifiers m = {}) { return KeyEvent{E::down, k, m}; };
        const auto up = [](int k, Qt::KeyboardModifiers m = {}) { return KeyEvent{E::up, k, m}; };
        const auto repeat = [](int k, Qt::KeyboardModifiers m = {}) { return KeyEvent{E::repeat, k, m}; };
        const auto inDialog = [](KeyEvent e) {
            e.toMainWindow = false;
            return e;
        };
        QTest::newRow("ctrl+c") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_C, ctrl)}
                                << QStringList{"copy"} << true;
        // Pressing Ctrl while C is already down does not turn that earlier press into a copy.
        QTest::newRow("c before ctrl") << KeyEvents{down(Qt::Key_C), down(Qt::Key_Control)}
                                       << QStringList{} << true;
        QTest::newRow("held c repeats once") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_C, ctrl),
                                                          repeat(Qt::Key_C, ctrl), repeat(Qt::Key_C, ctrl)}
                                             << QStringList{"copy"} << true;
        QTest::newRow("ctrl+x then ctrl+v") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_X, ctrl),
                                                         down(Qt::Key_V, ctrl), up(Qt::Key_Control, ctrl)}
                                            << QStringList{"cut", "paste"} << false;
        QTest::newRow("escape with ctrl") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_Escape, ctrl)}
                                          << QStringList{"escape"} << true;
        QTest::newRow("ctrl+w closes") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_W, ctrl)}
                                       << QStringList{"close"} << true;
        QTest::newRow("w alone") << KeyEvents{down(Qt::Key_W)} << QStringList{} << false;
        // Keys carrying the Meta modifier are no commands, and Meta does not set the Ctrl state
        // either.
        QTest::newRow("meta is not ctrl") << KeyEvents{down(Qt::Key_Meta), down(Qt::Key_C, Qt::MetaModifier),
                                                       down(Qt::Key_W, Qt::MetaModifier)}
                                          << QStringList{} << false;
        // The Ctrl release went where it was lost (a window a dialog blocked):
        // the next keys carry no Ctrl and are plain letters.
        QTest::newRow("ctrl release lost, then w") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_V, ctrl),
                                                                inDialog(down(Qt::Key_W)), down(Qt::Key_W)}
                                                   << QStringList{"paste"} << false;
        QTest::newRow("ctrl release lost, then c") << KeyEvents{down(Qt::Key_Control), down(Qt::Key_C)}
                                                   << QStringList{} << false;
        // Ctrl is tracked wherever the key went, so ctrlAfter is true, but Ctrl+W outside the main
        // window does not close it.
        QTest::newRow("ctrl+w in a dialog") << KeyEvents{inDialog(down(Qt::Key_Control)),
                                                         inDialog(down(Qt::Key_W, ctrl))}
                                            << QStringList{} << true;
    }
    void keyCommands()
    {
        QFETCH(KeyEvents, events);
        // The held-key state belongs to the instance, so without a reset a row that ends with Ctrl
        // down would affect the next one.
        KeyCommands::resetInstance();
        QStringList effects;
        KeyCommands::hooks().clipboardKey = [&](KeyCommands::ClipboardKey k) {
            effects << (k == KeyCommands::ClipboardKey::copy ? "copy" : k == KeyCommands::ClipboardKey::cut ? "cut" : "paste");
        };
        KeyCommands::hooks().escape = [&] { effects << "escape"; };
        KeyCommands::hooks().closeWindow = [&] { effects << "close"; };
        // onKeyEvent() has to return false for each event, including those that triggered a
        // command.
        for (const KeyEvent &e : events)
            QVERIFY(!KeyCommands::instance().onKeyEvent(e.type, e.key, e.modifiers, e.toMainWindow));
        QCoreApplication::processEvents(); // the close is queued
        QTEST(effects, "effects");
        QTEST(KeyCommands::ctrlKeyDown(), "ctrlAfter");
        // The hooks refer to the local list, which is gone once this slot returns.
        KeyCommands::hooks() = {};
    }

    void shiftFollowsTheKey()
    {
        KeyCommands::resetInstance();
        QVERIFY(!KeyCommands::shiftKeyDown());
        KeyCommands::instance().onKeyEvent(KeyCommands::EventType::down, Qt::Key_Shift, {}, true);
        QVERIFY(KeyCommands::shiftKeyDown());
        // As with Ctrl, the release event still carries its own modifier; the state must follow
        // the event type and end up as not held.
        KeyCommands::instance().onKeyEvent(KeyCommands::EventType::up, Qt::Key_Shift, Qt::ShiftModifier, true);
        QVERIFY(!KeyCommands::shiftKeyDown());
    }

    void lockPasswordIsAVerifier()
    {
        // An empty password never switches the lock on.
        QVERIFY(!lockWith(QString()));
        QVERIFY(!Global::appLockOn());
        QVERIFY(!AppLock::storedLockOn());

        // The trailing space is deliberate: the checks below accept "secret " and reject "secret",
        // so the password must not be trimmed on either path.
        QVERIFY(lockWith(QStringLiteral("secret ")));
        QVERIFY(Global::appLockOn());
        QVERIFY(AppLock::storedLockOn());
        // What was stored must be a verifier that does not contain the password. Searching for it
        // without the space also catches a trimmed copy.
        const QString stored = *SecureSharedPreferences::getInstance().getString(QString::fromLatin1(AppLock::kPasswordKey));
        QVERIFY(AppLockPassword::isVerifier(stored));
        QVERIFY(!stored.contains(QStringLiteral("secret")));
        // Two verifiers of one password differ (fresh salt).
        QVERIFY(AppLockPassword::makeVerifier(QStringLiteral("secret ")) != stored);

        QVERIFY(QCoro::waitFor(AppLock::verify(QStringLiteral("secret "))));
        QVERIFY(!QCoro::waitFor(AppLock::verify(QStringLiteral("secret"))));
        QVERIFY(!QCoro::waitFor(AppLock::verify(QStringLiteral("Secret "))));
        QVERIFY(!QCoro::waitFor(AppLock::verify(QString())));

        // An empty new password changes nothing.
        QVERIFY(!QCoro::waitFor(AppLock::setPassword(QString())));
        QVERIFY(QCoro::waitFor(AppLock::verify(QStringLiteral("secret "))));

        // Switching the lock off while the app is locked must clear both flags and the stored
        // setting; otherwise the app would stay locked with no lock in force.
        Global::setAppLocked(true);
        AppLock::setEnabled(false);
        QVERIFY(!Global::appLockOn());
        QVERIFY(!Global::appLocked());
        QVERIFY(!AppLock::storedLockOn());
    }

    void passwordKeptInTheClearIsReplacedOnceItMatched()
    {
        auto &secure = SecureSharedPreferences::getInstance();
        // Written straight to secure storage, bypassing setPassword(), to get a plain value
        // instead of a verifier.
        secure.setString(QString::fromLatin1(AppLock::kPasswordKey), QStringLiteral("old one"));
        QVERIFY(!QCoro::waitFor(AppLock::verify(QStringLiteral("old"))));
        // A wrong guess must leave the stored value alone; replacing it here would lock the user
        // out with a password never set.
        QCOMPARE(secure.getString(QString::fromLatin1(AppLock::kPasswordKey)), std::optional<QString>("old one"));
        QVERIFY(QCoro::waitFor(AppLock::verify(QStringLiteral("old one"))));
        QVERIFY(AppLockPassword::isVerifier(*secure.getString(QString::fromLatin1(AppLock::kPasswordKey))));
        // The same password is checked again, this time against the verifier that the first match
        // put in place.
        QVERIFY(QCoro::waitFor(AppLock::verify(QStringLiteral("old one"))));
    }

    // A prompt is shown only when the lock is on and the app is locked; otherwise the check passes
    // at once with no prompt, even with a leftover locked flag while the lock is off. When the
    // prompt is shown, its answer becomes the result.
    void unlockCheckAsksOnlyWhenLocked_data()
    {
        QTest::addColumn<bool>("lockOn");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("promptAnswer");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<bool>("result");
        QTest::newRow("lock off") << false << true << false << 0 << true;
        QTest::newRow("not locked") << true << false << false << 0 << true;
        QTest::newRow("locked, right password") << true << true << true << 1 << true;
        QTest::newRow("locked, left with Exit") << true << true << false << 1 << false;
    }
    void unlockCheckAsksOnlyWhenLocked()
    {
        QFETCH(bool, lockOn);
        QFETCH(bool, locked);
        QFETCH(bool, promptAnswer);
        Global::setAppLockOn(lockOn);
        Global::setAppLocked(locked);
        int prompts = 0;
        AppLock::unlockPrompt() = [&]() -> QCoro::Task<bool> {
            ++prompts;
            co_return promptAnswer;
        };
        // Must run before the prompt count is compared, because the count only changes while this
        // coroutine runs.
        QTEST(QCoro::waitFor(AppLock::unlockCheck()), "result");
        QTEST(prompts, "prompts");
    }

    void resetDeletesTheDatabaseInUse()
    {
        DbFolderFixture db;
        Preferences::instance().setString(QStringLiteral("tarn.themeMode"), QStringLiteral("dark"));
        QVERIFY(lockWith(QStringLiteral("pw")));
        // A database file at the default place that this process does not use.
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents));
        const QString decoy = QDir(documents).filePath(QStringLiteral("tarn_vale.db"));
        QFile f(decoy);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not ours");
        f.close();
        // Opens the database so that its file exists and is in use when the reset deletes it.
        db.db(); // opened
        QVERIFY(QFileInfo::exists(db.dbPath()));

        // An empty optional means success; otherwise it holds the message that the next line
        // prints.
        const std::optional<QString> failure = awaitTask(AppLock::resetAllData());
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        QVERIFY(!QFileInfo::exists(db.dbPath()));
        // Shows that the reset deletes the path this process has open rather than whatever lies at
        // the default place.
        QVERIFY(QFileInfo::exists(decoy));
        QVERIFY(!Preferences::instance().contains(QStringLiteral("tarn.themeMode")));
        QVERIFY(!AppLock::storedLockOn());
        QFile::remove(decoy);
    }

    void quitSequence_data()
    {
        QTest::addColumn<QList<int>>("children"); // 1 yes, 0 no, -1 unknown, 2 silent
        QTest::addColumn<bool>("localJob");
        QTest::addColumn<QVariant>("killSetting"); // invalid: absent
        QTest::addColumn<bool>("confirmAnswer");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<bool>("ends");
        // A child that answers "unknown" counts like one that answers no: nothing is asked and the
        // quit goes through.
        QTest::newRow("nothing runs") << QList<int>{0, -1} << false << QVariant() << true << false << true;
        QTest::newRow("a child runs jobs, OK") << QList<int>{0, 1} << false << QVariant() << true << true << true;
        QTest::newRow("a child runs jobs, Cancel") << QList<int>{1} << false << QVariant() << false << true << false;
        QTest::newRow("a queued job here") << QList<int>{} << true << QVariant(false) << true << true << true;
        // No answer within the time limit also counts as no running jobs, so there is no question
        // and the app closes.
        QTest::newRow("a silent child does not hold the quit") << QList<int>{2} << false << QVariant(false) << true
                                                               << false << true;
    }
    void quitSequence()
    {
        QFETCH(QList<int>, children);
        QFETCH(bool, localJob);
        QFETCH(QVariant, killSetting);
        QFETCH(bool, confirmAnswer);
        ScaledClock fast(0.02);
        ClockOverride useClock(&fast);
        // Both singletons are reset before the port is set and the server started, so clients and
        // jobs of an earlier row are not counted. The children must come after start(), since they
        // connect as soon as they are made.
        CommServer::resetInstance();
        CoreStatsNotifier::resetInstance();
        Global::setCommPort(freePorts(11));
        QVERIFY(CommServer::instance().start());
        // When the row gives no setting, nothing is written, so the default is tested: the checks
        // below expect kill to be true then.
        if (killSetting.isValid())
            Preferences::instance().setBool(QString::fromLatin1(AppQuit::kKillRcloneKey), killSetting.toBool());
        std::vector<std::unique_ptr<FakeChild>> fakes;
        std::vector<std::unique_ptr<SilentChild>> silent;
        for (const int kind : children) {
            if (kind == 2) {
                silent.push_back(std::make_unique<SilentChild>());
                QVERIFY(silent.back()->connect());
            } else {
                // Maps -1 to an empty answer, 1 to true and 0 to false.
                fakes.push_back(std::make_unique<FakeChild>(kind < 0 ? std::nullopt : std::optional<bool>(kind == 1)));
                QVERIFY(fakes.back()->connect());
            }
        }
        if (localJob)
            CoreStatsNotifier::instance().addJob(runningGroup(3), nullptr);
        _confirmAnswer = confirmAnswer;
        hookQuit();

        // The task is held rather than awaited at once, because the silent child needs the test to
        // move the clock while the sequence is waiting for its answer.
        QCoro::Task<bool> quitting = AppQuit::processMainAppQuit();
        if (!silent.empty()) {
            // The silent child has its question: the time limit of its
            // answer may pass now.
            QTRY_VERIFY(silent.back()->socket.bytesAvailable() > 0);
            fast.limits().advance(kCommAnswerTimeout);
        }
        const bool result = QCoro::waitFor(quitting);
        QFETCH(bool, confirmed);
        QFETCH(bool, ends);
        QCOMPARE(_quit.confirmations.size(), confirmed ? 1 : 0);
        if (confirmed) {
            // Repeats the default of the code under test: an absent setting means kill.
            const bool kill = killSetting.isValid() ? killSetting.toBool() : true;
            QCOMPARE(_quit.confirmations.first(), AppQuit::prepareDialogContent(kill));
            QVERIFY(_quit.confirmations.first().contains(kill ? QStringLiteral("cancel all active transfers")
                                                               : QStringLiteral("continue to run in the background")));
        }
        QCOMPARE(_quit.closedWithKill.has_value(), ends);
        QCOMPARE(result, ends);
        if (ends) {
            // The close hook must receive the same choice that the dialog text described.
            QCOMPARE(*_quit.closedWithKill, killSetting.isValid() ? killSetting.toBool() : true);
            // Every child window was told to end.
            for (const auto &c : fakes)
                QTRY_COMPARE(c->exitCode, std::optional<int>(0));
        } else {
            for (const auto &c : fakes)
                QVERIFY(!c->exitCode);
        }
        // Clients go before the server they are connected to, and the hooks last, leaving the
        // singletons empty for the next row.
        fakes.clear();
        silent.clear();
        CommServer::resetInstance();
        CoreStatsNotifier::resetInstance();
        AppQuit::hooks() = {};
    }

    void jobGroupDetails()
    {
        // Source path, destination remote and error count are left unset on purpose, to show how
        // rows with missing parts are filled.
        DbJobGroupInfo g;
        g.setJobGroupIdString(QStringLiteral("job/12"));
        g.setJobGroupType(QStringLiteral("New Folder"));
        g.setSrcRemote(QStringLiteral("gdrive"));
        g.setDstPath(QStringLiteral("in"));
        g.setStartTime(QStringLiteral("2024-05-01T13:45:07"));
        g.setTotalBytes(-1);
        g.setTransfers(2);
        g.setTransferTime(3.14159);
        QList<JobGroupDetails::Row> rows = JobGroupDetails::infoRows(g);
        QStringList values;
        for (const auto &r : rows)
            values << r.value;
        // The order of the rows is part of the contract here, since the checks address them by
        // index.
        QCOMPARE(values.size(), 9);
        QCOMPARE(values[0], QStringLiteral("job/12"));
        QCOMPARE(values[1], QStringLiteral("New Folder"));
        // Remote and path are joined with a colon even if one is missing: a remote alone gives
        // "gdrive:", a path alone ":in".
        QCOMPARE(values[2], QStringLiteral("gdrive:"));
        QCOMPARE(values[3], QStringLiteral(":in"));
        // Only the time and the year are checked, leaving the layout of the date open.
        QVERIFY(values[4].endsWith(QStringLiteral(" 13:45:07")));
        QVERIFY(values[4].contains(QStringLiteral("2024")));
        QCOMPARE(values[5], QStringLiteral("-1")); // an unknown size, never NaN
        // An unset counter shows as 0 here, unlike the unset type and transfer time, which become
        // "N/A".
        QCOMPARE(values[6], QStringLiteral("2 / 0"));
        QCOMPARE(values[7], QStringLiteral("3.14s"));
        QCOMPARE(values[8], QStringLiteral("0"));
        QVERIFY(!rows[8].isError);

        g.setErrors(3);
        g.setJobGroupType(QStringLiteral("Unknown kind"));
        g.setStartTime(QStringLiteral("not a date"));
        rows = JobGroupDetails::infoRows(g);
        QCOMPARE(rows[8].value, QStringLiteral("3"));
        // The error mark follows the count: unset gave "0" without a mark, 3 gives "3" with one.
        QVERIFY(rows[8].isError);
        // A type that is set but not recognised reads "None", while the empty group below, with no
        // type at all, reads "N/A".
        QCOMPARE(rows[1].value, QStringLiteral("None"));
        QCOMPARE(rows[4].value, QStringLiteral("N/A"));
        QCOMPARE(JobGroupDetails::infoRows(DbJobGroupInfo())[1].value, QStringLiteral("N/A"));
        QCOMPARE(JobGroupDetails::infoRows(DbJobGroupInfo())[7].value, QStringLiteral("N/A"));

        DbTransferredItem ok;
        ok.setName(QStringLiteral("a.txt"));
        ok.setSize(1536);
        DbTransferredItem bad;
        bad.setError(QStringLiteral("denied"));
        const QList<JobGroupDetails::FileRow> files = JobGroupDetails::fileRows({ok, bad});
        // 1536 bytes are 1.5 KB, shown rounded to a whole "2 KB".
        QCOMPARE(files[0].size, QStringLiteral("2 KB"));
        QCOMPARE(files[0].tooltip, QStringLiteral("a.txt"));
        QCOMPARE(files[0].startedAt, QStringLiteral("N/A"));
        QCOMPARE(files[1].name, QStringLiteral("N/A"));
        QVERIFY(files[1].hasError);
        // The tooltip is the name, with the error on a second line if there is one; a missing name
        // still takes its place as "N/A".
        QCOMPARE(files[1].tooltip, QStringLiteral("N/A\nError: denied"));
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included after it, as
// the next line does.
TARN_TEST_MAIN(TestShellCore)
#include "test_shell_core.moc"
