// Opens a folder of 100,000 files in an explorer tab through a real rclone,
// sorts it by size with a click on the header and scrolls the listing to its
// end, on an offscreen window. Prints how long the tab took to show the
// folder against the bare operations/list call of the same run, the longest
// gap a 5 ms heartbeat timer saw on the UI loop, and the peak memory.

#include "bench_figures.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/explorer/explorer_list_model.h"
#include "controller/explorer/explorer_list_state.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "util/json_map.h"
#include "util/listing_worker.h"
#include "view/explorer/explorer_list_view.h"
#include "view/explorer/explorer_tab_view.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <ctime>
#include <unistd.h>

namespace {
using bench::median;
using bench::rssMb;
using bench::peakRssMb;
constexpr int kFiles = 100000;
constexpr int kRounds = 5;

// The folder of files with sizes from 0 to 99,999 bytes (sparse), made once
// and kept in the temporary folder.
QString benchFolder()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tarnvale-bench-explorer-%1").arg(kFiles);
    // Marked complete beside it: counting 100,000 names would weigh on
    // the memory figure.
    const QString done = dir + QStringLiteral(".complete");
    QDir d(dir);
    if (d.exists() && QFile::exists(done))
        return dir;
    d.removeRecursively();
    QDir().mkpath(dir);
    const QByteArray base = QFile::encodeName(dir);
    for (int i = 0; i < kFiles; ++i) {
        const QByteArray path = base + "/file-" + QByteArray::number(i).rightJustified(6, '0') + ".txt";
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::ftruncate(fd, (i * 7919) % kFiles) != 0)
                std::perror("ftruncate");
            ::close(fd);
        }
    }
    QFile marker(done);
    if (!marker.open(QIODevice::WriteOnly))
        std::perror("marker");
    return dir;
}

// The longest gap between two beats of a 5 ms timer while it runs.
class Heartbeat : public QObject {
public:
    Heartbeat()
    {
        _timer.setInterval(5);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, this, [this] {
            const qint64 now = _clock.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            if (_last >= 0) {
                _longest = std::max(_longest, now - _last);
                _longestBusy = std::max(_longestBusy, cpu - _lastCpu);
            }
            _last = now;
            _lastCpu = cpu;
        });
    }
    void start()
    {
        _clock.start();
        _last = -1;
        _timer.start();
    }
    void stop() { _timer.stop(); }
    double longestMs() const { return _longest / 1e6; }
    // The most processor time the UI thread itself spent between two beats:
    // on a busy machine a gap can also be time the thread waited for a core.
    double longestBusyMs() const { return _longestBusy / 1e6; }
    void reset()
    {
        _longest = 0;
        _longestBusy = 0;
    }

private:
    static qint64 threadCpuNs()
    {
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    qint64 _lastCpu = 0;
    qint64 _longest = 0;
    qint64 _longestBusy = 0;
};

// Runs the event loop until `done` holds, checking every 5 ms. The loop
// sleeps between events, as the application's own loop does: a spinning
// wait would take a core from rclone on a busy machine.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}
} // namespace

int main(int argc, char *argv[])
{
    // As the application's main does.
    returnBigBuffersWhenFreed();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestEnv env;
    QApplication application(argc, argv);
    initTarnResources();
    TestEnv::freshPreferences();
    QObject page;
    GlobalWidgetRef::set(&page);

    std::printf("preparing %d files...\n", kFiles);
    std::fflush(stdout);
    const QString folder = benchFolder();

    RcloneServer rclone;
    if (!rclone.start()) {
        std::fprintf(stderr, "rclone did not start\n");
        return 1;
    }
    auto connection = std::make_shared<ConnectionInfo>(true, false, QStringLiteral("Embedded Rclone"),
                                                       rclone.address(), rclone.user(), rclone.password(), true);
    QSignalSpy tested(&ConnectionController::instance(), &ConnectionController::selectionTested);
    ConnectionController::instance().setSelectedConnection(connection);
    tested.wait(10000);

    QNetworkAccessManager nam;
    JsonMap body;
    body.insert(QStringLiteral("fs"), QStringLiteral("/"));
    body.insert(QStringLiteral("remote"), folder.mid(1));
    body.insert(QStringLiteral("opt"), API::buildOptions(false, false));
    const QByteArray bodyText = body.toJson();
    auto runRaw = [&]() {
        QNetworkRequest req(QUrl(rclone.address() + QStringLiteral("/operations/list")));
        for (const auto &[name, value] : API::httpHeader())
            req.setRawHeader(name, value);
        QElapsedTimer t;
        t.start();
        QNetworkReply *reply = nam.post(req, bodyText);
        QByteArray all;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&]() { all += reply->readAll(); });
        if (!reply->isFinished())
            QSignalSpy(reply, &QNetworkReply::finished).wait(120000);
        all += reply->readAll();
        const double s = t.nsecsElapsed() / 1e9;
        reply->deleteLater();
        return s;
    };

    QWidget window;
    window.resize(1280, 800);
    window.show();
    Heartbeat heartbeat;
    runRaw(); // warm the file system and rclone once

    RemoteItem::Fields f;
    f.isLocal = true;
    f.path = folder.mid(1);
    const auto root = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), f);

    {
        // The application shows a tab before the user opens a big folder:
        // one small tab, drawn once, loads what the first drawing of a tab
        // loads (icon engine, fonts) outside the measured rounds.
        RemoteItem::Fields small;
        small.isLocal = true;
        small.path = QDir::tempPath().mid(1);
        const auto smallRoot = std::make_shared<RemoteItem>(QStringLiteral("/"), QStringLiteral("local"), small);
        auto *warm = new ExplorerTabView(ExplorerViewLayout::horizontal, {smallRoot}, smallRoot, 0, 0, &window);
        warm->setGeometry(window.rect());
        warm->show();
        waitUntil([&] { return !warm->list()->state()->isLoading(); }, 60000);
        warm->list()->table()->viewport()->repaint();
        delete warm;
        QCoreApplication::processEvents();
    }

    std::vector<double> shownTimes, rawTimes, ratios;
    double sortSeconds = 0, scrollSeconds = 0;
    double openStall = 0, sortStall = 0, scrollStall = 0;
    double openBusy = 0, sortBusy = 0, scrollBusy = 0;
    for (int round = 1; round <= kRounds; ++round) {
        rawTimes.push_back(runRaw());

        heartbeat.reset();
        heartbeat.start();
        QElapsedTimer t;
        t.start();
        auto *tab = new ExplorerTabView(ExplorerViewLayout::horizontal, {root}, root, 0, 0, &window);
        tab->setGeometry(window.rect());
        tab->show();
        ExplorerListView *list = tab->list();
        const bool shown = waitUntil(
            [&] {
                return list->face() == ExplorerListView::Face::fileList &&
                       list->model()->rowCount() == kFiles + 1;
            },
            120000);
        list->table()->viewport()->repaint();
        const double s = t.nsecsElapsed() / 1e9;
        const double roundStall = heartbeat.longestMs();
        const double roundBusy = heartbeat.longestBusyMs();
        openStall = std::max(openStall, roundStall);
        openBusy = std::max(openBusy, roundBusy);
        if (!shown) {
            std::fprintf(stderr, "the tab did not show the folder (%d rows, notice \"%s\")\n",
                         list->model()->rowCount(), qPrintable(list->noticeText()));
            return 1;
        }
        shownTimes.push_back(s);
        ratios.push_back(s / rawTimes.back());

        if (round == kRounds) {
            // Sort by size: one click on the Size header.
            heartbeat.reset();
            QHeaderView *header = list->table()->horizontalHeader();
            const int x = header->sectionViewportPosition(2) + header->sectionSize(2) / 2;
            QSignalSpy reordered(list->state(), &ExplorerListState::rowsReordered);
            QElapsedTimer st;
            st.start();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
            waitUntil([&] { return !reordered.isEmpty(); }, 60000);
            list->table()->viewport()->repaint();
            sortSeconds = st.nsecsElapsed() / 1e9;
            sortStall = heartbeat.longestMs();
            sortBusy = heartbeat.longestBusyMs();

            // Scroll to the end a page at a time, drawing every page.
            heartbeat.reset();
            QScrollBar *bar = list->table()->verticalScrollBar();
            QElapsedTimer sc;
            sc.start();
            int pages = 0;
            while (bar->value() < bar->maximum()) {
                bar->setValue(std::min(bar->maximum(), bar->value() + bar->pageStep() * 40));
                list->table()->viewport()->repaint();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                ++pages;
            }
            list->table()->scrollToBottom();
            list->table()->viewport()->repaint();
            scrollSeconds = sc.nsecsElapsed() / 1e9;
            scrollStall = heartbeat.longestMs();
            scrollBusy = heartbeat.longestBusyMs();
            std::printf("sorted by size in %.3f s (longest stall %.1f ms); scrolled to row %d in %d steps, %.3f s "
                        "(longest stall %.1f ms), RSS now %.0f MB\n",
                        sortSeconds, sortStall, list->table()->rowAt(list->table()->viewport()->height() - 1), pages,
                        scrollSeconds, scrollStall, rssMb());
        }
        heartbeat.stop();
        std::printf("round %d: shown in %.3f s, raw rc %.3f s, longest stall while opening %.1f ms (UI thread busy "
                    "%.1f ms of it at most), RSS now %.0f MB\n",
                    round, s, rawTimes.back(), roundStall, roundBusy, rssMb());
        std::fflush(stdout);
        delete tab;
        QCoreApplication::processEvents();
    }
    const double shown = median(shownTimes);
    const double raw = median(rawTimes);
    const double stall = std::max({openStall, sortStall, scrollStall});
    std::printf("medians of %d rounds; stalls: open %.1f ms, sort %.1f ms, scroll %.1f ms; UI thread busy at most: "
                "open %.1f ms, sort %.1f ms, scroll %.1f ms\n",
                kRounds, openStall, sortStall, scrollStall, openBusy, sortBusy, scrollBusy);
    std::printf("explorer %d entries: shown in %.2f s (raw rc %.2f s), ratio %.2f (median of the rounds' ratios), "
                "longest UI stall %.0f ms, RSS %.0f MB\n",
                kFiles, shown, raw, median(ratios), stall, peakRssMb());
    GlobalWidgetRef::set(nullptr);
    return 0;
}
