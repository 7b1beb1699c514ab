/*
 * Fills the tables of two data-driven tests of starting jobs. One pairs a job's fields with the
 * request its start is expected to send, the other lists fields whose start is expected to be
 * refused. Each function declares its columns before it adds rows, as QTest requires. The rows are
 * built with `object`, which has to be declared before this text is included.
 */
#pragma once

// Rows of test data written as raw string literals. moc cannot read such
// literals, so the test includes this file only where moc does not look.

namespace {
void startersSendTheirRequestRows()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::addColumn<QString>("endpoint");
    // QTest stores a bare string literal as a QString, so the bodies are wrapped in QByteArray to
    // match this column. Each row streams its values in the order of the columns.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("groupType");
    QTest::addColumn<QString>("reload");
    // The remote alone is the `fs` and the path goes into `remote`: left and docs/old become
    // "left:" and "docs/old".
    QTest::newRow("delete") << object(R"({"title":"D","type":3,"srcRemote":"left","srcPath":"docs/old"})")
                            << "operations/purge" << QByteArray(R"({"fs":"left:","remote":"docs/old","_async":true})")
                            << "Delete" << "left:docs/old";
    // Goes to the same endpoint as a move with the same options; the group type tells the two
    // apart.
    QTest::newRow("rename")
        << object(R"({"title":"R","type":4,"srcRemote":"left","srcPath":"docs/a.txt","dstRemote":"left","dstPath":"docs/b.txt"})")
        << "sync/move"
        << QByteArray(R"({"srcFs":"left:docs/a.txt","dstFs":"left:docs/b.txt","createEmptySrcDirs":true,"deleteEmptySrcDirs":true,"_async":true})")
        << "Rename" << "left:docs/b.txt";
    QTest::newRow("move")
        << object(R"({"title":"M","type":5,"srcRemote":"left","srcPath":"docs","dstRemote":"right","dstPath":"in"})")
        << "sync/move"
        << QByteArray(R"({"srcFs":"left:docs","dstFs":"right:in","createEmptySrcDirs":true,"deleteEmptySrcDirs":true,"_async":true})")
        << "Move" << "right:in";
    // The path is dstPath joined with createFolderName, "in" and "made" giving "in/made", while
    // the last value stays at the parent.
    QTest::newRow("new folder")
        << object(R"({"title":"N","type":6,"srcPath":"in","dstRemote":"right","dstPath":"in","createFolderName":"made"})")
        << "operations/mkdir" << QByteArray(R"({"fs":"right:","remote":"in/made","_async":true})") << "New Folder"
        << "right:in";
    // configJson is JSON inside a JSON string; the raw literal leaves its backslashes for the JSON
    // parser. The settings come out converted: 1d is 24 × 3600 = 86400s, the size 100 gains the
    // unit M, and --fast-list becomes UseListR. The body is split into adjoining literals because
    // a line break inside one would be part of the expected bytes.
    QTest::newRow("sync")
        << object(R"({"title":"S","type":7,"srcRemote":"left","srcPath":"docs","dstRemote":"right","dstPath":"backup",
            "configJson":"{\"createEmptyDir\":false,\"maxDepthEnabled\":true,\"maxDepth\":\"2\",\"maxAgeEnabled\":true,\"maxAge\":\"1d\",\"maxSizeEnabled\":true,\"maxSize\":\"100\",\"customFlags\":\"--fast-list --transfers 16\",\"excludeRulesEnabled\":[\"*.tmp\"]}"})")
        << "sync/sync"
        << QByteArray(R"({"srcFs":"left:docs","dstFs":"right:backup","createEmptySrcDirs":false,"_async":true,)"
                      R"("_config":{"Transfers":16,"Checkers":8,"MultiThreadStreams":0,"Retries":3,"CheckSum":false,"MaxDepth":2,"UseListR":true},)"
                      R"("_filter":{"MaxAge":"86400s","MaxSize":"100M","ExcludeRule":["*.tmp"]}})")
        << "Sync" << "right:backup";
    // The depth is given twice, as the setting 3 and as the flag --max-depth 9; the setting wins.
    QTest::newRow("bisync")
        << object(R"({"title":"B","type":8,"srcRemote":"left","srcPath":"docs","dstRemote":"right","dstPath":"backup",
            "configJson":"{\"createEmptyDir\":true,\"forceSync\":true,\"maxDepthEnabled\":true,\"maxDepth\":\"3\",\"customFlags\":\"--max-depth 9 --fast-list\"}"})")
        << "sync/bisync"
        << QByteArray(R"({"path1":"left:docs","path2":"right:backup","resync":false,"createEmptySrcDirs":true,"force":true,"checkSync":"true","_async":true,)"
                      R"("_config":{"Transfers":4,"Checkers":8,"MultiThreadStreams":0,"Retries":3,"CheckSum":false,"MaxDepth":3,"UseListR":true},)"
                      R"("_filter":{"ExcludeRule":[]}})")
        << "Sync" << "right:backup";
    // The local root takes no colon: "/" and "tmp/out" give "/tmp/out" as dstFs.
    // createEmptySrcDirs is true although the setting is false, so a copy, unlike a sync, does not
    // follow it.
    QTest::newRow("copy")
        << object(R"({"title":"C","type":9,"srcRemote":"left","srcPath":"docs","dstRemote":"/","dstPath":"tmp/out",
            "configJson":"{\"createEmptyDir\":false}"})")
        << "sync/copy"
        << QByteArray(R"({"srcFs":"left:docs","dstFs":"/tmp/out","createEmptySrcDirs":true,"_async":true,)"
                      R"("_config":{"Transfers":4,"Checkers":8,"MultiThreadStreams":0,"Retries":3,"CheckSum":false},)"
                      R"("_filter":{"ExcludeRule":[]}})")
        << "Copy" << "/:/tmp/out";
}

// One column is enough, as the rows share one outcome. Apart from the first, each has the title
// "x", so a missing title cannot be what stops it.
void refusedStartsRows()
{
    QTest::addColumn<QJsonObject>("fields");
    QTest::newRow("no title") << object(R"({"type":3,"srcRemote":"left","srcPath":"docs"})");
    QTest::newRow("unknown type") << object(R"({"title":"x","type":2,"srcRemote":"left","srcPath":"docs"})");
    QTest::newRow("delete without path") << object(R"({"title":"x","type":3,"srcRemote":"left","srcPath":""})");
    QTest::newRow("delete of the root") << object(R"({"title":"x","type":3,"srcRemote":"left","srcPath":"/"})");
    // a/.. leads back to the root and the second .. above it, so comparing the path with "/" would
    // not catch this one.
    QTest::newRow("delete of a parent") << object(R"({"title":"x","type":3,"srcRemote":"left","srcPath":"a/../.."})");
    QTest::newRow("delete of a local root") << object(R"({"title":"x","type":3,"srcRemote":"/","srcPath":"."})");
    QTest::newRow("rename without new name")
        << object(R"({"title":"x","type":4,"srcRemote":"left","srcPath":"a","dstRemote":"left","dstPath":""})");
    QTest::newRow("move without destination") << object(R"({"title":"x","type":5,"srcRemote":"left","srcPath":"a"})");
    QTest::newRow("new folder without name")
        << object(R"({"title":"x","type":6,"srcPath":"a","dstRemote":"left","dstPath":"a","createFolderName":""})");
    // {} is a valid object, so it is the missing key that counts here.
    QTest::newRow("sync without createEmptyDir")
        << object(R"({"title":"x","type":7,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b","configJson":"{}"})");
    QTest::newRow("sync with a configuration that is no object")
        << object(R"({"title":"x","type":9,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b","configJson":"[]"})");
    QTest::newRow("copy with a hostile flag")
        << object(R"({"title":"x","type":9,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b",
            "configJson":"{\"customFlags\":\"--log-file /etc/passwd\"}"})");
    QTest::newRow("bisync with an age rclone rejects")
        << object(R"({"title":"x","type":8,"srcRemote":"l","srcPath":"a","dstRemote":"r","dstPath":"b",
            "configJson":"{\"createEmptyDir\":true,\"maxAgeEnabled\":true,\"maxAge\":\"a week\"}"})");
}
} // namespace
