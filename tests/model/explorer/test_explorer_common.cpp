/*
 * Checks the functions that turn a folder's entries into listing rows: cell texts, icons,
 * duplicate detection, sorting and the row that leads upwards. Entries are built in memory by a
 * small helper, so no remote is contacted. The table-driven tests take their rows from the
 * matching _data slot, while the others build their own input and compare results directly. Where
 * it matters which of several equally named entries is returned, the tests compare shared pointers
 * instead of names.
 */
#include "test_env.h"

#include "model/explorer/explorer_common.h"

namespace {
// Folders ignore the size and MIME arguments: they get size -1 and inode/directory whatever the
// caller passes. For files, the default of -1 stands for an unknown size, which the size cell
// shows as blank and the folder total leaves out.
FileItemPtr entry(const QString &name, bool dir, qint64 size = -1, const QString &mime = QString(),
                  const QString &modTime = QString())
{
    auto i = std::make_shared<FileItem>();
    i->Name = name;
    i->Path = QStringLiteral("f/") + name;
    i->ID = i->Path;
    i->IsDir = dir;
    i->Size = dir ? -1 : size;
    i->MimeType = dir ? QStringLiteral("inode/directory") : mime;
    i->ModTime = modTime;
    return i;
}

// Reduces a listing to its names in row order, so one QCOMPARE checks both content and order and a
// failure points at the first differing row.
QStringList names(const QList<FileItemPtr> &items)
{
    QStringList out;
    for (const FileItemPtr &i : items)
        out << i->Name;
    return out;
}
} // namespace

// The listing's cell texts, icons, duplicates, orders and navigation row.
class TestExplorerCommon : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot named like a test plus _data first, then calls the test once per row.
    // The column names must match the QFETCH names in typeTexts.
    void typeTexts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("type");
        // Icons travel as int, so the enum needs no metatype registration to be stored in the
        // table.
        QTest::addColumn<int>("icon");
        // A known file name extension decides both type and icon. Most rows below leave the MIME
        // type empty to show that the extension is enough.
        QTest::newRow("archive") << "a.7z" << "application/x-7z-compressed" << "Archive" << int(DisplayIcon::archive);
        QTest::newRow("exe") << "setup.exe" << "" << "Application" << int(DisplayIcon::application);
        QTest::newRow("text") << "notes.txt" << "text/plain" << "Text Document" << int(DisplayIcon::textPage);
        QTest::newRow("word") << "cv.docx" << "" << "Word Document" << int(DisplayIcon::textPage);
        QTest::newRow("pdf") << "a.pdf" << "" << "PDF Document" << int(DisplayIcon::pdf);
        QTest::newRow("image") << "p.jpeg" << "" << "Image" << int(DisplayIcon::image);
        QTest::newRow("audio") << "s.flac" << "" << "Audio" << int(DisplayIcon::audio);
        QTest::newRow("video") << "m.mkv" << "" << "Video" << int(DisplayIcon::video);
        QTest::newRow("installer") << "x.msi" << "" << "Installer" << int(DisplayIcon::installer);
        // Extensions compare exactly: upper case falls back to the MIME type.
        QTest::newRow("upper case") << "PHOTO.JPG" << "image/jpeg" << "jpg" << int(DisplayIcon::file);
        // The extension here is htm but the expected text is html, so the text comes from the MIME
        // type. The MIME type matches although it is in upper case, unlike extensions. A type
        // found this way still gets the generic file icon.
        QTest::newRow("mime table") << "page.htm" << "TEXT/HTML" << "html" << int(DisplayIcon::file);
        QTest::newRow("no dot is its own extension") << "txt" << "" << "Text Document" << int(DisplayIcon::textPage);
        // Neither the name nor the MIME type is known, so the type cell stays blank and the icon
        // is the generic one.
        QTest::newRow("unknown") << "README" << "application/x-nothing-known" << "" << int(DisplayIcon::file);
    }
    void typeTexts()
    {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(QString, type);
        QFETCH(int, icon);
        const FileItemPtr f = entry(name, false, 1, mime);
        QCOMPARE(listingTypeText(*f), type);
        QCOMPARE(int(getDisplayIconData(*f)), icon);
        // Every file row has the same grey, whatever its icon. QRgb is laid out as AARRGGBB, so
        // the leading FF means fully opaque.
        QCOMPARE(getDisplayIconColor(*f), QRgb(0xFF9E9E9E));
    }

    void folderAndNavigationCells()
    {
        const FileItemPtr folder = entry(QStringLiteral("docs"), true);
        QCOMPARE(listingTypeText(*folder), QStringLiteral("Folder"));
        QCOMPARE(listingSizeText(*folder), QString());
        QCOMPARE(int(getDisplayIconData(*folder)), int(DisplayIcon::folder));
        QCOMPARE(getDisplayIconColor(*folder), QRgb(0xFFFBC02D));

        // The second argument is the path the listing is rooted at. The folder a/b lies below the
        // empty root, so the row is "..", with an up arrow and a blank type even though it is a
        // directory.
        const FileItemPtr up = makeNavigationRow(FileItem::folder(QStringLiteral("r"), QStringLiteral("a/b")), QString());
        QCOMPARE(up->Name, QStringLiteral(".."));
        QCOMPARE(listingTypeText(*up), QString());
        QCOMPARE(int(getDisplayIconData(*up)), int(DisplayIcon::arrowUp));
        QCOMPARE(getDisplayIconColor(*up), QRgb(0xFF9E9E9E));
        // Here the folder is the root itself, so the row becomes "." with a down arrow and, unlike
        // "..", shows the Folder type.
        const FileItemPtr here = makeNavigationRow(FileItem::folder(QStringLiteral("r"), QString()), QString());
        QCOMPARE(here->Name, QStringLiteral("."));
        QCOMPARE(listingTypeText(*here), QStringLiteral("Folder"));
        QCOMPARE(int(getDisplayIconData(*here)), int(DisplayIcon::arrowDown));
    }

    void sizeAndDateCells()
    {
        // 1536 / 1024 = 1.5, shown as 2 KB: the cell rounds to whole units and does not cut off
        // the fraction.
        QCOMPARE(listingSizeText(*entry(QStringLiteral("a"), false, 1536)), QStringLiteral("2 KB"));
        QCOMPARE(listingSizeText(*entry(QStringLiteral("a"), false, -1)), QString());
        // Without a modification time the date cell is blank; no placeholder date appears.
        QCOMPARE(listingDateText(*entry(QStringLiteral("a"), false, 1)), QString());
        // rclone's nine fraction digits and an offset; shown in local time.
        const QString stamp = QStringLiteral("2024-03-05T10:20:30.123456789+00:00");
        // The expected text is converted to local time as well, so the test passes in whatever
        // time zone the machine uses.
        const QString expected = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::UTC)
                                     .toLocalTime()
                                     .toString(QStringLiteral("MM/dd/yyyy HH:mm"));
        QCOMPARE(listingDateText(*entry(QStringLiteral("a"), false, 1, QString(), stamp)), expected);
        QCOMPARE(listingDateText(*entry(QStringLiteral("a"), false, 1, QString(), QStringLiteral("2024-03-05T10:20:30Z"))),
                 expected);
    }

    void duplicateNamesKeepFirstOfEach()
    {
        // A folder and a file sharing a name count as duplicates: "b" appears once as a folder and
        // twice as a file, and only the folder at index 2, the first of the three, is reported.
        const QList<FileItemPtr> items{entry("a.txt", false), entry("a.txt", false), entry("b", true),
                                       entry("b", false),     entry("b", false),     entry("c", false)};
        const QList<FileItemPtr> dups = findDuplicateNames(items);
        QCOMPARE(dups.size(), 2);
        QVERIFY(dups[0] == items[0]);
        QVERIFY(dups[1] == items[2]);
        // Names are compared with case, so "A" and "a" are different entries.
        QVERIFY(findDuplicateNames({entry("A", false), entry("a", false)}).isEmpty());

        // A big folder: the first of each duplicated name, in the folder's
        // order, however far apart the two are; one name throughout.
        QList<FileItemPtr> many;
        for (int i = 0; i < 3000; ++i)
            many << entry(QStringLiteral("n%1").arg(i), false);
        // The repeat of n2999 comes before those of n7, yet n7 must be reported first: results
        // follow the position of the first occurrence (7, then 2999), not the order in which
        // repeats turn up. n7 occurs three times but gives one result.
        many << entry("n2999", false) << entry("n7", false) << entry("n7", true);
        const QList<FileItemPtr> found = findDuplicateNames(many);
        QCOMPARE(found.size(), 2);
        QVERIFY(found[0] == many[7]);
        QVERIFY(found[1] == many[2999]);
        QList<FileItemPtr> same;
        for (int i = 0; i < 5000; ++i)
            same << entry("same", i % 2 == 0);
        const QList<FileItemPtr> one = findDuplicateNames(same);
        QCOMPARE(one.size(), 1);
        QVERIFY(one[0] == same[0]);
    }

    void orders_data()
    {
        QTest::addColumn<int>("column"); // -1: default order
        QTest::addColumn<bool>("ascending");
        QTest::addColumn<QStringList>("expected");
        // Entries: folders B and a, files c (10 B, text, 2024-02), a.txt (5 B, jpeg, 2024-03), Z (no size, 2024-01).
        QTest::newRow("default: folders first, code units") << -1 << true << QStringList{"B", "a", "Z", "a.txt", "c"};
        // Sorting by name drops the folders-first rule. Code units put upper case before lower
        // case, hence B, Z, a, a.txt, c.
        QTest::newRow("name asc mixes folders") << int(ColumnId::name) << true << QStringList{"B", "Z", "a", "a.txt", "c"};
        QTest::newRow("name desc") << int(ColumnId::name) << false << QStringList{"c", "a.txt", "a", "Z", "B"};
        QTest::newRow("size asc") << int(ColumnId::size) << true << QStringList{"B", "a", "Z", "a.txt", "c"};
        // Folders have size -1 and so does Z, so these three tie. Descending order moves them
        // behind the sized files but does not reverse them: B, a, Z reads the same as in the
        // ascending row.
        QTest::newRow("size desc") << int(ColumnId::size) << false << QStringList{"c", "a.txt", "B", "a", "Z"};
        QTest::newRow("date asc") << int(ColumnId::dateModified) << true << QStringList{"B", "a", "Z", "c", "a.txt"};
        // Both folders lack a date, which sorts below every real date: first when ascending, last
        // when descending. Their own order, B then a, stays the same in both directions.
        QTest::newRow("date desc") << int(ColumnId::dateModified) << false << QStringList{"a.txt", "c", "Z", "B", "a"};
        QTest::newRow("type asc keeps folders first")
            << int(ColumnId::type) << true << QStringList{"B", "a", "Z", "a.txt", "c"};
        // Only the files turn round, from Z, a.txt, c to c, a.txt, Z. The folders stay in front,
        // still as B, a.
        QTest::newRow("type desc keeps folders first")
            << int(ColumnId::type) << false << QStringList{"B", "a", "c", "a.txt", "Z"};
    }
    void orders()
    {
        QFETCH(int, column);
        QFETCH(bool, ascending);
        QFETCH(QStringList, expected);
        QList<FileItemPtr> items{entry("c", false, 10, "text/plain", "2024-02-01T00:00:00Z"),
                                 entry("B", true, -1, QString(), ""),
                                 entry("a.txt", false, 5, "image/jpeg", "2024-03-01T00:00:00Z"),
                                 entry("a", true, -1, QString(), ""),
                                 entry("Z", false, -1, "", "2024-01-01T00:00:00Z")};
        // An empty optional, used for column -1, asks for the default order; otherwise the column
        // number is cast back to its enum value.
        std::optional<SortColumn> sort;
        if (column >= 0)
            sort = SortColumn{ColumnId(column), ascending};
        sortEntries(items, sort);
        QCOMPARE(names(items), expected);
    }

    // Entries that are in order already (as rclone lists a folder) stay as
    // they are, equal ones too; folders listed among files still come first.
    void orderOfEntriesInOrder_data()
    {
        QTest::addColumn<int>("column"); // -1: default order
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("default") << -1 << QStringList{"d", "a", "b", "b", "c"};
        // The folder d ends up last, because sorting by name does not put folders first.
        QTest::newRow("name asc") << int(ColumnId::name) << QStringList{"a", "b", "b", "c", "d"};
        QTest::newRow("size asc") << int(ColumnId::size) << QStringList{"d", "a", "b", "b", "c"};
    }
    void orderOfEntriesInOrder()
    {
        QFETCH(int, column);
        QFETCH(QStringList, expected);
        // Two files named "b": the first listed is the smaller.
        const QList<FileItemPtr> listed{entry("a", false, 1), entry("b", false, 2), entry("b", false, 3),
                                        entry("c", false, 4), entry("d", true)};
        // The copy holds the same shared pointers, so sorting it leaves listed unchanged and its
        // elements can still be compared by identity below.
        QList<FileItemPtr> items = listed;
        std::optional<SortColumn> sort;
        if (column >= 0)
            sort = SortColumn{ColumnId(column), true};
        sortEntries(items, sort);
        QCOMPARE(names(items), expected);
        // The name list alone cannot tell the two "b" files apart, so this checks that the one
        // listed first is still first. The iterator can be dereferenced without an end check,
        // because QCOMPARE above has already returned if no "b" is present.
        const auto firstB = std::find_if(items.begin(), items.end(), [](const FileItemPtr &i) { return i->Name == "b"; });
        QVERIFY(*firstB == listed[1]);
    }

    void navigationRowAndFigures_data()
    {
        QTest::addColumn<QString>("rootPath");
        QTest::addColumn<QString>("folderPath");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("remote root") << "" << "" << "." << "";
        QTest::newRow("inside a remote") << "" << "a/b" << ".." << "a";
        QTest::newRow("one level down") << "" << "a" << ".." << "";
        // At the root the row is named ".", but its path is still the parent, Users. Whether the
        // name is "." or ".." depends on comparing the folder with the root path, not on whether a
        // parent exists.
        QTest::newRow("root with a path") << "Users/joe" << "Users/joe" << "." << "Users";
        QTest::newRow("below a root with a path") << "Users/joe" << "Users/joe/Docs" << ".." << "Users/joe";
    }
    void navigationRowAndFigures()
    {
        QFETCH(QString, rootPath);
        QFETCH(QString, folderPath);
        QFETCH(QString, name);
        QFETCH(QString, path);
        const FileItemPtr folder = FileItem::folder(QStringLiteral("r"), folderPath);
        const ListingSnapshot s = buildListingSnapshot(
            {entry("x", false, 10), entry("y", false, -1), entry("z", false, 5), entry("d", true)}, folder, rootPath,
            std::nullopt);
        // Four entries plus the navigation row make five children, while the file and folder
        // counts below leave that row out.
        QCOMPARE(s.children.size(), 5);
        QCOMPARE(s.children.first()->Name, name);
        QCOMPARE(s.children.first()->Path, path);
        QVERIFY(s.children.first()->IsDir);
        QCOMPARE(s.numFiles, 3);
        QCOMPARE(s.numFolders, 1);
        // 10 + 5 = 15: the unknown size of y is skipped. Adding its -1 would give 14.
        QCOMPARE(s.totalSize, qint64(15));
        // The folder was passed last but comes directly after the navigation row, so the snapshot
        // has sorted its entries in the default order.
        QCOMPARE(s.children[1]->Name, QStringLiteral("d"));
    }

    void resortKeepsNavigationRowFirst()
    {
        const FileItemPtr folder = FileItem::folder(QStringLiteral("r"), QStringLiteral("a"));
        const ListingSnapshot s =
            buildListingSnapshot({entry("m", false, 1), entry("b", false, 9), entry("k", true)}, folder, QString(),
                                 std::nullopt);
        // The rows passed in already include "..", which has to stay on top instead of being
        // sorted by size. The rest go by size: b (9), m (1), then the folder k (-1).
        const QList<FileItemPtr> bySize = resortRows(s.children, SortColumn{ColumnId::size, false});
        QCOMPARE(names(bySize), (QStringList{"..", "b", "m", "k"}));
        // Sorting the already sorted rows again without a column brings back the default order,
        // with the folder k ahead of the files and ".." still first.
        QCOMPARE(names(resortRows(bySize, std::nullopt)), (QStringList{"..", "k", "b", "m"}));
    }

    void emptyFolderShowsOnlyNavigationRow()
    {
        const ListingSnapshot s =
            buildListingSnapshot({}, FileItem::folder(QStringLiteral("r"), QString()), QString(), std::nullopt);
        QCOMPARE(names(s.children), QStringList{"."});
        // The navigation row is a directory, yet it must not make an empty folder count as having
        // one subfolder.
        QCOMPARE(s.numFiles + s.numFolders, 0);
        QCOMPARE(s.totalSize, qint64(0));
        QVERIFY(s.duplicateNames.isEmpty());
    }
};

// Q_OBJECT is used in a .cpp file, so the moc output has to be included here, after the class
// definition it refers to. Without it the class's meta-object code would be undefined at link
// time.
TARN_TEST_MAIN(TestExplorerCommon)
#include "test_explorer_common.moc"
