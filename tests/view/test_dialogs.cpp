/*
 * Opens the application's dialogs over a real main window and closes them in the ways a user can:
 * by button, close icon, Enter or a click beside them. It then checks what the waiting code
 * receives, which dialogs remain and what was stored in the settings. Dialogs opened without a
 * parent land on the window that init() registers in MainPageContext. Closing may finish only in
 * the event loop, so counts after a close are mostly awaited with QTRY. The last tests check the
 * HTML made from coloured terminal text.
 */
#include "test_env.h"

#include "controller/shared_state/settings_controller.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/dialog_host.h"
#include "view/components/dlg_util.h"
#include "view/theme/app_theme.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWindow>
#include <QMainWindow>
#include <QPushButton>
#include <QToolButton>

namespace {
// Gives the last visible dialog in Qt's list of top-level widgets, whose order says nothing about
// stacking. The result is definite only while one dialog is open.
QDialog *openDialog()
{
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            found = d;
    }
    return found;
}

int openDialogCount()
{
    int n = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            ++n;
    }
    return n;
}

// A click on the dimmed window around the dialog.
void clickOutside(QMainWindow &window)
{
    // The point near the corner is far from a centred dialog, so the child found there is the
    // layer that covers the window.
    QWidget *barrier = window.childAt(3, 3);
    QVERIFY(barrier);
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(3, 3));
}

QPushButton *buttonWithText(QDialog *d, const QString &text)
{
    for (auto *b : d->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}
} // namespace

class TestDialogs : public QObject {
    Q_OBJECT

    QMainWindow *_window = nullptr;

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        installDialogHooks();
        _window = new QMainWindow;
        _window->resize(800, 600);
        _window->show();
        // Calls such as showNetworkErrorDialog(nullptr, ...) find their window through this. It
        // has to be set before a test opens a dialog.
        MainPageContext::set(_window);
    }
    void cleanup()
    {
        // Dialogs still open over the window are its children and go with it. _window may be null
        // here, which delete accepts.
        delete _window;
        QCoreApplication::processEvents();
    }

    void networkErrorDialogOneAtATime()
    {
        showNetworkErrorDialog(nullptr, QStringLiteral("first"));
        showNetworkErrorDialog(nullptr, QStringLiteral("second"));
        // The second call is dropped while the first dialog is open; it is neither stacked nor
        // queued, since after OK the count goes to 0.
        QCOMPARE(openDialogCount(), 1);
        QVERIFY(isNetworkErrorDialogShowing());
        QDialog *d = openDialog();
        buttonWithText(d, QStringLiteral("OK"))->click();
        QTRY_COMPARE(openDialogCount(), 0);
        QVERIFY(!isNetworkErrorDialogShowing());
        // OK without the tick must leave the setting on, otherwise the "third" dialog below would
        // not open.
        QVERIFY(SettingsController::instance().state()->showNetworkErrorDialog);

        showNetworkErrorDialog(nullptr, QStringLiteral("third"));
        QCOMPARE(openDialogCount(), 1);
        clickOutside(*_window);
        QTRY_COMPARE(openDialogCount(), 0);
        // A click outside has to release the one-at-a-time mark just as OK does.
        QVERIFY(!isNetworkErrorDialogShowing());
    }

    void dontShowAgain()
    {
        // Ticked, then dismissed by a click outside: the setting stays on.
        showNetworkErrorDialog(nullptr, QStringLiteral("x"));
        openDialog()->findChild<QCheckBox *>()->setChecked(true);
        clickOutside(*_window);
        QTRY_COMPARE(openDialogCount(), 0);
        QVERIFY(SettingsController::instance().state()->showNetworkErrorDialog);

        // Ticked and OK: the setting goes off and no further dialog opens.
        showNetworkErrorDialog(nullptr, QStringLiteral("y"));
        QDialog *d = openDialog();
        d->findChild<QCheckBox *>()->setChecked(true);
        buttonWithText(d, QStringLiteral("OK"))->click();
        QTRY_COMPARE(openDialogCount(), 0);
        QVERIFY(!SettingsController::instance().state()->showNetworkErrorDialog);
        // Checked at once and not awaited: the call itself must decide not to open anything.
        showNetworkErrorDialog(nullptr, QStringLiteral("z"));
        QCOMPARE(openDialogCount(), 0);
    }

    void choiceDialogResults()
    {
        int presses = 0;
        // Two kinds of action: the first only counts, the second closes the top dialog with true
        // as its result. Only the dialog's result reaches the waiting coroutine.
        QList<ButtonAction> actions{{QStringLiteral("Stay"), [&]() { ++presses; }},
                                    {QStringLiteral("Go"), []() { closeTopDialog(true); }}};
        // The list is taken by value, so the coroutine keeps its own copy while it is suspended.
        // The lambda captures nothing that could be gone by then.
        auto closedByIcon = [](QList<ButtonAction> a) -> QCoro::Task<QVariant> {
            co_return co_await showChoiceDialog(QStringLiteral("T"), QStringLiteral("C"), a, true);
        };
        auto task = closedByIcon(actions);
        QTRY_COMPARE(openDialogCount(), 1);
        QDialog *d = openDialog();
        // A button that does not close leaves the dialog open.
        d->findChildren<CustomFilledButton *>().first()->click();
        QCOMPARE(presses, 1);
        QCOMPARE(openDialogCount(), 1);
        // The dialog's only tool button is its close icon, and closing that way gives false.
        d->findChild<QToolButton *>()->click();
        QCOMPARE(QCoro::waitFor(task), QVariant(false));

        auto task2 = closedByIcon(actions);
        QTRY_COMPARE(openDialogCount(), 1);
        // The last button is "Go", whose action closes the dialog with true.
        openDialog()->findChildren<CustomFilledButton *>().last()->click();
        QCOMPARE(QCoro::waitFor(task2), QVariant(true));
    }

    // Keys in the shared dialog frame, sent to the dialog's window as the
    // keyboard does: a dialog opens with the focus in its first text field,
    // or, without one, on its default button; Enter presses the default
    // button, from a one-line field too (a name typed, then Enter), but not
    // from a field that keeps Enter for itself.
    void defaultButtonTakesEnter_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("answer"); // what Enter gives ("" = nothing)
        // The answer names the button that Enter presses. "single" expects "ok" though no default
        // is set for it below: a lone button is the default by itself, while two unmarked buttons
        // have none.
        QTest::newRow("confirmation: the action") << "confirm" << "ok";
        QTest::newRow("destructive: the safe answer") << "destructive" << "cancel";
        QTest::newRow("form: typing goes to its first field") << "form" << "ok";
        QTest::newRow("form whose field keeps Enter") << "keeping field" << "";
        QTest::newRow("one button") << "single" << "ok";
        QTest::newRow("several buttons, none marked") << "unmarked" << "";
    }
    void defaultButtonTakesEnter()
    {
        QFETCH(QString, kind);
        QFETCH(QString, answer);
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *tick = new QCheckBox(QStringLiteral("Ask again"));
        auto *field = new QLineEdit;
        auto *second = new QLineEdit;
        QString pressed;
        const bool form = kind == QLatin1String("form") || kind == QLatin1String("keeping field");
        if (kind == QLatin1String("keeping field"))
            DialogHost::keepEnterInField(field);
        // The launch button is placed first on purpose: if it took the focus or acted as default,
        // the text would not reach the field or Enter would give "launch".
        if (form) {
            // A push button before the fields is no default of its own.
            auto *launch = new QPushButton(QStringLiteral("Launch"));
            QObject::connect(launch, &QPushButton::clicked, launch, [&pressed] { pressed = QStringLiteral("launch"); });
            layout->addWidget(launch);
            layout->addWidget(field);
            layout->addWidget(second);
        }
        layout->addWidget(tick);
        auto *cancel = new CustomFilledButton(QStringLiteral("Cancel"), [&pressed] { pressed = QStringLiteral("cancel"); });
        auto *ok = new CustomFilledButton(QStringLiteral("OK"), [&pressed] { pressed = QStringLiteral("ok"); });
        QList<QWidget *> actions{cancel, ok};
        if (kind == QLatin1String("single"))
            actions = {ok};
        if (kind == QLatin1String("confirm") || form)
            DialogHost::setDefaultButton(ok);
        if (kind == QLatin1String("destructive"))
            DialogHost::setDefaultButton(cancel);
        auto *d = new CustomDialog(nullptr, content, actions, std::nullopt, _window);
        // In this case cancel was never handed to the dialog, so nothing owns it and it is deleted
        // here.
        if (kind == QLatin1String("single"))
            delete cancel;
        DialogHost::open(d, true);
        // The window handle and the focus are there only once the dialog's window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(d));
        QWindow *window = d->windowHandle();
        if (form) {
            QCOMPARE(d->focusWidget(), field);
            // Keys go to the window and not to the field, so the text arrives only if the focus is
            // right.
            TarnTest::typeInto(window, QStringLiteral("photos"));
            QCOMPARE(field->text(), QStringLiteral("photos"));
            QTest::keyClick(window, Qt::Key_Return);
            // A plain form gives "ok" here. With "keeping field" the answer is empty, because the
            // field takes Enter and no button is pressed.
            QCOMPARE(pressed, answer);
            // Cleared so that the second Enter below is judged by itself and not by what the first
            // one left.
            pressed.clear();
            // From a box that is no text field, Enter is the dialog's.
            tick->setFocus();
        } else {
            if (!answer.isEmpty())
                QCOMPARE(d->focusWidget(), answer == QLatin1String("ok") ? static_cast<QWidget *>(ok) : cancel);
            tick->setFocus(); // Enter from elsewhere in the dialog, too
        }
        QTest::keyClick(window, Qt::Key_Return);
        // Both form kinds expect "ok" now, also the one whose field keeps Enter: that rule holds
        // for the field alone, not for the tick box. The other kinds expect their row's answer,
        // "cancel" for the destructive one.
        QCOMPARE(pressed, form ? QStringLiteral("ok") : answer);
        // The buttons of this test only note their name, so the dialog is still open and is closed
        // here.
        DialogHost::closeDialog(d);
    }

    void alertDialogOutsideClickSkipsCallback()
    {
        int callbacks = 0;
        showAlertDialog(QStringLiteral("OK"), QStringLiteral("m"), _window, QStringLiteral("t"), [&]() { ++callbacks; });
        clickOutside(*_window);
        QTRY_COMPARE(openDialogCount(), 0);
        // Dismissing is not confirming: the callback belongs to the button. The second dialog
        // shows that it does run, exactly once, when the button is pressed.
        QCOMPARE(callbacks, 0);
        QDialog *d = showAlertDialog(QStringLiteral("Fine"), QStringLiteral("m"), _window, QStringLiteral("t"),
                                     [&]() { ++callbacks; });
        buttonWithText(d, QStringLiteral("Fine"))->click();
        QTRY_COMPARE(openDialogCount(), 0);
        QCOMPARE(callbacks, 1);
    }

    // hideLoadingDialog closes the loading dialog, not a dialog opened after it.
    void loadingDialogClosesItself()
    {
        showLoadingDialog();
        showAlertDialog(QStringLiteral("OK"), QStringLiteral("on top"), _window, QStringLiteral("t"));
        QCOMPARE(openDialogCount(), 2);
        // The loading dialog lies under the alert at this moment, so closing whatever is on top
        // would take the wrong one.
        hideLoadingDialog();
        QTRY_COMPARE(openDialogCount(), 1);
        QCOMPARE(openDialog()->findChildren<QPushButton *>().size(), 1); // the alert stayed
        hideLoadingDialog(); // nothing left to hide: the alert stays
        QCOMPARE(openDialogCount(), 1);
    }

    // A dialog that goes with the window it was opened over never finishes:
    // what waits for it is released all the same, and the one-at-a-time
    // dialogs open again afterwards.
    void dialogsGoneWithTheirWindowSettle()
    {
        auto shown = DialogHost::show(new QDialog(_window), true);
        showNetworkErrorDialog(nullptr, QStringLiteral("n"));
        auto tooMany = showTooManyOpenFilesDialog();
        // The plain dialog, the network error and the one about open files: being limited to one
        // at a time holds for each kind by itself, not between them.
        QCOMPARE(openDialogCount(), 3);
        QVERIFY(isNetworkErrorDialogShowing());
        QVERIFY(isTooManyOpenFilesDialogShowing());
        QVERIFY(!shown.isReady());
        QVERIFY(!tooMany.isReady());

        // Deleting the window destroys its dialogs as child objects, without accept or reject, so
        // their finished signal is not sent.
        delete _window;
        // cleanup() deletes _window again, so it must not keep the old address if a check fails
        // before init() sets a new one.
        _window = nullptr;
        QTRY_VERIFY(shown.isReady() && tooMany.isReady());
        // With no answer given, the waiting code receives an invalid QVariant, neither true nor
        // false.
        QCOMPARE(QCoro::waitFor(shown), QVariant());
        QVERIFY(!isNetworkErrorDialogShowing());
        QVERIFY(!isTooManyOpenFilesDialogShowing());

        // Called by hand for a new window, registered as the place for dialogs. cleanup() later
        // deletes this one.
        init();
        showNetworkErrorDialog(nullptr, QStringLiteral("again"));
        auto again = showTooManyOpenFilesDialog();
        QCOMPARE(openDialogCount(), 2);
        // Two dialogs are open, so one call is needed for each.
        DialogHost::popTop(_window, true);
        DialogHost::popTop(_window, true);
        QTRY_COMPARE(openDialogCount(), 0);
        QTRY_VERIFY(again.isReady());
    }

    void richTextEscapesOutsideText()
    {
        // The text looks like markup but comes from outside, so it has to appear as characters.
        // The background 0 has alpha 0 and means none.
        const QString html = spansToHtml({AnsiSpan{QStringLiteral("<b>file</b> & co"), 0xFFFF0000, 0}}, Qt::white);
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;file&lt;/b&gt; &amp; co")));
        QVERIFY(!html.contains(QStringLiteral("<b>")));
    }

    // rclone's colours (an error in red, plain text in black) read on the
    // dialog of either theme and on a span's own background.
    void richTextColoursRead_data()
    {
        QTest::addColumn<QRgb>("foreground");
        QTest::addColumn<QRgb>("spanBackground");
        QTest::addColumn<QColor>("dialog");
        const QColor light(0xEC, 0xEC, 0xEC), dark(0x42, 0x42, 0x42);
        // Each row pairs a text colour with what lies behind it. Pure black on the 0x42 grey, for
        // example, reaches a contrast of only about 2.1 by the WCAG formula, so colours cannot
        // simply be passed through.
        QTest::newRow("red error, light") << AnsiParser::red << AnsiParser::transparent << light;
        QTest::newRow("orange, light") << AnsiParser::orange << AnsiParser::transparent << light;
        QTest::newRow("cyan, light") << AnsiParser::cyan << AnsiParser::transparent << light;
        QTest::newRow("black, dark") << AnsiParser::black << AnsiParser::transparent << dark;
        QTest::newRow("blue, dark") << AnsiParser::blue << AnsiParser::transparent << dark;
        QTest::newRow("white on its own yellow, dark") << AnsiParser::white << AnsiParser::yellow << dark;
    }
    void richTextColoursRead()
    {
        QFETCH(QRgb, foreground);
        QFETCH(QRgb, spanBackground);
        QFETCH(QColor, dialog);
        const QString html = spansToHtml({AnsiSpan{QStringLiteral("failed"), foreground, spanBackground}}, dialog);
        // The character before "color" must not be a hyphen, so that "background-color" is passed
        // over and the text's own colour is captured.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("[^-]color: (#[0-9a-f]{6})")).match(html);
        QVERIFY2(m.hasMatch(), qPrintable(html));
        // A span without a background of its own shows the dialog's colour. For the last row the
        // yellow counts and the dark dialog does not matter.
        const QColor behind = qAlpha(spanBackground) ? QColor::fromRgba(spanBackground) : dialog;
        // 4.5 is the least contrast WCAG asks for with text of normal size.
        QVERIFY2(AppTheme::contrast(QColor(m.captured(1)), behind) >= 4.5, qPrintable(html));
    }
};

TARN_TEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
