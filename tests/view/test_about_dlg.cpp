/*
 * Builds the about dialogs, presses their buttons and links, and checks what opens, what closes
 * and which address is handed to the system. Web addresses end up in a UrlCatcher registered as
 * the handler for https, so no browser starts. Theme, URL handler and website address are shared
 * by the whole process and there is no init() to reset them, so the tests put them back
 * themselves.
 */
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "view/about_dlg.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTextDocument>

namespace {
// Finds a button by its exact visible text, so the tests depend on the English wording. Gives
// nullptr when there is none.
QPushButton *button(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

// Takes the addresses the dialogs hand to the system instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // QDesktopServices calls this by its name, given as a string, so it has to stay a slot taking
    // one QUrl. Renaming it would still compile.
    void open(const QUrl &url) { opened << url; }
};

class TestAboutDlg : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bannerFollowsTheTheme()
    {
        for (bool dark : {false, true}) {
            // The theme is set before the dialog is built, so each round checks a dialog made
            // under that theme.
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
            // Without a parent nothing else deletes the dialog, so the test owns it.
            std::unique_ptr<QDialog> d(TarnvaleAboutDialog::buildMainAboutDialog(nullptr));
            const QString res = d->findChild<QLabel *>(QStringLiteral("banner"))->property("resource").toString();
            QCOMPARE(res, TarnvaleAboutDialog::bannerResource(dark));
            // A name alone proves little: the picture also has to be present in the built-in
            // resources. The next check makes sure that light and dark use different ones.
            QVERIFY(QFile::exists(res));
            QVERIFY(res.contains(QStringLiteral("darkmode")) == dark);
        }
        ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, Brightness::Light));
    }

    void noticesCloseAlone()
    {
        QMainWindow window;
        window.resize(900, 700);
        window.show();
        // The pointer turns null when the dialog is deleted. That is how the end of the test sees
        // that closing also destroys it.
        QPointer<QDialog> main = TarnvaleAboutDialog::showAboutDialog(&window);
        button(main, QStringLiteral("About Rclone"))->click();
        QDialog *rclone = DialogHost::topDialog(&window);
        QVERIFY(rclone && rclone != main);
        QVERIFY(rclone->findChildren<QLabel *>().size() > 2);
        button(rclone, QStringLiteral("Close"))->click();
        // Closing the notice must uncover the main dialog, not take it along.
        QTRY_COMPARE(DialogHost::topDialog(&window), main.data());
        QVERIFY(main->isVisible());
        button(main, QStringLiteral("Close"))->click();
        QTRY_VERIFY(!main);
    }

    // Each notice reads as one text with its link inside, and the link opens
    // its page.
    void noticesAreOneTextWithWorkingLinks_data()
    {
        // Each sentence runs across the edge of the link or its neighbourhood, so it is found only
        // if the text around the link reads on without a break.
        QTest::addColumn<bool>("rclone");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("about rclone")
            << true << QStringLiteral("version stated in the rclone home page.") << TarnvaleAboutDialog::kRcloneDownloads;
        QTest::newRow("about the toolkit")
            << false << QStringLiteral("development page (") + TarnvaleAboutDialog::kToolkitDocs.toString() + QStringLiteral(").")
            << TarnvaleAboutDialog::kToolkitDocs;
    }
    void noticesAreOneTextWithWorkingLinks()
    {
        QFETCH(bool, rclone);
        QFETCH(QString, sentence);
        QFETCH(QUrl, url);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        std::unique_ptr<QDialog> d(rclone ? TarnvaleAboutDialog::buildAboutRcloneDialog(nullptr)
                                          : TarnvaleAboutDialog::buildToolkitDialog(nullptr));
        auto *notice = d->findChild<QLabel *>(QStringLiteral("notice"));
        QVERIFY(notice);
        QTextDocument doc;
        // The document turns the label's HTML into plain text, so the sentence can be compared
        // without its tags.
        doc.setHtml(notice->text());
        QVERIFY2(doc.toPlainText().contains(sentence), qPrintable(doc.toPlainText()));
        QVERIFY(notice->text().contains(QStringLiteral("<a href=")));
        // The 6 skips href=" itself. In <a href="abc"> the match is at 3, the address starts at 9
        // and the next quote is at 12, so mid(9, 3) gives abc.
        const int at = notice->text().indexOf(QStringLiteral("href=\"")) + 6;
        // Emitting the signal stands in for a click on the link, whose place within the label
        // depends on fonts and wrapping.
        Q_EMIT notice->linkActivated(notice->text().mid(at, notice->text().indexOf(QLatin1Char('"'), at) - at));
        // The catcher is a local object and the handler refers to it, so the handler is removed
        // before the catcher goes. The comparison then wants exactly one address, the expected
        // one.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.opened, QList<QUrl>{url});
    }

    // The licence agreement lives on the web site: a link only when its
    // address is set.
    void licenceLinkNeedsTheWebSite()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        auto &settings = SettingsController::instance();
        settings.updateWebsiteAddress(QString());
        std::unique_ptr<QDialog> without(TarnvaleAboutDialog::buildMainAboutDialog(nullptr));
        QPushButton *eula = button(without.get(), QStringLiteral("End User License Agreement"));
        // The button is still there without an address, but disabled, and its tooltip says why.
        QVERIFY(eula && !eula->isEnabled());
        QCOMPARE(eula->toolTip(), QStringLiteral("The website address is not set."));

        settings.updateWebsiteAddress(QStringLiteral("https://tarnvale.example/"));
        // A second dialog is built after the address is set, so the test does not ask the first
        // one to update itself.
        std::unique_ptr<QDialog> with(TarnvaleAboutDialog::buildMainAboutDialog(nullptr));
        eula = button(with.get(), QStringLiteral("End User License Agreement"));
        QVERIFY(eula && eula->isEnabled());
        eula->click();
        settings.updateWebsiteAddress(QString());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The stored address ends in a slash and the expected one has a single slash before
        // "eula": joining the two must not double it.
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://tarnvale.example/eula"))});
    }
};

TARN_TEST_MAIN(TestAboutDlg)
#include "test_about_dlg.moc"
