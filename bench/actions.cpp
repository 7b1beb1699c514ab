// Times what the user waits for after an action, through the handlers the
// menus, keys and buttons call, against the bare rc calls that do the same
// in the same run:
//  - explorer actions on a real rclone (delete of a file and of a folder,
//    new folder, rename, paste of one file), from the menu action to the
//    listing showing the change and to the change on disk (the time the
//    user spends in a dialog left out, the dialog answered once it is
//    drawn); on a rclone the place checks know nothing of ("cold"), on a
//    folder they know nothing of once the connection has passed its test
//    and its remote list has loaded ("first"), and again on the same folder
//    ("again"); when the change was on disk is watched on a thread of its
//    own, and set against the bare call with its listing and against the
//    bare call alone;
//  - Cancel of a running copy, from the press in the transfer list's
//    question to rclone's job stopped, with the bytes written after the
//    press;
//  - mount and unmount of a saved mount (mount manager), and a new mount
//    saved and mounted from the mount dialog, on the embedded rclone, from
//    the click to the mount being (or no longer being) in the mount table
//    and the manager's list read again;
//  - restart of the embedded rclone with a global flag changed, with and
//    without a mount of it, from the press to the restarted rclone
//    answering.
// Each figure is the median of the runs with the lowest and highest; the
// ratio is taken per run against the bare calls measured beside it. The rc
// calls each action made are read from rclone's own log.
//
//   bench_actions [runs] [names...]   names: explorer cancel mount restart

#include "filled_buttons.h"
#include "bench_figures.h"
#include "db/db_test_util.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/explorer/explorer_view_state.h"
#include "controller/fetch_remote_list.h"
#include "controller/file_operation.h"
#include "controller/remote_services.h"
#include "controller/job_group_manager.h"
#include "controller/mount/disk_util.h"
#include "controller/mount/mount_controller.h"
#include "controller/mount/mount_editor_notifier.h"
#include "controller/mount/mount_manager_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/mount.h"
#include "l10n/localization_scope.h"
#include "model/explorer/cut_copy_paste.h"
#include "view/components/custom_buttons.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/explorer/explorer_actions.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/info_view/info_view_transfers_tab.h"
#include "view/settings/restart_rclone.h"

#if __has_include("controller/places/place_guard.h")
#include "controller/places/place_guard.h"
#else
#include "controller/place_guard.h"
#endif
#if __has_include("platform/mount_holders.h")
#include "platform/mount_holders.h"
#define TARN_BENCH_HOLDERS 1
#endif

#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMainWindow>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <vector>

#include <csignal>

namespace {
using bench::median;

// ---- Waiting and timing -----------------------------------------------------------------------

// Runs the event loop until `done` holds, looking every millisecond; false
// at the limit.
bool waitUntil(const std::function<bool()> &done, int limitMs = 60000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setTimerType(Qt::PreciseTimer);
    look.setInterval(1);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return done();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double seconds(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e9;
}

QString loadText()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2)
                                       : QStringLiteral("?");
}

// ---- Bare rc calls ----------------------------------------------------------------------------

// One rclone's rc, called directly: one network manager, so connections are
// kept between calls as the application's client keeps them.
class Rc {
public:
    Rc() = default;
    Rc(QString address, QString user, QString password)
        : _address(std::move(address)), _auth("Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64())
    {
    }
    struct Answer {
        int status = 0;
        QJsonObject json;
    };
    // Every call carries "bench": rclone ignores it, and the calls of
    // rclone's log that carry it are the bench's own.
    Answer call(const QString &endpoint, QJsonObject body = {})
    {
        body.insert(QStringLiteral("bench"), true);
        QNetworkRequest request(QUrl(_address + QLatin1Char('/') + endpoint));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Authorization", _auth);
        QNetworkReply *reply = _network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        if (!reply->isFinished()) {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Answer a;
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.json = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return a;
    }
    const QString &address() const { return _address; }

private:
    QString _address;
    QByteArray _auth;
    QNetworkAccessManager _network;
};

// ---- rclone's log of rc calls -------------------------------------------------------------------

// "endpoint\tparameters" of each rc call in a log of rclone's at level DEBUG.
QStringList rcCalls(const QByteArray &log)
{
    QStringList calls;
    static const QRegularExpression call(QStringLiteral("rc: \"([^\"]+)\": with parameters (.*)$"));
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch m = call.match(QString::fromUtf8(line));
        if (m.hasMatch() && !m.captured(2).contains(QLatin1String("bench:true")))
            calls << m.captured(1) + QLatin1Char('\t') + m.captured(2);
    }
    return calls;
}

// One rc call of a log of rclone's written with microseconds: when rclone
// took it (milliseconds since the epoch), its endpoint and parameters.
struct TimedCall {
    double at = -1;
    QString endpoint;
    QString parameters;
};

QList<TimedCall> timedCalls(const QByteArray &log)
{
    static const QRegularExpression line(
        QStringLiteral("^(\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{6}) .*rc: \"([^\"]+)\": with parameters (.*)$"));
    QList<TimedCall> calls;
    for (const QByteArray &text : log.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
        if (!m.hasMatch())
            continue;
        const QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        calls.append({double(at.toMSecsSinceEpoch()) + m.captured(2).toDouble() / 1000.0, m.captured(3), m.captured(4)});
    }
    return calls;
}

// When rclone took the first `endpoint` call of `log`; -1 when none.
double whenTaken(const QByteArray &log, const QString &endpoint)
{
    for (const TimedCall &c : timedCalls(log)) {
        if (c.endpoint == endpoint)
            return c.at;
    }
    return -1;
}

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Each call of `log` with the milliseconds from `from` (ms since the
// epoch) at which rclone took it.
void printTimeline(const QByteArray &log, double from)
{
    for (const TimedCall &c : timedCalls(log))
        std::printf("    %+8.2f ms %s %s\n", c.at - from, qPrintable(c.endpoint), qPrintable(c.parameters.left(160)));
}

// The rc calls an rclone logged (at level DEBUG) after a mark.
class CallLog {
public:
    explicit CallLog(QString path = {}) : _path(std::move(path)) {}
    void setPath(const QString &path)
    {
        _path = path;
        _file.reset();
        _offset = 0;
    }
    // Keeps the file open: a log removed and written anew at a restart is
    // still read to its end through it.
    void mark()
    {
        if (!_file) {
            _file = std::make_unique<QFile>(_path);
            if (!_file->open(QIODevice::ReadOnly)) {
                _file.reset();
                return;
            }
        }
        _offset = _file->size();
    }
    // "endpoint\tparameters" of each call since the mark.
    QStringList since() { return rcCalls(textSince()); }
    QByteArray textSince()
    {
        if (!_file)
            return {};
        _file->seek(_offset);
        return _file->readAll();
    }

private:
    QString _path;
    std::unique_ptr<QFile> _file;
    qint64 _offset = 0;
};

// "12 calls: operations/stat 5, config/get 2, ..." (most asked first).
QString callSummary(const QStringList &calls)
{
    QMap<QString, int> counts;
    for (const QString &c : calls)
        ++counts[c.section(QLatin1Char('\t'), 0, 0)];
    QList<QPair<QString, int>> ordered;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        ordered.append({it.key(), it.value()});
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList parts;
    for (const auto &[name, n] : ordered)
        parts << QStringLiteral("%1 %2").arg(name).arg(n);
    return QStringLiteral("%1 calls: %2").arg(calls.size()).arg(parts.join(QStringLiteral(", ")));
}

// ---- Figures ----------------------------------------------------------------------------------

struct Series {
    QString name;
    std::vector<double> app, bare, ratio;
    // Explorer actions: when the change was on disk (the listing shows it
    // later).
    std::vector<double> disk;
    // ... and that time against the bare call's own (without the listing),
    // and against the bare call and its listing.
    std::vector<double> diskRatio, diskToBare;
    QStringList calls; // of the first run
    QString note;

    void add(double a, double b)
    {
        app.push_back(a);
        bare.push_back(b);
        ratio.push_back(b > 0 ? a / b : 0);
    }
};

std::deque<Series> g_series;

QString spread(const std::vector<double> &v, const char *format)
{
    if (v.empty())
        return QStringLiteral("-");
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    return QString::asprintf(format, median(v)) + QStringLiteral(" (") + QString::asprintf(format, *low)
        + QStringLiteral("–") + QString::asprintf(format, *high) + QLatin1Char(')');
}

void printSeries(const Series &s)
{
    QString note = s.note;
    if (!s.disk.empty())
        note = QStringLiteral("on disk after %1 s, ratio to the bare call and listing %2, to the bare call %3")
                   .arg(spread(s.disk, "%.3f"), spread(s.diskToBare, "%.2f"), spread(s.diskRatio, "%.2f"));
    std::printf("%-34s app %-29s bare %-29s ratio %s%s%s\n", qPrintable(s.name), qPrintable(spread(s.app, "%.4f")),
                qPrintable(spread(s.bare, "%.4f")), qPrintable(spread(s.ratio, "%.2f")), note.isEmpty() ? "" : "; ",
                qPrintable(note));
    std::fflush(stdout);
}

Series &series(const QString &name)
{
    for (Series &s : g_series) {
        if (s.name == name)
            return s;
    }
    g_series.push_back(Series{name, {}, {}, {}, {}, {}, {}, {}, {}});
    return g_series.back();
}

bool g_verbose = false;

void noteCalls(Series &s, const QStringList &calls)
{
    if (!s.calls.isEmpty())
        return;
    s.calls = calls;
    std::printf("  calls of %s: %s\n", qPrintable(s.name), qPrintable(callSummary(calls)));
    if (g_verbose) {
        for (const QString &c : calls)
            std::printf("    %s\n", qPrintable(QString(c).replace(QLatin1Char('\t'), QLatin1Char(' '))));
    }
    std::fflush(stdout);
}

// The visible dialog opened last.
QDialog *topDialog()
{
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            found = d;
    }
    return found;
}

void closeDialogs()
{
    for (int i = 0; i < 20; ++i) {
        QDialog *open = topDialog();
        if (!open)
            break;
        DialogHost::closeDialog(open);
        QCoreApplication::processEvents();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// ---- Explorer actions -------------------------------------------------------------------------

// What the user waited for after an explorer action: the listing showing
// the change, and the change on disk (both from the action).
struct Waited {
    double shown = -1;
    double onDisk = -1;
};

// Watches the disk on a thread of its own: the UI thread may be busy
// drawing the window again when the change lands (closing a dialog
// repaints it), and a check there would see the change only after that.
class DiskWatch {
public:
    // `done` is called on the watching thread: it may only look at files.
    DiskWatch(std::function<bool()> done, const QElapsedTimer &from, double offset = 0)
        : _thread([this, done = std::move(done), from, offset] {
              while (!_stop.load()) {
                  if (done()) {
                      _seconds.store(offset + from.nsecsElapsed() / 1e9);
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::microseconds(100));
              }
          })
    {
    }
    ~DiskWatch() { stop(); }
    // The seconds when `done` first held, or -1.
    double seconds() const { return _seconds.load(); }
    bool seen() const { return _seconds.load() >= 0; }
    void stop()
    {
        _stop.store(true);
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::atomic<double> _seconds{-1};
    std::thread _thread;
};

class Explorer {
public:
    Explorer(RcloneServer &rclone, Rc &rc, CallLog &log, QWidget *window)
        : _rclone(rclone), _rc(rc), _log(log), _window(window)
    {
    }

    void run(int runs)
    {
        SettingsController::instance().updateConfirmDragAndDrop(false);
        for (int run = 1; run <= runs; ++run) {
            const QString folder = QStringLiteral("run%1").arg(run);
            QStringList names;
            for (int n = 1; n <= 3; ++n)
                names << QStringLiteral("d%1.txt").arg(n) << QStringLiteral("r%1.txt").arg(n)
                      << QStringLiteral("p%1.txt").arg(n) << QStringLiteral("dir%1/a.txt").arg(n)
                      << QStringLiteral("dir%1/sub/b.txt").arg(n);
            for (const QString &name : std::as_const(names)) {
                _rclone.writeFile(QStringLiteral("left"), folder + QLatin1Char('/') + name, "x");
                _rclone.writeFile(QStringLiteral("left"), QStringLiteral("bare%1/").arg(run) + name, "x");
            }
            QDir().mkpath(_rclone.dataDir(QStringLiteral("right")) + QStringLiteral("/in%1").arg(run));
            QDir().mkpath(_rclone.dataDir(QStringLiteral("right")) + QStringLiteral("/barein%1").arg(run));

            ExplorerTabView *tab = tabOn(QStringLiteral("left"), 0, folder);
            ExplorerTabView *into = tabOn(QStringLiteral("right"), 1, QStringLiteral("in%1").arg(run));
            const QString bare = QStringLiteral("bare%1").arg(run);
            const QString bareInto = QStringLiteral("barein%1").arg(run);
            std::function<void()> fresh;
            const auto measured = [&](const QString &name, const std::function<Waited()> &app,
                                      const std::function<double()> &bareCalls) {
                Series &s = series(name);
                fresh();
                _log.mark();
                const Waited w = app();
                const double a = w.shown;
                s.disk.push_back(w.onDisk);
                noteCalls(s, _log.since());
                if (g_verbose) {
                    std::printf("  timeline of %s, run %d (dialog there after %.2f ms, drawn %.2f ms later; on disk "
                                "%.2f ms after the press at %.6f monotonic):\n",
                                qPrintable(name), run, _toDialog * 1000, _drawn * 1000, (w.onDisk - _toDialog) * 1000,
                                _pressedMonotonic);
                    printTimeline(_log.textSince(), _pressedAt);
                }
                const double b = bareCalls();
                s.add(a, b);
                s.diskRatio.push_back(_lastBareCall > 0 ? w.onDisk / _lastBareCall : 0);
                s.diskToBare.push_back(b > 0 ? w.onDisk / b : 0);
                if (g_verbose)
                    std::printf("  run %d %s: app %.3f s (on disk %.3f s), bare %.3f s\n", run, qPrintable(name), a,
                                w.onDisk, b);
            };
            // "cold": nothing is known, as before the connection's first
            // test; "first": a place the checks know nothing of, on an
            // rclone whose connection has passed its test and whose remote
            // list has loaded (what the application asks then is asked
            // before the action, outside the time); "again": the same place.
            enum When { cold, first, again };
            for (const When when : {cold, first, again}) {
                const QString whenText = when == cold    ? QStringLiteral("cold")
                                         : when == first ? QStringLiteral("first")
                                                         : QStringLiteral("again");
                const QString n = QString::number(int(when) + 1);
                fresh = [when] {
                    if (when == again)
                        return;
                    PlaceGuard::forget();
                    if (when == first) {
                        // The remote list loads; what the application
                        // asks then is answered before the action.
                        const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
                        QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails());
                        QCoro::waitFor(PlaceGuard::prepare(c));
                    }
                };
                const QString suffix = QStringLiteral(", ") + whenText;
                measured(QStringLiteral("delete file") + suffix,
                         [&] { return deleteRow(tab, folder, QStringLiteral("d%1.txt").arg(n)); },
                         [&] {
                             return bareCall(QStringLiteral("operations/deletefile"),
                                             {{"fs", "left:"}, {"remote", bare + QStringLiteral("/d%1.txt").arg(n)}},
                                             bare);
                         });
                measured(QStringLiteral("delete folder") + suffix,
                         [&] { return deleteRow(tab, folder, QStringLiteral("dir%1").arg(n)); },
                         [&] {
                             return bareCall(QStringLiteral("operations/purge"),
                                             {{"fs", "left:"}, {"remote", bare + QStringLiteral("/dir%1").arg(n)}}, bare);
                         });
                measured(QStringLiteral("new folder") + suffix,
                         [&] { return newFolder(tab, folder, QStringLiteral("new%1").arg(n)); },
                         [&] {
                             return bareCall(QStringLiteral("operations/mkdir"),
                                             {{"fs", "left:"}, {"remote", bare + QStringLiteral("/new%1").arg(n)}}, bare);
                         });
                measured(QStringLiteral("rename") + suffix,
                         [&] {
                             return rename(tab, folder, QStringLiteral("r%1.txt").arg(n),
                                           QStringLiteral("renamed%1.txt").arg(n));
                         },
                         [&] {
                             // A rename that replaces nothing: whether the
                             // new name is taken is asked first (rclone's
                             // movefile would replace an item of that name).
                             return bareCall(QStringLiteral("operations/movefile"),
                                             {{"srcFs", "left:"},
                                              {"srcRemote", bare + QStringLiteral("/r%1.txt").arg(n)},
                                              {"dstFs", "left:"},
                                              {"dstRemote", bare + QStringLiteral("/renamed%1.txt").arg(n)}},
                                             bare, QStringLiteral("left:"),
                                             {{"fs", "left:"}, {"remote", bare + QStringLiteral("/renamed%1.txt").arg(n)}});
                         });
                measured(QStringLiteral("paste of one file") + suffix,
                         [&] {
                             return paste(tab, QStringLiteral("p%1.txt").arg(n), into, QStringLiteral("in%1").arg(run));
                         },
                         [&] {
                             return bareCall(QStringLiteral("operations/copyfile"),
                                             {{"srcFs", "left:"},
                                              {"srcRemote", bare + QStringLiteral("/p%1.txt").arg(n)},
                                              {"dstFs", "right:"},
                                              {"dstRemote", bareInto + QStringLiteral("/p%1.txt").arg(n)}},
                                             bareInto, QStringLiteral("right:"));
                         });
            }
            delete tab;
            delete into;
            QCoreApplication::processEvents();
        }
    }

private:
    ExplorerTabView *tabOn(const QString &remote, int panel, const QString &path)
    {
        auto root = std::make_shared<RemoteItem>(remote, QStringLiteral("alias"));
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, panel, 0, _window);
        tab->setGeometry(panel * 700, 0, 700, 600);
        tab->show();
        waitUntil([tab] { return tab->state()->selectedFolder() != nullptr; });
        auto folder = std::make_shared<FileItem>(*tab->state()->selectedFolder());
        folder->Path = path;
        folder->Name = path.section(QLatin1Char('/'), -1);
        tab->state()->onFolderSelectedByTreeView(folder);
        waitUntil([tab] {
            return tab->list()->face() == ExplorerListView::Face::fileList && !tab->list()->state()->isLoading();
        });
        return tab;
    }

    static int rowOf(ExplorerTabView *tab, const QString &name)
    {
        ExplorerListView *list = tab->list();
        for (int r = 0; r < list->model()->rowCount(); ++r) {
            if (list->model()->rowItem(r)->Name == name)
                return r;
        }
        return -1;
    }
    static bool settled(ExplorerTabView *tab) { return !tab->list()->state()->isLoading(); }

    // A dialog named `objectName` open over the tab.
    static QDialog *dialogNamed(ExplorerTabView *tab, const QString &objectName)
    {
        QDialog *d = DialogHost::topDialog(tab);
        return d && d->objectName() == objectName ? d : nullptr;
    }

    QString onDisk(const QString &remote, const QString &path) const
    {
        return _rclone.dataDir(remote) + QLatin1Char('/') + path;
    }

    // The menu action until its dialog shows, then the confirmation until
    // `shown`: the two waits of the user, summed; and the same until
    // `done` held on disk.
    Waited throughDialog(ExplorerTabView *tab, const std::function<void()> &action, const QString &dialogName,
                         const std::function<void(QDialog *)> &confirm, const std::function<bool()> &shown,
                         const std::function<bool()> &done)
    {
        Waited w;
        tab->list()->state()->emptySelection();
        QElapsedTimer t;
        t.start();
        action();
        if (!waitUntil([&] { return dialogNamed(tab, dialogName) != nullptr; })) {
            std::fprintf(stderr, "no dialog %s\n", qPrintable(dialogName));
            return w;
        }
        const double toDialog = seconds(t);
        // The user answers a dialog once it is drawn, with the window
        // beneath it dimmed; that drawing is part of the time in the dialog,
        // left out like the rest of it.
        {
            QDialog *opened = dialogNamed(tab, dialogName);
            waitUntil([&] { return opened->windowHandle() && opened->windowHandle()->isExposed(); });
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            _drawn = seconds(t) - toDialog;
        }
        _toDialog = toDialog;
        QDialog *d = dialogNamed(tab, dialogName);
        QElapsedTimer after;
        after.start();
        DiskWatch disk(done, after, toDialog);
        _pressedAt = nowMs();
        _pressedMonotonic = monotonicSeconds();
        confirm(d);
        const bool listed = waitUntil([&] { return disk.seen() && shown(); });
        disk.stop();
        w.onDisk = disk.seconds();
        if (!listed)
            std::fprintf(stderr, "the listing did not show the change after %s\n", qPrintable(dialogName));
        w.shown = toDialog + seconds(after);
        return w;
    }

    Waited deleteRow(ExplorerTabView *tab, const QString &folder, const QString &name)
    {
        const FileItemPtr row = tab->list()->model()->rowItem(rowOf(tab, name));
        const QString path = onDisk(QStringLiteral("left"), folder + QLatin1Char('/') + name);
        return throughDialog(
            tab, [&] { ExplorerActions::runListAction(tab, MenuAction::delete_, row); }, QStringLiteral("deleteDialog"),
            [](QDialog *d) { d->findChild<CustomFilledButton *>(QStringLiteral("confirmDelete"))->click(); },
            [&] { return rowOf(tab, name) < 0 && settled(tab); }, [&] { return !QFileInfo::exists(path); });
    }

    Waited newFolder(ExplorerTabView *tab, const QString &folder, const QString &name)
    {
        const QString path = onDisk(QStringLiteral("left"), folder + QLatin1Char('/') + name);
        return throughDialog(
            tab, [&] { ExplorerActions::runListAction(tab, MenuAction::newFolder, nullptr); },
            QStringLiteral("newFolderDialog"),
            [&](QDialog *d) {
                d->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(name);
                buttonByText(d, AppLocalizations::of().create())->click();
            },
            [&] { return rowOf(tab, name) >= 0 && settled(tab); }, [&] { return QFileInfo(path).isDir(); });
    }

    Waited rename(ExplorerTabView *tab, const QString &folder, const QString &from, const QString &to)
    {
        const FileItemPtr row = tab->list()->model()->rowItem(rowOf(tab, from));
        const QString oldPath = onDisk(QStringLiteral("left"), folder + QLatin1Char('/') + from);
        const QString newPath = onDisk(QStringLiteral("left"), folder + QLatin1Char('/') + to);
        return throughDialog(
            tab, [&] { ExplorerActions::runListAction(tab, MenuAction::rename, row); }, QStringLiteral("renameDialog"),
            [&](QDialog *d) {
                d->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(to);
                buttonByText(d, AppLocalizations::of().rename())->click();
            },
            [&] { return rowOf(tab, to) >= 0 && rowOf(tab, from) < 0 && settled(tab); },
            [&] { return QFileInfo::exists(newPath) && !QFileInfo::exists(oldPath); });
    }

    // Copied in one tab, pasted into the other tab's folder (the listing's
    // menu, no confirmation).
    Waited paste(ExplorerTabView *from, const QString &name, ExplorerTabView *into, const QString &intoFolder)
    {
        Waited w;
        const QString path = onDisk(QStringLiteral("right"), intoFolder + QLatin1Char('/') + name);
        from->list()->state()->emptySelection();
        ExplorerActions::runListAction(from, MenuAction::copy, from->list()->model()->rowItem(rowOf(from, name)));
        QElapsedTimer t;
        t.start();
        DiskWatch disk([path] { return QFileInfo::exists(path); }, t);
        _toDialog = 0;
        _drawn = 0;
        _pressedAt = nowMs();
        ExplorerActions::runListAction(into, MenuAction::paste, nullptr);
        const bool listed = waitUntil([&] { return disk.seen() && rowOf(into, name) >= 0 && settled(into); });
        disk.stop();
        w.onDisk = disk.seconds();
        if (!listed)
            std::fprintf(stderr, "the pasted file did not show\n");
        w.shown = seconds(t);
        return w;
    }

    // The call, then the listing of the folder it changed.
    // `statFirst`: an operations/stat asked before the call.
    double bareCall(const QString &endpoint, const QJsonObject &body, const QString &folder,
                    const QString &fs = QStringLiteral("left:"), const QJsonObject &statFirst = {})
    {
        QElapsedTimer t;
        t.start();
        if (!statFirst.isEmpty())
            _rc.call(QStringLiteral("operations/stat"), statFirst);
        const Rc::Answer a = _rc.call(endpoint, body);
        _lastBareCall = seconds(t);
        const Rc::Answer listed = _rc.call(QStringLiteral("operations/list"), {{"fs", fs}, {"remote", folder}});
        const double s = seconds(t);
        if (a.status != 200 || listed.status != 200)
            std::fprintf(stderr, "bare %s: %d, list %d\n", qPrintable(endpoint), a.status, listed.status);
        return s;
    }

    RcloneServer &_rclone;
    Rc &_rc;
    CallLog &_log;
    QWidget *_window;
    // The seconds the last bare call took, without its listing.
    double _lastBareCall = 0;
    // When the last action was confirmed (ms since the epoch).
    double _pressedAt = 0;
    // The seconds from the action to its dialog (0 without one).
    double _toDialog = 0;
    double _pressedMonotonic = 0;
    // The seconds the last dialog took to be drawn once it was there.
    double _drawn = 0;
};

// ---- Cancel -----------------------------------------------------------------------------------

// Calls job/status back to back until rclone says the job finished; the
// seconds from `press`, and the largest size `file` had meanwhile.
struct Stopped {
    double seconds = -1;
    qint64 largest = 0;
    double fileGone = -1;
};

Stopped watchStop(Rc &rc, qint64 jobId, const QString &file, const QElapsedTimer &press, qint64 atPress)
{
    Stopped out;
    out.largest = atPress;
    for (int i = 0; i < 100000 && out.seconds < 0; ++i) {
        out.largest = std::max(out.largest, QFileInfo(file).size());
        const Rc::Answer a = rc.call(QStringLiteral("job/status"), {{"jobid", jobId}});
        if (a.json.value(QStringLiteral("finished")).toBool())
            out.seconds = seconds(press);
    }
    out.largest = std::max(out.largest, QFileInfo(file).size());
    waitUntil([&] { return !QFileInfo::exists(file); }, 3000);
    out.fileGone = seconds(press);
    return out;
}

void runCancel(RcloneServer &rclone, Rc &rc, CallLog &log, QMainWindow *window, int runs)
{
    auto *transfers = new InfoViewTransfersTab([](QString, QString) {}, window);
    window->setCentralWidget(transfers);
    constexpr qint64 kSize = 400LL * 1024 * 1024;
    {
        QFile big(rclone.dataDir(QStringLiteral("left")) + QStringLiteral("/cancel/big.bin"));
        QDir().mkpath(QFileInfo(big).path());
        if (!big.open(QIODevice::WriteOnly) || !big.resize(kSize))
            std::fprintf(stderr, "no big file\n");
    }
    rc.call(QStringLiteral("core/bwlimit"), {{"rate", "100M"}});
    std::vector<double> appBytes, bareBytes, appGone, bareGone, appRow, appStopTaken, bareStopTaken;
    const QString cancelJob = AppLocalizations::of().cancelJob();
    for (int run = 1; run <= runs; ++run) {
        Series &s = series(QStringLiteral("cancel of a running copy"));
        // The application's copy, as a paste starts it; its row's question.
        const QString into = QStringLiteral("cancel%1").arg(run);
        QDir().mkpath(rclone.dataDir(QStringLiteral("right")) + QLatin1Char('/') + into);
        auto source = FileItem::folder(QStringLiteral("left"), QStringLiteral("cancel/big.bin"));
        source->IsDir = false;
        source->Name = QStringLiteral("big.bin");
        source->parent = FileItem::folder(QStringLiteral("left"), QStringLiteral("cancel"));
        source->parent->IsDir = true;
        auto destination = FileItem::folder(QStringLiteral("right"), into);
        destination->IsDir = true;
        const qint64 id =
            awaitTask(FileOperation::copyFileItems(QPointer<QObject>(window), {source}, destination));
        const QString file = rclone.dataDir(QStringLiteral("right")) + QLatin1Char('/') + into + QStringLiteral("/big.bin");
        if (id <= 0 || !waitUntil([&] { return QFileInfo(file).size() > 20 * 1024 * 1024; })) {
            std::fprintf(stderr, "the copy did not run\n");
            return;
        }
        const QString group = QStringLiteral("job/%1").arg(id);
        transfers->view()->showTransferCancellationDialog(id, group);
        waitUntil([&] { return buttonByText(topDialog(), cancelJob) != nullptr; });
        CustomFilledButton *press = buttonByText(topDialog(), cancelJob);
        log.mark();
        QElapsedTimer t;
        t.start();
        const qint64 atPress = QFileInfo(file).size();
        const double pressedAt = nowMs();
        press->click();
        const Stopped app = watchStop(rc, id, file, t, atPress);
        const QByteArray logged = log.textSince();
        const QStringList calls = rcCalls(logged);
        appStopTaken.push_back(whenTaken(logged, QStringLiteral("job/stop")) - pressedAt);
        // The row ends at the monitor's next look.
        waitUntil([&] {
            const JobGroupInfoPtr g = JobGroupManager::instance().getJobGroupInfoNoWait(group);
            return g && g->isFinished;
        });
        appRow.push_back(seconds(t));

        // The bare copy and job/stop.
        const QString bareInto = QStringLiteral("barecancel%1").arg(run);
        const Rc::Answer started = rc.call(QStringLiteral("operations/copyfile"),
                                           {{"srcFs", "left:"},
                                            {"srcRemote", "cancel/big.bin"},
                                            {"dstFs", "right:"},
                                            {"dstRemote", bareInto + QStringLiteral("/big.bin")},
                                            {"_async", true}});
        const qint64 bareId = started.json.value(QStringLiteral("jobid")).toInteger(-1);
        const QString bareFile =
            rclone.dataDir(QStringLiteral("right")) + QLatin1Char('/') + bareInto + QStringLiteral("/big.bin");
        if (bareId < 0 || !waitUntil([&] { return QFileInfo(bareFile).size() > 20 * 1024 * 1024; })) {
            std::fprintf(stderr, "the bare copy did not run\n");
            return;
        }
        QElapsedTimer b;
        b.start();
        const qint64 bareAtPress = QFileInfo(bareFile).size();
        log.mark();
        const double bareStoppedAt = nowMs();
        rc.call(QStringLiteral("job/stop"), {{"jobid", bareId}});
        {
            // The bench's own calls are left out of the list of calls, not
            // out of the log.
            bareStopTaken.push_back(whenTaken(log.textSince(), QStringLiteral("job/stop")) - bareStoppedAt);
        }
        const Stopped bare = watchStop(rc, bareId, bareFile, b, bareAtPress);
        s.add(app.seconds, bare.seconds);
        noteCalls(s, calls);
        appBytes.push_back((app.largest - atPress) / 1048576.0);
        bareBytes.push_back((bare.largest - bareAtPress) / 1048576.0);
        appGone.push_back(app.fileGone);
        bareGone.push_back(bare.fileGone);
        if (g_verbose)
            std::printf("  run %d cancel: app %.4f s, bare %.4f s\n", run, app.seconds, bare.seconds);
        closeDialogs();
        waitUntil([] { return JobStatusNotifier::instance().registeredJobCount() == 0; });
    }
    rc.call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
    Series &s = series(QStringLiteral("cancel of a running copy"));
    s.note = QStringLiteral("job/stop reached rclone after: app %1 ms, bare %2 ms; MB written after the press: app "
                            "%3, bare %4 (at 100 MB/s); partial file gone after: app %5 s, bare %6 s; the row ends after "
                            "%7 s")
                 .arg(spread(appStopTaken, "%.1f"), spread(bareStopTaken, "%.1f"), spread(appBytes, "%.2f"),
                      spread(bareBytes, "%.2f"), spread(appGone, "%.3f"), spread(bareGone, "%.3f"),
                      spread(appRow, "%.3f"));
    window->setCentralWidget(new QWidget);
}

// ---- Mounts and the restart of the embedded rclone --------------------------------------------

class Embedded {
public:
    Embedded(QMainWindow *window, const QString &root) : _window(window), _root(root) {}

    bool start()
    {
        _data = _root + QStringLiteral("/data");
        QDir().mkpath(_data + QStringLiteral("/docs"));
        QFile(_data + QStringLiteral("/docs/a.txt")).open(QIODevice::WriteOnly);
        _config = _root + QStringLiteral("/rclone.conf");
        QFile config(_config);
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[mnt]\ntype = local\n");
        config.close();
        _log = _root + QStringLiteral("/embedded.log");
        SettingsController &s = SettingsController::instance();
        s.updateRcloneGlobalFlags(QString());
        s.updateLocalRcloneLocation(RcloneServer::executable());
        s.updateLocalRcloneConfigLocation(_config);
        s.updateRcloneLogEnabled(true);
        s.updateRcloneLogLevel(RcloneLogLevel::debug);
        s.updateRcloneLogFolder(_root);
        s.updateRcloneLogFileName(QStringLiteral("embedded.log"));
        const RcloneStartResponse r = QCoro::waitFor(EmbeddedRcloneManager::instance().start(
            _config, QString(), _log, RcloneServer::executable(), true, QStringLiteral("DEBUG")));
        if (!r.success)
            return false;
        QCoro::waitFor(ConnectionController::instance().setInternalConnection(
            EmbeddedRcloneManager::makeInternalConnection(EmbeddedRcloneManager::instance().port())));
        waitUntil([] {
            const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
            return c && c->isInternal && c->connected;
        });
        QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails());
        QCoro::waitFor(MountController::instance().init());
        bindRc();
        _calls.setPath(_log);
        return true;
    }

    Rc &rc() { return *_rc; }

    void runMounts(int runs)
    {
        const QString point = _root + QStringLiteral("/mp");
        QDir().mkpath(point);
        Mount row;
        row.setRcloneInfo(ConnectionController::instance().selectedConnectionInfo());
        row.setRemoteName(QStringLiteral("mnt"));
        row.setRemotePath(_data);
        row.setMountPoint(point);
        row.setMountCmdType(QStringLiteral("mount"));
        row.setVfsCacheMode(QStringLiteral("off"));
        row.setStatus(QStringLiteral("configured"));
        const qint64 id = awaitTask(Mount::insert(row));
        row.setId(id);
        const QString barePoint = _root + QStringLiteral("/bare-mp");
        QDir().mkpath(barePoint);
        const MountRequest request = DiskUtil::buildMountRequest(row);
        QObject owner;
        MountManagerNotifier manager(&owner);
        awaitTask(manager.load());
        for (int run = 1; run <= runs; ++run) {
            // Mount.
            _calls.mark();
            QElapsedTimer t;
            t.start();
            double listed = -1;
            auto mounting = manager.mount(row);
            waitUntil([&] {
                if (listed < 0 && inMountTable(point))
                    listed = seconds(t);
                return mounting.isReady();
            });
            const bool mounted = QCoro::waitFor(mounting);
            const double app = seconds(t);
            if (!mounted || !inMountTable(point))
                std::fprintf(stderr, "not mounted\n");
            Series &m = series(QStringLiteral("mount (mount manager)"));
            noteCalls(m, _calls.since());
            QElapsedTimer b;
            b.start();
            const Rc::Answer bare = _rc->call(QStringLiteral("mount/mount"), {{"fs", request.fs},
                                                                             {"mountPoint", barePoint},
                                                                             {"mountType", "mount"},
                                                                             {"mountOpt", request.mountOpt},
                                                                             {"vfsOpt", request.vfsOpt}});
            waitUntil([&] { return inMountTable(barePoint); });
            m.add(app, seconds(b));
            if (bare.status != 200)
                std::fprintf(stderr, "bare mount: %d\n", bare.status);
            _mountListed.push_back(listed);

#ifdef TARN_BENCH_HOLDERS
            if (run == 1) {
                std::vector<double> scans;
                for (int i = 0; i < 5; ++i) {
                    QElapsedTimer h;
                    h.start();
                    (void)mountHolders(point);
                    scans.push_back(seconds(h));
                }
                const int processes =
                    int(QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs).size());
                std::printf("  one look for the holders of a mount in /proc (%d processes): %s s\n", processes,
                            qPrintable(spread(scans, "%.4f")));
            }
#endif

            // Unmount.
            _calls.mark();
            QElapsedTimer u;
            u.start();
            const bool unmounted = awaitTask(manager.unmount(row));
            const double appUnmount = seconds(u);
            if (!unmounted || inMountTable(point))
                std::fprintf(stderr, "not unmounted\n");
            Series &um = series(QStringLiteral("unmount (mount manager)"));
            noteCalls(um, _calls.since());
            QElapsedTimer bu;
            bu.start();
            _rc->call(QStringLiteral("mount/unmount"), {{"mountPoint", barePoint}});
            waitUntil([&] { return !inMountTable(barePoint); });
            um.add(appUnmount, seconds(bu));
            closeDialogs();
        }
        series(QStringLiteral("mount (mount manager)")).note =
            QStringLiteral("in the mount table after %1 s").arg(spread(_mountListed, "%.3f"));

        // A new mount from the mount dialog: its folder made over rclone, the
        // row saved, then mounted.
        for (int run = 1; run <= runs; ++run) {
            const QString name = QStringLiteral("new%1").arg(run);
            Series &s = series(QStringLiteral("save and mount (mount dialog)"));
            MountEditorNotifier editor(std::nullopt, &owner);
            editor.setDefaultsForNewMount(-1);
            editor.chooseRemote(QStringLiteral("mnt"));
            editor.setRemotePath(_data);
            editor.setTargetFolder(_root);
            editor.setFolderName(name, true);
            _calls.mark();
            QElapsedTimer t;
            t.start();
            const MountEditorNotifier::SaveAndMount done = awaitTask(editor.saveAndMount());
            const double app = seconds(t);
            const QString made = _root + QLatin1Char('/') + name;
            if (!done.mounted || !inMountTable(made))
                std::fprintf(stderr, "the dialog's mount did not mount\n");
            noteCalls(s, _calls.since());
            const QString bareMade = _root + QStringLiteral("/bare-") + name;
            QElapsedTimer b;
            b.start();
            _rc->call(QStringLiteral("operations/mkdir"), {{"fs", "/"}, {"remote", bareMade.mid(1)}});
            _rc->call(QStringLiteral("mount/mount"), {{"fs", request.fs},
                                                     {"mountPoint", bareMade},
                                                     {"mountType", "mount"},
                                                     {"mountOpt", request.mountOpt},
                                                     {"vfsOpt", request.vfsOpt}});
            waitUntil([&] { return inMountTable(bareMade); });
            s.add(app, seconds(b));
            _rc->call(QStringLiteral("mount/unmount"), {{"mountPoint", made}});
            _rc->call(QStringLiteral("mount/unmount"), {{"mountPoint", bareMade}});
            closeDialogs();
        }
    }

    // Restarts with a global flag changed each time; `withMount`: a mount of
    // the embedded rclone is up at the press (the bare rclone has one too).
    void runRestarts(int runs, bool withMount)
    {
        const QString name = withMount ? QStringLiteral("restart, a mount up") : QStringLiteral("restart");
        const QString point = _root + QStringLiteral("/restart-mp");
        const QString barePoint = _root + QStringLiteral("/restart-bare-mp");
        QDir().mkpath(point);
        QDir().mkpath(barePoint);
        const QJsonObject mountBody{{"fs", QStringLiteral("mnt:") + _data},
                                    {"mountType", "mount"},
                                    {"vfsOpt", QJsonObject{{"CacheMode", 0}}}};
        for (int run = 1; run <= runs; ++run) {
            ++_flag;
            Series &s = series(name);
            if (withMount) {
                QJsonObject body = mountBody;
                body.insert(QStringLiteral("mountPoint"), point);
                _rc->call(QStringLiteral("mount/mount"), body);
            }
            SettingsController::instance().updateRcloneGlobalFlags(QStringLiteral("--transfers=%1").arg(_flag));
            _calls.mark();
            QElapsedTimer t;
            t.start();
            const RcloneStartResponse r = awaitTask(handleProceedRestart(*SettingsController::instance().state()));
            bindRc();
            waitUntil([&] { return _rc->call(QStringLiteral("core/version")).status == 200; });
            const double app = seconds(t);
            if (!r.success)
                std::fprintf(stderr, "restart failed: %s\n", qPrintable(r.message));
            // The calls the rclone that ended logged, then the new one's.
            QStringList calls = _calls.since();
            calls << QStringLiteral("(the restarted rclone:)\t");
            QFile restarted(_log);
            if (restarted.open(QIODevice::ReadOnly))
                calls << rcCalls(restarted.readAll());
            noteCalls(s, calls);
            _calls.setPath(_log);
            closeDialogs();
            if (withMount && inMountTable(point))
                std::fprintf(stderr, "the mount outlived the restart\n");
            s.add(app, bareRestart(withMount ? barePoint : QString(), mountBody));
            waitUntil([] {
                const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
                return c && c->isInternal && c->connected;
            });
        }
        stopBare();
    }

    void stop()
    {
        stopBare();
        EmbeddedRcloneManager::instance().stop();
    }

private:
    void bindRc()
    {
        const int port = EmbeddedRcloneManager::instance().port();
        _rc = std::make_unique<Rc>(QStringLiteral("http://127.0.0.1:%1").arg(port), EmbeddedRcloneManager::rcUserName(),
                                   EmbeddedRcloneManager::rcPassword());
    }

    // An rclone rcd of the bench's own, started as the embedded one is (its
    // arguments with another port, its flag changed), its rc polled every
    // 10 ms as the application polls its own.
    bool startBare()
    {
        if (_barePort == 0)
            _barePort = EmbeddedRcloneManager::instance().getAvailablePort(
                EmbeddedRcloneManager::instance().port() + 50);
        QStringList args{QStringLiteral("rcd"), QStringLiteral("--rc-addr=127.0.0.1:%1").arg(_barePort),
                         QStringLiteral("--rc-user=bench"), QStringLiteral("--rc-pass=bench"),
                         QStringLiteral("--config"), _config, QStringLiteral("--transfers=%1").arg(_flag),
                         // As the embedded one logs.
                         QStringLiteral("--log-level"), QStringLiteral("DEBUG"), QStringLiteral("--log-file"),
                         _root + QStringLiteral("/bare.log")};
        _bare = std::make_unique<QProcess>();
        _bare->setStandardOutputFile(QProcess::nullDevice());
        _bare->setStandardErrorFile(QProcess::nullDevice());
        _bare->start(RcloneServer::executable(), args);
        _bareRc = std::make_unique<Rc>(QStringLiteral("http://127.0.0.1:%1").arg(_barePort), QStringLiteral("bench"),
                                       QStringLiteral("bench"));
        for (int i = 0; i < 3000; ++i) {
            if (EmbeddedRcloneManager::_isListening(_barePort)
                && _bareRc->call(QStringLiteral("core/version")).status == 200)
                return true;
            pause(10);
        }
        return false;
    }

    void stopBare()
    {
        if (_bare) {
            _bare->terminate();
            _bare->waitForFinished(10000);
            _bare.reset();
        }
    }

    // What a restart by hand costs: the mounts unmounted, rclone asked to
    // end and waited for, then started with the flag changed until it
    // answers.
    double bareRestart(const QString &barePoint, QJsonObject mountBody)
    {
        if (!_bare && !startBare())
            return -1;
        if (!barePoint.isEmpty()) {
            mountBody.insert(QStringLiteral("mountPoint"), barePoint);
            _bareRc->call(QStringLiteral("mount/mount"), mountBody);
        }
        QElapsedTimer t;
        t.start();
        if (!barePoint.isEmpty())
            _bareRc->call(QStringLiteral("mount/unmountall"));
        stopBare();
        if (!startBare())
            return -1;
        return seconds(t);
    }

    QMainWindow *_window;
    QString _root, _data, _config, _log;
    std::unique_ptr<Rc> _rc;
    CallLog _calls;
    std::vector<double> _mountListed;
    int _flag = 3;
    int _barePort = 0;
    std::unique_ptr<QProcess> _bare;
    std::unique_ptr<Rc> _bareRc;
};

bool wanted(const QStringList &names, const char *name)
{
    return names.isEmpty() || names.contains(QLatin1String(name));
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnv env;
    QApplication application(argc, argv);
    initTarnResources();
    int runs = 5;
    QStringList names;
    for (int i = 1; i < argc; ++i) {
        bool number = false;
        const int n = QString::fromLocal8Bit(argv[i]).toInt(&number);
        if (number)
            runs = n;
        else
            names << QString::fromLocal8Bit(argv[i]);
    }
    g_verbose = qEnvironmentVariableIsSet("TARN_BENCH_VERBOSE");
    const QString loadBefore = loadText();
    DbFolderFixture db;
    QMainWindow window;
    window.resize(1400, 700);
    window.show();
    MainPageContext::set(&window);
    GlobalWidgetRef::set(&window);
    ExplorerActions::install();
    std::printf("bench_actions: %d runs; load average at the start %s\n", runs, qPrintable(loadBefore));
    std::fflush(stdout);

    if (wanted(names, "explorer") || wanted(names, "cancel")) {
        QTemporaryDir logs;
        RcloneServer::Options options;
        options.logFile = logs.filePath(QStringLiteral("rclone.log"));
        options.extraArgs = QStringList{QStringLiteral("-vv"), QStringLiteral("--log-format"),
                                        QStringLiteral("date,time,microseconds")};
        RcloneServer rclone(options);
        if (!rclone.start()) {
            std::fprintf(stderr, "rclone did not start\n");
            return 1;
        }
        QDir().mkpath(rclone.dataDir(QStringLiteral("right")));
        auto connection = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("bench"), rclone.address(),
                                                           rclone.user(), rclone.password(), true);
        // What the application joins around the remote list: the place
        // checks are told of each remote the list reads.
        joinRemoteServices(ConnectionController::instance());
        ConnectionController::instance().setSelectedConnection(connection);
        waitUntil([] {
            const ConnectionInfoPtr c = ConnectionController::instance().selectedConnection();
            return c && c->connected;
        });
        QCoro::waitFor(FetchRemoteList::instance().fetchAllRemoteDetails());
        Rc rc(rclone.address(), rclone.user(), rclone.password());
        CallLog log(options.logFile);
        if (wanted(names, "explorer")) {
            auto *panels = new QWidget;
            window.setCentralWidget(panels);
            Explorer(rclone, rc, log, panels).run(runs);
            window.setCentralWidget(new QWidget);
        }
        if (wanted(names, "cancel"))
            runCancel(rclone, rc, log, &window, runs);
        waitUntil([] { return JobStatusNotifier::instance().registeredJobCount() == 0; }, 20000);
        ConnectionController::resetInstance();
    }

    if (wanted(names, "mount") || wanted(names, "restart")) {
        QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarn-bench-embedded-XXXXXX"));
        Embedded embedded(&window, root.path());
        if (!embedded.start()) {
            std::fprintf(stderr, "the embedded rclone did not start\n");
            return 1;
        }
        if (wanted(names, "mount"))
            embedded.runMounts(runs);
        if (wanted(names, "restart")) {
            embedded.runRestarts(runs, false);
            embedded.runRestarts(runs, true);
        }
        embedded.stop();
    }

    std::printf("\nmedians of %d runs (lowest–highest), seconds; ratio = app / bare of the same run; load average "
                "at the end %s\n",
                runs, qPrintable(loadText()));
    for (const Series &s : g_series)
        printSeries(s);
    GlobalWidgetRef::set(nullptr);
    MainPageContext::set(nullptr);
    return 0;
}
