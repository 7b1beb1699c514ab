#include "test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// The folders of src/ build on each other from the ground up: generic
// helpers, the operating system, records, texts and storage, the domain
// services, controllers, screens, the executable. A folder includes only
// itself and the folders of the rungs below its own; the folders of one rung
// know nothing of each other. Every folder of src/ has its rung.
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

    // The folder of src/ that a quoted include of `file` names, as the
    // compiler finds it: beside the including file first, then below src/.
    // The generated text tables belong to l10n. Empty for a moc file; "?"
    // when the include names no file of src/.
    static QString folderOfInclude(const QString &file, const QString &target)
    {
        if (target.endsWith(QLatin1String(".moc")))
            return {};
        const QDir src(sourceRoot());
        const QString beside = QDir::cleanPath(QFileInfo(file).dir().filePath(target));
        QString path;
        if (QFileInfo::exists(beside))
            path = src.relativeFilePath(beside);
        else if (QFileInfo::exists(src.filePath(target)))
            path = QDir::cleanPath(target);
        else if (target.startsWith(QLatin1String("app_localizations")))
            return QStringLiteral("l10n");
        else
            return QStringLiteral("?");
        if (path.startsWith(QLatin1String("../")) || !path.contains(QLatin1Char('/')))
            return QStringLiteral("?");
        return path.section(QLatin1Char('/'), 0, 0);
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
            for (const QString &folder : rung)
                QTest::newRow(qPrintable(folder)) << folder << (below + QStringList{folder});
            below += rung;
        }
    }
    void includesRunDownward()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, allowed);
        const QString root = QDir(sourceRoot()).filePath(folder);
        QVERIFY2(QFileInfo(root).isDir(), qPrintable(root));
        static const QRegularExpression include(QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""),
                                                QRegularExpression::MultilineOption);
        QStringList wrong;
        QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            ++files;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = include.globalMatch(text); m.hasNext();) {
                const QString target = m.next().captured(1);
                const QString to = folderOfInclude(path, target);
                if (to.isEmpty() || allowed.contains(to))
                    continue;
                const QString file = QDir(sourceRoot()).relativeFilePath(path);
                wrong << (to == QLatin1String("?") ? file + QStringLiteral(" includes ") + target
                                                         + QStringLiteral(", which is no file of src/")
                                                   : file + QStringLiteral(" includes ") + target);
            }
        }
        QVERIFY(files > 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }
};

TARN_TEST_MAIN(TestLayering)
#include "test_layering.moc"
