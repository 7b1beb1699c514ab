/*
 * Exercises the theme table and the shared tab, button, dialog and tooltip widgets directly,
 * without the application's pages around them. Expected colours, shapes and positions are compared
 * as fixed values, while behaviour is observed through callbacks that count or list what the
 * widgets report. Hovering is produced by sending enter and leave events straight to a widget, so
 * the real pointer plays no part. The tooltip case also replaces the clock, which lets it step
 * through overlapping waits without spending real time.
 */
#include "test_env.h"

#include "util/clock.h"
#include "view/components/custom_buttons.h"
#include "view/components/custom_dialog.h"
#include "view/components/custom_tabs.h"
#include "view/components/hover_tooltip.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QScreen>

namespace {
// sendEvent() delivers synchronously, so the widget's own enter handling has run by the time this
// returns. The position is (1, 1) inside the widget, mapped to global coordinates for the third
// argument.
void enter(QWidget *w)
{
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(w, &e);
}

// A leave event carries no position, so a plain QEvent of that type is enough, where entering
// needs a QEnterEvent.
void leave(QWidget *w)
{
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}
} // namespace

// Qt Test calls the private slots one after another and runs a slot once for each row of the slot
// named like it with _data appended. No state is kept in the class; each test builds its own
// widgets.
class TestSharedControls : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void themeTable()
    {
        const AppTheme blue = createTheme(ThemeColorScheme::kBlue, Brightness::Light);
        QCOMPARE(blue.secondary.rgba(), 0xFF90CAF9u);
        // 0xFF123456 is not one of the listed schemes. Both its colours must match blue's, which
        // makes blue the fallback for a colour the table does not know.
        const AppTheme unknown = createTheme(0xFF123456, Brightness::Light);
        QCOMPARE(unknown.primary, blue.primary);
        QCOMPARE(unknown.secondary, blue.secondary);
        const AppTheme dark = createTheme(ThemeColorScheme::kOrange, Brightness::Dark);
        QCOMPARE(dark.secondary.rgba(), 0xFFFFA726u);
        QCOMPARE(dark.surface.rgba(), 0xFF424242u);
        // The first accent depends on the brightness: the dark theme takes its secondary colour,
        // the light theme its primary.
        QCOMPARE(dark.firstAccent(), dark.secondary);
        QCOMPARE(blue.firstAccent(), blue.primary);
    }

    // Every theme colour keeps its hue, and the texts drawn on the theme's
    // colours read (4.5:1): on the theme colour, on the accent, errors on
    // the surfaces and on an error strip.
    void themeColoursRead_data()
    {
        QTest::addColumn<quint32>("colour");
        QTest::addColumn<bool>("darkTheme");
        // Rows come from the scheme table itself, two for each entry, so a newly added scheme is
        // tested without touching this file.
        for (const auto &[argb, scheme] : ThemeColorScheme::themeColorSchemes()) {
            QTest::addRow("%08x light", argb) << argb << false;
            QTest::addRow("%08x dark", argb) << argb << true;
        }
    }
    void themeColoursRead()
    {
        QFETCH(quint32, colour);
        QFETCH(bool, darkTheme);
        const AppTheme t = createTheme(colour, darkTheme ? Brightness::Dark : Brightness::Light);
        const ThemeColorScheme &s = ThemeColorScheme::forColor(colour);
        const QColor designed = darkTheme ? s.darkPrimary : s.lightPrimary;
        // Only the hue is held to the design, within 2 degrees. Lightness may move away from the
        // designed colour, which is what leaves room to reach the contrast asked for below.
        QVERIFY(std::abs(t.primary.hslHue() - designed.hslHue()) <= 2);
        QVERIFY(AppTheme::contrast(t.onPrimary, t.primary) >= 4.5);
        QVERIFY(AppTheme::contrast(t.onSecondary, t.secondary) >= 4.5);
        QVERIFY(AppTheme::contrast(t.onFirstAccent(), t.firstAccent()) >= 4.5);
        for (const QColor &behind : {t.surface, t.background, t.dialogBackground})
            QVERIFY2(AppTheme::contrast(t.error, behind) >= 4.5, qPrintable(behind.name()));
        QVERIFY(AppTheme::contrast(t.onError, t.error) >= 4.5);
        // In the dark theme text is measured on surfaceBright if that colour is set; an invalid
        // one falls back to surface, as does the light theme.
        QVERIFY(AppTheme::contrast(t.text, t.surfaceBright.isValid() && t.isDark() ? t.surfaceBright : t.surface) >= 4.5);
    }

    void tabShapes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("drawn");
        QTest::addColumn<bool>("separator");
        QTest::addColumn<int>("bottomLeft");
        QTest::addColumn<int>("bottomRight");
        // Five tabs, the third selected.
        QTest::newRow("first") << 100 << 0 << 2 << true << false << 0 << 0;
        // The neighbours of the selected tab are rounded on the side that faces it. With tab 2
        // selected, tab 1 gets 11 at its bottom right and tab 3 gets 11 at its bottom left; the
        // others keep square bottoms.
        QTest::newRow("before selected") << 100 << 1 << 2 << true << true << 0 << 11;
        QTest::newRow("selected") << 100 << 2 << 2 << true << false << 0 << 0;
        QTest::newRow("after selected") << 100 << 3 << 2 << true << false << 11 << 0;
        QTest::newRow("last") << 100 << 4 << 2 << true << true << 0 << 0;
        // Index 1 directly follows selected index 0, so by position alone it would get a bottom
        // left radius of 11. The negative width takes precedence and leaves nothing drawn.
        QTest::newRow("negative width") << -1 << 1 << 0 << false << false << 0 << 0;
    }
    void tabShapes()
    {
        QFETCH(int, width);
        QFETCH(int, index);
        QFETCH(int, selected);
        QFETCH(bool, drawn);
        QFETCH(bool, separator);
        QFETCH(int, bottomLeft);
        QFETCH(int, bottomRight);
        const auto s = CustomTabItem::shapeFor(width, index, selected);
        QCOMPARE(s.drawn, drawn);
        QCOMPARE(s.separator, separator);
        QCOMPARE(s.bottomLeftRadius, bottomLeft);
        QCOMPARE(s.bottomRightRadius, bottomRight);
    }

    void tabClicksAndClose()
    {
        int taps = 0, closes = 0;
        CustomTabItem::Params p;
        p.label = QStringLiteral("Local");
        p.isClosable = true;
        p.width = 150;
        p.onTap = [&]() { ++taps; };
        p.onClose = [&]() { ++closes; };
        CustomTabItem tab(p);
        tab.resize(150, 32);
        // The point (20, 16) lies outside the close button. The second click hits the button's
        // centre and must count as a close only, so taps stays at 1.
        QTest::mouseClick(&tab, Qt::LeftButton, {}, QPoint(20, 16));
        QTest::mouseClick(&tab, Qt::LeftButton, {}, tab.closeButtonRect().center());
        QCOMPARE(taps, 1);
        QCOMPARE(closes, 1);

        CustomTabItem::Params hidden = p;
        // A negative width collapses the tab to an empty size instead of being passed on to the
        // layout, and the widget lets mouse events through.
        hidden.width = -5;
        CustomTabItem none(hidden);
        QCOMPARE(none.size(), QSize(0, 0));
        QVERIFY(none.testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void iconButtonHover()
    {
        // Without an action: no hover report, no hover look.
        int reports = 0;
        CustomIconButton plain(QIcon(), std::nullopt, false, [&](bool) { ++reports; });
        enter(&plain);
        QCOMPARE(reports, 0);
        QVERIFY(!plain.isHovered());

        // Disabled with an action: reports hovering, ignores clicks.
        int taps = 0;
        QList<bool> hovers;
        // The fourth argument disables the button. The widget still has to receive events for its
        // hover report, so being disabled cannot mean that it ignores the mouse altogether.
        CustomContainerIconButton disabled(QIcon(), QStringLiteral("Run"), Action([&]() { ++taps; }), true,
                                           [&](bool h) { hovers << h; });
        disabled.resize(100, 30);
        enter(&disabled);
        QTest::mouseClick(&disabled, Qt::LeftButton, {}, QPoint(10, 10));
        leave(&disabled);
        QCOMPARE(taps, 0);
        // The exact list also shows that the click between enter and leave produced no report of
        // its own.
        QCOMPARE(hovers, (QList<bool>{true, false}));

        // A click on a hovered button runs the action and clears the hover look.
        CustomIconButton active(QIcon(), Action([&]() { ++taps; }));
        active.resize(44, 30);
        enter(&active);
        QVERIFY(active.isHovered());
        QTest::mouseClick(&active, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(taps, 1);
        // No leave event was sent: the click itself must drop the hover look.
        QVERIFY(!active.isHovered());
    }

    void filledButtonEnabled()
    {
        int presses = 0;
        CustomFilledButton b(QStringLiteral("OK"), [&]() { ++presses; }, false);
        b.resize(80, 30);
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(presses, 0);
        // The same widget and click position are used before and after, so the state is the only
        // difference between 0 presses and 1.
        b.setEnabledState(true);
        QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(presses, 1);
    }

    void dialogFrames()
    {
        // Exact centring would give ((1920 - 800) / 2, (1080 - 610) / 2) = (560, 235). The
        // expected offset sits 70 further left and 110 higher.
        QCOMPARE(DraggableDialog::initialOffset(QSize(1920, 1080), 800, 610), QPoint(490, 125));
        // A frame larger than its window still starts on the screen.
        QWidget window;
        // Centred on this window, a 700 by 550 frame would start at x = 128 + 200 - 350 = -22 and
        // y = 16 + 150 - 275 = -109, so its position has to be corrected.
        window.setGeometry(QRect(QPoint(128, 16), QSize(400, 300)));
        window.show();
        DraggableDialog wide(new QLabel(QStringLiteral("x")), 700, 550, &window);
        wide.show();
        const QRect area = wide.screen()->availableGeometry();
        QVERIFY2(wide.frameGeometry().left() >= area.left() && wide.frameGeometry().top() >= area.top(),
                 qPrintable(QStringLiteral("%1,%2").arg(wide.frameGeometry().left()).arg(wide.frameGeometry().top())));
        // One larger than its screen is made to fit on it, whole.
        DraggableDialog huge(new QLabel(QStringLiteral("x")), area.width() + 300, area.height() + 200, &window);
        huge.show();
        // Moving alone cannot pass this check, as the requested size exceeds the available area in
        // both directions; the frame must shrink too.
        QVERIFY2(area.contains(huge.frameGeometry()), qPrintable(QStringLiteral("%1 x %2 at %3,%4")
                                                                   .arg(huge.width()).arg(huge.height())
                                                                   .arg(huge.x()).arg(huge.y())));
        // Without a fourth argument the vertical padding is 25; an explicit value replaces it. The
        // second dialog also has no title.
        CustomDialog standard(CustomDialog::titleLabel(QStringLiteral("Title")), new QLabel(QStringLiteral("x")));
        QCOMPARE(standard.verticalPadding(), 25);
        CustomDialog compare(nullptr, new QLabel(QStringLiteral("x")), {}, 10);
        QCOMPARE(compare.verticalPadding(), 10);
    }

    // Each enter starts its own wait; the first wait that ends while the
    // pointer is over the child shows the tooltip, once.
    void tooltipWaits()
    {
        // Locals are destroyed in reverse order: the window with its tooltip goes first, then the
        // override, and the clock last, so nothing outlives the clock it uses.
        FakeClock clock;
        ClockOverride use(&clock);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QLabel(QStringLiteral("x"));
        auto *tip = new RootOverlayHoverTooltip(button, QStringLiteral("Cancel"), Ms(1000));
        layout->addWidget(tip);
        window.resize(200, 200);
        window.show();

        // Taking this as 0 ms, the first wait ends at 1000. The pointer leaves at 500 and the
        // clock stops at 1100, so the wait runs out with nobody over the child.
        enter(button);
        clock.advance(Ms(500));
        leave(button);
        clock.advance(Ms(600)); // the first wait ends while away
        QVERIFY(!tip->tooltip());

        // This second wait runs from 1100 to 2100. The pointer is away from 1400 to 1700, and
        // entering again starts a third wait ending at 2700. At 2100 the tooltip appears although
        // the latest hover has lasted only 400 ms.
        enter(button);
        clock.advance(Ms(300));
        leave(button);
        clock.advance(Ms(300));
        enter(button);
        clock.advance(Ms(400)); // the second wait ends while hovered
        QVERIFY(tip->tooltip());
        QLabel *shown = tip->tooltip();
        QCOMPARE(shown->text(), QStringLiteral("Cancel"));
        // A tooltip that took mouse events could cover the child and cause a leave, which would
        // remove the tooltip again.
        QVERIFY(shown->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(shown->parentWidget(), &window);
        clock.advance(Ms(600)); // the third wait ends: still one tooltip
        // The two labels are the hovered child and its tooltip; a second tooltip would make three.
        QCOMPARE(window.findChildren<QLabel *>().size(), 2);
        leave(button);
        // Leaving removes the tooltip without any further clock step.
        QVERIFY(!tip->tooltip());
    }
};

TARN_TEST_MAIN(TestSharedControls)
#include "test_shared_controls.moc"
