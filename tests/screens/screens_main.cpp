// The screen tour and the screen check share this executable, its stage and
// its list of screens:
//   tarn_screens tour <folder> [screen...]   one picture per screen and mode, and an index
//   tarn_screens check <mode> [QtTest args]  the screen check in english, german or dark
// Both run on a virtual screen of 1,024 x 768 pixels.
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
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    g_defaultHandler(type, context, message);
}

const QList<ScreenMode> kModes{ScreenMode::english, ScreenMode::german, ScreenMode::dark};

QString escapeHtml(const QString &s)
{
    return s.toHtmlEscaped();
}

int runTour(const QString &folder, const QStringList &only)
{
    QString error;
    ScreenStage &stage = ScreenStage::instance();
    if (!stage.setUp(&error)) {
        std::fprintf(stderr, "screen tour: %s\n", qPrintable(error));
        stage.tearDown();
        return 1;
    }
    QDir().mkpath(folder);
    const QRect screen(0, 0, 1024, 768);
    QStringList index{QStringLiteral("# Screen tour: one picture per screen and mode, 1024 x 768"),
                      QStringLiteral("# mode\tscreen\tpicture\ttitle")};
    QString html = QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>Screen tour</title>"
                                  "<style>img{width:100%;border:1px solid #888}td{vertical-align:top;width:33%}</style>"
                                  "<table><tr><th>English</th><th>German</th><th>Dark</th></tr>");
    QHash<QString, QHash<ScreenMode, QString>> cells;
    QStringList findings;
    int failures = 0;
    for (ScreenMode mode : kModes) {
        stage.applyMode(mode);
        const QString modeName = screenModeName(mode);
        QDir().mkpath(folder + QLatin1Char('/') + modeName);
        for (const Screen &s : allScreens()) {
            if (!only.isEmpty() && !only.contains(s.id))
                continue;
            QString why;
            QElapsedTimer took;
            took.start();
            const QString file = modeName + QLatin1Char('/') + s.id + QStringLiteral(".png");
            if (!s.open(stage, &why)) {
                ++failures;
                std::fprintf(stderr, "screen tour: %s (%s): %s\n", qPrintable(s.id), qPrintable(modeName), qPrintable(why));
                index << modeName + QLatin1Char('\t') + s.id + QStringLiteral("\t-\tNOT SHOWN: ") + why;
                cells[s.id][mode] = QStringLiteral("not shown: ") + escapeHtml(why);
                continue;
            }
            stage.settle();
            const qint64 openMs = took.elapsed();
            composeScreen(screen).save(folder + QLatin1Char('/') + file);
            const qint64 saveMs = took.elapsed() - openMs;
            index << modeName + QLatin1Char('\t') + s.id + QLatin1Char('\t') + file + QLatin1Char('\t') + s.title;
            cells[s.id][mode] = QStringLiteral("<a href=\"%1\"><img src=\"%1\"></a>").arg(file);
            // What the screen check says about it, beside the picture.
            const QList<ScreenFinding> found = auditScreen(auditOptions(stage, s, mode));
            for (const ScreenFinding &f : found) {
                findings << modeName + QLatin1Char('\t') + s.id + QLatin1Char('\t') + f.toString();
                cells[s.id][mode] += QStringLiteral("<br><small>") + escapeHtml(f.toString()) + QStringLiteral("</small>");
            }
            std::printf("%s\t%lld ms (open %lld, picture %lld, check %lld)\n", qPrintable(file),
                        static_cast<long long>(took.elapsed()), static_cast<long long>(openMs),
                        static_cast<long long>(saveMs), static_cast<long long>(took.elapsed() - openMs - saveMs));
        }
    }
    stage.tearDown();
    for (const Screen &s : allScreens()) {
        html += QStringLiteral("<tr><th colspan=3 align=left>%1 (%2)</th></tr><tr>").arg(escapeHtml(s.title), s.id);
        for (ScreenMode mode : kModes)
            html += QStringLiteral("<td>") + cells[s.id].value(mode) + QStringLiteral("</td>");
        html += QStringLiteral("</tr>");
    }
    html += QStringLiteral("</table>");
    QFile txt(folder + QStringLiteral("/index.txt"));
    QFile page(folder + QStringLiteral("/index.html"));
    if (!txt.open(QIODevice::WriteOnly | QIODevice::Text) || !page.open(QIODevice::WriteOnly | QIODevice::Text))
        return 1;
    txt.write((index.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    QFile report(folder + QStringLiteral("/findings.txt"));
    if (report.open(QIODevice::WriteOnly | QIODevice::Text))
        report.write((findings.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    page.write(html.toUtf8());
    std::printf("screen tour: %lld pictures in %s (index.txt, index.html; the screen check's findings: %lld, in"
                " findings.txt)\n",
                static_cast<long long>(index.size() - 2 - failures), qPrintable(folder),
                static_cast<long long>(findings.size()));
    return failures == 0 ? 0 : 1;
}

// The offscreen platform with one screen of 1,024 x 768 at 96 dpi.
QByteArray screenPlatform(QTemporaryFile &config)
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("offscreen"))
        return platform;
    config.setFileTemplate(QDir::tempPath() + QStringLiteral("/tarn-screen-XXXXXX.json"));
    if (!config.open())
        return "offscreen";
    config.write(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1024, "height": 768,)"
                 R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.flush();
    return "offscreen:configfile=" + config.fileName().toLocal8Bit();
}
} // namespace

int main(int argc, char **argv)
{
    const bool tour = argc >= 3 && std::strcmp(argv[1], "tour") == 0;
    std::optional<ScreenMode> checkMode;
    for (ScreenMode mode : kModes) {
        if (argc >= 3 && std::strcmp(argv[1], "check") == 0 && screenModeName(mode) == QLatin1String(argv[2]))
            checkMode = mode;
    }
    // "check <mode> K/N": part K of N of the screens.
    int part = 1;
    int parts = 1;
    int firstTestArgument = 3;
    if (checkMode && argc >= 4) {
        int k = 0;
        int n = 0;
        char rest = 0;
        if (std::sscanf(argv[3], "%d/%d%c", &k, &n, &rest) == 2) {
            if (n < 1 || k < 1 || k > n)
                checkMode.reset();
            part = k;
            parts = n;
            firstTestArgument = 4;
        }
    }
    if (!tour && !checkMode) {
        std::fprintf(stderr,
                     "usage: %s tour <folder> [screen...] | check english|german|dark [K/N] [QtTest arguments]\n",
                     argv[0]);
        return 2;
    }
    QTemporaryFile config;
    qputenv("QT_QPA_PLATFORM", screenPlatform(config));
    qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    g_defaultHandler = qInstallMessageHandler(quietPlatform);
    TestEnv env;
    // QtTest sees the arguments after the mode as its own.
    std::vector<char *> args{argv[0]};
    for (int i = tour ? argc : firstTestArgument; i < argc; ++i)
        args.push_back(argv[i]);
    int count = int(args.size());
    args.push_back(nullptr);
    QApplication app(count, args.data());
    initTarnResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/assets/images/app_icon.svg")));
    QApplication::setApplicationName(QStringLiteral("Tarnvale"));
    QApplication::setOrganizationName(QStringLiteral("Tarnvale"));
    QApplication::setApplicationVersion(Global::appVersion());
    QStringList only;
    for (int i = 3; tour && i < argc; ++i)
        only << QString::fromLocal8Bit(argv[i]);
    const int rc = tour ? runTour(QDir(QString::fromLocal8Bit(argv[2])).absolutePath(), only)
                        : runScreenCheck(*checkMode, part, parts, count, args.data());
    for (int round = 0; round < 4; ++round) {
        DbWorker::instance().runBlocking([] {});
        closeAppNetwork();
    }
    return rc;
}
