#include "test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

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

    // The folder of `src` that an include of `target` in `file` names, as the
    // compiler finds it: a quoted one beside the including file first, then
    // below `src`; one in angle brackets only below `src`. The generated text
    // tables belong to l10n. Empty for a moc file and for an angle include
    // that starts with no folder of `src` (a library's); "?" for any other
    // include of no file of `src`: the build compiles a floor against links
    // and generated headers in place of `src`, and a path that only they
    // resolve (such as "controller/db/job.h") is no include of a floor.
    static QString folderOfInclude(const QString &src, const QString &file, const QString &target, bool quoted)
    {
        if (target.endsWith(QLatin1String(".moc")))
            return {};
        const QDir root(src);
        const QString beside = QDir::cleanPath(QFileInfo(file).dir().filePath(target));
        const QString first = target.section(QLatin1Char('/'), 0, 0);
        const bool startsInSrc = target.contains(QLatin1Char('/')) && first != QLatin1String(".")
                                 && first != QLatin1String("..") && QFileInfo(root.filePath(first)).isDir();
        QString path;
        if (quoted && QFileInfo::exists(beside))
            path = root.relativeFilePath(beside);
        else if (QFileInfo::exists(root.filePath(target)))
            path = QDir::cleanPath(target);
        else if (target.startsWith(QLatin1String("app_localizations")))
            return QStringLiteral("l10n");
        else
            return quoted || startsInSrc ? QStringLiteral("?") : QString();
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
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s*(?:\"([^\"]+)\"|<([^>]+)>)"), QRegularExpression::MultilineOption);
        QStringList wrong;
        QDirIterator it(QDir(src).filePath(folder), sourcePatterns(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) {
                wrong << path + QStringLiteral(" cannot be read");
                continue;
            }
            ++*files;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch match = m.next();
                const bool quoted = match.capturedLength(1) > 0;
                const QString target = quoted ? match.captured(1) : match.captured(2);
                const QString to = folderOfInclude(src, path, target, quoted);
                if (to.isEmpty() || allowed.contains(to))
                    continue;
                const QString file = QDir(src).relativeFilePath(path);
                wrong << (to == QLatin1String("?") ? file + QStringLiteral(" includes ") + target
                                                         + QStringLiteral(", which is no file of src/")
                                                   : file + QStringLiteral(" includes ") + target);
            }
        }
        wrong.sort();
        return wrong;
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
};

TARN_TEST_MAIN(TestLayering)
#include "test_layering.moc"
