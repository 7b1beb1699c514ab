// The transfer table with many stored job groups while a slow copy runs:
// 400 finished groups of earlier runs (20 files each) are read back from the
// job database into the Transferring tab, then one copy (20 MB at 2 MB/s)
// is watched by the job monitor for about 10 s of real time. Prints the
// longest stall of the UI loop (a 5 ms heartbeat), how long the stored
// groups took to show, and how the table model was told about the updates
// (resets, inserts, removes, changed ranges).

#include "../tests/controller/rc_test_helpers.h"
#include "rclone_server.h"

#include "controller/file_operation.h"
#include "controller/job_group_manager.h"
#include "controller/shared_state/job_status_notifier.h"
#include "controller/transfers/transfers_state.h"
#include "db/database.h"
#include "db/db_job_group_info.h"
#include "db/preferences.h"
#include "view/info_view/info_view_transfers_tab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int kStoredGroups = 400;
constexpr int kFilesPerGroup = 20;

// Group i is dated i seconds back, so group 0 is the newest and group 399 the oldest; the number
// in the job id keeps the ids distinct.
JobGroupInfo storedGroup(int i)
{
    const auto g = JobGroupInfo::create(QStringLiteral("job/%1#earlier").arg(i), QStringLiteral("left:docs"),
                                        QStringLiteral("docs"), QStringLiteral("right:"), QString(),
                                        JobGroupType::copy, QDateTime::currentDateTime().addSecs(-i), true, {});
    g->isFinished = true;
    // The totals agree with the items inserted below: 20 files of 1000 bytes make 20000, and done
    // equals total as for a finished group.
    g->bytes = g->totalBytes = qint64(kFilesPerGroup) * 1000;
    g->transfers = g->totalTransfers = kFilesPerGroup;
    for (int f = 0; f < kFilesPerGroup; ++f) {
        TransferredItem item;
        item.name = QStringLiteral("docs/file-%1.txt").arg(f);
        item.bytes = 1000;
        item.size = 1000;
        item.checked = true;
        g->transferredItemMap.insert(*item.name, item);
    }
    return *g;
}
} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin in the QApplication constructor, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir home;
    Preferences::setFilePath(home.path() + QStringLiteral("/prefs.ini"));
    Preferences::instance().setString(JobDatabase::folderPreferenceKey(), home.path());

    // Each save is waited for, so the groups are stored before the tab that shows them is built.
    for (int i = 0; i < kStoredGroups; ++i)
        QCoro::waitFor(DbJobGroupInfo::saveJobGroup(storedGroup(i)));

    RcloneServer rclone;
    if (!rclone.start()) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    selectConnection(rclone.address(), rclone.user(), rclone.password());
    // Set before the copy starts: 20 MiB at 2 MiB/s takes about 10 s, which keeps the copy busy
    // for the whole watch.
    rclone.call(QStringLiteral("core/bwlimit"), {{"rate", "2M"}});
    rclone.writeFile(QStringLiteral("left"), QStringLiteral("big.bin"), QByteArray(20 * 1024 * 1024, 'x'));

    QElapsedTimer loadTime;
    loadTime.start();
    QMainWindow window;
    auto *tab = new InfoViewTransfersTab({}, &window);
    window.setCentralWidget(tab);
    window.resize(1400, 500);
    window.show();
    (void)QTest::qWaitFor([] { return CoreTransferredNotifier::instance().isLoaded(); }, 30000);
    (void)QTest::qWaitFor([tab] { return tab->view()->model()->rowCount() >= kStoredGroups; }, 30000);
    // Covers building and showing the window too. The waits above give up after 30 s each, so a
    // printed row count below 400 means this is a timeout, not a load time.
    const qint64 loadMs = loadTime.elapsed();
    const int shownRows = tab->view()->model()->rowCount();

    // Taken once the stored rows are in, so that the differences printed at the end leave out the
    // inserts of loading.
    const TransferTableModel::Counts before = tab->view()->model()->counts();
    QElapsedTimer beat;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        // restart() returns the time since the previous beat. A loop blocked for 80 ms shows up as
        // a gap of about 80, while an idle one still reads about 5.
        longest = std::max(longest, beat.restart());
    });

    auto source = FileItem::folder(QStringLiteral("left"), QStringLiteral("big.bin"));
    // The item was made by the folder helper, so it is turned into a file by hand.
    source->IsDir = false;
    source->Name = QStringLiteral("big.bin");
    source->parent = FileItem::folder(QStringLiteral("left"), QString());
    QObject screen;
    const qint64 id = QCoro::waitFor(
        FileOperation::copyFileItems(&screen, {source}, FileItem::folder(QStringLiteral("right"), QString())));
    if (id <= 0) {
        std::fprintf(stderr, "the copy did not start\n");
        return 1;
    }
    // Started only now, so that neither loading nor starting the copy counts as a stall, and
    // before the timer whose first beat reads it.
    beat.start();
    heartbeat.start();
    QElapsedTimer watch;
    watch.start();
    int publishes = 0;
    QObject::connect(&JobTransferNotifier::instance(), &JobTransferNotifier::rowsChanged, [&] { ++publishes; });
    // qWait keeps the event loop running; a plain sleep would hold up the heartbeat and be
    // measured as a stall.
    while (watch.elapsed() < 10000)
        QTest::qWait(50);
    heartbeat.stop();

    const TransferTableModel::Counts after = tab->view()->model()->counts();
    std::printf("stored groups: %d (%d files each), rows shown: %d, shown after %lld ms\n", kStoredGroups,
                kFilesPerGroup, shownRows, static_cast<long long>(loadMs));
    // The model's figures reach back to just before the copy was started, the publishes only to
    // just after.
    std::printf("while the copy ran (10 s): %d row publishes, model resets %d, inserts %d, removes %d, "
                "changed ranges %d\n",
                publishes, after.resets - before.resets, after.inserts - before.inserts,
                after.removes - before.removes, after.changes - before.changes);
    std::printf("longest UI stall: %lld ms\n", static_cast<long long>(longest));

    // The copy may still be running here, so it is stopped and its job given up to 20 s to leave
    // the monitor before the window, server and folder go.
    rclone.call(QStringLiteral("job/stop"), {{"jobid", id}});
    (void)QTest::qWaitFor([] { return JobStatusNotifier::instance().registeredJobCount() == 0; }, 20000);
    return 0;
}
