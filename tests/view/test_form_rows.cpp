/*
 * Drives text and location rows with simulated keys and clicks and checks what reaches the
 * callback handed to each row. Where timing matters, a fake clock is installed before the row is
 * built, so the pause after typing passes when the test advances it. Typed text is reported after
 * that pause or when the row is destroyed, while a picked path is reported at once. The file
 * picker is replaced through a static hook.
 */
#include "test_env.h"

#include "util/clock.h"
#include "view/components/form_rows.h"

#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

class TestFormRows : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The hook outlives a test, and the picker set in pickedPathReportedAtOnce captures that
    // test's locals by reference, so it is cleared before another test can call it.
    void cleanup() { LocationRow::setPickerForTesting({}); }

    void typingReportsOnceAfterThePause()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        QStringList reported;
        auto *edit = new QLineEdit;
        // Declared after the list it reports to, so it is destroyed first and a late report still
        // finds the list alive.
        TextInputRow row(QStringLiteral("Flags:"), QStringLiteral("d"), QString(), edit, false,
                         [&](const QString &t) { reported << t; });
        for (const QChar c : QStringLiteral("abcde")) {
            QTest::keyClick(edit, c.toLatin1());
            clock.advance(Ms(90));
        }
        // Five keys 90 ms apart put the clock at 450 ms with nothing reported; 500 ms more give
        // one report, not five.
        QVERIFY(reported.isEmpty());
        clock.advance(Ms(500));
        QCOMPARE(reported, QStringList{QStringLiteral("abcde")});
    }

    // A password typed just before the page closes is stored whole, never
    // the part typed before the last pause.
    void pendingEditFlushedOnRemoval()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        QStringList reported;
        auto *edit = new QLineEdit;
        auto *row = new TextInputRow(QStringLiteral("Password:"), QString(), QString(), edit, true,
                                     [&](const QString &t) { reported << t; });
        QTest::keyClicks(edit, QStringLiteral("secre"));
        // 600 ms outlast the pause, so "secre" is reported here; the "t" then starts a pause that
        // the deletion cuts short.
        clock.advance(Ms(600));
        QTest::keyClicks(edit, QStringLiteral("t"));
        delete row;
        QCOMPARE(reported, (QStringList{QStringLiteral("secre"), QStringLiteral("secret")}));
        // A timer that survived the row would add a third report here.
        clock.advance(Ms(1000));
        QCOMPARE(reported.size(), 2);
    }

    void passwordToggle()
    {
        auto *edit = new QLineEdit;
        TextInputRow row(QStringLiteral("Password:"), QString(), QStringLiteral("pw"), edit, true, [](const QString &) {});
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        row.visibilityToggle()->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        row.visibilityToggle()->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    void pickedPathReportedAtOnce()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        QStringList reported;
        int pickerCalls = 0;
        bool openWhilePicking = false;
        LocationRow::setPickerForTesting([&](bool folder, const QString &) -> std::optional<QString> {
            ++pickerCalls;
            // Read inside the call, because the flag is true just while the picker runs.
            openWhilePicking = LocationRow::isPickerOpen();
            return folder ? std::optional<QString>(QStringLiteral("/data/back\\slash")) : std::nullopt;
        });
        auto *edit = new QLineEdit;
        LocationRow row(QStringLiteral("Database folder"), QString(), QString(), edit, true, true,
                        [&](const QString &t) { reported << t; }, QStringLiteral("Browse"));
        row.browseButton()->click();
        QCOMPARE(pickerCalls, 1);
        QVERIFY(openWhilePicking);
        QCOMPARE(edit->text(), QStringLiteral("/data/back\\slash"));
        QCOMPARE(reported, QStringList{QStringLiteral("/data/back\\slash")});
        // Filling the field from the picker must not also count as typing, which would report the
        // path a second time after the pause.
        clock.advance(Ms(1000));
        QCOMPARE(reported.size(), 1);
        QVERIFY(!LocationRow::isPickerOpen());

        auto *disabledEdit = new QLineEdit;
        LocationRow disabled(QStringLiteral("Log folder"), QString(), QString(), disabledEdit, true, false,
                             [&](const QString &t) { reported << t; }, QStringLiteral("Browse"));
        // Called directly, so the row's own disabled state has to stop the picker; the count stays
        // at 1.
        disabled.browse();
        QCOMPARE(pickerCalls, 1);
    }

    void noBrowseButtonStillReportsTyping()
    {
        FakeClock clock;
        ClockOverride use(&clock);
        QStringList reported;
        auto *edit = new QLineEdit;
        // With no value for the folder-or-file choice there is nothing to pick, so browseButton()
        // is null.
        LocationRow row(QStringLiteral("Log file name"), QString(), QString(), edit, std::nullopt, true,
                        [&](const QString &t) { reported << t; }, QStringLiteral("Browse"));
        QVERIFY(!row.browseButton());
        QTest::keyClicks(edit, QStringLiteral("rclone.log"));
        clock.advance(Ms(500));
        QCOMPARE(reported, QStringList{QStringLiteral("rclone.log")});
    }

    void pickerStartsInTheFilesFolder()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/config.conf");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        // Surrounding spaces are dropped and a file gives its folder; a folder gives itself, and
        // empty text the home folder.
        QCOMPARE(LocationRow::startFolderFor(QStringLiteral("  ") + file + QStringLiteral(" ")), dir.path());
        QCOMPARE(LocationRow::startFolderFor(dir.path()), dir.path());
        QCOMPARE(LocationRow::startFolderFor(QString()), QDir::homePath());
    }
};

TARN_TEST_MAIN(TestFormRows)
#include "test_form_rows.moc"
