/*
 * Runs the Python table generator on small catalogues and checks what it accepts and what it
 * reports. Each row of checks_data() names one file, a line to take out, a line to append and the
 * expected error. checks() builds the consistent catalogue in memory, applies that one change,
 * writes the files to a temporary folder and starts the generator on it. An accepted catalogue
 * must produce output; a refused one must give exit code 1, the expected message and no output
 * folder.
 */
#include "test_env.h"

#include <QFile>
#include <QProcess>
#include <QFileInfo>

// The generator of the text tables refuses an inconsistent catalogue. Each case
// starts from a small consistent catalogue of nine tables and changes one file.
class TestL10nCatalogue : public QObject {
    Q_OBJECT

    static QString languageFile(const QString &lang)
    {
        // Every table translates every key; zh_TW keeps one text of zh.
        QString text = QStringLiteral("cancel = \"%1 cancel\"\n"
                                      "portFailed = \"%1 port {1}\"\n"
                                      "nFiles.zero = \"%1 none\"\n"
                                      "nFiles.one = \"%1 one\"\n"
                                      "nFiles.other = \"{1} %1\"\n")
                           .arg(lang);
        // The text to replace is the line as it stands after arg() has put in the language name,
        // so this has to come after the template is filled.
        if (lang == QLatin1String("zh_TW"))
            text.replace(QStringLiteral("cancel = \"zh_TW cancel\""), QStringLiteral("cancel = @zh"));
        return text;
    }

    // The file is closed when f goes out of scope, so its content is on disk before the generator
    // starts reading the folder.
    static bool write(const QString &path, const QString &text)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
    }

    // The interpreter the build runs the generator with.
    static QString python() { return QString::fromUtf8(TARN_PYTHON3); }

private Q_SLOTS:
    void initTestCase()
    {
        if (!QFileInfo(python()).isExecutable())
            QSKIP("python3 is not installed");
    }

    void checks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("removeLine");  // the line starting so goes; "*" drops the file
        QTest::addColumn<QString>("addLine");     // appended to the file
        QTest::addColumn<QString>("error");       // empty: the catalogue is accepted

        // With nothing removed, nothing added and no error, the base catalogue itself has to pass.
        // If this row fails, the other rows say little about their own change.
        QTest::newRow("consistent") << "en.txt" << QString() << QString() << QString();
        QTest::newRow("missing table file") << "ko.txt" << "*" << QString() << "ko.txt: error: the table file is missing";
        QTest::newRow("missing English text") << "en.txt" << "cancel" << QString()
                                              << "en.txt:1: error: 'cancel' (keys.txt line 1) has no English text";
        QTest::newRow("missing translation") << "de.txt" << "cancel" << QString()
                                             << "de.txt:1: error: 'cancel' (keys.txt line 1) has no text in this table";
        QTest::newRow("missing plural form") << "fr.txt" << "nFiles.one" << QString()
                                             << "error: 'nFiles.one' (keys.txt line 3) has no text in this table";
        // A language file has five lines, so an appended line is the sixth, which is where the 6
        // in this and the next message comes from.
        QTest::newRow("extra key") << "fr.txt" << QString() << "extra = \"x\""
                                   << "fr.txt:6: error: 'extra' is not a key of keys.txt";
        QTest::newRow("given twice") << "id.txt" << QString() << "cancel = \"again\""
                                     << "id.txt:6: error: 'cancel' given twice (first on line 1)";
        // Removing and adding the same key replaces its text, but the new line lands at the end of
        // the file. Rows like this one therefore expect the message without a file name and line
        // number.
        QTest::newRow("placeholder beyond the arguments") << "en.txt" << "portFailed" << "portFailed = \"Port {2}\""
                                                          << "error: 'portFailed' holds {2} but takes 1 argument(s)";
        QTest::newRow("placeholder in a plain text") << "en.txt" << "cancel" << "cancel = \"Cancel {1}\""
                                                     << "error: 'cancel' is a plain text but holds the placeholder {1}";
        QTest::newRow("translation drops an argument") << "de.txt" << "portFailed" << "portFailed = \"kaputt\""
                                                       << "error: 'portFailed' leaves out {1}";
        // The same text as in the row before, accepted this time because @omit 1 names the
        // argument that is left out.
        QTest::newRow("argument left out on purpose") << "de.txt" << "portFailed" << "portFailed = \"kaputt\" @omit 1" << QString();
        QTest::newRow("English copied") << "es.txt" << "cancel" << "cancel = \"Cancel\""
                                        << "error: 'cancel' repeats the English text; write 'cancel = @en'";
        QTest::newRow("English kept on purpose") << "es.txt" << "cancel" << "cancel = @en" << QString();
        QTest::newRow("zh text repeated in zh_TW") << "zh_TW.txt" << "cancel" << "cancel = \"zh cancel\""
                                                   << "error: 'cancel' repeats the zh text; write 'cancel = @zh'";
        QTest::newRow("@zh outside zh_TW") << "ja.txt" << "cancel" << "cancel = @zh"
                                           << "error: only the zh_TW table can keep the zh text";
        QTest::newRow("chat message translated") << "ja.txt" << QString() << "discordLine = \"ja {1}\""
                                                 << "error: 'discordLine' is a chat message and exists in the English table only";
        QTest::newRow("plural without the count") << "ko.txt" << "nFiles.other" << "nFiles.other = \"many\""
                                                  << "error: 'nFiles.other' must show the count {1}";
        QTest::newRow("unescaped quote") << "en.txt" << "cancel" << "cancel = \"Can\"cel\""
                                         << "error: unescaped \" inside a text";
        QTest::newRow("unknown argument type") << "keys.txt" << "portFailed" << "portFailed(number)"
                                               << "error: key 'portFailed': unknown argument type 'number'";
    }

    void checks()
    {
        QFETCH(QString, file);
        QFETCH(QString, removeLine);
        QFETCH(QString, addLine);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QMap<QString, QString> files;
        files[QStringLiteral("keys.txt")] = QStringLiteral("cancel\nportFailed(int)\nnFiles(plural)\ndiscordLine(int)\n");
        files[QStringLiteral("en.txt")] = QStringLiteral("cancel = \"Cancel\"\nportFailed = \"Port {1} failed\"\n"
                                                         "nFiles.zero = \"No files\"\nnFiles.one = \"1 file\"\n"
                                                         "nFiles.other = \"{1} files\"\ndiscordLine = \"Job {1}\"\n");
        for (const char *lang : {"de", "es", "fr", "id", "ja", "ko", "zh", "zh_TW"})
            files[QString::fromLatin1(lang) + QStringLiteral(".txt")] = languageFile(QString::fromLatin1(lang));

        // Skipping empty parts drops the piece after the final newline; otherwise an appended line
        // would follow an empty one and its line number would be one higher.
        QStringList lines = files[file].split(u'\n', Qt::SkipEmptyParts);
        if (removeLine == QLatin1String("*")) {
            files.remove(file);
        } else if (!removeLine.isEmpty()) {
            // The key must be followed by a space or a parenthesis, or fill the line. So "cancel"
            // matches both "cancel = ..." in a table and the bare "cancel" in keys.txt, but not a
            // longer key that starts the same way.
            const auto n = lines.removeIf([&](const QString &l) {
                return l.startsWith(removeLine + u' ') || l.startsWith(removeLine + u'(') || l == removeLine;
            });
            // Exactly one line has to go, so a misspelt key in a row fails here instead of testing
            // an unchanged catalogue.
            QCOMPARE(n, qsizetype(1));
        }
        if (!addLine.isEmpty())
            lines << addLine;
        // A file dropped by "*" must stay dropped, and assigning through files[file] would insert
        // it again.
        if (files.contains(file))
            files[file] = lines.join(u'\n') + u'\n';
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(write(dir.filePath(it.key()), it.value()));

        const QString generator = QFINDTESTDATA("../../src/l10n/generate_tables.py");
        QVERIFY(!generator.isEmpty());
        QProcess p;
        // The output folder "out" is not created here, so its existence afterwards shows whether
        // the generator wrote anything.
        p.start(python(), {generator, dir.path(), dir.filePath(QStringLiteral("out"))});
        // This fails both when the interpreter can't be started and when the run takes longer than
        // 60 seconds.
        QVERIFY(p.waitForFinished(60000));
        const QString stderrText = QString::fromUtf8(p.readAllStandardError());
        if (error.isEmpty()) {
            QVERIFY2(p.exitCode() == 0, qPrintable(stderrText));
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("out/app_localizations_zh_tw.cpp"))));
        } else {
            QCOMPARE(p.exitCode(), 1);
            QVERIFY2(stderrText.contains(error), qPrintable(stderrText));
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("out"))));
        }
    }
};

TARN_TEST_MAIN(TestL10nCatalogue)
#include "test_l10n_catalogue.moc"
