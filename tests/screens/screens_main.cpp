// The screen tour and the screen check share this executable, its stage and
// its list of screens:
//   tarn_screens tour <folder> [screen...]   one picture per screen and mode, and an index
//   tarn_screens check <mode> [K/N] [QtTest args]  the screen check in one mode
// Each mode runs in a process of its own, on a virtual screen of its size
// (1,024 x 768, or 1,920 x 1,080 for the maximised window).
#include "screen_audit.h"
#include "screen_registry.h"
#include "screen_stage.h"
#include "test_env.h"

#include "db/db_worker.h"
#include "util/global.h"
#include "util/app_network.h"
#include "view/resources_init.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QIcon>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <optional>

int runScreenCheck(ScreenMode mode, int part, int parts, int argc, char **argv); // test_screens.cpp

namespace {
// The offscreen platform says for each window what it cannot do (raise it,
// hand it the keyboard): nothing the screens need, and it would bury what
// the check reports.
QtMessageHandler g_defaultHandler = nullptr;
// Passes other messages on to the handler that was in place before; main stores it in
// g_defaultHandler when it installs this one.
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

// The order here is the order in which the modes run and of the columns in the index. modeNamed
// searches this list too, so a mode left out cannot be named on the command line.
const QList<ScreenMode> kModes{ScreenMode::english, ScreenMode::german, ScreenMode::dark, ScreenMode::maximised};

// The tour of one mode: its pictures in <folder>/<mode>/ and what was
// shown, with the screen check's findings, in <folder>/<mode>/shots.json.
int runTourMode(ScreenMode mode, const QString &folder, const QStringList &only)
{
    QString error;
    ScreenStage &stage = ScreenStage::instance();
    // A set-up that fails still needs tearDown, for the parts already made. No shots.json is
    // written then, and runTour reports that this mode left no list.
    if (!stage.setUp(&error)) {
        std::fprintf(stderr, "screen tour: %s\n", qPrintable(error));
        stage.tearDown();
        return 1;
    }
    const QString modeName = screenModeName(mode);
    QDir().mkpath(folder + QLatin1Char('/') + modeName);
    stage.applyMode(mode);
    QJsonArray shots;
    int failures = 0;
    for (const Screen &s : allScreens()) {
        if (!only.isEmpty() && !only.contains(s.id))
            continue;
        QJsonObject shot{{QStringLiteral("screen"), s.id}};
        QString why;
        QElapsedTimer took;
        took.start();
        const QString file = modeName + QLatin1Char('/') + s.id + QStringLiteral(".png");
        if (!s.open(stage, &why)) {
            // One screen that does not open does not end the tour. Its entry has an "error" and no
            // "picture", which is how runTour tells it from a shown one.
            ++failures;
            std::fprintf(stderr, "screen tour: %s (%s): %s\n", qPrintable(s.id), qPrintable(modeName), qPrintable(why));
            shot.insert(QStringLiteral("error"), why);
            shots.append(shot);
            continue;
        }
        stage.settle();
        const qint64 openMs = took.elapsed();
        // The picture is taken before the audit, so it shows the screen as it opened. The path
        // kept in shots.json is relative to the tour's folder, as index.html needs it.
        composeScreen(screenRect(mode)).save(folder + QLatin1Char('/') + file);
        const qint64 saveMs = took.elapsed() - openMs;
        shot.insert(QStringLiteral("picture"), file);
        // What the screen check says about it, beside the picture.
        QJsonArray findings;
        for (const ScreenFinding &f : auditScreen(auditOptions(stage, s, mode)))
            findings.append(f.toString());
        shot.insert(QStringLiteral("findings"), findings);
        shots.append(shot);
        // The check's time is what remains of the total: with 900 ms in all, 600 to open and 200
        // for the picture, it is 100.
        std::printf("%s\t%lld ms (open %lld, picture %lld, check %lld)\n", qPrintable(file),
                    static_cast<long long>(took.elapsed()), static_cast<long long>(openMs),
                    static_cast<long long>(saveMs), static_cast<long long>(took.elapsed() - openMs - saveMs));
        // Output to a pipe or file is buffered in blocks; without the flush the progress would
        // show up late and in lumps.
        std::fflush(stdout);
    }
    stage.tearDown();
    QFile out(folder + QLatin1Char('/') + modeName + QStringLiteral("/shots.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(shots).toJson()) < 0)
        return 1;
    return failures == 0 ? 0 : 1;
}

// The whole tour: each mode by a process of its own (its screen is set up
// before the application starts), then one index of them all.
int runTour(const QString &program, const QString &folder, const QStringList &only)
{
    int status = 0;
    for (ScreenMode mode : kModes) {
        // Removes the list of an earlier run. If this mode's process dies before it writes its
        // own, the old one would pass for the new result.
        QFile::remove(folder + QLatin1Char('/') + screenModeName(mode) + QStringLiteral("/shots.json"));
        QProcess part;
        part.setProcessChannelMode(QProcess::ForwardedChannels);
        part.start(program, QStringList{QStringLiteral("tour-mode"), screenModeName(mode), folder} + only);
        // The modes run one after the other, with no time limit. A crash counts as a failure like
        // a non-zero exit code, and the remaining modes still get their turn.
        if (!part.waitForFinished(-1) || part.exitStatus() != QProcess::NormalExit || part.exitCode() != 0)
            status = 1;
    }
    QStringList index{QStringLiteral("# Screen tour: one picture per screen and mode (1024 x 768; maximised: 1920 x 1080)"),
                      QStringLiteral("# mode\tscreen\tpicture\ttitle")};
    QString html = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Screen tour</title>"
                                  "<style>img{width:100%;border:1px solid #888}td{vertical-align:top;width:25%}</style>"
                                  "<table><tr>");
    for (ScreenMode mode : kModes)
        html += QStringLiteral("<th>") + screenModeName(mode) + QStringLiteral("</th>");
    html += QStringLiteral("</tr>");
    // Table cells by screen id, then by mode. They are collected from the modes' lists first,
    // because a table row needs the same screen from all of them.
    QHash<QString, QHash<ScreenMode, QString>> cells;
    QStringList findings;
    int pictures = 0;
    QHash<QString, QString> titles;
    for (const Screen &s : allScreens())
        titles.insert(s.id, s.title);
    for (ScreenMode mode : kModes) {
        const QString modeName = screenModeName(mode);
        QFile in(folder + QLatin1Char('/') + modeName + QStringLiteral("/shots.json"));
        if (!in.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "screen tour: the %s part left no list of its pictures\n", qPrintable(modeName));
            status = 1;
            continue;
        }
        for (const QJsonValue &v : QJsonDocument::fromJson(in.readAll()).array()) {
            const QJsonObject shot = v.toObject();
            const QString id = shot.value(QStringLiteral("screen")).toString();
            const QString file = shot.value(QStringLiteral("picture")).toString();
            if (file.isEmpty()) {
                const QString why = shot.value(QStringLiteral("error")).toString();
                index << modeName + QLatin1Char('\t') + id + QStringLiteral("\t-\tNOT SHOWN: ") + why;
                cells[id][mode] = QStringLiteral("not shown: ") + why.toHtmlEscaped();
                continue;
            }
            ++pictures;
            index << modeName + QLatin1Char('\t') + id + QLatin1Char('\t') + file + QLatin1Char('\t') + titles.value(id);
            cells[id][mode] = QStringLiteral("<a href=\"%1\"><img src=\"%1\"></a>").arg(file);
            for (const QJsonValue &f : shot.value(QStringLiteral("findings")).toArray()) {
                findings << modeName + QLatin1Char('\t') + id + QLatin1Char('\t') + f.toString();
                cells[id][mode] += QStringLiteral("<br><small>") + f.toString().toHtmlEscaped() + QStringLiteral("</small>");
            }
        }
    }
    // Rows follow the registry's order. A screen with no entry in any mode, as when the tour was
    // asked for others, gets no row.
    for (const Screen &s : allScreens()) {
        if (!cells.contains(s.id))
            continue;
        // The first arg() fills %1 with the number of columns. Title and id go in together in one
        // call, so a "%3" inside a title is not taken for a place to fill.
        html += QStringLiteral("<tr><th colspan=%1 align=left>%2 (%3)</th></tr><tr>")
                    .arg(kModes.size())
                    .arg(s.title.toHtmlEscaped(), s.id);
        // A mode that has no entry gives an empty cell, which keeps the later columns in place.
        for (ScreenMode mode : kModes)
            html += QStringLiteral("<td>") + cells[s.id].value(mode) + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    QFile txt(folder + QStringLiteral("/index.txt"));
    QFile page(folder + QStringLiteral("/index.html"));
    QFile report(folder + QStringLiteral("/findings.txt"));
    if (!txt.open(QIODevice::WriteOnly | QIODevice::Text) || !page.open(QIODevice::WriteOnly | QIODevice::Text) ||
        !report.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    txt.write((index.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    page.write(html.toUtf8());
    report.write((findings.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    std::printf("screen tour: %d pictures in %s (index.txt, index.html; the screen check's findings: %lld, in"
                " findings.txt)\n",
                pictures, qPrintable(folder), static_cast<long long>(findings.size()));
    return status;
}

// The offscreen platform with one screen of `size` at 96 dpi.
QByteArray screenPlatform(QTemporaryFile &config, const QSize &size)
{
    // A platform chosen from outside, other than offscreen, is kept, and its screen then has its
    // own size. The plain "offscreen" further down is the fallback when the config file cannot be
    // made.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("offscreen"))
        return platform;
    config.setFileTemplate(QDir::tempPath() + QStringLiteral("/tarn-screen-XXXXXX.json"));
    if (!config.open())
        return "offscreen";
    config.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(size.width())
                     .arg(size.height())
                     .toUtf8());
    // The file stays open while the platform reads it by name, so the text must have left the
    // buffer by then.
    config.flush();
    return "offscreen:configfile=" + config.fileName().toLocal8Bit();
}

std::optional<ScreenMode> modeNamed(const char *name)
{
    for (ScreenMode mode : kModes) {
        if (screenModeName(mode) == QLatin1String(name))
            return mode;
    }
    return std::nullopt;
}
} // namespace

int main(int argc, char **argv)
{
    const bool tour = argc >= 3 && std::strcmp(argv[1], "tour") == 0;
    const bool check = argc >= 3 && std::strcmp(argv[1], "check") == 0;
    const bool tourMode = argc >= 4 && std::strcmp(argv[1], "tour-mode") == 0;
    std::optional<ScreenMode> mode = (check || tourMode) ? modeNamed(argv[2]) : std::nullopt;
    // "check <mode> K/N": part K of N of the screens.
    int part = 1;
    int parts = 1;
    int firstTestArgument = 3;
    if (check && mode && argc >= 4) {
        int k = 0;
        int n = 0;
        char rest = 0;
        // The extra %c catches trailing characters: "2/4" converts two values and is a part,
        // "2/4x" converts three and "-v2" none, so those two stay arguments for QtTest.
        if (std::sscanf(argv[3], "%d/%d%c", &k, &n, &rest) == 2) {
            // A part out of range, such as "5/4", drops the mode and so ends in the usage text
            // with exit code 2.
            if (n < 1 || k < 1 || k > n)
                mode.reset();
            part = k;
            parts = n;
            firstTestArgument = 4;
        }
    }
    if (!tour && !mode) {
        std::fprintf(stderr,
                     "usage: %s tour <folder> [screen...] | check english|german|dark|maximised [K/N] [QtTest arguments]\n",
                     argv[0]);
        return 2;
    }
    if (tour) {
        // The parent process shows no window, so a QCoreApplication is enough; the platform and
        // its screen are set up in the processes it starts.
        QCoreApplication app(argc, argv);
        QStringList only;
        for (int i = 3; i < argc; ++i)
            only << QString::fromLocal8Bit(argv[i]);
        return runTour(QCoreApplication::applicationFilePath(), QDir(QString::fromLocal8Bit(argv[2])).absolutePath(), only);
    }
    QTemporaryFile config;
    // Has to happen before QApplication is made, which picks its platform then. The config object
    // lives in main because its file is removed along with it.
    qputenv("QT_QPA_PLATFORM", screenPlatform(config, screenRect(*mode).size()));
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    g_defaultHandler = qInstallMessageHandler(quietPlatform);
    TestEnv env;
    // QtTest sees the arguments after the mode as its own.
    std::vector<char *> args{argv[0]};
    // For tour-mode the loop starts at argc and adds nothing, so QApplication sees just the
    // program name.
    for (int i = tourMode ? argc : firstTestArgument; i < argc; ++i)
        args.push_back(argv[i]);
    // Counted before the closing nullptr, which argc does not include. QApplication keeps a
    // reference to count and to the array and takes out the arguments it knows, so both must
    // outlive it, and runScreenCheck gets what is left.
    int count = int(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
    // Registers the resources first, as the icon's ":/" path below is looked up in them.
    initTarnResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")));
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("Tarnvale"));
    QApplication::setApplicationVersion(Global::appVersion());
    QStringList only;
    for (int i = 4; tourMode && i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    const int rc = tourMode ? runTourMode(*mode, QString::fromLocal8Bit(argv[3]), only)
                            : runScreenCheck(*mode, part, parts, count, args.data());
    // Runs before the return, while the application object and the test environment still exist;
    // both were made earlier in main and go when it ends.
    for (int round = 0; round < 4; ++round) {
        DbWorker::instance().runBlocking([] {});
        closeAppNetwork();
    }
    return rc;
}
