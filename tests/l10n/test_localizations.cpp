#include "test_env.h"

#include "l10n/app_localizations_delegate.h"
#include "l10n/localization_scope.h"
#include "util/preferences.h"

#include <QSignalSpy>

#include <functional>
#include <stdexcept>

using Read = std::function<QString(const AppLocalizations &)>;
Q_DECLARE_METATYPE(Read)

// One table row read by key.
#define KEY(k) Read([](const AppLocalizations &t) { return t.k(); })

class TestLocalizations : public QObject {
    Q_OBJECT

    static std::unique_ptr<AppLocalizations> table(const QString &name)
    {
        return lookupAppLocalizations(QLocale(name));
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        LocalizationScope::resetForTests();
    }

    void storedLanguageSelectsTable_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<QString>("localeName");
        QTest::newRow("absent") << std::optional<qint64>() << QStringLiteral("en");
        QTest::newRow("english") << std::optional<qint64>(0) << QStringLiteral("en");
        QTest::newRow("german") << std::optional<qint64>(3) << QStringLiteral("de");
        QTest::newRow("chineseSimplified") << std::optional<qint64>(4) << QStringLiteral("zh");
        QTest::newRow("chineseTraditional") << std::optional<qint64>(5) << QStringLiteral("zh_TW");
        QTest::newRow("indonesian") << std::optional<qint64>(8) << QStringLiteral("id");
        QTest::newRow("outside the enumeration") << std::optional<qint64>(9) << QStringLiteral("en");
    }

    void storedLanguageSelectsTable()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(QString, localeName);
        auto &prefs = Preferences::instance();
        if (stored)
            QVERIFY(prefs.setInt(QStringLiteral("tarn.uiLanguage"), *stored));
        const UILanguage language = uiLanguageFromIndex(prefs.getInt(QStringLiteral("tarn.uiLanguage")).value_or(0));
        LocalizationScope::instance().setUILanguage(language);
        QCOMPARE(AppLocalizations::of().localeName, localeName);
        QCOMPARE(QLocale().name(), uiLanguageLocale(language).name());
    }

    void lookupByLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("localeName");
        QTest::newRow("deprecated in") << QStringLiteral("in") << QStringLiteral("id");
        QTest::newRow("zh Hant TW") << QStringLiteral("zh-Hant-TW") << QStringLiteral("zh_TW");
        QTest::newRow("zh HK") << QStringLiteral("zh_HK") << QStringLiteral("zh");
        QTest::newRow("zh SG") << QStringLiteral("zh_SG") << QStringLiteral("zh");
        QTest::newRow("zh CN") << QStringLiteral("zh_CN") << QStringLiteral("zh");
        QTest::newRow("en US") << QStringLiteral("en_US") << QStringLiteral("en");
        QTest::newRow("fr CA") << QStringLiteral("fr_CA") << QStringLiteral("fr");
        QTest::newRow("de DD (retired country)") << QStringLiteral("de_DD") << QStringLiteral("de");
        QTest::newRow("es MX") << QStringLiteral("es_MX") << QStringLiteral("es");
        QTest::newRow("ja") << QStringLiteral("ja") << QStringLiteral("ja");
        QTest::newRow("ko KR") << QStringLiteral("ko_KR") << QStringLiteral("ko");
    }

    void lookupByLocale()
    {
        QFETCH(QString, locale);
        QFETCH(QString, localeName);
        QVERIFY(AppLocalizationsDelegate::isSupported(QLocale(locale)));
        const auto t = lookupAppLocalizations(QLocale(locale));
        QCOMPARE(t->localeName, localeName);
        // zh_TW is its own table, built on the Simplified one.
        QCOMPARE(dynamic_cast<const AppLocalizationsZhTw *>(t.get()) != nullptr, localeName == QLatin1String("zh_TW"));
    }

    void unsupportedLanguageFails()
    {
        const QLocale hebrew(QStringLiteral("iw"));
        QVERIFY(!AppLocalizationsDelegate::isSupported(hebrew));
        try {
            lookupAppLocalizations(hebrew);
            QFAIL("an unsupported locale gave a table");
        } catch (const std::invalid_argument &e) {
            const QString message = QString::fromStdString(e.what());
            QVERIFY2(message.startsWith(QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"he_IL\".")),
                     qPrintable(message));
        }
    }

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
        QTest::newRow("unknown") << QStringLiteral("xx") << QStringLiteral("en");
    }

    void resolveAppliedLocale()
    {
        QFETCH(QString, applied);
        QFETCH(QString, localeName);
        QVERIFY(LocalizationScope::instance().applyLocale(QLocale(applied)));
        QCOMPARE(AppLocalizations::of().localeName, localeName);
    }

    void supportedLocalesInOrder()
    {
        QStringList names;
        for (const QLocale &l : AppLocalizationsDelegate::supportedLocales())
            names << lookupAppLocalizations(l)->localeName;
        QCOMPARE(names, QStringList({"de", "en", "es", "fr", "id", "ja", "ko", "zh", "zh_TW"}));
    }

    void pluralForms_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("files");
        QTest::newRow("en 0") << QStringLiteral("en") << qint64(0) << QStringLiteral("No files");
        QTest::newRow("en 1") << QStringLiteral("en") << qint64(1) << QStringLiteral("1 file");
        QTest::newRow("en 2") << QStringLiteral("en") << qint64(2) << QStringLiteral("2 files");
        QTest::newRow("en 1000") << QStringLiteral("en") << qint64(1000) << QStringLiteral("1000 files");
        QTest::newRow("en 1000000") << QStringLiteral("en") << qint64(1000000) << QStringLiteral("1000000 files");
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
        QSignalSpy changed(&scope, &LocalizationScope::localeChanged);
        QVERIFY(scope.setUILanguage(UILanguage::german));
        const AppLocalizations *german = &AppLocalizations::of();
        QCOMPARE(german->localeName, QStringLiteral("de"));
        QVERIFY(!scope.setUILanguage(UILanguage::german));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(&AppLocalizations::of(), german);

        QVERIFY(scope.setUILanguage(UILanguage::japanese));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(AppLocalizations::of().localeName, QStringLiteral("ja"));
    }

    void chatTextsStayEnglish()
    {
        LocalizationScope::instance().setUILanguage(UILanguage::german);
        const AppLocalizations &ui = AppLocalizations::of();
        const AppLocalizationsEn &chat = chatLocalizations();
        QCOMPARE(&chat, &chatLocalizations());
        QCOMPARE(chat.discordJobStartIdLine(42), QStringLiteral("Job Id: 42"));
        QCOMPARE(chat.slackJobStartIdLine(42), QStringLiteral("> Job Id: 42"));
        // The Discord job lines borrow three e-mail lines, from English too,
        // while the e-mail itself reads the interface table.
        QCOMPARE(chat.emailJobNotificationSourceLine(QStringLiteral("a:x")), QStringLiteral("Source: a:x"));
        QVERIFY(ui.emailJobNotificationSourceLine(QStringLiteral("a:x")) != QStringLiteral("Source: a:x"));
        QVERIFY(ui.emailJobNotificationSourceLine(QStringLiteral("a:x")).endsWith(QStringLiteral("a:x")));
    }

    // Messages with their arguments in the Part's order and the English text.
    void englishMessages_data()
    {
        QTest::addColumn<Read>("read");
        QTest::addColumn<QString>("expected");
        QTest::newRow("completedSyncFromTo names the source first")
            << Read([](const AppLocalizations &t) { return t.completedSyncFromTo(QStringLiteral("d:/x"), QStringLiteral("s:/y")); })
            << QStringLiteral("Completed sync from s:/y to d:/x");
        QTest::newRow("completedSyncFromTo for a new folder")
            << Read([](const AppLocalizations &t) { return t.completedSyncFromTo(QStringLiteral("d:/x"), QString()); })
            << QStringLiteral("Completed sync from  to d:/x");
        QTest::newRow("apiCallError hides the level")
            << Read([](const AppLocalizations &t) {
                   return t.apiCallError(QStringLiteral("boom"), QStringLiteral("INFO"), QStringLiteral("Copy"),
                                         QStringLiteral("OperationStatus.failed"));
               })
            << QStringLiteral("API Call: ERROR for Copy with status OperationStatus.failed.\n\nDetails: boom");
        QTest::newRow("dryRunDeletePreview keeps the doubled apostrophes")
            << Read([](const AppLocalizations &t) { return t.dryRunDeletePreview(QStringLiteral("a/b")); })
            << QStringLiteral("''a/b'' will be deleted");
        QTest::newRow("jobExportSuccessMsg shows the remote before the path")
            << Read([](const AppLocalizations &t) {
                   return t.jobExportSuccessMsg(QStringLiteral("jobs.json"), QStringLiteral("/backup"), QStringLiteral("gdrive"));
               })
            << QStringLiteral("Current job configs saved successfully.\n\nFile Name: jobs.json\nRemote: gdrive\nPath: /backup");
        QTest::newRow("negative integer")
            << Read([](const AppLocalizations &t) { return t.rcloneSelfUpdateFailed(-1); })
            << QStringLiteral("Rclone selfupdate failed: -1");
        QTest::newRow("large integer without grouping")
            << Read([](const AppLocalizations &t) { return t.failedToStartRcloneOnPort(1234567); })
            << QStringLiteral("Failed to start rclone process on port 1234567.");
        QTest::newRow("operationFail") << Read([](const AppLocalizations &t) { return t.operationFail(QStringLiteral("Copy")); })
                                       << QStringLiteral("Failed to complete Copy request.");
        QTest::newRow("summary") << Read([](const AppLocalizations &t) { return t.nFiles(0) + u' ' + t.nFolders(1); })
                                 << QStringLiteral("No files 1 folder");
        QTest::newRow("trailing space kept") << KEY(addRemoteExternalRcloneOAuthWarning)
                                             << QStringLiteral("If you are adding a storage on remote rclone instance\nOAuth is not supported. ");
        QTest::newRow("e-mail subject") << Read([](const AppLocalizations &t) { return t.emailJobNotificationSubjectFailed(QStringLiteral("Sync: Photos")); })
                                        << QStringLiteral("[Tarnvale] FAILED \u2014 Sync: Photos");
    }

    void englishMessages()
    {
        QFETCH(Read, read);
        QFETCH(QString, expected);
        QCOMPARE(read(*table(QStringLiteral("en"))), expected);
    }

    void chatMessages_data()
    {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        const AppLocalizationsEn &c = chatLocalizations();
        QTest::newRow("slack bytes: size first, count second argument")
            << c.slackJobFinishBytesLine(2048, QStringLiteral("2 KiB")) << QStringLiteral("> Transferred: 2 KiB (2048 B)");
        QTest::newRow("discord bytes: size is the first argument")
            << c.discordJobFinishBytesLine(QStringLiteral("2 KiB"), 2048) << QStringLiteral("Bytes: 2 KiB (2048 B)");
        QTest::newRow("out of range") << c.discordCommandStartOutOfRange(5)
                                      << QStringLiteral("\u26A0\uFE0F Job number out of range. Valid: 1 ~ 5");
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
