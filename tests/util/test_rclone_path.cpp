/*
 * Pins down how place texts such as gdrive:docs/a are split, joined and cleaned, largely as tables
 * of input and expected output. Free functions handle a file system name and a path as two
 * strings, while RclonePlace parses the full syntax with options and quotes. The two treat a
 * rooted path differently: getFsAndPath drops the slash after a remote's colon, and RclonePlace
 * keeps it. Where the kind of connection matters, the calls take a windows flag, so no shared
 * state has to be set before a test.
 */
#include "test_env.h"

#include "util/rclone_path.h"
#include "util/rclone_place.h"
#include "util/rclone_flags.h"

#include <QDir>

using namespace Qt::StringLiterals;

class TestRclonePath : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void isLocalFs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("local");
        QTest::newRow("slash") << "/" << true;
        QTest::newRow("drive root") << "D:/" << true;
        QTest::newRow("drive letter") << "C:" << false;
        QTest::newRow("backslash drive") << "C:\\" << false;
        QTest::newRow("below drive") << "C:/x" << false;
        QTest::newRow("remote") << "gdrive" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isLocalFs()
    {
        QFETCH(QString, name);
        QFETCH(bool, local);
        // The slot has the same name as the function under test and would hide it, so the :: is
        // needed to reach the free function. The other slots named after their function do the
        // same.
        QCOMPARE(::isLocalFs(name), local);
    }

    // A path of one element has an empty parent, rooted or not, so /docs does not give /. A
    // trailing slash is ignored first; otherwise a/b/ would give a/b, which is the same folder
    // again.
    void getParentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("single") << "docs" << "";
        QTest::newRow("rooted single") << "/docs" << "";
        QTest::newRow("nested") << "a/b/c" << "a/b";
        QTest::newRow("trailing slash") << "a/b/" << "a";
        QTest::newRow("rooted nested") << "/a/b" << "/a";
        QTest::newRow("empty") << "" << "";
    }
    void getParentPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(::getParentPath(path), parent);
    }

    // The pair is regrouped so that a root sits in the fs and the path begins with a name. On
    // Windows a drive in the path takes the place of the fs /, so C:/Users/me becomes C:/ and
    // Users/me. Elsewhere C: can be the name of a folder and stays in the path.
    void getFsPath_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("outFs");
        QTest::addColumn<QString>("outPath");
        QTest::newRow("drive path on windows") << "/" << "C:/Users/me" << true << "C:/" << "Users/me";
        QTest::newRow("drive path on linux") << "/" << "C:/Users/me" << false << "/" << "C:/Users/me";
        // rclone reads "L:/docs" otherwise than "L:docs" for a remote of
        // type local: the "/" stays with the fs.
        QTest::newRow("remote rooted path") << "gdrive" << "/docs" << false << "gdrive:/" << "docs";
        QTest::newRow("remote rooted fs") << "gdrive:/" << "docs" << false << "gdrive:/" << "docs";
        QTest::newRow("remote with colon") << "gdrive:" << "docs" << false << "gdrive:" << "docs";
        QTest::newRow("slash root absolute") << "/" << "/home/me" << false << "/" << "home/me";
        QTest::newRow("drive root stays") << "C:/" << "Users" << true << "C:/" << "Users";
        // A drive letter and colon without a slash do not name a drive root, so both parts come
        // back unchanged.
        QTest::newRow("short path on windows") << "/" << "C:" << true << "/" << "C:";
    }
    void getFsPath()
    {
        QFETCH(QString, fs);
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(QString, outFs);
        QFETCH(QString, outPath);
        const auto [f, p] = ::getFsPath(fs, path, windows);
        QCOMPARE(f, outFs);
        QCOMPARE(p, outPath);
    }

    // The second result tells whether the fs is local. A remote name is joined to its path with a
    // colon, and the windows flag does not change that. For the fs / the text begins with exactly
    // one slash, whether or not the path brought its own.
    void makeFsString_data()
    {
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("local");
        QTest::newRow("remote") << "gdrive" << "docs/a" << false << "gdrive:docs/a" << false;
        QTest::newRow("remote on windows") << "gdrive" << "docs/a" << true << "gdrive:docs/a" << false;
        QTest::newRow("linux absolute") << "/" << "/home/me" << false << "/home/me" << true;
        // A path below "/" without its slash stays absolute, never relative
        // to rclone's working folder.
        QTest::newRow("linux without slash") << "/" << "home/me" << false << "/home/me" << true;
        QTest::newRow("windows drive") << "C:/" << "Users/me" << true << "C:Users/me" << true;
    }
    void makeFsString()
    {
        QFETCH(QString, fs);
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(QString, text);
        QFETCH(bool, local);
        const auto [t, l] = ::makeFsString(fs, path, windows);
        QCOMPARE(t, text);
        QCOMPARE(l, local);
    }

    // The first colon after the name makes the split, and later colons belong to the path. Apart
    // from the root forms C:/: and /:, a text with a slash before its colon, or with no colon, has
    // no remote name: the fs is then the whole text and the path is that text without its leading
    // slash.
    void getFsAndPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::newRow("drive root form") << "C:/:Users/me" << "C:/" << "Users/me";
        QTest::newRow("remote") << "gdrive:docs/a" << "gdrive" << "docs/a";
        QTest::newRow("remote only") << "gdrive:" << "gdrive" << "";
        QTest::newRow("no colon") << "/home/me" << "/home/me" << "home/me";
        QTest::newRow("the first colon ends the remote name") << "a:b:c" << "a" << "b:c";
        QTest::newRow("a colon in a name") << "left:docs/a:b" << "left" << "docs/a:b";
        QTest::newRow("a colon in a local path") << "/home/a:b" << "/home/a:b" << "home/a:b";
        QTest::newRow("the local root form") << "/:/home/a:b" << "/" << "home/a:b";
        // The leading colon is part of an on-the-fly name, so the name ends at the second one.
        // Splitting at the first would give an empty fs.
        QTest::newRow("an on-the-fly backend") << ":memory:bucket/x" << ":memory" << "bucket/x";
        QTest::newRow("rooted path") << "gdrive:/docs" << "gdrive" << "docs";
    }
    void getFsAndPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, fs);
        QFETCH(QString, path);
        const auto [f, p] = ::getFsAndPath(text);
        QCOMPARE(f, fs);
        QCOMPARE(p, path);
    }

    // A remote name in the prefix is set aside and only its folder part is compared, by whole
    // elements: docs comes off docs/a but not off docs2/a. Without a match the path is returned as
    // it was, and with an empty folder part it only loses its leading slash.
    void removePrefix_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("result");
        QTest::newRow("remote prefix") << "gdrive:docs" << "docs/a/b" << "a/b";
        QTest::newRow("empty remaining prefix") << "gdrive:" << "/a/b" << "a/b";
        QTest::newRow("no match") << "pics" << "docs/a" << "docs/a";
        QTest::newRow("whole element only") << "docs" << "docs2/a" << "docs2/a";
        QTest::newRow("equal") << "docs" << "docs" << "";
        QTest::newRow("prefix with slash") << "docs/" << "docs/a" << "a";
        // The quoted colon belongs to the option's value, so the name ends at the second colon. In
        // the next row a slash comes before the colon, so docs/a:b is a folder and is compared
        // whole.
        QTest::newRow("remote with options") << "left,x='a:b':docs" << "docs/a" << "a";
        QTest::newRow("colon in a folder's name") << "docs/a:b" << "docs/a:b/c" << "c";
    }
    void removePrefix()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, path);
        QFETCH(QString, result);
        QCOMPARE(::removePrefix(prefix, path), result);
    }

    // "\\" separates path elements only on a Windows connection; elsewhere
    // it is part of a name.
    void backslashes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("posix");
        QTest::addColumn<QString>("last");
        QTest::newRow("windows path") << "C:\\Users\\me" << true << "C:/Users/me" << "me";
        QTest::newRow("mixed on windows") << "C:/Users\\me\\f.txt" << true << "C:/Users/me/f.txt" << "f.txt";
        QTest::newRow("linux name") << "/home/me/back\\slash.bin" << false << "/home/me/back\\slash.bin"
                                    << "back\\slash.bin";
        QTest::newRow("linux, no slash") << "a\\b" << false << "a\\b" << "a\\b";
        // Nothing follows the last slash, so the last component is empty; it does not fall back to
        // docs.
        QTest::newRow("trailing slash") << "left:docs/" << false << "left:docs/" << "";
    }
    void backslashes()
    {
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QTEST(convertToPosixPath(path, windows), "posix");
        QTEST(lastPathComponent(path, windows), "last");
    }

    // Place texts read as rclone 1.60.1 reads them (each row checked
    // against `rclone lsf` on that text): where the name ends, its
    // options with quoted values, and the texts that are local paths or
    // that rclone refuses.
    void rclonePlaces_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("options"); // "key=value|key=value"
        QTest::addColumn<QString>("fs");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("readable");
        QTest::newRow("a remote") << "left:docs" << false << true << "left" << "" << "left" << "docs" << true;
        QTest::newRow("its root") << "left:" << false << true << "left" << "" << "left" << "" << true;
        QTest::newRow("a colon in the path") << "left:a:b" << false << true << "left" << "" << "left" << "a:b" << true;
        QTest::newRow("on the fly") << ":local:/tmp" << false << true << ":local" << "" << ":local" << "/tmp" << true;
        // The slash in /srv does not turn this into a local path, because it stands in an option's
        // value after the first comma; dir/a,b:c below has its slash before that. The bare option
        // ro is read as ro=true, while fs keeps the text as written.
        QTest::newRow("options") << "left,remote=/srv,ro:home" << false << true << "left" << "remote=/srv|ro=true"
                                 << "left,remote=/srv,ro" << "home" << true;
        QTest::newRow("a quoted value holding a colon")
            << "left,remote='/a:b':x" << false << true << "left" << "remote=/a:b" << "left,remote='/a:b'" << "x" << true;
        // Within quotes a doubled quote stands for a single one, so the value is a"b. Only the
        // option is decoded; fs keeps the raw spelling.
        QTest::newRow("a doubled quote") << "left,remote=\"a\"\"b\":x" << false << true << "left" << "remote=a\"b"
                                         << "left,remote=\"a\"\"b\"" << "x" << true;
        QTest::newRow("on the fly with options") << ":local,nounc=true:/x" << false << true << ":local" << "nounc=true"
                                                 << ":local,nounc=true" << "/x" << true;
        QTest::newRow("a blank in the name") << "my drive:x" << false << true << "my drive" << "" << "my drive" << "x"
                                             << true;
        QTest::newRow("an absolute path") << "/home/a:b" << false << false << "" << "" << "" << "/home/a:b" << true;
        QTest::newRow("a slash before the colon") << "dir/a,b:c" << false << false << "" << "" << "" << "dir/a,b:c"
                                                  << true;
        QTest::newRow("a backslash before the colon")
            << "back\\slash:x" << false << false << "" << "" << "" << "back\\slash:x" << true;
        QTest::newRow("no colon") << "left,a=1" << false << false << "" << "" << "" << "left,a=1" << true;
        // With the flag set, a single letter before the colon is a drive and the text is a local
        // path. The next row reads the same text as a remote named C, whose path keeps its slash.
        QTest::newRow("a drive on windows") << "C:/x" << true << false << "" << "" << "" << "C:/x" << true;
        QTest::newRow("a one letter remote elsewhere") << "C:/x" << false << true << "C" << "" << "C" << "/x" << true;
        // The text still splits at the colon, so remote, name and fs are filled although the place
        // is not readable. A filled name is therefore no sign of a valid place.
        QTest::newRow("a character no name holds") << "bad!name:x" << false << true << "bad!name" << "" << "bad!name"
                                                   << "x" << false;
        QTest::newRow("an option without a name") << "left,=v:x" << false << true << "left" << "=v" << "left,=v" << "x"
                                                  << false;
        QTest::newRow("text after a closing quote") << "left,remote='/a:b'x:y" << false << true << "left" << ""
                                                    << "left,remote='/a:b'x:y" << "left,remote='/a:b'x:y" << false;
        QTest::newRow("on the fly without its colon") << ":local" << false << false << "" << "" << "" << ":local"
                                                      << false;
    }
    // Options and path are compared only when the place is readable, so their columns have no
    // effect in the other rows. The check of readable itself is unconditional, so a place that
    // wrongly turns unreadable still fails its row.
    void rclonePlaces()
    {
        QFETCH(QString, text);
        QFETCH(bool, windows);
        QFETCH(QString, options);
        const RclonePlace p = RclonePlace::parse(text, windows);
        QTEST(p.remote, "remote");
        QTEST(p.name, "name");
        QStringList read;
        for (const RclonePlace::Option &o : p.options)
            read << o.first + u'=' + o.second;
        if (p.readable())
            QCOMPARE(read.join(u'|'), options);
        QTEST(p.fs, "fs");
        if (p.readable())
            QTEST(p.path, "path");
        QTEST(p.readable(), "readable");
        // hasRemoteOptions sees only the text and no windows flag, yet it has to agree with the
        // full parse in each row, the drive path included.
        QCOMPARE(hasRemoteOptions(text), p.withOptions);
    }

    // A path below a place's top as rclone cleans it before it acts on it:
    // every spelling rclone reads as "keep" is "keep"; a ".." that climbs
    // above the top (where rclone would stop it) gives no path; names are
    // kept byte for byte. A leading "/" is kept, as rclone keeps it: what it
    // means is the backend's to say (the absolute folder of a remote of
    // type local, nothing for a bucket).
    void cleanPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("cleaned"); // "-" for none
        // The input doubles as the row name, so a failing spelling shows up in the test output. In
        // x/../keep the .. takes x away again before keep is added.
        for (const char *keep : {"keep", "./keep", "keep/.", "x/../keep", "keep/", "keep//"})
            QTest::newRow(keep) << QString::fromLatin1(keep) << false << u"keep"_s;
        for (const char *rooted : {"/keep", "//keep/./", "/./keep/", "/x/../keep"})
            QTest::newRow(rooted) << QString::fromLatin1(rooted) << false << u"/keep"_s;
        // The doubled slash and the dot vanish, and .. removes c, which leaves a, b and d; the
        // trailing slash goes too.
        QTest::newRow("nested") << u"a//b/./c/../d/"_s << false << u"a/b/d"_s;
        QTest::newRow("nested, rooted") << u"/a/./b/"_s << false << u"/a/b"_s;
        QTest::newRow("above the rooted top") << u"/a/../.."_s << false << u"-"_s;
        QTest::newRow("the top") << QString() << false << QString();
        QTest::newRow("the top, slash") << u"/"_s << false << u"/"_s;
        QTest::newRow("the top, dot") << u"."_s << false << QString();
        QTest::newRow("the top through a name") << u"a/.."_s << false << QString();
        QTest::newRow("above the top") << u".."_s << false << u"-"_s;
        // After a/.. the path is back at the top, and the second .. leaves it. That alone gives no
        // result, even though keep would lead down again; stopping at the top would give keep, a
        // different place.
        QTest::newRow("above the top through a name") << u"a/../../keep"_s << false << u"-"_s;
        QTest::newRow("above the top at the end") << u"keep/../.."_s << false << u"-"_s;
        // The last element is a dot and a blank, which is a name; only a bare dot is dropped.
        // Blanks around the other names are kept as well.
        QTest::newRow("blanks are names") << u" a / b . /. "_s << false << u" a / b . /. "_s;
        QTest::newRow("three dots are a name") << u".../..a/a.."_s << false << u".../..a/a.."_s;
        QTest::newRow("a backslash is a name") << u"a\\..\\b"_s << false << u"a\\..\\b"_s;
        // Here the backslashes split the text into a, .. and b, so the .. takes effect. Without
        // the flag, as in the row above, they leave a single name in which the dots mean nothing.
        QTest::newRow("a backslash separates on windows") << u"a\\..\\b\\"_s << true << u"b"_s;
        QTest::newRow("a drive on windows") << u"C:/Users/x/.."_s << true << u"C:/Users"_s;
    }
    void cleanPaths()
    {
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(QString, cleaned);
        const std::optional<QString> read = RclonePlace::cleanPath(path, windows);
        // The dash stands for no result, so no row can use it as a real path. It must stay
        // distinct from the empty string, which is a valid result and means the top itself.
        QCOMPARE(read.value_or(u"-"_s), cleaned);
    }

    // Blanks separate items, and a run of them adds no empty item. Double quotes keep blanks
    // inside an item, a doubled quote within them stands for one, and a bare pair of quotes is an
    // empty item, whereas an empty text gives an empty list.
    void rcloneLists()
    {
        QCOMPARE(splitRcloneList(u"a: \"b c:\"  d:x"_s), (QStringList{u"a:"_s, u"b c:"_s, u"d:x"_s}));
        QCOMPARE(splitRcloneList(u"\"x\"\"y\" \"\""_s), (QStringList{u"x\"y"_s, QString()}));
        QCOMPARE(splitRcloneList(QString()), QStringList());
    }

    // The trimming helpers take off one character at most: a:: keeps a colon and a// keeps a
    // slash. Adding a leading slash changes nothing when there is one already.
    void smallHelpers()
    {
        QCOMPARE(deleteColonInString(QStringLiteral("gdrive:")), QStringLiteral("gdrive"));
        QCOMPARE(deleteColonInString(QStringLiteral("gdrive")), QStringLiteral("gdrive"));
        QCOMPARE(deleteColonInString(QStringLiteral("a::")), QStringLiteral("a:"));
        QCOMPARE(removeTrailingSlash(QStringLiteral("a//")), QStringLiteral("a/"));
        QCOMPARE(removeLeadingSlash(QStringLiteral("//a")), QStringLiteral("/a"));
        QCOMPARE(addLeadingSlash(QStringLiteral("/a")), QStringLiteral("/a"));
        QCOMPARE(addLeadingSlash(QStringLiteral("a")), QStringLiteral("/a"));
        // rclone's log folder defaults to the user's Documents folder.
        QCOMPARE(getDefaultLogFolderPath(), QDir::homePath() + QStringLiteral("/Documents"));
    }
};

TARN_TEST_MAIN(TestRclonePath)
#include "test_rclone_path.moc"
