/*
 * Checks how a language or locale selects a table of interface texts, and what the compiled tables
 * say. Most tests come as a pair: the _data slot builds rows and the slot of the same name runs
 * once for each row. The selection tests go through LocalizationScope, a shared instance that
 * init() resets before every run, while the text tests get a table of their own by locale name
 * from table(). Rows about texts mostly carry a Read function, which the test slot later calls on
 * the table it has looked up.
 */
#include "test_env.h"

#include "app_localizations_tables.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/localization_scope.h"
#include "db/preferences.h"

#include <QSignalSpy>

#include <functional>
#include <stdexcept>

// A plain function pointer (each row's lambda captures nothing): a
// std::function per row made this file the slowest of the build to compile.
using Read = QString (*)(const AppLocalizations &);
// Makes the function pointer type known to Qt's meta-type system, which test data columns rely on
// to store and fetch a Read.
Q_DECLARE_METATYPE(Read)

// One table row read by key.
#define KEY(k) Read([](const AppLocalizations &t) { return t.k(); })

class TestLocalizations : public QObject {
    Q_OBJECT

    static std::unique_ptr<AppLocalizations> table(const QString &name)
    {
        // The lookup throws std::invalid_argument for a language without a table, so pass names of
        // supported locales here. The caller owns the result; in an expression such as
        // *table(name) it lives until the end of that full expression, long enough to read a text
        // from it.
        return lookupAppLocalizations(QLocale(name));
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init() before every test function and again before every data row. Without
        // the two resets, a language stored by one row would still be there for the "absent" row,
        // and a scope left on German would make the first setUILanguage(german) of a later test
        // report no change.
        TestEnv::freshPreferences();
        LocalizationScope::resetForTests();
    }

    void storedLanguageSelectsTable_data()
    {
        // The column is optional so that a row can tell "nothing stored" from a stored 0. Both end
        // in English but take different ways through the test: the first relies on value_or(0),
        // the second on the value read back.
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<QString>("localeName");
        QTest::newRow("absent") << std::optional<qint64>() << QStringLiteral("en");
        QTest::newRow("english") << std::optional<qint64>(0) << QStringLiteral("en");
        QTest::newRow("german") << std::optional<qint64>(3) << QStringLiteral("de");
        QTest::newRow("chineseSimplified") << std::optional<qint64>(4) << QStringLiteral("zh");
        QTest::newRow("chineseTraditional") << std::optional<qint64>(5) << QStringLiteral("zh_TW");
        QTest::newRow("indonesian") << std::optional<qint64>(8) << QStringLiteral("id");
        // A stored number may not match any language. Here 9 has to be turned into English by
        // uiLanguageFromIndex() rather than reach the lookup as an invalid value.
        QTest::newRow("outside the enumeration") << std::optional<qint64>(9) << QStringLiteral("en");
    }

    void storedLanguageSelectsTable()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(QString, localeName);
        auto &prefs = Preferences::instance();
        // For the "absent" row nothing is written, so the read below finds no value.
        if (stored)
            QVERIFY(prefs.setInt(QStringLiteral("tarn.uiLanguage"), *stored));
        // This is the path from a stored number to a table. For the row with 5, getInt() gives 5,
        // uiLanguageFromIndex() turns it into a language, and setting that language has to make
        // zh_TW the current table.
        const UILanguage language = uiLanguageFromIndex(prefs.getInt(QStringLiteral("tarn.uiLanguage")).value_or(0));
        // The return value is left unchecked because it tells whether the language changed, not
        // whether the call succeeded, and a row may select the language that is already set.
        LocalizationScope::instance().setUILanguage(language);
        QCOMPARE(AppLocalizations::of().localeName, localeName);
        // A default-constructed QLocale takes the application's default locale, so this shows that
        // number and date formatting through QLocale() follows the chosen language along with the
        // texts.
        QCOMPARE(QLocale().name(), uiLanguageLocale(language).name());
    }

    void lookupByLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("localeName");
        // "in" is the old code for Indonesian. QLocale turns it into "id" while parsing, so the
        // lookup meets the modern code.
        QTest::newRow("deprecated in") << QStringLiteral("in") << QStringLiteral("id");
        // Language, script and territory given together, with hyphens instead of underscores,
        // still have to reach the Taiwan table.
        QTest::newRow("zh Hant TW") << QStringLiteral("zh-Hant-TW") << QStringLiteral("zh_TW");
        // Qt gives a Hong Kong locale the traditional script, yet the zh table is expected. The
        // script alone must therefore not select zh_TW.
        QTest::newRow("zh HK") << QStringLiteral("zh_HK") << QStringLiteral("zh");
        QTest::newRow("zh SG") << QStringLiteral("zh_SG") << QStringLiteral("zh");
        QTest::newRow("zh CN") << QStringLiteral("zh_CN") << QStringLiteral("zh");
        QTest::newRow("en US") << QStringLiteral("en_US") << QStringLiteral("en");
        QTest::newRow("fr CA") << QStringLiteral("fr_CA") << QStringLiteral("fr");
        // A territory code that is no longer in use must not stop the lookup from finding the
        // table by its language.
        QTest::newRow("de DD (retired country)") << QStringLiteral("de_DD") << QStringLiteral("de");
        QTest::newRow("es MX") << QStringLiteral("es_MX") << QStringLiteral("es");
        QTest::newRow("ja") << QStringLiteral("ja") << QStringLiteral("ja");
        QTest::newRow("ko KR") << QStringLiteral("ko_KR") << QStringLiteral("ko");
    }

    void lookupByLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, localeName);
        // The delegate's answer and the lookup are tested on the same locale because they have to
        // agree: a locale reported as supported must not make the lookup throw.
        QVERIFY(AppLocalizationsDelegate::isSupported(QLocale(locale)));
        const auto t = lookupAppLocalizations(QLocale(locale));
        QCOMPARE(t->localeName, localeName);
        // zh_TW is its own table, built on the Simplified one.
        QCOMPARE(dynamic_cast<const AppLocalizationsZhTw *>(t.get()) != nullptr, localeName == QLatin1String("zh_TW"));
    }

    void unsupportedLanguageFails()
    {
        // "iw" is the old code for Hebrew, which QLocale reads as "he". That is why the message
        // below names he_IL and not the code given here.
        const QLocale hebrew(QStringLiteral("iw"));
        QVERIFY(!AppLocalizationsDelegate::isSupported(hebrew));
        try {
            lookupAppLocalizations(hebrew);
            // Reached only if the lookup returned without throwing. QFAIL records the failure and
            // leaves the slot, so a missing exception can't pass unnoticed.
            QFAIL("an unsupported locale gave a table");
        } catch (const std::invalid_argument &e) {
            const QString message = QString::fromStdString(e.what());
            // The comparison covers the beginning of the message, so text that follows the first
            // sentence is free to change. The whole message is shown when the check fails.
            QVERIFY2(message.startsWith(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"he_IL\".")),
                     qPrintable(message));
        }
    }

    // Unlike lookupByLocale, these rows go through the scope, where a language without a table is
    // no error but falls back to English.
    void resolveAppliedLocale_data()
    {
        QTest::addColumn<QString>("applied");
        QTest::addColumn<QString>("localeName");
        QTest::newRow("en US") << QStringLiteral("en_US") << QStringLiteral("en");
        QTest::newRow("zh TW") << QStringLiteral("zh_TW") << QStringLiteral("zh_TW");
        QTest::newRow("zh CN") << QStringLiteral("zh_CN") << QStringLiteral("zh");
        QTest::newRow("ko KR") << QStringLiteral("ko_KR") << QStringLiteral("ko");
        // A language of none of the tables falls back to English, not to the
        // first supported entry.
        QTest::newRow("he IL") << QStringLiteral("he_IL") << QStringLiteral("en");
        // "xx" names no language that QLocale knows, so this row covers a locale that could not be
        // parsed into a real language, while he_IL above is a real one that merely has no table.
        QTest::newRow("unknown") << QStringLiteral("xx") << QStringLiteral("en");
    }

    void resolveAppliedLocale()
    {
        QFETCH(QString, applied);
        QFETCH(QString, localeName);
        // applyLocale() has to return true for the fallback rows as well. The he_IL row that would
        // throw in the plain lookup therefore gives true here and leaves the en table current.
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(applied)));
        QCOMPARE(AppLocalizations::of().localeName, localeName);
    }

    void supportedLocalesInOrder()
    {
        // Collecting the names by way of the lookup also proves that every locale in the supported
        // list has a table, since a missing one would throw inside the loop.
        QStringList names;
        for (const QLocale &l : AppLocalizationsDelegate::supportedLocales())
            names << lookupAppLocalizations(l)->localeName;
        // German comes first in this order, so code that took the first entry as a default would
        // show German. The fallback to English has to be made explicitly.
        QCOMPARE(names, QStringList({"de", "en", "es", "fr", "id", "ja", "ko", "zh", "zh_TW"}));
    }

    void pluralForms_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("files");
        // Zero has a text of its own rather than "0 files". The counts 0, 1 and 2 cover the zero,
        // one and other forms in turn.
        QTest::newRow("en 0") << QStringLiteral("en") << qint64(0) << QStringLiteral("No files");
        QTest::newRow("en 1") << QStringLiteral("en") << qint64(1) << QStringLiteral("1 file");
        QTest::newRow("en 2") << QStringLiteral("en") << qint64(2) << QStringLiteral("2 files");
        // Counts are put in as plain digits. A number formatted for the locale would give "1,000
        // files" here, and the French row below guards against a group separator in the same way.
        QTest::newRow("en 1000") << QStringLiteral("en") << qint64(1000) << QStringLiteral("1000 files");
        QTest::newRow("en 1000000") << QStringLiteral("en") << qint64(1000000) << QStringLiteral("1000000 files");
        // French grammar treats zero as singular, but the table's zero text has to win, so "0
        // fichier" would be wrong here.
        QTest::newRow("fr 0") << QStringLiteral("fr") << qint64(0) << QStringLiteral("Aucun fichier");
        QTest::newRow("fr 1") << QStringLiteral("fr") << qint64(1) << QStringLiteral("1 fichier");
        QTest::newRow("fr 2") << QStringLiteral("fr") << qint64(2) << QStringLiteral("2 fichiers");
        QTest::newRow("fr 1000") << QStringLiteral("fr") << qint64(1000) << QStringLiteral("1000 fichiers");
        QTest::newRow("ja 5") << QStringLiteral("ja") << qint64(5) << QStringLiteral("5ファイル");
    }

    void pluralForms()
    {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(QString, files);
        QCOMPARE(table(locale)->nFiles(count), files);
    }

    void sameLanguageTwiceChangesNothing()
    {
        auto &scope = LocalizationScope::instance();
        // The spy is attached after init() has reset the scope, so the counts below come from the
        // calls in this slot alone.
        QSignalSpy changed(&scope, &LocalizationScope::localeChanged);
        QVERIFY(scope.setUILanguage(UILanguage::german));
        // The address is kept, not a copy, because the checks below are about the identity and
        // lifetime of the table object as well as its texts.
        const AppLocalizations *german = &AppLocalizations::of();
        QCOMPARE(german->localeName, QStringLiteral("de"));
        // Setting the current language again returns false, sends no second signal and keeps the
        // same table object. Listeners can thus take localeChanged as a real change and need not
        // compare languages themselves.
        QVERIFY(!scope.setUILanguage(UILanguage::german));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(&AppLocalizations::of(), german);

        QVERIFY(scope.setUILanguage(UILanguage::japanese));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(AppLocalizations::of().localeName, QStringLiteral("ja"));
        // Work that took the table before a wait still reads it after the
        // language changed meanwhile (it was freed, under the sanitizer a
        // use after free), and the same language again is the same table.
        QCOMPARE(german->localeName, QStringLiteral("de"));
        QVERIFY(!german->import().isEmpty());
        QVERIFY(scope.setUILanguage(UILanguage::german));
        QCOMPARE(&AppLocalizations::of(), german);
    }

    // Qt's own texts of standard controls follow the language and go back to
    // the built-in English ones.
    void qtTextsFollowLanguage()
    {
        // The lambda translates anew on every call. A text fetched once would keep its old
        // language, and the check after switching back to English would prove nothing.
        const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
        auto &scope = LocalizationScope::instance();
        QVERIFY(scope.setUILanguage(UILanguage::german));
        QCOMPARE(cancel(), QStringLiteral("Abbrechen"));
        // English here means that no German translation may stay active: translate() then returns
        // the source text "Cancel" itself.
        QVERIFY(scope.setUILanguage(UILanguage::english));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
    }

    void chatTextsStayEnglish()
    {
        // German is set first so that the interface and the chat table differ. With English as the
        // interface language, a chat text taken from the wrong table would go unnoticed.
        LocalizationScope::instance().setUILanguage(UILanguage::german);
        const AppLocalizations &ui = AppLocalizations::of();
        const AppLocalizationsEn &chat = chatLocalizations();
        // Both calls must return the same object, so code may hold on to the reference between
        // messages.
        QCOMPARE(&chat, &chatLocalizations());
        QCOMPARE(chat.discordJobStartIdLine(42), QStringLiteral("Job Id: 42"));
        QCOMPARE(chat.slackJobStartIdLine(42), QStringLiteral("> Job Id: 42"));
        // The Discord job lines borrow three e-mail lines, from English too,
        // while the e-mail itself reads the interface table.
        QCOMPARE(chat.emailJobNotificationSourceLine(QStringLiteral("a:x")), QStringLiteral("Source: a:x"));
        // The same method on the two tables must give different texts, which shows that German is
        // really in effect for ui. The next check makes sure that the translated line still ends
        // with the argument.
        QVERIFY(ui.emailJobNotificationSourceLine(QStringLiteral("a:x")) != QStringLiteral("Source: a:x"));
        QVERIFY(ui.emailJobNotificationSourceLine(QStringLiteral("a:x")).endsWith(QStringLiteral("a:x")));
    }

    // Messages with their arguments in the Part's order and the English text.
    void englishMessages_data()
    {
        // Rows hold a function instead of a finished text, so the table is looked up in the test
        // slot and a row stays independent of the language that was current when the rows were
        // built.
        QTest::addColumn<Read>("read");
        QTest::addColumn<QString>("expected");
        // The destination is the first argument and the source the second, while the sentence
        // names them the other way round. Swapping the arguments at a call would still give a
        // plausible sentence, which is why the order is fixed by a row.
        QTest::newRow("completedSyncFromTo names the source first")
            << Read([](const AppLocalizations &t) { return t.completedSyncFromTo(QStringLiteral("d:/x"), QStringLiteral("s:/y")); })
            << QStringLiteral("Completed sync from s:/y to d:/x");
        // An empty source leaves nothing between its two spaces, so the expected text holds a
        // double space. It is not a typing error.
        QTest::newRow("completedSyncFromTo for a new folder")
            << Read([](const AppLocalizations &t) { return t.completedSyncFromTo(QStringLiteral("d:/x"), QString()); })
            << QStringLiteral("Completed sync from  to d:/x");
        // The second argument is accepted but not shown: "INFO" goes in, and the text says ERROR
        // all the same.
        QTest::newRow("apiCallError hides the level")
            << Read([](const AppLocalizations &t) {
                   return t.apiCallError(QStringLiteral("boom"), QStringLiteral("INFO"), QStringLiteral("Copy"),
                                         QStringLiteral("OperationStatus.failed"));
               })
            << QStringLiteral("API Call: ERROR for Copy with status OperationStatus.failed.\n\nDetails: boom");
        // Two single apostrophes stand on each side of the path. They are part of the expected
        // text and must not be reduced to one.
        QTest::newRow("dryRunDeletePreview keeps the doubled apostrophes")
            << Read([](const AppLocalizations &t) { return t.dryRunDeletePreview(QStringLiteral("a/b")); })
            << QStringLiteral("''a/b'' will be deleted");
        // The arguments come as file name, path, remote, but the text lists the remote before the
        // path. With similar-looking values a mix-up would be hard to see on screen.
        QTest::newRow("jobExportSuccessMsg shows the remote before the path")
            << Read([](const AppLocalizations &t) {
                   return t.jobExportSuccessMsg(QStringLiteral("jobs.json"), QStringLiteral("/backup"), QStringLiteral("gdrive"));
               })
            << QStringLiteral("Current job configs saved successfully.\n\nFile Name: jobs.json\nRemote: gdrive\nPath: /backup");
        QTest::newRow("negative integer")
            << Read([](const AppLocalizations &t) { return t.rcloneSelfUpdateFailed(-1); })
            << QStringLiteral("Rclone selfupdate failed: -1");
        // The port is written without separators, as a locale-formatted 1,234,567 would be useless
        // as a port number.
        QTest::newRow("large integer without grouping")
            << Read([](const AppLocalizations &t) { return t.failedToStartRcloneOnPort(1234567); })
            << QStringLiteral("Failed to start rclone process on port 1234567.");
        QTest::newRow("operationFail") << Read([](const AppLocalizations &t) { return t.operationFail(QStringLiteral("Copy")); })
                                       << QStringLiteral("Failed to complete Copy request.");
        QTest::newRow("summary") << Read([](const AppLocalizations &t) { return t.nFiles(0) + u' ' + t.nFolders(1); })
                                 << QStringLiteral("No files 1 folder");
        // The expected text ends in a space. An editor or script that trims line ends in the
        // catalogue would make this row fail.
        QTest::newRow("trailing space kept") << KEY(addRemoteExternalRcloneOAuthWarning)
                                             << QStringLiteral("If you are adding a storage on remote rclone instance\nOAuth is not supported. ");
        QTest::newRow("e-mail subject") << Read([](const AppLocalizations &t) { return t.emailJobNotificationSubjectFailed(QStringLiteral("Sync: Photos")); })
                                        << QStringLiteral("[Tarnvale] FAILED \u2014 Sync: Photos");
    }

    void englishMessages()
    {
        QFETCH(Read, read);
        QFETCH(QString, expected);
        // The temporary table exists until the comparison is done, and read() returns its text by
        // value, so nothing refers to a destroyed table.
        QCOMPARE(read(*table(QStringLiteral("en"))), expected);
    }

    // The rows of the eight translated tables that are fixed, each checked in
    // the compiled table: either an exact text or the text of a reference table.
    void fixedRows_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<Read>("read");
        // A row fills either this column or the next. fixedRows() looks at this one first, and an
        // empty name means that the expected text is given literally.
        QTest::addColumn<QString>("reference"); // table whose text it must equal
        QTest::addColumn<QString>("expected");  // exact text when there is no reference

        // Adds a row with a literal text. The row name is made of locale and key, such as "de to",
        // so a failure points straight at the table and the text.
        const auto exact = [](const char *locale, const char *key, const Read &read, const QString &text) {
            QTest::addRow("%s %s", locale, key) << QString::fromLatin1(locale) << read << QString() << text;
        };
        // Adds one row per locale, each demanding the text that the reference table gives for the
        // same reader. No text is repeated here, so rewording the reference needs no change as
        // long as the other table changes with it.
        const auto same = [](const QStringList &locales, const QString &reference, const char *key, const Read &read) {
            for (const QString &l : locales)
                QTest::addRow("%s %s as %s", qPrintable(l), key, qPrintable(reference)) << l << read << reference << QString();
        };
        // Fixes texts that a table deliberately shares with English. Translating such a text later
        // means taking its locale out of the row here as well, or the row fails.
        const auto english = [&](const QStringList &locales, const char *key, const Read &read) {
            same(locales, QStringLiteral("en"), key, read);
        };
        // Fixes texts of the Taiwan table that equal the Simplified ones, for instance because the
        // characters are the same in both scripts.
        const auto asZh = [&](const char *key, const Read &read) { same({QStringLiteral("zh_TW")}, QStringLiteral("zh"), key, read); };
        // Korean is left out because it has translations of its own for the keys used with this
        // list. The rows don't test that they differ, except where an exact Korean text is given.
        const QStringList allButKo{"de", "es", "fr", "id", "ja", "zh", "zh_TW"};
        const QStringList translated{"de", "es", "fr", "id", "ja", "ko", "zh", "zh_TW"};

        // Common texts.
        for (auto [k, r] : {std::pair{"addBatchJob", KEY(addBatchJob)}, {"batchJob", KEY(batchJob)}})
            english(allButKo, k, r);
        english({"de", "es", "fr", "id", "ja"}, "ok", KEY(ok));
        english({"de", "id"}, "remote", KEY(remote));
        english({"de", "id"}, "status", KEY(status));
        english({"es", "id"}, "manual", KEY(manual));
        // The type of the list is deduced from the element that spells out std::pair; the bare
        // braces after it convert to that type. Keep one such element when a list is edited, or
        // the loop no longer compiles.
        for (auto [k, r] : {std::pair{"details", KEY(details)}, {"download", KEY(download)}, {"feedback", KEY(feedback)},
                            {"layout", KEY(layout)}, {"name", KEY(name)}})
            english({"de"}, k, r);
        english({"es"}, "error", KEY(error));
        for (auto [k, r] : {std::pair{"destination", KEY(destination)}, {"message", KEY(message)}, {"source", KEY(source)},
                            {"type", KEY(type)}})
            english({"fr"}, k, r);
        for (auto [k, r] : {std::pair{"failedStep", KEY(failedStep)}, {"folder", KEY(folder)}, {"log", KEY(log)}, {"mount", KEY(mount)}})
            english({"id"}, k, r);
        // The string and the key inside KEY are separate: the string merely names the row, while
        // KEY decides which text is read. Keep them equal, or a failure will name the wrong key.
        for (auto [k, r] : {std::pair{"add", KEY(add)}, {"addBatchJob", KEY(addBatchJob)}, {"addJob", KEY(addJob)},
                            {"address", KEY(address)}, {"batchJob", KEY(batchJob)}, {"cancel", KEY(cancel)},
                            {"connectionAddress", KEY(connectionAddress)}, {"dateModified", KEY(dateModified)},
                            {"destination", KEY(destination)}, {"exit", KEY(exit)}, {"files", KEY(files)},
                            {"mainWindow", KEY(mainWindow)}, {"message", KEY(message)}, {"newWindow", KEY(newWindow)},
                            {"notice", KEY(notice)}, {"save", KEY(save)}, {"size", KEY(size)}, {"source", KEY(source)},
                            {"speed", KEY(speed)}, {"success", KEY(success)}, {"sync", KEY(sync)}, {"warning", KEY(warning)}})
            asZh(k, r);

        // Transfer monitor and file explorer.
        const struct {
            const char *locale;
            // The three texts belong to the counts 0, 1 and 7, in the order of the counts array
            // below.
            const char *files[3];
            const char *folders[3];
        } plurals[] = {
            {"de", {"Keine Dateien", "1 Datei", "7 Dateien"}, {"Keine Ordner", "1 Ordner", "7 Ordner"}},
            {"es", {"No hay archivos", "1 archivo", "7 archivos"}, {"No hay carpetas", "1 carpeta", "7 carpetas"}},
            {"fr", {"Aucun fichier", "1 fichier", "7 fichiers"}, {"Aucun dossier", "1 dossier", "7 dossiers"}},
            {"id", {"Tidak ada file", "1 file", "7 file"}, {"Tidak ada folder", "1 folder", "7 folder"}},
            {"ja", {"ファイルなし", "1ファイル", "7ファイル"}, {"フォルダーなし", "1フォルダー", "7フォルダー"}},
            {"ko", {"파일 없음", "1 파일", "7 파일"}, {"폴더 없음", "1 폴더", "7 폴더"}},
            {"zh", {"没有文件", "1个文件", "7个文件"}, {"没有文件夹", "1个文件夹", "7个文件夹"}},
            {"zh_TW", {"沒有文件", "1個文件", "7個文件"}, {"沒有文件夾", "1個文件夾", "7個文件夾"}},
        };
        // These counts are repeated as literals in the readers below, because a lambda that
        // captured the count could not be converted to the plain function pointer Read. Changing a
        // count means changing the matching reader in both arrays and the texts in plurals.
        const qint64 counts[3] = {0, 1, 7};
        const Read files[3] = {[](const AppLocalizations &t) { return t.nFiles(0); },
                               [](const AppLocalizations &t) { return t.nFiles(1); },
                               [](const AppLocalizations &t) { return t.nFiles(7); }};
        const Read folders[3] = {[](const AppLocalizations &t) { return t.nFolders(0); },
                                 [](const AppLocalizations &t) { return t.nFolders(1); },
                                 [](const AppLocalizations &t) { return t.nFolders(7); }};
        for (const auto &p : plurals) {
            for (int i = 0; i < 3; ++i) {
                const qint64 n = counts[i];
                // files[i] is the reader from the array above, p.files[i] the expected text. For
                // "de" and i = 2 the row is named "de nFiles 7", calls nFiles(7) and expects "7
                // Dateien". The texts go through fromUtf8() because they hold characters outside
                // Latin-1.
                QTest::addRow("%s nFiles %lld", p.locale, n) << QString::fromLatin1(p.locale) << files[i]
                                                             << QString() << QString::fromUtf8(p.files[i]);
                QTest::addRow("%s nFolders %lld", p.locale, n) << QString::fromLatin1(p.locale) << folders[i]
                                                               << QString() << QString::fromUtf8(p.folders[i]);
            }
        }
        // Each argument has a distinct short value, so the expected text shows where it ends up.
        // "LEVEL" is missing from it because the level is not displayed.
        const Read apiCallError = [](const AppLocalizations &t) {
            return t.apiCallError(QStringLiteral("D"), QStringLiteral("LEVEL"), QStringLiteral("Copy"), QStringLiteral("S"));
        };
        // Japanese puts the operation before ERROR, whereas the English sentence names ERROR
        // first. The row makes sure that the reordered placeholders still receive the right
        // arguments.
        exact("ja", "apiCallError", apiCallError, QStringLiteral("API コール: Copy の ERROR、ステータス: S。\n\n詳細: D"));
        english({"de", "es", "fr", "id"}, "terminal", KEY(terminal));
        english({"id"}, "transfer", KEY(transfer));
        for (auto [k, r] : {std::pair{"other", KEY(other)}, {"percentage", KEY(percentage)}, {"used", KEY(used)}})
            asZh(k, r);

        // Jobs and batch jobs. A history range runs from "Von" to "Bis" (not "Nach", "after").
        exact("de", "to", KEY(to), QStringLiteral("Bis"));
        for (auto [k, r] : {std::pair{"addFirstStep", KEY(addFirstStep)}, {"addStep", KEY(addStep)},
                            {"addStepsToCreateWorkflow", KEY(addStepsToCreateWorkflow)}, {"batchJobCreated", KEY(batchJobCreated)},
                            {"batchJobName", KEY(batchJobName)}, {"batchJobNameHint", KEY(batchJobNameHint)},
                            {"batchJobSaveFailed", KEY(batchJobSaveFailed)}, {"batchJobUpdated", KEY(batchJobUpdated)},
                            {"createBatchJob", KEY(createBatchJob)}, {"discard", KEY(discard)},
                            {"discardChangesMessage", KEY(discardChangesMessage)}, {"discardChangesTitle", KEY(discardChangesTitle)},
                            {"editBatchJob", KEY(editBatchJob)}, {"noStepsAddedYet", KEY(noStepsAddedYet)},
                            {"pleaseAddAtLeastOneStep", KEY(pleaseAddAtLeastOneStep)},
                            {"pleaseEnterBatchJobTitle", KEY(pleaseEnterBatchJobTitle)}, {"saveBatchJob", KEY(saveBatchJob)},
                            {"savingBatchJob", KEY(savingBatchJob)}})
            english(allButKo, k, r);
        // A text with an argument needs a reader written out like this one, since KEY calls the
        // method with empty parentheses. It is kept in a variable because three groups of rows use
        // it.
        const Read stepsCount = [](const AppLocalizations &t) { return t.stepsCount(3); };
        english(allButKo, "stepsCount", stepsCount);
        // The Korean counterpart to the row above, given literally since this table does translate
        // the text.
        exact("ko", "stepsCount", stepsCount, QStringLiteral("단계 (3)"));
        // Some keys are fixed twice for zh_TW, here against English and further down against zh.
        // The reference is part of the row name, so "zh_TW bisync as en" and "zh_TW bisync as zh"
        // stay distinct.
        english(translated, "bisync", KEY(bisync));
        const Read historyOfBatchJob = [](const AppLocalizations &t) { return t.historyOfBatchJob(QStringLiteral("B")); };
        for (auto [k, r] : {std::pair{"cancelled", KEY(cancelled)}, {"deleteAllBatchJobHistory", KEY(deleteAllBatchJobHistory)},
                            {"executionLog", KEY(executionLog)}, {"failed", KEY(failed)}, {"historyOfBatchJob", historyOfBatchJob},
                            {"move", KEY(move)}, {"moveSelectSourceAndDestination", KEY(moveSelectSourceAndDestination)},
                            {"noExecutionHistoryYet", KEY(noExecutionHistoryYet)}, {"noLogAvailable", KEY(noLogAvailable)},
                            {"noticeMoveWarning", KEY(noticeMoveWarning)}, {"runBatchJobToSeeHistory", KEY(runBatchJobToSeeHistory)},
                            {"stepsColumn", KEY(stepsColumn)}, {"stepsTab", KEY(stepsTab)}, {"viewLog", KEY(viewLog)}})
            english({"id"}, k, r);
        english({"de", "es"}, "bytes", KEY(bytes));
        english({"de"}, "jobs", KEY(jobs));
        english({"fr"}, "performance", KEY(performance));
        english({"de", "fr"}, "schedulingMinute", KEY(schedulingMinute));
        // N is the first argument, the new folder, and P the second, the place where it is
        // created. The four texts below name P before N, so they would reveal placeholders filled
        // in reading order.
        const Read newFolder = [](const AppLocalizations &t) {
            return t.dryRunNewFolderWillBeCreated(QStringLiteral("N"), QStringLiteral("P"));
        };
        exact("ja", "dryRunNewFolderWillBeCreated", newFolder, QStringLiteral("''P'' にフォルダ ''N'' が作成されます"));
        exact("ko", "dryRunNewFolderWillBeCreated", newFolder, QStringLiteral("''P''에 폴더 ''N''이(가) 생성됩니다"));
        exact("zh", "dryRunNewFolderWillBeCreated", newFolder, QStringLiteral("将在 ''P'' 创建文件夹 ''N''"));
        exact("zh_TW", "dryRunNewFolderWillBeCreated", newFolder, QStringLiteral("將在 ''P'' 建立資料夾 ''N''"));
        // The reader passes "Batch Job", but the expected question does not contain it: this table
        // leaves the argument out.
        exact("ja", "confirmDeleteThisJob",
              Read([](const AppLocalizations &t) { return t.confirmDeleteThisJob(QStringLiteral("Batch Job")); }),
              QStringLiteral("ジョブを削除してもよろしいですか？"));
        // Many of these keys also stand in the English list above, which already covers both
        // Chinese tables. Here the two tables are compared directly, so a change made to just one
        // of them fails even if the English rows are dropped later.
        for (auto [k, r] : {std::pair{"addFirstStep", KEY(addFirstStep)}, {"addStep", KEY(addStep)},
                            {"addStepsToCreateWorkflow", KEY(addStepsToCreateWorkflow)}, {"batchJobCreated", KEY(batchJobCreated)},
                            {"batchJobName", KEY(batchJobName)}, {"batchJobNameHint", KEY(batchJobNameHint)},
                            {"batchJobSaveFailed", KEY(batchJobSaveFailed)}, {"batchJobUpdated", KEY(batchJobUpdated)},
                            {"bisync", KEY(bisync)}, {"bytes", KEY(bytes)}, {"cancelled", KEY(cancelled)},
                            {"createBatchJob", KEY(createBatchJob)}, {"discard", KEY(discard)},
                            {"discardChangesMessage", KEY(discardChangesMessage)}, {"discardChangesTitle", KEY(discardChangesTitle)},
                            {"editBatchJob", KEY(editBatchJob)}, {"next", KEY(next)}, {"noStepsAddedYet", KEY(noStepsAddedYet)},
                            {"performance", KEY(performance)}, {"pleaseAddAtLeastOneStep", KEY(pleaseAddAtLeastOneStep)},
                            {"pleaseEnterBatchJobTitle", KEY(pleaseEnterBatchJobTitle)}, {"remove", KEY(remove)},
                            {"saveBatchJob", KEY(saveBatchJob)}, {"saveToJobs", KEY(saveToJobs)},
                            {"savingBatchJob", KEY(savingBatchJob)}, {"schedulingDayOfMonth", KEY(schedulingDayOfMonth)},
                            {"schedulingMonth", KEY(schedulingMonth)}, {"stepsCount", stepsCount},
                            {"syncDirection", KEY(syncDirection)}, {"to", KEY(to)}, {"today", KEY(today)},
                            {"yesterday", KEY(yesterday)}})
            asZh(k, r);

        // Remotes, connections and mounts.
        const struct {
            // Locale and hint belong together in one entry. English has none here, as these rows
            // are about the translated tables.
            const char *locale;
            const char *text;
        } remoteNameHints[] = {
            {"de", "z. B. Mein [Remote Name]"}, {"es", "p. ej., Mi [Remote Name]"}, {"fr", "ex. Mon [Remote Name]"},
            {"ja", "例: My [Remote Name]"},     {"ko", "예: My [Remote Name]"},      {"zh", "例如：我的[Remote Name]"},
            {"zh_TW", "例如：我的[Remote Name]"}, {"id", "mis. [Nama Provider] Saya"},
        };
        // The brackets are part of the text and have to appear literally; no argument is put in,
        // so the plain KEY reader is enough.
        for (const auto &h : remoteNameHints)
            exact(h.locale, "addNewRemoteName", KEY(addNewRemoteName), QString::fromUtf8(h.text));
        // The name passed in has to appear unchanged within the Japanese sentence, after the
        // opening word and its comma.
        exact("ja", "addRemoteCLIMsg", Read([](const AppLocalizations &t) { return t.addRemoteCLIMsg(QStringLiteral("Box")); }),
              QStringLiteral("現在、Box はコマンドラインインターフェース（CLI）でのみ追加できます"));
        english({"fr"}, "actions", KEY(actions));
        english({"fr"}, "minutes", KEY(minutes));
        english({"de", "fr"}, "version", KEY(version));
        for (auto [k, r] : {std::pair{"file", KEY(file)}, {"selectRemote", KEY(selectRemote)}, {"target", KEY(target)},
                            {"unmount", KEY(unmount)}})
            english({"id"}, k, r);
        for (auto [k, r] : {std::pair{"actions", KEY(actions)}, {"addNewRemoteName", KEY(addNewRemoteName)},
                            {"capacity", KEY(capacity)}, {"externalRcloneList", KEY(externalRcloneList)},
                            {"rcloneSelfUpdateSucceeded", KEY(rcloneSelfUpdateSucceeded)}, {"selfUpdate", KEY(selfUpdate)},
                            {"useCLIInstead", KEY(useCLIInstead)}, {"version", KEY(version)}})
            asZh(k, r);

        // Folder comparison.
        exact("de", "differIdenticalFiles",
              Read([](const AppLocalizations &t) { return t.differIdenticalFiles(3, 4); }),
              QStringLiteral("Unterschiedliche Dateien: 3\nIdentische Dateien: 4"));
        english({"de", "id"}, "filter", KEY(filter));
        for (auto [k, r] : {std::pair{"completed", KEY(completed)}, {"display", KEY(display)}, {"stop", KEY(stop)}})
            asZh(k, r);

        // Settings dialog.
        english({"fr"}, "diagnostics", KEY(diagnostics));
        english({"fr"}, "interfacesAndNotifications", KEY(interfacesAndNotifications));
        english({"de", "fr", "id"}, "emailNotificationsSmtpPort", KEY(emailNotificationsSmtpPort));
        english({"es"}, "general", KEY(general));
        english({"ko"}, "emailServiceOwnSmtpSubtitle", KEY(emailServiceOwnSmtpSubtitle));
        english({"ja", "zh", "zh_TW"}, "slackRemoteControlAppTokenLabel", KEY(slackRemoteControlAppTokenLabel));
        english({"ja", "zh", "zh_TW"}, "slackRemoteControlBotTokenLabel", KEY(slackRemoteControlBotTokenLabel));
        english({"zh", "zh_TW"}, "discordRemoteControlBotTokenLabel", KEY(discordRemoteControlBotTokenLabel));
        // Indonesian is missing from this list on purpose: everyTable() demands that its
        // placeholder differs from the English one, and that all the other tables match it.
        english({"de", "es", "fr", "ja", "ko", "zh", "zh_TW"}, "emailNotificationsRecipientsPlaceholder",
                KEY(emailNotificationsRecipientsPlaceholder));
        for (auto [k, r] : {std::pair{"darkMode", KEY(darkMode)}, {"discordRemoteControlBotTokenLabel", KEY(discordRemoteControlBotTokenLabel)},
                            {"emailNotificationsRecipients", KEY(emailNotificationsRecipients)},
                            {"emailNotificationsRecipientsPlaceholder", KEY(emailNotificationsRecipientsPlaceholder)},
                            {"goBack", KEY(goBack)}, {"localRcloneConfigLocation", KEY(localRcloneConfigLocation)},
                            {"localRcloneLocation", KEY(localRcloneLocation)},
                            {"slackRemoteControlAppTokenLabel", KEY(slackRemoteControlAppTokenLabel)},
                            {"slackRemoteControlBotTokenLabel", KEY(slackRemoteControlBotTokenLabel)}})
            asZh(k, r);

        // Notifications.
        const Read subjectFailed = [](const AppLocalizations &t) { return t.emailJobNotificationSubjectFailed(QStringLiteral("J")); };
        // The same reader serves again for the zh_TW rows below. The dash before the job name is
        // an em dash, written as an escape so that it can't be mistaken for a hyphen.
        exact("de", "emailJobNotificationSubjectFailed", subjectFailed, QStringLiteral("[Tarnvale] FEHLGESCHLAGEN \u2014 J"));
        exact("zh_TW", "emailBatchJobNotificationSubjectCancelled",
              Read([](const AppLocalizations &t) { return t.emailBatchJobNotificationSubjectCancelled(QStringLiteral("J")); }),
              QStringLiteral("[Tarnvale] 批次已取消 \u2014 J"));
        // The readable size is the first argument and the byte count the second, but the line
        // shows the count first: ("2 KiB", 2048) becomes "2048 (2 KiB)".
        exact("de", "emailJobNotificationDataTransferredLine",
              Read([](const AppLocalizations &t) { return t.emailJobNotificationDataTransferredLine(QStringLiteral("2 KiB"), 2048); }),
              QStringLiteral("Übertragene Daten: 2048 (2 KiB)"));
        // The footer line is the same in all eight translated tables, so a translation of it in
        // any one of them fails.
        english(translated, "emailJobNotificationFooterLine1", KEY(emailJobNotificationFooterLine1));
        const Read jobLine = [](const AppLocalizations &t) { return t.emailJobNotificationJobLine(QStringLiteral("J")); };
        english({"de"}, "emailJobNotificationJobLine", jobLine);
        const Read statusLine = [](const AppLocalizations &t) { return t.emailJobNotificationStatusLine(QStringLiteral("S")); };
        english({"de", "id"}, "emailJobNotificationStatusLine", statusLine);
        english({"ko"}, "emailServiceTarnvaleRelaySubtitle", KEY(emailServiceTarnvaleRelaySubtitle));
        // The subjects of one job name.
#define SUBJECT(k) Read([](const AppLocalizations &t) { return t.k(QStringLiteral("J")); })
        // Subjects with a job name use SUBJECT, which passes "J"; the NoDetail ones take no
        // argument and use KEY. Exchanging the two macros for a key would not compile.
        for (auto [k, r] : {std::pair{"batchJobNotificationStatusCancelled", KEY(batchJobNotificationStatusCancelled)},
                            {"batchJobNotificationStatusSuccess", KEY(batchJobNotificationStatusSuccess)},
                            {"emailJobNotificationFooterLine1", KEY(emailJobNotificationFooterLine1)},
                            {"emailJobNotificationStatusCancelled", KEY(emailJobNotificationStatusCancelled)},
                            {"emailJobNotificationStatusFailed", KEY(emailJobNotificationStatusFailed)},
                            {"emailJobNotificationStatusPartial", KEY(emailJobNotificationStatusPartial)},
                            {"emailJobNotificationStatusSuccess", KEY(emailJobNotificationStatusSuccess)},
                            {"emailJobNotificationSubjectCancelled", SUBJECT(emailJobNotificationSubjectCancelled)},
                            {"emailJobNotificationSubjectCancelledNoDetail", KEY(emailJobNotificationSubjectCancelledNoDetail)},
                            {"emailJobNotificationSubjectFailed", subjectFailed},
                            {"emailJobNotificationSubjectFailedNoDetail", KEY(emailJobNotificationSubjectFailedNoDetail)},
                            {"emailJobNotificationSubjectPartial", SUBJECT(emailJobNotificationSubjectPartial)},
                            {"emailJobNotificationSubjectPartialNoDetail", KEY(emailJobNotificationSubjectPartialNoDetail)},
                            {"emailJobNotificationSubjectSuccess", SUBJECT(emailJobNotificationSubjectSuccess)},
                            {"emailJobNotificationSubjectSuccessNoDetail", KEY(emailJobNotificationSubjectSuccessNoDetail)}})
            asZh(k, r);
    }

    // Settles the expected text first and then compares, so literal rows and reference rows share
    // one check.
    void fixedRows()
    {
        QFETCH(QString, locale);
        QFETCH(Read, read);
        QFETCH(QString, reference);
        QFETCH(QString, expected);
        // For a reference row the expected column is empty and gets replaced by what the same
        // reader returns on the reference table. The row "zh_TW save as zh", for example, reads
        // save() from zh and then from zh_TW.
        if (!reference.isEmpty())
            expected = read(*table(reference));
        QCOMPARE(read(*table(locale)), expected);
    }

    // Rules that hold in every table rather than in one row.
    void everyTable_data()
    {
        // Unlike the fixed rows, this list includes English, because the rules below are meant for
        // the source table too.
        QTest::addColumn<QString>("locale");
        for (const char *l : {"de", "en", "es", "fr", "id", "ja", "ko", "zh", "zh_TW"})
            QTest::newRow(l) << QString::fromLatin1(l);
    }

    void everyTable()
    {
        QFETCH(QString, locale);
        const auto t = table(locale);
        // Used for the recipient placeholder at the end, which is compared with the English text.
        const auto en = table(QStringLiteral("en"));
        // These four pairs are separate keys that have to read the same within a table. Whoever
        // rewords one of a pair has to reword the other.
        QCOMPARE(t->address(), t->connectionAddress());
        QCOMPARE(t->stepsColumn(), t->stepsTab());
        QCOMPARE(t->mountManager(), t->mountManagerMenuBar());
        QCOMPARE(t->remoteManager(), t->remoteManagerMenuBar());
        // The batch history title equals the job history title in some tables only.
        const bool sameHistory = QStringList{"en", "de", "es", "fr", "ja"}.contains(locale);
        // Compares two truth values, so it checks both directions: the five tables listed must
        // have equal titles, and in the other four the titles must differ.
        QCOMPARE(t->historyOfBatchJob(QStringLiteral("X")) == t->historyOfJobName(QStringLiteral("X")), sameHistory);

        // The level argument must not show in any language. The first check wants the fixed word
        // ERROR, the second makes sure that the value passed in is absent.
        QVERIFY(t->apiCallError(QStringLiteral("D"), QStringLiteral("LEVEL"), QStringLiteral("OP"), QStringLiteral("S")).contains(QStringLiteral("ERROR")));
        QVERIFY(!t->apiCallError(QStringLiteral("D"), QStringLiteral("LEVEL"), QStringLiteral("OP"), QStringLiteral("S")).contains(QStringLiteral("LEVEL")));
        // Searching for the digits as one piece also rules out a group separator, since "5,572"
        // would not contain "5572".
        QVERIFY(t->failedToStartRcloneOnPort(5572).contains(QStringLiteral("5572")));
        QVERIFY(t->rcloneIsAlreadyRunningOnPort(5572).contains(QStringLiteral("5572")));
        QVERIFY(t->rcloneSelfUpdateFailed(3).endsWith(QStringLiteral("3")));

        // Product and file names stay as they are.
        for (const QString &s : {t->discordRemoteControlDescription(), t->slackRemoteControlDescription(),
                                 t->telegramRemoteControlDescription(), t->launchAtLoginSubtitle(), t->startMinimizedSubtitle(),
                                 t->stopRcloneOnAppExitSubtitle(), t->emailBatchJobNotificationTitle(), t->emailJobNotificationTitle(),
                                 t->emailJobNotificationFooterLine2(), t->emailServiceTarnvaleRelay(), t->emailServiceTestEmailTitle()})
            QVERIFY2(s.contains(QStringLiteral("Tarnvale")), qPrintable(s));
        QVERIFY(t->databaseFolderSubtitle().contains(QStringLiteral("tarn_vale.db")));
        // The sign-off is set apart by an empty line and starts with an em dash; the translated
        // body may say what it likes before it.
        QVERIFY(t->emailServiceTestEmailBody().endsWith(QStringLiteral("\n\n\u2014 Tarnvale")));
        // Slack's token prefixes in the same places.
        QVERIFY(t->slackRemoteControlAppTokenHelper().contains(QStringLiteral("(xapp-...)")));
        QVERIFY(t->slackRemoteControlBotTokenHelper().contains(QStringLiteral("(xoxb-...)")));
        const QString note = t->slackRemoteControlNote();
        // indexOf() gives -1 for a missing text. The first part rejects a missing "xapp-...", and
        // the comparison then rejects a missing "xoxb-...", because no index from 0 upwards is
        // less than -1.
        QVERIFY(note.indexOf(QStringLiteral("xapp-...")) >= 0 && note.indexOf(QStringLiteral("xapp-...")) < note.indexOf(QStringLiteral("xoxb-...")));
        // The reason follows an empty line; the error follows the colon.
        QVERIFY(t->databaseSetPathUnableMoveMsg(QStringLiteral("R")).endsWith(QStringLiteral("\n\nR")));
        const QString testFailure = t->emailNotificationsTestFailure(QStringLiteral("R"));
        // The second form accepts the full-width colon used in Chinese and Japanese typography,
        // which is not followed by a space.
        QVERIFY2(testFailure.endsWith(QStringLiteral(": R")) || testFailure.endsWith(QStringLiteral("：R")), qPrintable(testFailure));
        // The e-mail subjects: product name in brackets, the em dash before the detail.
        for (const QString &s : {t->emailJobNotificationSubjectSuccess(QStringLiteral("J")), t->emailJobNotificationSubjectFailed(QStringLiteral("J")),
                                 t->emailJobNotificationSubjectPartial(QStringLiteral("J")), t->emailJobNotificationSubjectCancelled(QStringLiteral("J")),
                                 t->emailBatchJobNotificationSubjectSuccess(QStringLiteral("J")), t->emailBatchJobNotificationSubjectFailed(QStringLiteral("J")),
                                 t->emailBatchJobNotificationSubjectCancelled(QStringLiteral("J"))}) {
            // The job name must close the subject, right after the dash, in every table. A
            // translation that moved the name to the front would fail here.
            QVERIFY2(s.startsWith(QStringLiteral("[Tarnvale] ")) && s.endsWith(QStringLiteral(" \u2014 J")), qPrintable(s));
        }
        // Without a detail there must be no dash either, or the subject would end in a separator
        // with nothing behind it.
        for (const QString &s : {t->emailJobNotificationSubjectSuccessNoDetail(), t->emailJobNotificationSubjectFailedNoDetail(),
                                 t->emailJobNotificationSubjectPartialNoDetail(), t->emailJobNotificationSubjectCancelledNoDetail()})
            QVERIFY2(s.startsWith(QStringLiteral("[Tarnvale] ")) && !s.contains(u'\u2014'), qPrintable(s));
        // The byte count first, the readable size in parentheses.
        QVERIFY(t->emailJobNotificationDataTransferredLine(QStringLiteral("2 KiB"), 2048).endsWith(QStringLiteral("2048 (2 KiB)")));
        // The recipient hint is an e-mail address, Indonesian only in id.
        QVERIFY(t->emailNotificationsRecipientsPlaceholder().contains(u'@'));
        // Again a comparison of two truth values: the texts must be equal for every locale except
        // "id", and for "id" they must differ.
        QCOMPARE(t->emailNotificationsRecipientsPlaceholder() == en->emailNotificationsRecipientsPlaceholder(), locale != QLatin1String("id"));
    }

    // The chat texts can be read while the rows are built, before init() runs for a row, because
    // chatLocalizations() does not depend on the selected language. The rows can therefore hold
    // finished strings instead of readers.
    void chatMessages_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        const AppLocalizationsEn &c = chatLocalizations();
        // The Slack method takes the count before the readable size, the Discord method below
        // takes them the other way round. Both lines show the size first and the count in
        // parentheses.
        QTest::newRow("slack bytes: size first, count second argument")
            << c.slackJobFinishBytesLine(2048, QStringLiteral("2 KiB")) << QStringLiteral("> Transferred: 2 KiB (2048 B)");
        QTest::newRow("discord bytes: size is the first argument")
            << c.discordJobFinishBytesLine(QStringLiteral("2 KiB"), 2048) << QStringLiteral("Bytes: 2 KiB (2048 B)");
        // The argument is the highest valid number, not the one that was asked for: 5 gives the
        // range 1 ~ 5.
        QTest::newRow("out of range") << c.discordCommandStartOutOfRange(5)
                                      << QStringLiteral("\u26A0\uFE0F Job number out of range. Valid: 1 ~ 5");
        // The argument is put between quotation marks as given, including its "#", and the tip
        // follows on a line of its own.
        QTest::newRow("slack start not found") << c.slackCommandStartNotFound(QStringLiteral("#12"))
                                               << QStringLiteral("\u26A0\uFE0F Job not found: \"#12\"\nTip: use `/joblist` or `/start #<number>`");
        QTest::newRow("stop") << c.slackCommandStopRequested(7) << QStringLiteral("\U0001F6D1 Stop requested (Job ID: 7)");
        QTest::newRow("started") << c.discordCommandStartSuccess(QStringLiteral("Nightly")) << QStringLiteral("\u2705 Started job: Nightly");
    }

    void chatMessages()
    {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }
};

TARN_TEST_MAIN(TestLocalizations)
#include "test_localizations.moc"
