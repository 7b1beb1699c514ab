#include "test_env.h"

#include "view/about_dlg.h"
#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

namespace {
QPushButton *button(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

class TestAboutDlg : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bannerFollowsTheTheme()
    {
        for (bool dark : {false, true}) {
            ThemeNotifier::instance().setTheme(createTheme(ThemeColorScheme::kBlue, dark ? Brightness::Dark : Brightness::Light));
            std::unique_ptr<QDialog> d(TarnvaleAboutDialog::buildMainAboutDialog(nullptr));
            const QString res = d->findChild<QLabel *>(QStringLiteral("banner"))->property("resource").toString();
            QCOMPARE(res, TarnvaleAboutDialog::bannerResource(dark));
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
        QPointer<QDialog> main = TarnvaleAboutDialog::showAboutDialog(&window);
        button(main, QStringLiteral("About Rclone"))->click();
        QDialog *rclone = DialogHost::topDialog(&window);
        QVERIFY(rclone && rclone != main);
        QVERIFY(rclone->findChildren<QLabel *>().size() > 2);
        button(rclone, QStringLiteral("Close"))->click();
        QTRY_COMPARE(DialogHost::topDialog(&window), main.data());
        QVERIFY(main->isVisible());
        button(main, QStringLiteral("Close"))->click();
        QTRY_VERIFY(!main);
    }
};

TARN_TEST_MAIN(TestAboutDlg)
#include "test_about_dlg.moc"
