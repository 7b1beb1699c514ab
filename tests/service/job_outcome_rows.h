/*
 * Supplies Qt data-driven tests with inputs and exact results for three jobs: cutting JSON objects
 * out of log text, turning custom flags into run settings and dry-run arguments, and reading a
 * sync configuration. Each row function adds its columns first and then gives every row one value
 * per column, in that order. Refused input is paired with its message and empty results. A
 * separate request body carries secrets in several forms.
 */
#pragma once

// Rows of test data written as raw string literals. moc cannot read such
// literals, so the test includes this file only where moc does not look.

namespace {
// The objects must come out whole and in order, with the text between them dropped.
void jsonObjectsOfALogRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("objects");
    // The inner brace raises the depth to 2, so the first object ends at the second closing brace,
    // not at the first.
    QTest::newRow("nested") << "x{a{b}c}y{d}" << QStringList{"{a{b}c}", "{d}"};
    // The brace inside the quoted name must not count. Otherwise the first object would never get
    // back to depth 0 and both would be lost.
    QTest::newRow("brace in a file name") << R"({"msg":"x{y.txt: copied","level":"notice"}{"level":"error"})"
                                          << QStringList{R"({"msg":"x{y.txt: copied","level":"notice"})",
                                                         R"({"level":"error"})"};
    // The raw literal keeps the backslash, so the quote after it belongs to the name. Taken as the
    // end of the string, it would let the next brace close the object too early.
    QTest::newRow("escaped quote in a name") << R"({"msg":"a\"}b"}{"n":1})"
                                             << QStringList{R"({"msg":"a\"}b"})", R"({"n":1})"};
    // The depth must not fall below 0, or the following opening brace would only bring it back to
    // 0 and {a} would be missed.
    QTest::newRow("surplus closing brace in plain text") << "}{a}" << QStringList{"{a}"};
    // Quotes matter only inside an object; here an unpaired one in plain text would otherwise hide
    // the opening brace.
    QTest::newRow("quote in plain text") << R"(it's "odd {"level":"error"})"
                                         << QStringList{R"({"level":"error"})"};
    QTest::newRow("unclosed object dropped") << "{a}{b" << QStringList{"{a}"};
}

// A row either fills "applied" and "arguments" or gives "refused"; one bad flag refuses the whole
// text, so nothing of it is applied. The last row has all three empty, since blanks alone are
// accepted and set nothing.
void customFlagsRows()
{
    // What the real run sets ("Key=value", "filter." for `_filter`, "+=" for
    // a list entry), what the dry run passes, and why a text is refused.
    QTest::addColumn<QString>("text");
    // Settings are joined by "; ". Values in quotes are texts, those without are numbers or
    // booleans.
    QTest::addColumn<QString>("applied");
    // Flags come out in one form, name=value, whichever way they were written; a switch that is on
    // stands alone.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("refused");
    QTest::newRow("switches and a value") << "--fast-list --transfers 16 --dry-run"
                                          << "UseListR=true; Transfers=16; DryRun=true"
                                          << "--fast-list --transfers=16 --dry-run" << "";
    QTest::newRow("name=value is split") << "--max-age=24h" << "filter.MaxAge=\"24h\"" << "--max-age=24h" << "";
    QTest::newRow("name value alike") << "--max-age 24h" << "filter.MaxAge=\"24h\"" << "--max-age=24h" << "";
    // The bandwidth limit belongs to the rclone process, not to a single job, so it is refused
    // here rather than ignored.
    QTest::newRow("bandwidth: only for the whole rclone") << "--bwlimit=8M" << "" << ""
                                                          << "A job's run cannot apply the custom flag --bwlimit";
    QTest::newRow("bandwidth, name value") << "--bwlimit 8M" << "" << ""
                                           << "A job's run cannot apply the custom flag --bwlimit";
    QTest::newRow("a short form") << "-n" << "DryRun=true" << "--dry-run" << "";
    QTest::newRow("a short form rclone lacks") << "-z" << "" << "" << "Not a flag: -z";
    QTest::newRow("a stray word") << "24h --checksum" << "" << "" << "Not a flag: 24h";
    // A switch takes the next word only if that reads as a boolean, as FALSE does in the next row;
    // foo is left over as a stray word.
    QTest::newRow("a switch takes no other word") << "--fast-list foo" << "" << "" << "Not a flag: foo";
    QTest::newRow("switch values any case") << "--fast-list FALSE --checksum=t"
                                            << "UseListR=false; CheckSum=true" << "--fast-list=false --checksum" << "";
    // A text may confirm the dry run but, as the next row shows, not turn it off.
    QTest::newRow("dry run kept on") << "--dry-run=true" << "DryRun=true" << "--dry-run" << "";
    QTest::newRow("dry run turned off") << "--dry-run=false" << "" << "" << "Custom flag not allowed: --dry-run";
    QTest::newRow("a remote's address") << "--webdav-url=http://127.0.0.1:9/" << "" << ""
                                        << "Custom flag not allowed: --webdav-url";
    QTest::newRow("an endpoint, name value") << "--s3-endpoint http://127.0.0.1:9" << "" << ""
                                             << "Custom flag not allowed: --s3-endpoint";
    QTest::newRow("bisync's working folder") << "--workdir /tmp/elsewhere" << "" << ""
                                             << "Custom flag not allowed: --workdir";
    QTest::newRow("a secret, its value never named") << "--s3-secret-access-key=abc123 --fast-list" << "" << ""
                                                     << "Custom flag not allowed: --s3-secret-access-key";
    // The remote carries an option of its own, url=x, and is refused. The plain right:old in the
    // next row passes.
    QTest::newRow("a place given with remote options") << "--backup-dir=dav,url=x:old" << "" << ""
                                                       << "Custom flag not allowed: --backup-dir";
    QTest::newRow("a place") << "--backup-dir right:old --suffix .bak"
                             << "BackupDir=\"right:old\"; Suffix=\".bak\"" << "--backup-dir=right:old --suffix=.bak"
                             << "";
    // Repeated list flags each add an entry in the order written, where a plain setting would
    // overwrite the one before.
    QTest::newRow("list entries add up") << "--exclude *.tmp --exclude=cache/** --include=a"
                                         << "filter.ExcludeRule+=\"*.tmp\"; filter.ExcludeRule+=\"cache/**\"; "
                                            "filter.IncludeRule+=\"a\""
                                         << "--exclude=*.tmp --exclude=cache/** --include=a" << "";
    // Both flags set the same DeleteMode, so only the later one is left in the settings and in the
    // arguments.
    QTest::newRow("one deletion mode, the last") << "--delete-before --delete-after" << "DeleteMode=3"
                                                 << "--delete-after" << "";
    // 1.5 s is 1500000000 ns, and 1h30m is 5400 s or 5400000000000 ns. The arguments need the ns
    // suffix because rclone reads a duration without a unit as seconds.
    QTest::newRow("durations in nanoseconds") << "--modify-window 1.5s --max-duration=1h30m"
                                              << "ModifyWindow=1500000000; MaxDuration=5400000000000"
                                              << "--modify-window=1500000000ns --max-duration=5400000000000ns" << "";
    // 0x10 is read as 16, and negative numbers are kept.
    QTest::newRow("whole numbers, hexadecimal") << "--max-delete 0x10 --checkers=-1"
                                                << "MaxDelete=16; Checkers=-1" << "--max-delete=16 --checkers=-1" << "";
    // Text that is no number is passed on in quotes, which leaves the refusal to rclone.
    QTest::newRow("a value rclone refuses goes as written") << "--max-delete=abc" << "MaxDelete=\"abc\""
                                                            << "--max-delete=abc" << "";
    // The next word is a flag itself, so it is not taken as the value.
    QTest::newRow("a value missing") << "--max-delete --fast-list" << "" << ""
                                     << "Custom flag without its value: --max-delete";
    // Flag names must match in case, unlike the values of switches.
    QTest::newRow("upper case") << "--Fast-List" << "" << "" << "Not a flag: --Fast-List";
    // The message gathers all flags that cannot be applied, without their values; --log-level is
    // not among them.
    QTest::newRow("command and backend flags") << "--create-empty-src-dirs --s3-upload-concurrency 8 --log-level DEBUG"
                                               << "" << ""
                                               << "A job's run cannot apply the custom flag --create-empty-src-dirs, "
                                                  "--s3-upload-concurrency";
    QTest::newRow("flags that name files or the rc") << "--config=/x --rc-addr :1" << "" << ""
                                                     << "Custom flag not allowed: --config, --rc-addr";
    QTest::newRow("empty") << "   " << "" << "" << "";
}

// The rows that pass true for "requireCreateEmptyDir" need the key to be present; its value may be
// false, as the second row shows.
void syncOptionsRows()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<bool>("requireCreateEmptyDir");
    QTest::addColumn<QString>("error"); // empty: accepted
    // A dash stands for a limit that is not sent. Checkers and streams are always given for
    // accepted input, as 8 and 0 when the configuration has none.
    QTest::addColumn<QString>("sent"); // "age|depth|size|checkers|streams"
    QTest::newRow("defaults") << R"({"createEmptyDir":true})" << true << "" << "-|-|-|8|0";
    // With a year of 365 days, 2y30d is 760 days or 65664000 s, and 12h30m45s adds 45045 s, giving
    // 65709045 s. The blanks around the depth are dropped.
    QTest::newRow("limits in rclone's forms")
        << R"({"createEmptyDir":false,"maxAgeEnabled":true,"maxAge":"2y30d12h30m45s","maxDepthEnabled":true,"maxDepth":" 3 ","maxSizeEnabled":true,"maxSize":"100"})"
        << true << "" << "65709045s|3|100|8|0";
    // "x" and "y" would be errors if enabled; without their switches they are not even checked.
    QTest::newRow("disabled limits are not sent")
        << R"({"createEmptyDir":true,"maxAge":"1d","maxDepth":"x","maxSize":"y"})" << true << "" << "-|-|-|8|0";
    // An empty age and a missing size both count as no limit, not as an error.
    QTest::newRow("enabled but empty is not sent")
        << R"({"createEmptyDir":true,"maxAgeEnabled":true,"maxAge":"","maxSizeEnabled":true})" << true << ""
        << "-|-|-|8|0";
    // 1.5 h is 5400 s, while the size keeps its fraction.
    QTest::newRow("plain seconds, fractions") << R"({"maxAgeEnabled":true,"maxAge":"1.5h","maxSizeEnabled":true,"maxSize":"1.5"})"
                                              << false << "" << "5400s|-|1.5|8|0";
    QTest::newRow("counts read") << R"({"numEqualityCheckers":16,"multiThreadStreams":4})" << false << ""
                                 << "-|-|-|16|4";
    QTest::newRow("sync needs createEmptyDir") << "{}" << true << "\"createEmptyDir\" is missing" << "";
    // Counts must be JSON numbers, so even the digits "4" are refused as a text; the limits, in
    // contrast, are given as texts.
    QTest::newRow("count as text") << R"({"transfers":"4"})" << false << "\"transfers\" is not a whole number"
                                   << "";
    QTest::newRow("count with fraction") << R"({"transfers":4.5})" << false
                                         << "\"transfers\" is not a whole number" << "";
    QTest::newRow("depth not a number") << R"({"maxDepthEnabled":true,"maxDepth":"three"})" << false
                                        << "The maximum depth \"three\" is not a whole number" << "";
    QTest::newRow("age rclone rejects") << R"({"maxAgeEnabled":true,"maxAge":"yesterday"})" << false
                                        << "The maximum age \"yesterday\" is not an age rclone accepts" << "";
    // The size is already in megabytes, so a unit is refused rather than converted.
    QTest::newRow("size with unit") << R"({"maxSizeEnabled":true,"maxSize":"10G"})" << false
                                    << "The maximum size \"10G\" is not a number of megabytes" << "";
    QTest::newRow("flag running a program") << R"({"customFlags":"--password-command /bin/sh"})" << false
                                            << "Custom flag not allowed: --password-command" << "";
    // Both refused flags are listed without their values, and the harmless --fast-list between
    // them is not.
    QTest::newRow("flags touching the rc, values not repeated")
        << R"({"customFlags":"--rc-pass=hunter2 --fast-list --config=/x"})" << false
        << "Custom flag not allowed: --rc-pass, --config" << "";
    QTest::newRow("not an object") << "[1]" << false << "The job's configuration is not a JSON object" << "";
    // One entry of the wrong kind refuses the whole list, although "*.tmp" is valid.
    QTest::newRow("exclude rules of texts") << R"({"excludeRulesEnabled":["*.tmp",3]})" << false
                                            << "\"excludeRulesEnabled\" holds a value that is not a text" << "";
}

// An rc body with secrets in its flags.
QByteArray secretBody()
{
    // The secrets sit both under keys of _config and inside the argument texts after "=", so a
    // search by key alone would miss the latter. Transfers and --fast-list are harmless
    // neighbours.
    return R"({"path1":"a:","_config":{"Transfers":4,"S3SecretAccessKey":"s3cr3t","HeaderUpload":"Authorization: x"},"arg":["--fast-list","--sftp-pass=hunter2","--token=abc"]})";
}
} // namespace
