#include "test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>

// The folders of src/ build on each other from the ground up: generic
// helpers, the operating system, records, texts and storage, the domain
// services, controllers, screens, the executable. A folder includes only
// itself and the folders of the rungs below its own; the folders of one rung
// know nothing of each other. Every folder of src/ has its rung. The build
// keeps the same order (each folder compiles against an include root of the
// folders it may name, src/CMakeLists.txt); this test reads every form of
// include in every source file, also those the build does not compile.
class TestLayering : public QObject {
    Q_OBJECT

private:
    static QString sourceRoot()
    {
        return QDir::cleanPath(QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(QStringLiteral("../../src")));
    }

    static const QList<QStringList> &rungs()
    {
        static const QList<QStringList> order{
            {QStringLiteral("util")},
            {QStringLiteral("platform")},
            {QStringLiteral("model")},
            {QStringLiteral("l10n"), QStringLiteral("db")},
            {QStringLiteral("service")},
            {QStringLiteral("controller")},
            {QStringLiteral("view")},
            {QStringLiteral("app")},
        };
        return order;
    }

    // Every file a compiler may read, by its ending.
    static const QStringList &sourcePatterns()
    {
        static const QStringList patterns{
            QStringLiteral("*.h"),   QStringLiteral("*.hh"),  QStringLiteral("*.hpp"), QStringLiteral("*.hxx"),
            QStringLiteral("*.inc"), QStringLiteral("*.inl"), QStringLiteral("*.ipp"), QStringLiteral("*.tpp"),
            QStringLiteral("*.c"),   QStringLiteral("*.cc"),  QStringLiteral("*.cpp"), QStringLiteral("*.cxx"),
        };
        return patterns;
    }

    struct Include {
        QString target;
        bool quoted = false;
    };

    // The includes of a source file, both forms; nothing when it cannot be read.
    static std::optional<QList<Include>> includesOf(const QString &path)
    {
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s*(?:\"([^\"]+)\"|<([^>]+)>)"), QRegularExpression::MultilineOption);
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QString text = QString::fromUtf8(f.readAll());
        QList<Include> found;
        for (auto m = include.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch match = m.next();
            const bool quoted = match.capturedLength(1) > 0;
            found.append({quoted ? match.captured(1) : match.captured(2), quoted});
        }
        return found;
    }

    // The file of `src` (a path relative to it) that an include of `target`
    // in `file` reaches, as the compiler finds it: a quoted one beside the
    // including file first, then below `src`; one in angle brackets only below
    // `src`. Empty when it reaches none.
    static QString fileOfInclude(const QString &src, const QString &file, const QString &target, bool quoted)
    {
        const QDir root(src);
        const QString beside = QDir::cleanPath(QFileInfo(file).dir().filePath(target));
        if (quoted && QFileInfo::exists(beside))
            return root.relativeFilePath(beside);
        if (QFileInfo::exists(root.filePath(target)))
            return QDir::cleanPath(target);
        return {};
    }

    // The folder of `src` that an include of `target` in `file` names
    // (fileOfInclude). The generated text tables belong to l10n. Empty for a
    // moc file and for an angle include that starts with no folder of `src`
    // (a library's); "?" for any other include of no file of `src`: the build
    // compiles a floor against links and generated headers in place of `src`,
    // and a path that only they resolve (such as "controller/db/job.h") is no
    // include of a floor.
    static QString folderOfInclude(const QString &src, const QString &file, const QString &target, bool quoted)
    {
        if (target.endsWith(QLatin1String(".moc")))
            return {};
        const QString first = target.section(QLatin1Char('/'), 0, 0);
        const bool startsInSrc = target.contains(QLatin1Char('/')) && first != QLatin1String(".")
                                 && first != QLatin1String("..") && QFileInfo(QDir(src).filePath(first)).isDir();
        const QString path = fileOfInclude(src, file, target, quoted);
        if (path.isEmpty()) {
            if (target.startsWith(QLatin1String("app_localizations")))
                return QStringLiteral("l10n");
            return quoted || startsInSrc ? QStringLiteral("?") : QString();
        }
        if (path.startsWith(QLatin1String("../")) || !path.contains(QLatin1Char('/')))
            return QStringLiteral("?");
        return path.section(QLatin1Char('/'), 0, 0);
    }

    // The includes of the source files below `src`/`folder` that name a
    // folder other than those `allowed`, one line each; `files` counts the
    // files read.
    static QStringList wrongIncludes(const QString &src, const QString &folder, const QStringList &allowed,
                                     int *files)
    {
        QStringList wrong;
        QDirIterator it(QDir(src).filePath(folder), sourcePatterns(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const std::optional<QList<Include>> includes = includesOf(path);
            if (!includes) {
                wrong << path + QStringLiteral(" cannot be read");
                continue;
            }
            ++*files;
            for (const Include &include : *includes) {
                const QString to = folderOfInclude(src, path, include.target, include.quoted);
                if (to.isEmpty() || allowed.contains(to))
                    continue;
                const QString file = QDir(src).relativeFilePath(path);
                wrong << (to == QLatin1String("?") ? file + QStringLiteral(" includes ") + include.target
                                                         + QStringLiteral(", which is no file of src/")
                                                   : file + QStringLiteral(" includes ") + include.target);
            }
        }
        wrong.sort();
        return wrong;
    }

    // The include loops below `src`: a file's header and source make one
    // unit (its path without the ending), a unit depends on every unit whose
    // file it includes, and units that depend on each other, directly or
    // through others, form a loop. Each loop sorted, and the loops too.
    static QList<QStringList> includeLoops(const QString &src)
    {
        const auto unitOf = [](const QString &file) { return file.left(file.lastIndexOf(QLatin1Char('.'))); };
        QHash<QString, QSet<QString>> uses;
        QDirIterator it(src, sourcePatterns(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString unit = unitOf(QDir(src).relativeFilePath(path));
            QSet<QString> &to = uses[unit];
            for (const Include &include : includesOf(path).value_or(QList<Include>())) {
                const QString file = fileOfInclude(src, path, include.target, include.quoted);
                if (!file.isEmpty() && unitOf(file) != unit)
                    to.insert(unitOf(file));
            }
        }
        // Tarjan's strongly connected components.
        QHash<QString, int> index, low;
        QStringList stack;
        QSet<QString> onStack;
        QList<QStringList> loops;
        std::function<void(const QString &)> visit = [&](const QString &unit) {
            index[unit] = low[unit] = int(index.size());
            stack << unit;
            onStack.insert(unit);
            for (const QString &next : std::as_const(uses[unit])) {
                if (!index.contains(next)) {
                    visit(next);
                    low[unit] = qMin(low[unit], low[next]);
                } else if (onStack.contains(next)) {
                    low[unit] = qMin(low[unit], index[next]);
                }
            }
            if (low[unit] != index[unit])
                return;
            QStringList component;
            QString member;
            do {
                member = stack.takeLast();
                onStack.remove(member);
                component << member;
            } while (member != unit);
            if (component.size() > 1) {
                component.sort();
                loops << component;
            }
        };
        QStringList units = uses.keys();
        units.sort();
        for (const QString &unit : std::as_const(units)) {
            if (!index.contains(unit))
                visit(unit);
        }
        std::sort(loops.begin(), loops.end());
        return loops;
    }

private Q_SLOTS:
    void everyFolderHasItsRung()
    {
        QStringList placed;
        for (const QStringList &rung : rungs())
            placed += rung;
        const QStringList folders = QDir(sourceRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QStringList wrong;
        for (const QString &folder : folders) {
            if (!placed.contains(folder))
                wrong << QStringLiteral("src/%1 has no rung in the order of this test").arg(folder);
        }
        for (const QString &folder : placed) {
            if (!folders.contains(folder))
                wrong << QStringLiteral("src/%1 is in the order but not in src/").arg(folder);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    void includesRunDownward_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("allowed");
        QStringList below;
        for (const QStringList &rung : rungs()) {
            for (const QString &folder : rung) {
                QStringList allowed = below + QStringList{folder};
                // Screens reach stored records through the controllers only.
                if (folder == QLatin1String("view"))
                    allowed.removeAll(QStringLiteral("db"));
                QTest::newRow(qPrintable(folder)) << folder << allowed;
            }
            below += rung;
        }
    }
    void includesRunDownward()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, allowed);
        QVERIFY2(QFileInfo(QDir(sourceRoot()).filePath(folder)).isDir(), qPrintable(folder));
        int files = 0;
        const QStringList wrong = wrongIncludes(sourceRoot(), folder, allowed, &files);
        QVERIFY(files > 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }

    // The reading itself, on a small tree: both forms of include and every
    // ending of a source file.
    void everyFormOfIncludeIsRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("wrong");
        const auto up = [](const QString &file, const QString &target) {
            return QStringList{file + QStringLiteral(" includes ") + target};
        };
        QTest::newRow("quoted, upward") << QStringLiteral("util/a.cpp")
                                        << QStringLiteral("#include \"controller/api.h\"\n")
                                        << up(QStringLiteral("util/a.cpp"), QStringLiteral("controller/api.h"));
        QTest::newRow("angle brackets, upward") << QStringLiteral("util/a.cpp")
                                                << QStringLiteral("#include <controller/api.h>\n")
                                                << up(QStringLiteral("util/a.cpp"), QStringLiteral("controller/api.h"));
        QTest::newRow("spaced, in a header of another ending")
            << QStringLiteral("util/deep/a.hpp") << QStringLiteral("  #  include<controller/api.h>\n")
            << up(QStringLiteral("util/deep/a.hpp"), QStringLiteral("controller/api.h"));
        QTest::newRow("in an included part") << QStringLiteral("util/a.inc")
                                             << QStringLiteral("#include \"../controller/api.h\"\n")
                                             << up(QStringLiteral("util/a.inc"), QStringLiteral("../controller/api.h"));
        QTest::newRow("in a .cc file") << QStringLiteral("util/a.cc") << QStringLiteral("#include <controller/api.h>\n")
                                       << up(QStringLiteral("util/a.cc"), QStringLiteral("controller/api.h"));
        QTest::newRow("own floor, both forms")
            << QStringLiteral("util/a.cpp")
            << QStringLiteral("#include \"b.h\"\n#include \"util/b.h\"\n#include <util/b.h>\n") << QStringList{};
        QTest::newRow("a library's header")
            << QStringLiteral("util/a.cpp")
            << QStringLiteral("#include <QString>\n#include <api.h>\n#include <QtCore/QString>\n#include <openssl/evp.h>\n")
            << QStringList{};
        QTest::newRow("quoted, no file of src")
            << QStringLiteral("util/a.cpp") << QStringLiteral("#include \"nowhere.h\"\n")
            << QStringList{QStringLiteral("util/a.cpp includes nowhere.h, which is no file of src/")};
        // A floor's headers find the floors they may name beside them in the
        // build's include roots; a path through such a link names no file.
        const auto nowhere = [](const QString &target) {
            return QStringList{QStringLiteral("util/a.cpp includes ") + target
                               + QStringLiteral(", which is no file of src/")};
        };
        QTest::newRow("angle brackets, through a floor to a folder beside it")
            << QStringLiteral("util/a.cpp") << QStringLiteral("#include <controller/db/job.h>\n")
            << nowhere(QStringLiteral("controller/db/job.h"));
        QTest::newRow("angle brackets, through a subfolder of a floor")
            << QStringLiteral("util/a.cpp") << QStringLiteral("#include <controller/jobs/db/job.h>\n")
            << nowhere(QStringLiteral("controller/jobs/db/job.h"));
        QTest::newRow("quoted, through a floor to a folder beside it")
            << QStringLiteral("util/a.cpp") << QStringLiteral("#include \"controller/db/job.h\"\n")
            << nowhere(QStringLiteral("controller/db/job.h"));
        QTest::newRow("angle brackets, own floor, no such file")
            << QStringLiteral("util/a.cpp") << QStringLiteral("#include <util/gone.h>\n") << nowhere(QStringLiteral("util/gone.h"));
    }
    void everyFormOfIncludeIsRead()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(QStringList, wrong);
        QTemporaryDir src;
        QVERIFY(src.isValid());
        const QDir root(src.path());
        for (const QString &name : {QStringLiteral("util/b.h"), QStringLiteral("controller/api.h"), file}) {
            QVERIFY(root.mkpath(QFileInfo(name).path()));
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            if (name == file)
                f.write(text.toUtf8());
        }
        int files = 0;
        QCOMPARE(wrongIncludes(src.path(), QStringLiteral("util"), {QStringLiteral("util")}, &files), wrong);
        QCOMPARE(files, 2);
    }

    // No two files include each other, directly or through others, beyond
    // the loops listed here, which the code still has; a loop of some of
    // the files of one of them passes too.
    void noIncludeLoopsBeyondTheKnownOnes()
    {
        static const QList<QStringList> known{
            {QStringLiteral("controller/api"), QStringLiteral("controller/api_listing"),
             QStringLiteral("controller/connection_controller"), QStringLiteral("controller/fetch_remote_list"),
             QStringLiteral("controller/places/home_marker"), QStringLiteral("controller/places/local_reading_probe"),
             QStringLiteral("controller/places/place_guard"), QStringLiteral("controller/places/place_memo"),
             QStringLiteral("controller/places/place_walk"), QStringLiteral("controller/places/served_places")},
            {QStringLiteral("controller/messaging/discord_control_service"),
             QStringLiteral("controller/messaging/discord_service")},
            {QStringLiteral("db/database"), QStringLiteral("db/history")},
            {QStringLiteral("util/dprint"), QStringLiteral("util/global")},
            {QStringLiteral("util/rclone_path"), QStringLiteral("util/rclone_place")},
            {QStringLiteral("view/explorer/alias_dialog"), QStringLiteral("view/explorer/explorer_actions"),
             QStringLiteral("view/explorer/explorer_tab_view")},
            {QStringLiteral("view/root_view"), QStringLiteral("view/settings/messaging_join"),
             QStringLiteral("view/shell/shell_join")},
        };
        QStringList wrong;
        for (const QStringList &loop : includeLoops(sourceRoot())) {
            const bool listed = std::any_of(known.begin(), known.end(), [&](const QStringList &k) {
                return std::all_of(loop.begin(), loop.end(), [&](const QString &unit) { return k.contains(unit); });
            });
            if (!listed)
                wrong << loop.join(QStringLiteral(" <-> "));
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("include loops:\n") + wrong.join(QLatin1Char('\n'))));
    }

    // The loop reading itself, on a small tree.
    void includeLoopsAreFound_data()
    {
        QTest::addColumn<QStringList>("files"); // "path: include targets, comma-separated"
        QTest::addColumn<QList<QStringList>>("loops");
        QTest::newRow("one way") << QStringList{"a/x.cpp: a/x.h,a/y.h", "a/x.h:", "a/y.h:", "a/y.cpp: a/y.h"}
                                 << QList<QStringList>{};
        QTest::newRow("each source includes the other's header")
            << QStringList{"a/x.cpp: a/x.h,a/y.h", "a/x.h:", "a/y.h:", "a/y.cpp: a/y.h,a/x.h"}
            << QList<QStringList>{{"a/x", "a/y"}};
        QTest::newRow("through a third, quoted beside and in angle brackets")
            << QStringList{"a/x.h: y.h", "a/y.h: <b/z.h>", "b/z.cpp: a/x.h", "b/z.h:", "b/w.h: b/z.h"}
            << QList<QStringList>{{"a/x", "a/y", "b/z"}};
    }
    void includeLoopsAreFound()
    {
        QFETCH(QStringList, files);
        QFETCH(QList<QStringList>, loops);
        QTemporaryDir src;
        QVERIFY(src.isValid());
        const QDir root(src.path());
        for (const QString &line : std::as_const(files)) {
            const QString name = line.section(QLatin1Char(':'), 0, 0);
            QVERIFY(root.mkpath(QFileInfo(name).path()));
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            const QStringList targets = line.section(QLatin1Char(':'), 1).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
            for (const QString &target : targets) {
                f.write(target.startsWith(QLatin1Char('<')) ? "#include " + target.toUtf8() + "\n"
                                                            : "#include \"" + target.toUtf8() + "\"\n");
            }
        }
        QCOMPARE(includeLoops(src.path()), loops);
    }
};

TARN_TEST_MAIN(TestLayering)
#include "test_layering.moc"
