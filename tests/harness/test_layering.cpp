#include "test_env.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

// Imports run downward: screens use controllers, controllers use records,
// storage, helpers and the platform layer, and those know no controller or
// screen.
class TestLayering : public QObject {
    Q_OBJECT

private:
    static QString sourceRoot()
    {
        return QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(QStringLiteral("../../src"));
    }

private Q_SLOTS:
    void includesRunDownward_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("forbidden");
        const QStringList upper{QStringLiteral("controller/"), QStringLiteral("view/"), QStringLiteral("app/")};
        for (const char *lower : {"model", "util", "db", "platform", "l10n"})
            QTest::newRow(lower) << QString::fromLatin1(lower) << upper;
        QTest::newRow("controller") << QStringLiteral("controller")
                                    << QStringList{QStringLiteral("view/"), QStringLiteral("app/")};
    }
    void includesRunDownward()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, forbidden);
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
                for (const QString &prefix : forbidden) {
                    if (target.startsWith(prefix))
                        wrong << QDir(sourceRoot()).relativeFilePath(path) + QStringLiteral(" includes ") + target;
                }
            }
        }
        QVERIFY(files > 0);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
    }
};

TARN_TEST_MAIN(TestLayering)
#include "test_layering.moc"
