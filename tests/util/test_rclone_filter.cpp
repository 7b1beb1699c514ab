/*
 * Checks how rclone filter globs become regular expressions, how a list of rules decides whether a
 * file is left out, and how exclude rules travel through JSON. Qt Test runs a slot once for each
 * row of the slot with the same name plus _data, so a new case usually needs just a row. The
 * conversion rows compare expression text, while the decision rows send a path through a whole
 * RcloneFilter. Whether a backslash separates folders comes from a shared source, which has to be
 * set before the filter is asked. Bad globs and bad JSON both surface as FilterFormatError.
 */
#include "test_env.h"

#include "util/rclone_filter.h"
#include "util/rclone_path.h"

class TestRcloneFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A row fills either expression or error, and an empty error means that the conversion must
    // succeed. The expected texts show the anchoring: a leading slash gives ^/, and without one
    // (^|/) lets the glob match at any depth, though only from the start of a name.
    void globConversion_data()
    {
        QTest::addColumn<QString>("glob");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("error");
        QTest::newRow("any depth") << QStringLiteral("*.iso") << QStringLiteral("(^|/)[^/]*\\.iso$") << QString();
        QTest::newRow("files in root folder") << QStringLiteral("/.git/*") << QStringLiteral("^/\\.git/[^/]*$")
                                              << QString();
        QTest::newRow("below root folder") << QStringLiteral("/.git/") << QStringLiteral("^/\\.git/.*$") << QString();
        QTest::newRow("below any folder") << QStringLiteral(".git/") << QStringLiteral("(^|/)\\.git/.*$") << QString();
        QTest::newRow("alternatives") << QStringLiteral("*.{jpg,png}") << QStringLiteral("(^|/)[^/]*\\.(jpg|png)$")
                                      << QString();
        QTest::newRow("root only") << QStringLiteral("/") << QStringLiteral("^/$") << QString();
        QTest::newRow("question mark and class")
            << QStringLiteral("a?[b-c].txt") << QStringLiteral("(^|/)a[^/][b-c]\\.txt$") << QString();
        QTest::newRow("comma outside braces and specials")
            << QStringLiteral("a,b+(c)|^$-") << QStringLiteral("(^|/)a,b\\+\\(c\\)\\|\\^\\$\\-$") << QString();
        QTest::newRow("class shorthand") << QStringLiteral("\\d.log") << QStringLiteral("(^|/)\\d\\.log$")
                                         << QString();
        QTest::newRow("escaped character")
            << QStringLiteral("a\\*b") << QStringLiteral("(^|/)a\\\\*b$") << QString();
        QTest::newRow("raw section") << QStringLiteral("{{.*\\.jpe?g}}") << QStringLiteral("(^|/)([^/]*\\.jpe?g)$")
                                     << QString();
        // Inside {{ }} a .* is narrowed to [^/]*, and the change also reaches what was converted
        // before the section. The ** in front is narrowed with it, so the part before the slash no
        // longer crosses folders.
        QTest::newRow("raw section reaches an earlier double star")
            << QStringLiteral("**/{{x.*}}") << QStringLiteral("(^|/)[^/]*/(x[^/]*)$") << QString();
        // Of the three closing braces the first ends the count {2} and the last two close the raw
        // section. Closing at the first pair would cut the count open.
        QTest::newRow("raw section with a count")
            << QStringLiteral("{{a{2}}}") << QStringLiteral("(^|/)(a{2})$") << QString();
        QTest::newRow("three stars") << QStringLiteral("***") << QString()
                                     << QStringLiteral("Too many stars in glob: ***");
        QTest::newRow("star in a folder pattern") << QStringLiteral("a*/") << QStringLiteral("(^|/)a[^/]*/.*$")
                                                  << QString();
        QTest::newRow("error shows the glob as converted")
            << QStringLiteral("/***/") << QString() << QStringLiteral("Too many stars in glob: ***/**");
        QTest::newRow("stray closing bracket") << QStringLiteral("a]") << QString()
                                               << QStringLiteral("Mismatched ']' in glob a]");
        QTest::newRow("open bracket") << QStringLiteral("/[ab") << QString()
                                      << QStringLiteral("Mismatched '[' and ']' in glob [ab");
        QTest::newRow("open brace") << QStringLiteral("{a") << QString()
                                    << QStringLiteral("Mismatched '{' and '}' in glob {a");
        QTest::newRow("stray closing brace") << QStringLiteral("a}") << QString()
                                             << QStringLiteral("Mismatched '{' and '}' in glob a}");
        QTest::newRow("nested braces") << QStringLiteral("{a{b}}") << QString()
                                       << QStringLiteral("Can't nest '{' '}' in glob {a{b}}");
        QTest::newRow("open raw section") << QStringLiteral("{{abc}") << QString()
                                          << QStringLiteral("Mismatched '{{' and '}}' in glob {{abc}");
        QTest::newRow("raw section that does not compile")
            << QStringLiteral("{{a(}}") << QString() << QStringLiteral("Bad glob pattern");
    }
    // Without an expected error the call must return, and with one it must throw. The first check
    // in each branch catches the opposite outcome.
    void globConversion()
    {
        QFETCH(QString, glob);
        QFETCH(QString, expression);
        QFETCH(QString, error);
        try {
            const QRegularExpression re = RcloneFilter::globToRegExp(glob);
            QVERIFY2(error.isEmpty(), "expected an error");
            QCOMPARE(re.pattern(), expression);
            QVERIFY(re.isValid());
        } catch (const FilterFormatError &e) {
            QVERIFY2(!error.isEmpty(), qPrintable(e.message()));
            // This message ends with the regular expression engine's own text, so it is compared
            // only up to the colon in front of that text.
            if (error.startsWith(QLatin1String("Bad glob pattern")))
                QVERIFY2(e.message().startsWith(QStringLiteral("Bad glob pattern '{{a(}}' (regexp '(^|/)(a()$'): ")),
                         qPrintable(e.message()));
            else
                QCOMPARE(e.message(), error);
        }
    }

    // The last matching rule decides, and a file that matches none is kept unless the list holds
    // an include rule. Paths are matched relative to basePath with a slash in front: docs/a/b.txt
    // below docs is tested as /a/b.txt.
    void shouldExclude_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("fullPath");
        QTest::addColumn<QString>("basePath");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<bool>("excluded");
        const QStringList isoOut{QStringLiteral("- *.iso")};
        QTest::newRow("empty filter") << QStringList() << QStringLiteral("/a/b.iso") << QString() << false << false;
        QTest::newRow("folder never") << isoOut << QStringLiteral("/a/b.iso") << QString() << true << false;
        QTest::newRow("exclude at depth") << isoOut << QStringLiteral("/a/b.iso") << QString() << false << true;
        QTest::newRow("case-sensitive") << QStringList{QStringLiteral("- *.ISO")} << QStringLiteral("/a/b.iso")
                                        << QString() << false << false;
        const QStringList onlyTxt{QStringLiteral("+ *.txt")};
        QTest::newRow("include rule leaves the rest out")
            << onlyTxt << QStringLiteral("/a/b.doc") << QString() << false << true;
        QTest::newRow("include rule keeps its files")
            << onlyTxt << QStringLiteral("/a/b.txt") << QString() << false << false;
        // A line without + or - counts as an include, so it also turns on the rule that unmatched
        // files are left out; b.doc is excluded though no line names it.
        QTest::newRow("bare glob is an include") << QStringList{QStringLiteral("*.iso")} << QStringLiteral("/a/b.doc")
                                                 << QString() << false << true;
        QTest::newRow("later include wins")
            << QStringList{QStringLiteral("- *.tmp"), QStringLiteral("+ keep.tmp")} << QStringLiteral("/x/keep.tmp")
            << QString() << false << false;
        QTest::newRow("later exclude wins")
            << QStringList{QStringLiteral("+ keep.tmp"), QStringLiteral("- *.tmp")} << QStringLiteral("/x/keep.tmp")
            << QString() << false << true;
        // Neither line gives a rule. Read as a bare glob, the # line would be an include and b.iso
        // would be left out.
        QTest::newRow("comment and blank lines")
            << QStringList{QStringLiteral("#- *.iso"), QStringLiteral("   ")} << QStringLiteral("/a/b.iso") << QString()
            << false << false;
        QTest::newRow("relative to the base")
            << QStringList{QStringLiteral("- /a/*")} << QStringLiteral("docs/a/b.txt") << QStringLiteral("docs")
            << false << true;
        QTest::newRow("outside the base")
            << QStringList{QStringLiteral("- /docs/a/*")} << QStringLiteral("docs/a/b.txt") << QStringLiteral("other")
            << false << true;
        // The text docs starts docsX, but it is not a parent folder of it. Cutting it off would
        // leave X/b.txt, which the rule misses.
        QTest::newRow("base only on a folder boundary")
            << QStringList{QStringLiteral("- /docsX/*")} << QStringLiteral("docsX/b.txt") << QStringLiteral("docs")
            << false << true;
        QTest::newRow("base ending in a slash")
            << QStringList{QStringLiteral("- /b.txt")} << QStringLiteral("/srv/docs/b.txt")
            << QStringLiteral("/srv/docs/") << false << true;
        QTest::newRow("dot segments and doubled slashes resolved")
            << QStringList{QStringLiteral("- /c/*.log")} << QStringLiteral("/base/a/..//c/./x.log")
            << QStringLiteral("/base") << false << true;
        QTest::newRow("backslash is a name character")
            << QStringList{QStringLiteral("- /a/b.txt")} << QStringLiteral("a\\b.txt") << QString() << false << false;
        // The backslash before slash.txt belongs to the name here, while (^|/) asks for the start
        // of the path or a slash in that place.
        QTest::newRow("a rule for the name's tail misses it")
            << QStringList{QStringLiteral("- slash.txt")} << QStringLiteral("dir/back\\slash.txt") << QString() << false
            << false;
        QTest::newRow("a rule for the whole name hits it")
            << QStringList{QStringLiteral("- back?slash.txt")} << QStringLiteral("dir/back\\slash.txt") << QString()
            << false << true;
        // On a Windows connection "\\" separates.
        QTest::newRow("windows: backslashes are separators")
            << QStringList{QStringLiteral("- /a/b.txt")} << QStringLiteral("win:a\\b.txt") << QString() << false << true;
    }
    void shouldExclude()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, fullPath);
        QFETCH(QString, basePath);
        QFETCH(bool, isDir);
        QFETCH(bool, excluded);
        // The win: prefix is a marker used by the rows and no part of the path, so it is cut off
        // before the filter sees it.
        const bool windows = fullPath.startsWith(QLatin1String("win:"));
        if (windows)
            fullPath.remove(0, 4);
        // The source outlives this filter, so an empty function is set at the end to keep later
        // tests from getting this row's answer. The flag is captured by value, which keeps the
        // function valid after the row's locals are gone.
        setRcloneOnWindowsSource([windows] { return windows; });
        RcloneFilter filter;
        filter.addRules(lines);
        QCOMPARE(filter.shouldExclude(fullPath, basePath, isDir), excluded);
        setRcloneOnWindowsSource({});
    }

    // Lines are added in order, and the first bad one stops the call by throwing. Rules before it
    // stay and later lines are not added, so only - *.iso remains of the three.
    void addRulesKeepsLinesBeforeABadOne()
    {
        RcloneFilter filter;
        try {
            filter.addRules({QStringLiteral("- *.iso"), QStringLiteral("+ a]"), QStringLiteral("- *.tmp")});
            QFAIL("no error");
        } catch (const FilterFormatError &e) {
            QCOMPARE(e.message(), QStringLiteral("Mismatched ']' in glob a]"));
        }
        QCOMPARE(filter.rules().size(), 1);
        QCOMPARE(filter.rules().first().toString(), QStringLiteral("- *.iso"));
        // The rejected line began with + but must not count as an include, or files that no rule
        // matches would be left out.
        QVERIFY(!filter.hasIncludeRule());
        filter.addRule(QStringLiteral("+   keep.iso  "));
        QCOMPARE(filter.rules().last().toString(), QStringLiteral("+ keep.iso"));
        QVERIFY(filter.hasIncludeRule());
        filter.clearRules();
        QVERIFY(filter.rules().isEmpty());
        QVERIFY(!filter.hasIncludeRule());
    }

    // The JSON text is compared byte for byte, key order included. A QJsonObject keeps its keys
    // sorted, so printing one directly would put isChecked first and type last.
    void excludeRuleJson()
    {
        const ExcludeRule rule{ExcludeRuleType::existRule, QStringLiteral("*.tmp \"x\""), true, 12};
        QCOMPARE(ExcludeRule::fromJson(rule.toJson()), rule);
        QCOMPARE(rule.toJsonText(),
                 QByteArray("{\"type\":\"existRule\",\"rule\":\"*.tmp \\\"x\\\"\",\"isChecked\":true,\"size\":12}"));
        QCOMPARE(ExcludeRule::fromJson(QJsonDocument::fromJson(rule.toJsonText()).object()), rule);
        const ExcludeRule size = ExcludeRule::fromJson(
            QJsonDocument::fromJson("{\"type\": \"maxSize\", \"rule\": \"maxSize\", \"isChecked\": false, \"size\": -1}").object());
        // The outer parentheses keep the commas of the braced value from being read as separate
        // macro arguments.
        QCOMPARE(size, (ExcludeRule{ExcludeRuleType::maxSize, QStringLiteral("maxSize"), false, -1}));
        QCOMPARE(size.toString(),
                 QStringLiteral("ExcludeRule(type: maxSize, rule: \"maxSize\", isChecked: \"false\", size: \"-1\")"));
    }

    // Values are neither filled in nor converted: a missing size does not become 0, the string
    // "true" does not become a bool, and 1.5 is not cut to 1.
    void excludeRuleRejects_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("unknown type") << QByteArray("{\"type\":\"other\",\"rule\":\"a\",\"isChecked\":true,\"size\":0}");
        QTest::newRow("missing key") << QByteArray("{\"type\":\"customRule\",\"rule\":\"a\",\"isChecked\":true}");
        QTest::newRow("wrong type") << QByteArray("{\"type\":\"customRule\",\"rule\":\"a\",\"isChecked\":\"true\",\"size\":0}");
        QTest::newRow("fractional size") << QByteArray("{\"type\":\"maxSize\",\"rule\":\"a\",\"isChecked\":true,\"size\":1.5}");
    }
    void excludeRuleRejects()
    {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(FilterFormatError, ExcludeRule::fromJson(QJsonDocument::fromJson(json).object()));
    }
};

// The class carries Q_OBJECT in a source file, so its generated .moc has to be included after the
// class definition; without it the meta-object code is missing at link time.
TARN_TEST_MAIN(TestRcloneFilter)
#include "test_rclone_filter.moc"
