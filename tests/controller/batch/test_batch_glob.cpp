/*
 * Runs the wildcard helpers through Qt Test data tables: a slot ending in _data fills the rows,
 * and the slot it is named after is then called once per row. A pattern first becomes regular
 * expression text in wildcardToRegExpPattern, then an expression in BatchGlob::compile, and
 * matchesWhole gives the verdict that is compared with the row. Splitting a path and telling a
 * file from a folder are plain calls on strings. The slots share no state, so their order does not
 * matter.
 */
#include "test_env.h"

#include "controller/batch/batch_glob.h"
#include "util/rclone_filter.h"

using namespace Qt::StringLiterals;

// Wildcard paths: how they split, which names and relative paths they
// match, and when a destination names a file.
class TestBatchGlob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void split_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("pattern");
        QTest::newRow("folder and name pattern") << u"/data/*.txt"_s << u"/data"_s << u"*.txt"_s;
        QTest::newRow("no folder") << u"**/*.log"_s << QString() << u"**/*.log"_s;
        QTest::newRow("folders after the wildcard stay in the pattern")
            << u"logs/2026/**/*.log"_s << u"logs/2026"_s << u"**/*.log"_s;
        QTest::newRow("question mark first") << u"a/b/?.txt"_s << u"a/b"_s << u"?.txt"_s;
        QTest::newRow("wildcard at the start") << u"*.txt"_s << QString() << u"*.txt"_s;
    }
    void split()
    {
        QFETCH(QString, path);
        QFETCH(QString, base);
        QFETCH(QString, pattern);
        const auto [b, p] = BatchGlob::parseWildcardPath(path);
        QCOMPARE(b, base);
        QCOMPARE(p, pattern);
    }

    void pathPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("matches");
        QTest::newRow("**/ needs a folder") << u"**/*.log"_s << u"app.log"_s << false;
        QTest::newRow("**/ one folder deep") << u"**/*.log"_s << u"a/app.log"_s << true;
        QTest::newRow("**/ any depth, any case") << u"**/*.log"_s << u"a/b/c/APP.LOG"_s << true;
        // With no slash after it, ** has no folder to ask for; it simply may cross the slash in
        // a/b.log, which a single star may not.
        QTest::newRow("** alone spans levels") << u"**.log"_s << u"a/b.log"_s << true;
        QTest::newRow("* stays in its segment") << u"*.log"_s << u"a/b.log"_s << false;
        QTest::newRow("? is one character") << u"file?.txt"_s << u"file1.txt"_s << true;
        QTest::newRow("? is not two") << u"file?.txt"_s << u"file12.txt"_s << false;
        QTest::newRow("? never matches /") << u"a?b"_s << u"a/b"_s << false;
        QTest::newRow("literal + and brackets") << u"a+b(1).txt"_s << u"a+b(1).txt"_s << true;
        // Read as a raw regular expression, a+b(1).txt would accept aab1.txt: a+ takes both
        // letters and the brackets turn into a group. The row holds only if these characters are
        // escaped.
        QTest::newRow("+ is no repetition") << u"a+b(1).txt"_s << u"aab1.txt"_s << false;
        QTest::newRow("dot is no wildcard") << u"*.txt"_s << u"fileXtxt"_s << false;
        QTest::newRow("whole text only") << u"*.txt"_s << u"a.txt.bak"_s << false;
    }
    void pathPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(bool, matches);
        const QRegularExpression re = BatchGlob::compile(wildcardToRegExpPattern(pattern, WildcardReach::path));
        // An invalid expression matches nothing, so without this check the rows that expect false
        // would pass for the wrong reason.
        QVERIFY(re.isValid());
        QCOMPARE(BatchGlob::matchesWhole(re, text), matches);
    }

    void namePatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("ending in any case") << u"*.txt"_s << u"NOTES.TXT"_s << true;
        QTest::newRow("going on after the ending") << u"*.txt"_s << u"notes.txt.old"_s << false;
        // A plain $ in a Perl-style expression also matches just before a final line break, so an
        // end anchor of that kind would let this name through.
        QTest::newRow("a line break after the ending") << u"*.txt"_s << u"notes.txt\n"_s << false;
        QTest::newRow("one character") << u"?.csv"_s << u"a.csv"_s << true;
        QTest::newRow("literal braces and dollar") << u"{x}$.txt"_s << u"{x}$.txt"_s << true;
        QTest::newRow("literal pipe") << u"a|b"_s << u"a"_s << false;
    }
    void namePatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);
        const QRegularExpression re = BatchGlob::compile(wildcardToRegExpPattern(pattern, WildcardReach::name));
        QVERIFY(re.isValid());
        QCOMPARE(BatchGlob::matchesWhole(re, name), matches);
    }

    // The rows fit one rule: the last segment names a file when it has a dot that is neither its
    // first nor its last character. The second dot of .env.local counts, the leading dot of
    // .config does not, and the dot of v1.2/data sits in an earlier segment.
    void fileOrFolder_data()
    {
        QTest::addColumn<QString>("dst");
        QTest::addColumn<bool>("file");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("folder") << u"backup/2026"_s << false;
        QTest::newRow("file name") << u"backup/report.pdf"_s << true;
        QTest::newRow("hidden folder") << u"home/.config"_s << false;
        QTest::newRow("ends with a dot") << u"out/name."_s << false;
        QTest::newRow("dot in a folder only") << u"v1.2/data"_s << false;
        QTest::newRow("hidden file with extension") << u".env.local"_s << true;
    }
    void fileOrFolder()
    {
        QFETCH(QString, dst);
        QFETCH(bool, file);
        QCOMPARE(BatchGlob::looksLikeFile(dst), file);
    }
};

TARN_TEST_MAIN(TestBatchGlob)
#include "test_batch_glob.moc"
