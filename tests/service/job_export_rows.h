/*
 * Supplies a Qt data-driven test with malformed job objects, each paired with the exact refusal it
 * must give, and the text a single job must export to. The row function adds its columns before
 * its rows, as Qt requires, so it has to be called from the test's data function. Test bodies
 * fetch the values by column name and type, so a renamed column breaks them at run time, not at
 * compile time.
 */
#pragma once

// Rows of test data written as raw string literals. moc cannot read such
// literals, so the test includes this file only where moc does not look.

namespace {
// Every message speaks of job 2, so the bad object must be placed second, behind a job with id 1
// that the last row can repeat. Apart from the flaw under test, rows keep to accepted values such
// as type 7, so that no other check answers first.
void aBadObjectStoresNothingRows()
{
    // One JSON value, not the whole file. The rows wrap it in QByteArray because Qt Test stores a
    // bare literal as QString, which would not match this column.
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("message");
    // 2 lies just below the lowest type, 3.
    QTest::newRow("type out of range") << QByteArray(R"({"title":"b","type":2})")
                                       << "Job 2 in the file: \"type\" is not a job type (3 to 9)";
    // 7 would be in range as a number; only its being a text is wrong.
    QTest::newRow("type as text") << QByteArray(R"({"title":"b","type":"7"})")
                                  << "Job 2 in the file: \"type\" is not a job type (3 to 9)";
    QTest::newRow("fractional id") << QByteArray(R"({"id":1.5,"title":"b","type":7})")
                                   << "Job 2 in the file: \"id\" is not a whole number";
    QTest::newRow("title not a text") << QByteArray(R"({"title":5,"type":7})")
                                      << "Job 2 in the file: \"title\" is not a text";
    // A name with a leading dash could be read as an option on a command line.
    QTest::newRow("remote name as an option") << QByteArray(R"({"title":"b","type":7,"srcRemote":"--config"})")
                                              << "Job 2 in the file: the remote name \"--config\" is not allowed";
    // Options of its own would make the remote connect elsewhere with its
    // credentials; the message leaves them out.
    QTest::newRow("remote with options of its own")
        << QByteArray(R"({"title":"b","type":7,"srcRemote":"dav,url='http://127.0.0.1:9/',pass=x"})")
        << "Job 2 in the file: the remote name \"dav\" is not allowed";
    // configJson is a text that holds JSON of its own, hence the escaped quotes in later rows.
    // "[]" parses, but as an array.
    QTest::newRow("configuration not an object") << QByteArray(R"({"title":"b","type":7,"configJson":"[]"})")
                                                  << "Job 2 in the file: \"configJson\" is not a JSON object";
    // Only the refused flag is named; --fast-list beside it is acceptable.
    QTest::newRow("hostile flag")
        << QByteArray(R"({"title":"b","type":7,"configJson":"{\"customFlags\":\"--fast-list --rc-no-auth\"}"})")
        << "Job 2 in the file: custom flag not allowed: --rc-no-auth";
    // rclone runs this flag's value as a program. The message leaves the value out.
    QTest::newRow("flag running a program")
        << QByteArray(R"({"title":"b","type":7,"configJson":"{\"customFlags\":\"--password-command calc\"}"})")
        << "Job 2 in the file: custom flag not allowed: --password-command";
    QTest::newRow("child list of texts") << QByteArray(R"({"title":"b","type":7,"anotherAddTargetList":"[\"1\"]"})")
                                         << "Job 2 in the file: \"anotherAddTargetList\" is not a list of job ids";
    // A configuration text that names other places than the job's own
    // fields: which one was meant cannot be told.
    QTest::newRow("configuration naming another destination")
        << QByteArray(R"({"title":"b","type":7,"srcRemote":"left","srcPath":"docs","dstRemote":"right","dstPath":"backup",)"
                      R"("configJson":"{\"source\":\"left\",\"sourcePath\":\"docs\",\"target\":\"right\",\"targetPath\":\"decoy\"}"})")
        << R"(Job 2 in the file ("b") names two destinations: dstRemote "right" with dstPath "backup", and in configJson target "right" with targetPath "decoy")";
    // The message quotes only the keys configJson really has, so no sourcePath appears for it.
    QTest::newRow("configuration naming another source remote")
        << QByteArray(R"({"title":"b","type":9,"srcRemote":"left","srcPath":"docs","dstRemote":"right","dstPath":"backup",)"
                      R"("configJson":"{\"source\":\"right\"}"})")
        << R"(Job 2 in the file ("b") names two sources: srcRemote "left" with srcPath "docs", and in configJson source "right")";
    // Places are compared character by character: "docs " differs from "docs". On an SFTP remote
    // the leading slash decides between the root and the login folder. Both clashes share one
    // message, joined by a semicolon.
    QTest::newRow("paths apart by a blank or their leading slash")
        << QByteArray(R"({"title":"b","type":5,"srcRemote":"left","srcPath":"docs","dstRemote":"sftp1","dstPath":"/srv/in",)"
                      R"("configJson":"{\"sourcePath\":\"docs \",\"targetPath\":\"srv/in\"}"})")
        << R"(Job 2 in the file ("b") names two sources: srcRemote "left" with srcPath "docs", and in configJson sourcePath "docs "; )"
           R"(two destinations: dstRemote "sftp1" with dstPath "/srv/in", and in configJson targetPath "srv/in")";
    QTest::newRow("a child naming another source")
        << QByteArray(R"({"title":"b","type":7,"isChildJob":"true","srcRemote":"left","srcPath":"docs","dstRemote":"right",)"
                      R"("dstPath":"copy1","configJson":"{\"source\":\"left\",\"sourcePath\":\"elsewhere\"}"})")
        << R"(Job 2 in the file ("b") names two sources: srcRemote "left" with srcPath "docs", and in configJson source "left" with sourcePath "elsewhere")";
    // Absent fields read as null without quotes, while the empty targetPath reads as "". Without a
    // title the message has no name in brackets.
    QTest::newRow("configuration naming a place the job lacks")
        << QByteArray(R"({"type":7,"configJson":"{\"target\":\"right\",\"targetPath\":\"\"}"})")
        << R"(Job 2 in the file names two destinations: dstRemote null with dstPath null, and in configJson target "right" with targetPath "")";
    QTest::newRow("not an object") << QByteArray("42") << "Job 2 in the file is not an object";
    QTest::newRow("repeated id") << QByteArray(R"({"id":1,"title":"b","type":7})")
                                 << "Job 2 in the file repeats the id 1";
}

// The export of one new-folder job with id 7.
QString exportedSolo()
{
    // The pieces join without a separator, so each must end in its own comma. Unset fields are
    // written as null, and createFolderAutoGenerate is the text "true", while createEmptyDir
    // inside configJson is a real boolean.
    return QStringLiteral(R"([{"id":7,"title":"Solo","type":6,"lastUpdated":"2026-01-02 03:04:05",)"
                          R"("lastExecution":null,"created":"2026-01-02 03:04:05","srcRemote":"left",)"
                          R"("srcPath":"docs","dstRemote":"right","dstPath":"backup",)"
                          R"("configJson":"{\"createEmptyDir\":true,\"customFlags\":\"--fast-list\"}",)"
                          R"("anotherAddTargetList":null,"createFolderName":null,"createFolderAutoGenerate":"true",)"
                          R"("renameNewName":null,"isChildJob":null,"parentId":null,"connectionName":"Embedded Rclone"}])");
}
} // namespace
