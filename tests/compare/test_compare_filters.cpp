/*
 * Checks the exclude rules of a comparison in three places: the filter built from a rule list, the
 * texts stored under excludedFilters, and the tree of checkboxes that edits them. ExcludeRule
 * values link the three: fromRules turns a list into a filter whose apply works on rows, the
 * notifier writes and reads rules as JSON texts, and the tree takes a list in initialize and hands
 * one back in save. The notifier and the preferences are shared by the whole process, so init
 * renews the preferences before each test, and tests that add rules by hand call clearFilters
 * first.
 */
#include "compare_test_util.h"
#include "test_env.h"

#include "controller/compare/compare_exclude_filter.h"
#include "controller/compare/compare_filter_tree.h"
#include "controller/compare/filter_settings_notifier.h"
#include "model/filter_tree_node.h"
#include "db/preferences.h"

#include <limits>

namespace {
// A folder ignores `size`, gets -1 and keeps its whole path as its name. A file is named by the
// part after the last slash, so docs/song.mp3 becomes song.mp3. The ID simply repeats the path.
CompactFileItemPtr entry(const QString &path, qint64 size, bool dir = false)
{
    auto f = std::make_shared<CompactFileItem>();
    f->Path = path;
    f->ID = path;
    f->Name = dir ? path : path.section(QLatin1Char('/'), -1);
    f->Size = dir ? -1 : size;
    f->IsDir = dir;
    return f;
}

// An existRule carries isChecked false and is applied all the same: being in the list is what
// makes it count.
ExcludeRule pattern(const QString &p)
{
    return {ExcludeRuleType::existRule, p, false, 0};
}
// A customRule is in the list whether it is used or not, so here the tick decides if the filter
// applies it.
ExcludeRule own(const QString &p, bool ticked)
{
    return {ExcludeRuleType::customRule, p, ticked, 0};
}
// The size is in megabytes, and the rule text is the fixed word maxSize, so two limits differ only
// in tick and number.
ExcludeRule limit(qint64 mb, bool ticked)
{
    return {ExcludeRuleType::maxSize, QStringLiteral("maxSize"), ticked, mb};
}

// Reads the preferences directly instead of asking the notifier, so a test sees what was really
// written. An absent key reads as an empty list.
QStringList storedTexts()
{
    return Preferences::instance().getStringList(QStringLiteral("excludedFilters")).value_or(QStringList());
}

// Returns a reference into t.roots, good only until that list changes. An unknown name gives a
// null pointer, which callers here dereference without a check, so the name must match a category
// exactly.
const FilterTreeNodePtr &root(const CompareFilterTree &t, const QString &name)
{
    for (const FilterTreeNodePtr &r : t.roots) {
        if (r->name == name)
            return r;
    }
    static FilterTreeNodePtr none;
    return none;
}
} // namespace

// Lets QTest data tables carry a rule list as a column.
Q_DECLARE_METATYPE(QList<ExcludeRule>)

// The comparison's exclude rules: what they drop, how they are stored, and
// the tree the filter dialog edits.
class TestCompareFilters : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so rules stored
    // by one row do not reach the next.
    void init() { TestEnv::freshPreferences(); }

    // One row through the run's filter: dropped or kept, and what the top
    // bar counts as filtered out.
    void rowTest_data()
    {
        // An empty path means the row has no file on that side. `counted` is in files, not rows,
        // so a dropped pair adds 2.
        QTest::addColumn<QList<ExcludeRule>>("rules");
        QTest::addColumn<QString>("leftPath");
        QTest::addColumn<qint64>("leftSize");
        QTest::addColumn<QString>("rightPath");
        QTest::addColumn<qint64>("rightSize");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("counted");
        // 10 * 1048576 bytes, the exact size of a 10 MB limit. The limit is inclusive: this size
        // stays and one byte more is dropped.
        const qint64 tenMb = 10485760;
        QTest::newRow("10 MB keeps exactly 10 MB") << QList{limit(10, true)} << "a.bin" << tenMb << "" << 0LL << false << 0;
        QTest::newRow("10 MB drops one byte more") << QList{limit(10, true)} << "a.bin" << tenMb + 1 << "" << 0LL << true << 1;
        QTest::newRow("unticked limit is not applied") << QList{limit(10, false)} << "a.bin" << tenMb * 5 << "" << 0LL << false << 0;
        QTest::newRow("limit 0 applies nothing") << QList{limit(0, true)} << "a.bin" << tenMb << "" << 0LL << false << 0;
        // A pair stays while its left file is within the limit, although the right one has 20 MB.
        // With no left file, the same right size drops the row.
        QTest::newRow("left under, right over stays") << QList{limit(10, true)} << "a.bin" << 1LL << "a.bin" << tenMb * 2 << false << 0;
        QTest::newRow("right-only over the limit") << QList{limit(10, true)} << "" << 0LL << "a.bin" << tenMb * 2 << true << 1;
        // A pattern without a slash matches the file name in whatever folder it lies.
        QTest::newRow("*.mp3 at depth") << QList{pattern("*.mp3")} << "docs/music/deep/song.mp3" << 1LL << "" << 0LL << true << 1;
        QTest::newRow("*.mp3, a pair counts twice") << QList{pattern("*.mp3")} << "docs/song.mp3" << 1LL << "docs/song.mp3" << 2LL << true << 2;
        // The whole name has to match: song.mp3.txt contains .mp3 but does not end in it.
        QTest::newRow("*.mp3 keeps other files") << QList{pattern("*.mp3")} << "docs/song.mp3.txt" << 1LL << "" << 0LL << false << 0;
        QTest::newRow("unticked own pattern") << QList{own("*.iso", false)} << "x.iso" << 1LL << "" << 0LL << false << 0;
        QTest::newRow("ticked own pattern") << QList{own("*.iso", true)} << "x.iso" << 1LL << "" << 0LL << true << 1;
        // Anchored patterns are tested below the root of the item's own side.
        QTest::newRow("anchored, left root") << QList{pattern("/cache/**")} << "docs/cache/a" << 1LL << "" << 0LL << true << 1;
        QTest::newRow("anchored, right root") << QList{pattern("/cache/**")} << "" << 0LL << "backup/cache/a" << 1LL << true << 1;
        // Below docs this path is x/cache/a. The leading slash ties the pattern to the root
        // itself, so a cache folder one level down does not match.
        QTest::newRow("anchored, deeper") << QList{pattern("/cache/**")} << "docs/x/cache/a" << 1LL << "" << 0LL << false << 0;
    }
    void rowTest()
    {
        QFETCH(QList<ExcludeRule>, rules);
        QFETCH(QString, leftPath);
        QFETCH(qint64, leftSize);
        QFETCH(QString, rightPath);
        QFETCH(qint64, rightSize);
        QFETCH(bool, dropped);
        QFETCH(int, counted);
        const auto filter = CompareExcludeFilter::fromRules(rules);
        // A null side is how a CompareItem says that the file exists on the other side only.
        const auto row = std::make_shared<CompareItem>(leftPath.isEmpty() ? nullptr : entry(leftPath, leftSize),
                                                       rightPath.isEmpty() ? nullptr : entry(rightPath, rightSize));
        qint64 filteredOut = 0;
        // The two roots say what to cut off before an anchored pattern is tried: docs/cache/a is
        // tested as cache/a below docs, and backup/cache/a as cache/a below backup.
        const CompareBatch kept = filter.apply({row}, QStringLiteral("docs"), QStringLiteral("backup"), filteredOut);
        QCOMPARE(kept.isEmpty(), dropped);
        QCOMPARE(filteredOut, qint64(counted));
    }

    // The root an item is tested below is the one of its own side, also
    // when the left root is the remote's root or a prefix of the right root.
    void anchoredPatternUsesItsSideRoot_data()
    {
        QTest::addColumn<QString>("leftRoot");
        QTest::addColumn<QString>("rightRoot");
        QTest::addColumn<QString>("rightPath");
        // Tested below the empty left root, this path would keep its backup folder and miss the
        // anchor.
        QTest::newRow("left root empty") << "" << "backup" << "backup/cache/a";
        // docs2/cache/a also begins with the text docs, so choosing the root by comparing leading
        // characters would pick the left one and cut in the wrong place.
        QTest::newRow("left root a prefix") << "docs" << "docs2" << "docs2/cache/a";
    }
    void anchoredPatternUsesItsSideRoot()
    {
        QFETCH(QString, leftRoot);
        QFETCH(QString, rightRoot);
        QFETCH(QString, rightPath);
        const auto filter = CompareExcludeFilter::fromRules({pattern("/cache/**")});
        qint64 out = 0;
        const auto row = std::make_shared<CompareItem>(nullptr, entry(rightPath, 1));
        QVERIFY(filter.apply({row}, leftRoot, rightRoot, out).isEmpty());
        QCOMPARE(out, 1);
    }

    // Folder rows always pass, so the walk and its folder rows stay whole.
    void foldersAreNeverDropped()
    {
        // The pattern * fits any file name, so the row below can stay only because it is a folder
        // row.
        const auto filter = CompareExcludeFilter::fromRules({pattern("*"), limit(1, true)});
        auto dir = entry(QStringLiteral("docs/big.mp3"), 0, true);
        qint64 out = 0;
        QCOMPARE(filter.apply({std::make_shared<CompareItem>(dir, dir, true)}, QString(), QString(), out).size(), 1);
        QCOMPARE(out, 0);
    }

    // Each applied pattern becomes one text with a leading minus. *.iso comes both as an own and
    // as a catalogue pattern but is listed once, at its first place, and the unticked *.tmp is
    // left out. Of the two limits only the ticked one counts: 7 * 1048576 = 7340032 bytes.
    void ruleTexts()
    {
        const auto filter = CompareExcludeFilter::fromRules(
            {own("*.iso", true), pattern("*.mp3"), own("*.tmp", false), pattern("*.iso"), limit(3, false), limit(7, true)});
        QCOMPARE(filter.ruleTexts(), (QStringList{"-*.iso", "-*.mp3"}));
        QCOMPARE(filter.sizeLimit(), std::optional<qint64>(7 * 1048576LL));
        QVERIFY(filter.isActive());
        // A list that holds nothing but unticked rules makes an inactive filter, while a ticked
        // limit is enough on its own to make it active.
        QVERIFY(!CompareExcludeFilter::fromRules({limit(3, false), own("*.x", false)}).isActive());
        QVERIFY(CompareExcludeFilter::fromRules({limit(3, true)}).isActive());
    }

    // Megabytes to bytes never leave the 64-bit range.
    void sizeLimitSaturates_data()
    {
        QTest::addColumn<qint64>("mb");
        QTest::addColumn<qint64>("bytes");
        const qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("10") << 10LL << 10485760LL;
        // The largest count that still fits is 8796093022207, which gives 9223372036853727232
        // bytes. One megabyte more would be 2^63, one past the largest qint64, so the result stays
        // at that maximum.
        QTest::newRow("largest exact") << max / 1048576 << (max / 1048576) * 1048576;
        QTest::newRow("one more") << max / 1048576 + 1 << max;
        QTest::newRow("max") << max << max;
    }
    void sizeLimitSaturates()
    {
        QFETCH(qint64, mb);
        QFETCH(qint64, bytes);
        QCOMPARE(CompareExcludeFilter::megabytesToBytes(mb), bytes);
        const auto filter = CompareExcludeFilter::fromRules({limit(mb, true)});
        qint64 out = 0;
        // 4096 bytes lie below each limit in the table. If the product wrapped round to a negative
        // number, this small file would count as too big and the row would vanish.
        const auto row = std::make_shared<CompareItem>(entry(QStringLiteral("f"), 4096), nullptr);
        QCOMPARE(filter.apply({row}, QString(), QString(), out).size(), 1);
    }

    // A pattern the glob converter rejects is reported with its text.
    void badGlobIsReported()
    {
        try {
            // Patterns are converted while the filter is built, so the error comes from fromRules,
            // before any row is looked at.
            CompareExcludeFilter::fromRules({own("a***", true)});
            QFAIL("no error");
        } catch (const FilterFormatError &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Too many stars in glob: ")), qPrintable(e.message()));
        }
        // Unticked, it is not applied and so not converted.
        QVERIFY(!CompareExcludeFilter::fromRules({own("a***", false)}).isActive());
    }

    // ---- Stored rules ----

    // One malformed stored text is skipped; the others load.
    void malformedStoredRuleIsSkipped()
    {
        // Written straight to the preferences, because the notifier takes finished rules and could
        // not produce these texts. Three of the five are bad in different ways: broken JSON, an
        // unknown type, and isChecked given as a string instead of a boolean. The first and the
        // last load, in their stored order.
        Preferences::instance().setStringList(
            QStringLiteral("excludedFilters"),
            {QString::fromUtf8(pattern("*.mp3").toJsonText()), QStringLiteral("{not json"),
             QStringLiteral(R"({"type":"unknown","rule":"x","isChecked":true,"size":0})"),
             QStringLiteral(R"({"type":"maxSize","rule":"maxSize","isChecked":"yes","size":3})"),
             QString::fromUtf8(limit(10, true).toJsonText())});
        const QList<ExcludeRule> rules = FilterSettingsNotifier::instance().loadFilters();
        QCOMPARE(rules, (QList<ExcludeRule>{pattern("*.mp3"), limit(10, true)}));
    }

    // Type and text together identify a rule. The second own *.iso is therefore ignored and the
    // first keeps its tick, while the catalogue's *.iso is a separate entry. clearFilters empties
    // the list in memory and also removes the stored key.
    void storeAddAndClear()
    {
        FilterSettingsNotifier &n = FilterSettingsNotifier::instance();
        // The notifier outlives a single test and may still hold rules in memory, which init does
        // not clear.
        n.clearFilters();
        n.addFilter(own("*.iso", true));
        n.addFilter(own("*.iso", false)); // same type and text: kept once
        n.addFilter(pattern("*.iso"));
        n.saveFilters();
        QCOMPARE(storedTexts(),
                 (QStringList{R"({"type":"customRule","rule":"*.iso","isChecked":true,"size":0})",
                              R"({"type":"existRule","rule":"*.iso","isChecked":false,"size":0})"}));
        QCOMPARE(n.loadFilters().size(), 2);
        n.clearFilters();
        QVERIFY(n.state().isEmpty());
        QVERIFY(!Preferences::instance().contains(QStringLiteral("excludedFilters")));
    }

    // ---- The catalogue and the dialog's tree ----

    void catalogue()
    {
        const auto &cat = defaultFilters();
        QStringList names;
        int patterns = 0;
        for (const auto &c : cat) {
            names << c->name;
            patterns += c->children.size();
        }
        // The order matters to other tests here: ticking looks up the untouched Image category as
        // entry 2.
        QCOMPARE(names, (QStringList{"Music", "Video", "Image", "Document", "Google Docs", "Box Docs"}));
        // A change to the catalogue also touches the numbers used further down: 33 patterns in
        // Music, with *.mp3 at index 21.
        QCOMPARE(patterns, 187);
        QStringList defaults;
        for (const QString &p : getEnabledFilterRules(cat))
            defaults << p;
        QCOMPARE(defaults, (QStringList{"*.gdoc", "*.gdraw", "*.gjam", "*.gform", "*.gscript", "*.gsheet",
                                        "*.gslides", "*.gtable", "*.boxnote", "*.webdoc"}));
    }

    // Stored rules shown again: catalogue ticks, own patterns under Others
    // with their ticks, the size limit (also when it is not ticked).
    void treeFromStoredRules()
    {
        CompareFilterTree t;
        // *.bak comes twice, as own pattern and as applied pattern, the way save writes a ticked
        // own one. It must show up once under Others and not as a second node.
        t.initialize({own("*.iso", false), own("*.bak", true), pattern("*.mp3"), pattern("*.bak"), limit(25, false)});
        QCOMPARE(t.roots.size(), 7);
        QCOMPARE(t.roots.last()->name, QStringLiteral("Others"));
        QVERIFY(!t.maxSizeEnabled);
        QCOMPARE(t.maxSizeText, QStringLiteral("25"));
        const auto &music = root(t, "Music");
        // One of Music's 33 patterns is ticked, so the category is indeterminate and not checked.
        QVERIFY(!music->isChecked);
        QVERIFY(music->isIndeterminate);
        QVERIFY(!root(t, "Google Docs")->isChecked); // only stored ticks count here
        QCOMPARE(t.othersNode->children.size(), 2);
        QCOMPARE(t.othersNode->children[0]->name, QStringLiteral("*.iso"));
        QVERIFY(!t.othersNode->children[0]->isChecked);
        QVERIFY(t.othersNode->children[1]->isChecked);
        QVERIFY(t.othersNode->children[1]->isRemovable);
        QVERIFY(t.othersNode->isIndeterminate);
    }

    // Ticking a category passes its new state to all its patterns, and ticking a pattern works out
    // the state of its category again.
    void ticking()
    {
        CompareFilterTree t;
        t.initialize({});
        const auto &image = root(t, "Image");
        t.tick(*image);
        QVERIFY(image->isChecked);
        for (const auto &c : image->children)
            QVERIFY(c->isChecked);
        // The pattern was ticked along with its category, so this click unticks it and leaves the
        // category partly ticked.
        t.tick(*image->children[3]);
        QVERIFY(!image->isChecked);
        QVERIFY(image->isIndeterminate);
        t.tick(*image); // an indeterminate category ticks everything
        QVERIFY(image->isChecked);
        QVERIFY(!image->isIndeterminate);
        t.tick(*image);
        // Image was the only category ticked, so an empty result also shows that initialize with
        // no rules ticks nothing, not even the catalogue's defaults. Only reset brings those.
        QCOMPARE(getEnabledFilterRules(t.roots), QStringList());
        // The catalogue itself never changes.
        QVERIFY(!defaultFilters()[2]->isChecked);
        QVERIFY(!defaultFilters()[2]->children[3]->isChecked);
    }

    // addPattern trims its text first, then returns false for a blank one or one already under
    // Others. A new pattern goes to the end and starts unticked.
    void addingPatterns()
    {
        CompareFilterTree t;
        t.initialize({own("*.iso", true)});
        QVERIFY(!t.addPattern(QStringLiteral(" *.iso ")));
        QVERIFY(!t.addPattern(QStringLiteral("   ")));
        QVERIFY(t.addPattern(QStringLiteral(" *.tmp")));
        QCOMPARE(t.othersNode->children.size(), 2);
        QCOMPARE(t.othersNode->children[1]->name, QStringLiteral("*.tmp"));
        QVERIFY(!t.othersNode->children[1]->isChecked);
        t.remove(t.othersNode->children[0].get());
        QCOMPARE(t.othersNode->children.size(), 1);
        // Catalogue patterns cannot be removed.
        t.remove(root(t, "Music")->children[0].get());
        // The call before this one had no effect: Music still has all its 33 patterns.
        QCOMPARE(root(t, "Music")->children.size(), 33);
    }

    // OK stores: own patterns, then the ticked patterns breadth-first (own
    // ticked ones again), then the size limit when the field holds a number.
    void saving_data()
    {
        QTest::addColumn<QString>("sizeText");
        QTest::addColumn<bool>("sizeTicked");
        QTest::addColumn<QString>("lastStored");
        QTest::newRow("limit") << "10" << true << R"({"type":"maxSize","rule":"maxSize","isChecked":true,"size":10})";
        QTest::newRow("limit not ticked") << "3" << false << R"({"type":"maxSize","rule":"maxSize","isChecked":false,"size":3})";
        // Without a number no limit is written, ticked or not, so the last text is that of the
        // ticked own pattern.
        QTest::newRow("empty field") << "" << true << R"({"type":"existRule","rule":"*.bak","isChecked":false,"size":0})";
        // The number does not fit 64 bits and is stored as the largest qint64 instead of being
        // lost.
        QTest::newRow("too many digits") << "99999999999999999999999" << true
                                         << R"({"type":"maxSize","rule":"maxSize","isChecked":true,"size":9223372036854775807})";
    }
    void saving()
    {
        QFETCH(QString, sizeText);
        QFETCH(bool, sizeTicked);
        QFETCH(QString, lastStored);
        CompareFilterTree t;
        t.initialize({});
        t.tick(*root(t, "Music")->children[21]); // *.mp3
        t.addPattern(QStringLiteral("*.bak"));
        t.addPattern(QStringLiteral("*.iso"));
        t.tick(*t.othersNode->children[0]);
        t.maxSizeText = sizeText;
        t.maxSizeEnabled = sizeTicked;
        t.save(FilterSettingsNotifier::instance());
        const QStringList stored = storedTexts();
        // *.bak is ticked and so stored twice: as an own pattern with its tick, and as an applied
        // pattern. *.iso is unticked and stored only as an own pattern, which keeps it in the
        // dialog.
        QCOMPARE(stored.mid(0, 4),
                 (QStringList{R"({"type":"customRule","rule":"*.bak","isChecked":true,"size":0})",
                              R"({"type":"customRule","rule":"*.iso","isChecked":false,"size":0})",
                              R"({"type":"existRule","rule":"*.mp3","isChecked":false,"size":0})",
                              R"({"type":"existRule","rule":"*.bak","isChecked":false,"size":0})"}));
        QCOMPARE(stored.last(), lastStored);

        // Shown again as saved.
        CompareFilterTree again;
        again.initialize(FilterSettingsNotifier::instance().loadFilters());
        // *.bak appears once although it was stored twice, so saving and opening again does not
        // multiply it.
        QCOMPARE(getEnabledFilterRules(again.roots), (QStringList{"*.mp3", "*.bak"}));
        QCOMPARE(again.maxSizeText.isEmpty(), sizeText.isEmpty());
    }

    // Reset removes the stored rules at once and shows the catalogue's
    // defaults, with no own patterns and no limit.
    void reset()
    {
        FilterSettingsNotifier &n = FilterSettingsNotifier::instance();
        n.clearFilters();
        n.addFilter(pattern("*.mp3"));
        n.addFilter(limit(5, true));
        n.saveFilters();
        CompareFilterTree t;
        // The tree starts with a stored tick, a stored limit and, from the next line, an own
        // pattern, so reset has one of each to remove.
        t.initialize(n.loadFilters());
        t.addPattern(QStringLiteral("*.x"));
        t.reset(n);
        QVERIFY(!Preferences::instance().contains(QStringLiteral("excludedFilters")));
        QVERIFY(t.othersNode->children.isEmpty());
        QVERIFY(!t.maxSizeEnabled);
        QVERIFY(t.maxSizeText.isEmpty());
        // The defaults are ticked in the tree only. Nothing is stored until save, which is why the
        // rules loaded at the end are still empty.
        QVERIFY(root(t, "Google Docs")->isChecked);
        QVERIFY(!root(t, "Music")->isIndeterminate);
        // Others stays as the last root even with no patterns, and othersNode still points to that
        // same node.
        QCOMPARE(t.roots.last(), t.othersNode);
        // A comparison started now applies nothing.
        QVERIFY(!CompareExcludeFilter::fromRules(n.loadFilters()).isActive());
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
TARN_TEST_MAIN(TestCompareFilters)
#include "test_compare_filters.moc"
