/*
 * Builds a lived-in application over a live rclone server and temporary folders, and gives the
 * screens ways to drive it. setUp writes preferences, starts the server, fills its folders,
 * connects the application, opens the main window, then fills the database and starts transfers;
 * the last two need the window and the selected connection. Waiting spins the event loop, so the
 * awaited work can report back. tearDown takes it apart with the window gone before the database,
 * and the server before the home folder. dataTexts collects the texts this state puts on screen.
 */
#include "screen_stage.h"

#include "controller/shared_state/job_alert.h"

#include "../db/db_test_util.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/app_joins.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_panel_state.h"
#include "controller/explorer/explorer_tree_model.h"
#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/jobs/job_run.h"
#include "controller/main_page_tasks.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "db/database.h"
#include "db/history.h"
#include "db/mount.h"
#include "util/global.h"
#include "model/provider_item.h"
#include "model/remote_provider_info.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "db/preferences.h"
#include "view/components/dialog_host.h"
#include "view/info_view/info_view_transfers_tab.h"
#include "view/main/main_page.h"
#include "view/root_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kConnection = QStringLiteral("Home server");

// Makes the parent folders first, since opening a file does not. True needs the full size written:
// a short write, or -1 for a failed one, gives false.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// The bytes depend on size and seed alone, so equal arguments give identical files. That makes Q1
// summary.pdf the same in archive and backup (48 KiB, 'q'), while Q2 summary.pdf differs in both
// size and seed.
QByteArray filler(int size, char seed)
{
    QByteArray b(size, seed);
    for (int i = 0; i < size; i += 97)
        b[i] = char('a' + (i / 97) % 26);
    return b;
}

FileItemPtr fileItem(const QString &remote, const QString &path, bool dir)
{
    auto f = FileItem::folder(remote, path);
    f->IsDir = dir;
    f->Name = path.section(QLatin1Char('/'), -1);
    if (!dir) {
        // Drops the last path part: "video/holiday.mp4" gets the parent "video". A name with no
        // slash, such as "IMG_0412.jpg", leaves an empty path, the root of the remote.
        f->parent = FileItem::folder(remote, path.section(QLatin1Char('/'), 0, -2));
        f->parent->IsDir = true;
    }
    return f;
}
} // namespace

// More than labels: the tour uses these names for its folders and as arguments to its own
// processes, and modeNamed compares the command line with them, so two modes must not share one.
QString screenModeName(ScreenMode mode)
{
    switch (mode) {
    case ScreenMode::english:
        return QStringLiteral("english");
    case ScreenMode::german:
        return QStringLiteral("german");
    case ScreenMode::dark:
        return QStringLiteral("dark");
    case ScreenMode::maximised:
        return QStringLiteral("maximised");
    }
    return QString();
}

// Serves as the size of the virtual screen made before the application starts, as the normal
// window's geometry in applyMode and as the area of the tour's pictures, so the three agree.
QRect screenRect(ScreenMode mode)
{
    return mode == ScreenMode::maximised ? QRect(0, 0, 1920, 1080) : QRect(0, 0, 1024, 768);
}

ScreenStage &ScreenStage::instance()
{
    // Built on the first call and destroyed at program exit, after main's QApplication is gone.
    // The window, server and folders therefore have to be released by tearDown and not left to the
    // destructor.
    static ScreenStage stage;
    return stage;
}

MainPage *ScreenStage::page() const
{
    return _window ? _window->findChild<MainPage *>() : nullptr;
}

QString ScreenStage::dataDir(const QString &remote) const
{
    return _rclone->dataDir(remote);
}

// Tests the condition before the time, so one that already holds returns without a wait. The limit
// counts real time: QElapsedTimer does not go through the ScaledClock that setUp installs.
bool ScreenStage::waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void ScreenStage::settle()
{
    // Posted events (layouts, polishing, zero timers, deferred deletes) run
    // until none is left; what they post in turn gets its rounds too.
    for (int i = 0; i < 4; ++i) {
        // Four rounds are a fixed bound. A timer that is not yet due or a reply still on its way
        // is not waited for; that takes waitUntil.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // processEvents does not by itself carry out a deleteLater() asked for at the loop level
        // still running, so these are sent by type. Otherwise a dropped dialog could outlive
        // closeAll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
    }
}

// Walks the host's list from its end. A dialog that is hidden but still listed is passed over, so
// closeAll can hide one and no longer meet it.
QDialog *ScreenStage::topDialog()
{
    const QList<QDialog *> open = DialogHost::openedDialogs();
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if ((*it)->isVisible())
            return *it;
    }
    return nullptr;
}

// Among several matches the last in the list wins, as the loop does not stop at the first. On
// timeout the result is nullptr, which the caller has to check.
QDialog *ScreenStage::waitForDialog(const QString &objectName, int ms) const
{
    QDialog *found = nullptr;
    waitUntil(
        [&] {
            for (QDialog *d : DialogHost::openedDialogs()) {
                if (!d->isVisible())
                    continue;
                if (objectName.isEmpty() || d->objectName() == objectName || d->findChild<QWidget *>(objectName))
                    found = d;
            }
            return found != nullptr;
        },
        ms);
    settle();
    return found;
}

void ScreenStage::closeAll()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *m = qobject_cast<QMenu *>(w); m && m->isVisible())
            m->close();
    }
    // Closed as the user would; a dialog that asks first (unsaved changes)
    // is then simply dropped.
    for (int round = 0; round < 6 && topDialog(); ++round) {
        QList<QDialog *> open = DialogHost::openedDialogs();
        for (auto it = open.crbegin(); it != open.crend(); ++it) {
            // Rounds 0 and 1 ask the host to close, so a question that a dialog raises in answer
            // can be closed in the next round. In rounds 2 to 5 what is still visible is hidden
            // and deleted unasked.
            if (round < 2) {
                DialogHost::closeDialog(*it);
            } else {
                (*it)->hide();
                (*it)->deleteLater();
            }
        }
        settle();
    }
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != _window && w->isVisible() && !qobject_cast<QMenu *>(w))
            w->close();
    }
    settle();
}

// Sets language and theme on each call, so nothing of the previous mode remains: german and
// maximised use German, dark alone the dark theme. Before there is a window, just the mode and the
// settings change.
void ScreenStage::applyMode(ScreenMode mode)
{
    _mode = mode;
    SettingsController &s = SettingsController::instance();
    s.updateUILanguage(mode == ScreenMode::german || mode == ScreenMode::maximised ? UILanguage::german : UILanguage::english);
    s.updateThemeMode(mode == ScreenMode::dark ? ThemeMode::dark : ThemeMode::light);
    if (_window) {
        if (mode == ScreenMode::maximised) {
            _window->showMaximized();
        } else {
            _window->showNormal();
            _window->setGeometry(screenRect(mode));
        }
    }
    settle();
}

bool ScreenStage::fillFolders(QString *error)
{
    const QString archive = dataDir(QStringLiteral("archive"));
    const QString backup = dataDir(QStringLiteral("backup"));
    const QString home = _home->filePath(QStringLiteral("alex"));
    struct F {
        QString path;
        QByteArray content;
    };
    // The two Reports folders differ in the ways a comparison can show: Q1 is equal, Q2 has other
    // content (52 against 51 KiB), the budget is in archive alone and the old plan in backup
    // alone. The video is the one large file, so that its copy lasts.
    const QList<F> files{
        {archive + QStringLiteral("/Reports/Q1 summary.pdf"), filler(48 * 1024, 'q')},
        {archive + QStringLiteral("/Reports/Q2 summary.pdf"), filler(52 * 1024, 'r')},
        {archive + QStringLiteral("/Reports/budget 2025.xlsx"), filler(23 * 1024, 'b')},
        {archive + QStringLiteral("/Photos 2024/beach.jpg"), filler(310 * 1024, 'p')},
        {archive + QStringLiteral("/Photos 2024/mountains.jpg"), filler(280 * 1024, 'm')},
        {archive + QStringLiteral("/notes.txt"), QByteArray("Call the printer on Monday.\n")},
        {archive + QStringLiteral("/meeting minutes.docx"), filler(17 * 1024, 'd')},
        {archive + QStringLiteral("/video/holiday.mp4"), filler(40 * 1024 * 1024, 'v')},
        {backup + QStringLiteral("/Reports/Q1 summary.pdf"), filler(48 * 1024, 'q')},
        {backup + QStringLiteral("/Reports/Q2 summary.pdf"), filler(51 * 1024, 's')},
        {backup + QStringLiteral("/Reports/old plan.txt"), QByteArray("The plan of last year.\n")},
        {home + QStringLiteral("/Documents/letter.odt"), filler(9 * 1024, 'l')},
        {home + QStringLiteral("/Downloads/setup.tar.gz"), filler(120 * 1024, 'g')},
        {home + QStringLiteral("/Pictures/cat.png"), filler(64 * 1024, 'c')},
    };
    for (const F &f : files) {
        if (!writeFile(f.path, f.content)) {
            *error = QStringLiteral("cannot write ") + f.path;
            return false;
        }
    }
    return true;
}

// Needs the window and the selected connection, as the jobs are really run and the mounts are
// stored under that connection. Comes before startTransfers, so the bandwidth limit does not slow
// these runs.
bool ScreenStage::fillDatabase(QString *error)
{
    // What the job editor stores: the usual options, a filter, a nightly schedule.
    const QString config = QStringLiteral(
        R"({"createEmptyDir":true,"transfers":4,"numEqualityCheckers":8,"retries":3,"multiThreadStreams":0,)"
        R"("checkSumEnabled":false,"excludeRules":["*.tmp","/.git/"],"excludeRulesEnabled":["*.tmp"],)"
        R"("maxSizeEnabled":true,"maxSize":"500","enableScheduling":true,"minutes":"30","hours":"2",)"
        R"("daysOfWeek":"1-5","daysOfMonth":"","months":""})");
    const auto job = [&config](const QString &title, qint64 type, const QString &srcRemote, const QString &srcPath,
                               const QString &dstRemote, const QString &dstPath) {
        Job j;
        j.setTitle(title);
        j.setType(type);
        j.setSrcRemote(srcRemote);
        j.setSrcPath(srcPath);
        j.setDstRemote(dstRemote);
        j.setDstPath(dstPath);
        j.setConfigJson(config);
        j.setConnectionName(kConnection);
        j.setCreated(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        // Reads the row back after the insert, so the kept Job has its database id; dataTexts
        // looks up the run history by it.
        return awaitTask(Job::get(awaitTask(Job::insert(j))));
    };
    _savedJob = job(QStringLiteral("Reports backup"), Job::syncType, QStringLiteral("archive"), QStringLiteral("Reports"),
                    QStringLiteral("backup"), QStringLiteral("Reports mirror"));
    _failedJob = job(QStringLiteral("Camera import"), Job::copyType, QStringLiteral("camera"), QStringLiteral("DCIM"),
                     QStringLiteral("archive"), QStringLiteral("Camera"));
    for (const Job &j : {_savedJob, _failedJob}) {
        // Made before the run starts, so a completion that comes early is still recorded. A new
        // spy per job keeps the first job's signal from ending the second wait.
        QSignalSpy completed(&JobRunner::instance(), &JobRunner::runCompleted);
        // What counts is that the run ended, not how: the camera job is meant to fail and has to
        // pass here too.
        if (!awaitTask(JobRunner::runJob(j, _window.data(), false, false)) ||
            !waitUntil([&] { return !completed.isEmpty(); }, 60000)) {
            *error = QStringLiteral("the saved job \"") + *j.title() + QStringLiteral("\" did not run; the log ends:");
            const auto &entries = Global::logStore().entries();
            // Starts at the last 12 log entries: index 18 of 30, index 0 of 5. The size is
            // compared first because the unsigned subtraction would wrap below 12.
            for (size_t i = entries.size() > 12 ? entries.size() - 12 : 0; i < entries.size(); ++i)
                *error += QLatin1Char('\n') + entries[i].message;
            return false;
        }
    }

    BatchJob b;
    b.setTitle(QStringLiteral("Weekly archive"));
    b.setConnectionName(kConnection);
    b.setCreated(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    b.setScheduleEnabled(1);
    b.setScheduleMinutes(QStringLiteral("30"));
    b.setScheduleHours(QStringLiteral("2"));
    b.setScheduleDaysOfWeek(QStringLiteral("1"));
    b.setScheduleDaysOfMonth(QString());
    b.setScheduleMonths(QString());
    // The steps refer to each other by id: step2 copies into {{step1.full_path}}, the folder step1
    // makes under weekly, so step1 must keep its id and come first. A step's last argument is its
    // position, 0 to 2.
    b.setSteps({BatchStep(QStringLiteral("step1"), BatchStepType::mkdir,
                          {{QStringLiteral("remote"), QStringLiteral("backup")},
                           {QStringLiteral("path"), QStringLiteral("weekly")},
                           {QStringLiteral("folder_name"), QStringLiteral("{{current_date}}")}},
                          0),
                BatchStep(QStringLiteral("step2"), BatchStepType::copyFolder,
                          {{QStringLiteral("src_remote"), QStringLiteral("archive")},
                           {QStringLiteral("src_path"), QStringLiteral("Reports")},
                           {QStringLiteral("dst_remote"), QStringLiteral("backup")},
                           {QStringLiteral("dst_path"), QStringLiteral("{{step1.full_path}}")}},
                          1),
                BatchStep(QStringLiteral("step3"), BatchStepType::filelist,
                          {{QStringLiteral("remote"), QStringLiteral("backup")},
                           {QStringLiteral("path"), QStringLiteral("weekly")},
                           {QStringLiteral("pattern"), QStringLiteral("*.pdf")}},
                          2)});
    b.setId(awaitTask(BatchJob::insert(b)));
    _batchJob = b;

    const QString owner = ConnectionController::instance().selectedConnectionInfo();
    // Saves a row and mounts nothing. An id above 0 means it was stored; an empty error text
    // leaves the last-error field unset.
    const auto mount = [&](const QString &remote, const QString &path, const QString &point, const QString &status,
                           const QString &lastError) {
        Mount m;
        m.setRcloneInfo(owner);
        m.setRemoteName(remote);
        m.setRemotePath(path);
        m.setMountPoint(point);
        m.setMountCmdType(QStringLiteral("mount"));
        m.setStatus(status);
        if (!lastError.isEmpty())
            m.setLastError(lastError);
        return awaitTask(Mount::insert(m)) > 0;
    };
    if (!mount(QStringLiteral("archive"), QStringLiteral("Reports"), _home->filePath(QStringLiteral("mnt/reports")),
               QStringLiteral("configured"), QString()) ||
        !mount(QStringLiteral("nas"), QString(), _home->filePath(QStringLiteral("mnt/nas")), QStringLiteral("error"),
               QStringLiteral("mount helper failed: connection refused"))) {
        *error = QStringLiteral("cannot save the mounts");
        return false;
    }
    return true;
}

bool ScreenStage::startTransfers(QString *error)
{
    // Must come before the copy. At 1 MiB a second the 40 MiB video takes about 40 seconds;
    // without the limit a local copy could end before a screen shows it.
    if (_rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "1M"}}).status != 200) {
        *error = QStringLiteral("rclone refused the bandwidth limit");
        return false;
    }
    ensureRunningTransfer();
    // A copy that fails: its source is on the card that is not there.
    awaitTask(FileOperation::copyFileItems(_window.data(),
                                           {fileItem(QStringLiteral("camera"), QStringLiteral("IMG_0412.jpg"), false)},
                                           fileItem(QStringLiteral("backup"), QString(), true)));
    return true;
}

void ScreenStage::ensureRunningTransfer()
{
    // _runningCopy is rclone's job id, 0 until the first copy. The copy is kept if rclone knows it
    // and has it unfinished; a finished job, or a status other than 200, leads to a new one.
    if (_runningCopy > 0) {
        const RcloneServer::Reply r = _rclone->call(QStringLiteral("job/status"), {{"jobid", _runningCopy}});
        if (r.status == 200 && !r.json.value(QStringLiteral("finished")).toBool())
            return;
    }
    // Each copy goes to a folder of its own: a copy over a finished one
    // would have nothing to move.
    ++_copies;
    // The first copy goes to "video", the second to "video 2", the third to "video 3".
    _runningCopy = awaitTask(FileOperation::copyFileItems(
        _window.data(), {fileItem(QStringLiteral("archive"), QStringLiteral("video/holiday.mp4"), false)},
        fileItem(QStringLiteral("backup"), _copies == 1 ? QStringLiteral("video") : QStringLiteral("video %1").arg(_copies),
                 true)));
    // Shown once the monitor has seen bytes move.
    const QString group = QStringLiteral("job/%1").arg(_runningCopy);
    // The outcome is not checked: if no bytes have moved after 20 seconds, the method returns as
    // well.
    waitUntil([&group] {
        const JobGroupInfoPtr g = JobGroupManager::instance().getJobGroupInfoNoWait(group);
        return g && g->bytes > 0;
    });
}

// Puts the pieces up in the order they depend on one another. A false return leaves what was made
// so far in place; runTourMode then calls tearDown, which copes with a half-built stage.
bool ScreenStage::setUp(QString *error)
{
    // The application's waits (polling rclone's jobs above all) at a quarter
    // of their length: the screens look the same, only sooner.
    static ScaledClock quicker(0.25);
    Clock::install(&quicker);
    TestEnv::freshPreferences();
    _home = std::make_unique<QTemporaryDir>();
    Preferences &prefs = Preferences::instance();
    QDir().mkpath(_home->filePath(QStringLiteral("db")));
    // Keeps the database inside the temporary home, so it has to be set before the database is
    // opened.
    prefs.setString(JobDatabase::folderPreferenceKey(), _home->filePath(QStringLiteral("db")));
    prefs.setInt(QString::fromLatin1(MainPageTasks::kPanelCountKey), 2);
    prefs.setStringList(QStringLiteral("tabs_0"), {QStringLiteral("archive/alias/null")});
    prefs.setStringList(QStringLiteral("tabs_1"), {QStringLiteral("backup/alias/null"), QStringLiteral("camera/alias/null")});
    prefs.setBool(QStringLiteral("tray_already_warned"), true);
    const QString home = _home->filePath(QStringLiteral("alex"));
    // HOME is answered with the made-up user's folder, other variables with their real values;
    // nullopt tells an unset one from an empty one. home is captured by value because the function
    // outlives this call.
    LocalDiskPlaces::current().environment = [home](QString name) -> std::optional<QString> {
        if (name == QLatin1String("HOME"))
            return home;
        return qEnvironmentVariableIsSet(name.toLocal8Bit()) ? std::optional<QString>(qEnvironmentVariable(name.toLocal8Bit()))
                                                              : std::nullopt;
    };

    RcloneServer::Options o;
    o.aliasRemotes = {QStringLiteral("archive"), QStringLiteral("backup")};
    // A card reader with no card in it, and a network drive that is off.
    o.extraConfig = QStringLiteral("[camera]\ntype = alias\nremote = /media/camera-card/DCIM\n\n"
                                   "[nas]\ntype = webdav\nurl = http://127.0.0.1:9/dav\nvendor = other\n\n");
    _rclone = std::make_unique<RcloneServer>(o);
    if (!_rclone->start()) {
        *error = QStringLiteral("rclone did not start: ") + _rclone->log();
        return false;
    }
    // Commands rclone runs in a process of its own (the dry run) read the
    // default config file: it is the server's.
    const QString defaultConfig = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/rclone/rclone.conf");
    QDir().mkpath(QFileInfo(defaultConfig).path());
    // QFile::link does not replace an existing file, so the config folder must not hold an
    // rclone.conf yet.
    if (!QFile::link(_rclone->configPath(), defaultConfig)) {
        *error = QStringLiteral("cannot link the default rclone config");
        return false;
    }
    if (!fillFolders(error))
        return false;

    joinApplicationServices(ConnectionController::instance());
    auto c = std::make_shared<ConnectionInfo>(false, false, kConnection, _rclone->address(), _rclone->user(),
                                              _rclone->password(), true);
    awaitTask(ConnectionController::instance().addConnection(c));
    auto office = std::make_shared<ConnectionInfo>(false, false, QStringLiteral("Office NAS"),
                                                   QStringLiteral("http://127.0.0.1:9"), QStringLiteral("backup"),
                                                   QString(), true);
    awaitTask(ConnectionController::instance().addConnection(office));
    // The spy stands before the selection, or a quick test could end unseen. The wait asks for the
    // end of the test, not for its success.
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(c);
    if (!waitUntil([&] { return !tested.isEmpty(); })) {
        *error = QStringLiteral("the connection test did not end");
        return false;
    }

    _window = createRootWindow();
    _window->setGeometry(0, 0, 1024, 768);
    _window->show();
    if (!waitUntil([&] { return page() && page()->explorerPanel(1); })) {
        *error = QStringLiteral("the main page did not build its panels");
        return false;
    }
    // The failed copy's notice (the job alert) would open over whichever
    // screen comes next and dim the main window behind it; the notice has
    // a screen of its own, which opens it through the alert kept here. So
    // do network errors (the listing that fails).
    _jobAlert = JobAlert::openHook();
    // Opens nothing and reports the alert as closed at once. Has to be in place before
    // fillDatabase and startTransfers, as both contain a copy that is meant to fail.
    JobAlert::openHook() = [](QObject *, const QString &, const QString &) { JobAlert::closed(); };
    SettingsController::instance().updateShowNetworkErrorDialog(false);
    if (!fillDatabase(error) || !startTransfers(error))
        return false;
    settle();
    return true;
}

void ScreenStage::showJobAlert(const QString &title, const QString &message) const
{
    // Puts the application's own hook in for one call and keeps the dropping one to restore
    // afterwards, so later failures still open nothing. show() has to reach the hook before it
    // returns.
    const JobAlert::OpenHook dropping = std::exchange(JobAlert::openHook(), _jobAlert);
    JobAlert::show(page(), title, message);
    JobAlert::openHook() = dropping;
}

// Undoes setUp, also one that stopped halfway: server, alert hook and window may each be missing.
// The database is closed before its folder goes, and the server is still up while the jobs wind
// down.
void ScreenStage::tearDown()
{
    closeAll();
    if (_jobAlert)
        JobAlert::openHook() = std::exchange(_jobAlert, nullptr);
    if (_rclone) {
        _rclone->call(QStringLiteral("core/bwlimit"), {{"rate", "off"}});
        // The list may hold jobs that have already ended; the replies to job/stop are not read, so
        // a refusal is passed over.
        const QJsonArray running = _rclone->call(QStringLiteral("job/list")).json.value(QStringLiteral("jobids")).toArray();
        for (const QJsonValue &id : running)
            _rclone->call(QStringLiteral("job/stop"), {{"jobid", id.toInteger()}});
    }
    // The jobs' monitors need a server that still answers to learn that their jobs are over. After
    // 20 seconds the shutdown goes on regardless.
    waitUntil([] { return JobStatusNotifier::instance().registeredJobCount() == 0; }, 20000);
    delete _window.data();
    QCoreApplication::processEvents();
    awaitTask(JobDatabase::close());
    _rclone.reset();
    _home.reset();
}

// Gathers the texts afresh on each call, partly from the models under the main window, so what a
// screen has just loaded is included. A call talks to rclone and the database; parts whose server,
// folders or window are missing are skipped.
QStringList ScreenStage::dataTexts() const
{
    // Kept by hand alongside fillFolders, fillDatabase and setUp: a name added or changed there
    // has to be entered here too.
    QStringList out{
        kConnection, QStringLiteral("Office NAS"), QStringLiteral("archive"), QStringLiteral("backup"),
        QStringLiteral("camera"), QStringLiteral("nas"), QStringLiteral("alias"), QStringLiteral("webdav"),
        QStringLiteral("Reports"), QStringLiteral("Q1 summary.pdf"), QStringLiteral("Q2 summary.pdf"),
        QStringLiteral("budget 2025.xlsx"), QStringLiteral("Photos 2024"), QStringLiteral("beach.jpg"),
        QStringLiteral("mountains.jpg"), QStringLiteral("notes.txt"), QStringLiteral("meeting minutes.docx"),
        QStringLiteral("video"), QStringLiteral("holiday.mp4"), QStringLiteral("old plan.txt"),
        QStringLiteral("Reports mirror"), QStringLiteral("Camera"), QStringLiteral("DCIM"), QStringLiteral("IMG_0412.jpg"),
        QStringLiteral("weekly"), QStringLiteral("Documents"), QStringLiteral("Downloads"), QStringLiteral("Pictures"),
        QStringLiteral("letter.odt"), QStringLiteral("setup.tar.gz"), QStringLiteral("cat.png"), QStringLiteral("alex"),
        QStringLiteral("Reports backup"), QStringLiteral("Camera import"), QStringLiteral("Weekly archive"),
        QStringLiteral("Tarnvale"), QStringLiteral("rclone"), QStringLiteral("Rclone"), QStringLiteral("localhost"),
        QStringLiteral("linux"), QStringLiteral("Linux"), QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("127.0.0.1"), _rclone ? _rclone->user() : QString(), _rclone ? _rclone->address() : QString(),
    };
    if (_rclone)
        out << _rclone->call(QStringLiteral("core/version")).json.value(QStringLiteral("version")).toString();
    // Paths and the folders in them.
    for (const QString &path : {_home ? _home->path() : QString(), _rclone ? _rclone->root() : QString()}) {
        // Entered whole and in parts, for screens that show single folders: "/tmp/abc" adds
        // "/tmp/abc", "tmp" and "abc".
        out << path;
        out << path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    out << QStringLiteral("media") << QStringLiteral("camera-card") << QStringLiteral("dav") << QStringLiteral("mnt")
        << QStringLiteral("reports");
    // rclone's own texts: its providers and their options, its errors.
    for (const ProviderItem &p : Providers::instance().providerItems) {
        out << p.name << p.description << p.prefix;
        for (const Option &o : p.options) {
            out << o.name << o.help.split(QLatin1Char('\n')) << o.defaultStr;
            for (const Example &e : o.examples.value_or(QList<Example>()))
                out << e.value << e.help.split(QLatin1Char('\n'));
        }
    }
    // Dates as the locale writes them.
    for (const QLocale &locale : {QLocale(QLocale::German), QLocale(QLocale::English)}) {
        for (int i = 1; i <= 12; ++i) {
            for (auto format : {QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat})
                out << locale.monthName(i, format) << locale.standaloneMonthName(i, format);
        }
        for (int i = 1; i <= 7; ++i) {
            for (auto format : {QLocale::LongFormat, QLocale::ShortFormat, QLocale::NarrowFormat})
                out << locale.dayName(i, format) << locale.standaloneDayName(i, format);
        }
    }
    // Units, and what the screens type into their fields.
    out << QStringLiteral("B") << QStringLiteral("KB") << QStringLiteral("MB") << QStringLiteral("GB") << QStringLiteral("TB")
        << QStringLiteral("PB") << QStringLiteral("-office") << QStringLiteral("archive_");
    if (_rclone) {
        out << dataDir(QStringLiteral("archive"));
        out << dataDir(QStringLiteral("archive")).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    }
    // The storage kinds of the new-remote chooser, by their product names.
    for (const NewRemoteProviderItem &p : getNewRemoteProviderItems())
        out << p.name << p.description << (p.providerInfo ? p.providerInfo->displayName : QString());
    // The runs' outcomes as stored (statuses, rclone's errors).
    for (const Job &j : {_savedJob, _failedJob}) {
        if (!j.id())
            continue;
        for (const History &h : awaitTask(History::getHistoryOfJob(*j.id()))) {
            // A failure line is added whole and also split at its first colon: "copy failed: not
            // found" adds "copy failed" and "not found" too.
            out << h.status().value_or(QString());
            for (const QString &line : h.failureDetails().value_or(QString()).split(QLatin1Char('\n')))
                out << line << line.section(QLatin1Char(':'), 0, 0).trimmed() << line.section(QLatin1Char(':'), 1).trimmed();
        }
    }
    if (_window) {
        for (TransferTableModel *m : _window->findChildren<TransferTableModel *>()) {
            for (int r = 0; r < m->rowCount(); ++r)
                out << m->row(r).getStatusInfo().getStatusExplain();
        }
    }
    // What the listings and folder trees show: the names of the files and
    // folders there (the local disk's are this machine's).
    if (_window) {
        for (const ExplorerListModel *m : _window->findChildren<ExplorerListModel *>())
            for (int r = 0; r < m->rowCount(); ++r)
                out << m->rowItem(r)->Name;
        for (const ExplorerTreeModel *m : _window->findChildren<ExplorerTreeModel *>())
            for (int r = 0; r < m->rowCount(); ++r)
                out << m->rowItem(r)->Name;
    }
    for (const APICallLog &row : APICallLogNotifier::instance().state()->logs)
        out << row.message.split(QLatin1Char('\n')) << row.jobGroupType;
    // The application log speaks English to whoever reads it.
    for (const LogEntry &e : Global::logStore().entries())
        out << e.message.split(QLatin1Char('\n'));
    // QString() compares equal to an empty string as well as a null one, so missing fields and
    // blank lines both go.
    out.removeAll(QString());
    out.removeDuplicates();
    return out;
}
