#pragma once

// Rows of test data written as raw string literals. moc cannot read such
// literals, so the test includes this file only where moc does not look.

namespace {
void jsonObjectsOfALogRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("objects");
    QTest::newRow("nested") << "x{a{b}c}y{d}" << QStringList{"{a{b}c}", "{d}"};
    QTest::newRow("brace in a file name") << R"({"msg":"x{y.txt: copied","level":"notice"}{"level":"error"})"
                                          << QStringList{R"({"msg":"x{y.txt: copied","level":"notice"})",
                                                         R"({"level":"error"})"};
    QTest::newRow("escaped quote in a name") << R"({"msg":"a\"}b"}{"n":1})"
                                             << QStringList{R"({"msg":"a\"}b"})", R"({"n":1})"};
    QTest::newRow("surplus closing brace in plain text") << "}{a}" << QStringList{"{a}"};
    QTest::newRow("quote in plain text") << R"(it's "odd {"level":"error"})"
                                         << QStringList{R"({"level":"error"})"};
    QTest::newRow("unclosed object dropped") << "{a}{b" << QStringList{"{a}"};
}

void customFlagsRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("flags");
    QTest::newRow("values and switches") << "--fast-list --transfers 16 --bwlimit 10M --dry-run"
                                         << R"({"fast-list":true,"transfers":16,"bwlimit":"10M","dry-run":true})";
    QTest::newRow("name=value is one name") << "--max-age=24h" << R"({"max-age=24h":true})";
    QTest::newRow("stray value ignored") << "24h --checksum" << R"({"checksum":true})";
    QTest::newRow("booleans any case, hex, float") << "--a FALSE --b 0x1F --c 1.5 --d -3"
                                                   << R"({"a":false,"b":31,"c":1.5,"d":-3})";
    QTest::newRow("repeat keeps first place, last value") << "--a 1 --b --a 2" << R"({"a":2,"b":true})";
    QTest::newRow("empty") << "   " << "{}";
}

void syncOptionsRows()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("requireCreateEmptyDir");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("sent"); // "age|depth|size|checkers|streams"
    QTest::newRow("defaults") << R"({"createEmptyDir":true})" << true << "" << "-|-|-|8|0";
    QTest::newRow("limits in rclone's forms")
        << R"({"createEmptyDir":false,"maxAgeEnabled":true,"maxAge":"2y30d12h30m45s","maxDepthEnabled":true,"maxDepth":" 3 ","maxSizeEnabled":true,"maxSize":"100"})"
        << true << "" << "65709045s|3|100|8|0";
    QTest::newRow("disabled limits are not sent")
        << R"({"createEmptyDir":true,"maxAge":"1d","maxDepth":"x","maxSize":"y"})" << true << "" << "-|-|-|8|0";
    QTest::newRow("enabled but empty is not sent")
        << R"({"createEmptyDir":true,"maxAgeEnabled":true,"maxAge":"","maxSizeEnabled":true})" << true << ""
        << "-|-|-|8|0";
    QTest::newRow("plain seconds, fractions") << R"({"maxAgeEnabled":true,"maxAge":"1.5h","maxSizeEnabled":true,"maxSize":"1.5"})"
                                              << false << "" << "5400s|-|1.5|8|0";
    QTest::newRow("counts read") << R"({"numEqualityCheckers":16,"multiThreadStreams":4})" << false << ""
                                 << "-|-|-|16|4";
    QTest::newRow("sync needs createEmptyDir") << "{}" << true << "\"createEmptyDir\" is missing" << "";
    QTest::newRow("count as text") << R"({"transfers":"4"})" << false << "\"transfers\" is not a whole number"
                                   << "";
    QTest::newRow("count with fraction") << R"({"transfers":4.5})" << false
                                         << "\"transfers\" is not a whole number" << "";
    QTest::newRow("depth not a number") << R"({"maxDepthEnabled":true,"maxDepth":"three"})" << false
                                        << "The maximum depth \"three\" is not a whole number" << "";
    QTest::newRow("age rclone rejects") << R"({"maxAgeEnabled":true,"maxAge":"yesterday"})" << false
                                        << "The maximum age \"yesterday\" is not an age rclone accepts" << "";
    QTest::newRow("size with unit") << R"({"maxSizeEnabled":true,"maxSize":"10G"})" << false
                                    << "The maximum size \"10G\" is not a number of megabytes" << "";
    QTest::newRow("flag running a program") << R"({"customFlags":"--password-command /bin/sh"})" << false
                                            << "Custom flag not allowed: --password-command" << "";
    QTest::newRow("flags touching the rc, values not repeated")
        << R"({"customFlags":"--rc-pass=hunter2 --fast-list --config=/x"})" << false
        << "Custom flag not allowed: --rc-pass, --config" << "";
    QTest::newRow("not an object") << "[1]" << false << "The job's configuration is not a JSON object" << "";
    QTest::newRow("exclude rules of texts") << R"({"excludeRulesEnabled":["*.tmp",3]})" << false
                                            << "\"excludeRulesEnabled\" holds a value that is not a text" << "";
}

// An rc body with secrets in its flags.
QByteArray secretBody()
{
    return R"({"path1":"a:","_config":{"Transfers":4,"S3SecretAccessKey":"s3cr3t","HeaderUpload":"Authorization: x"},"arg":["--fast-list","--sftp-pass=hunter2","--token=abc"]})";
}
} // namespace
