/*
 * Builds the colours of a light or dark theme and puts them on the whole application. createTheme
 * takes the scheme of a theme colour, adds colours that depend on brightness alone, and uses the
 * contrast helpers to shift or choose those that text has to read with. palette() and styleSheet()
 * turn the finished theme into the forms the toolkit takes. ThemeNotifier holds the one current
 * theme; setTheme stores a new one, applies both forms and a proxy style, and emits changed()
 * last.
 */
#include "view/theme/app_theme.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace {
// fromRgba keeps the top byte as alpha, where QColor's own constructor from a QRgb ignores it. The
// light surfaceBright below needs this: 0xB3FFFFFF is white at alpha 179, not opaque white.
QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

ThemeColorScheme scheme(quint32 lp, quint32 ls, quint32 dp, quint32 ds)
{
    ThemeColorScheme s;
    s.lightPrimary = argb(lp);
    s.lightOnPrimary = argb(0xFFFFFFFF);
    s.lightSecondary = argb(ls);
    s.lightOnSecondary = argb(0xFF000000);
    s.lightSurface = argb(0xFFECECEC);
    s.lightExtra = argb(0xFFBDBDBD);
    s.darkPrimary = argb(dp);
    s.darkOnPrimary = argb(0xFFECECEC);
    s.darkSecondary = argb(ds);
    s.darkOnSecondary = argb(0xFFFFFFFF);
    s.darkExtra = argb(0xFFBDBDBD);
    return s;
}
// The application's touches to the toolkit's style. Tooltips show once the
// pointer has rested for a whole second, so passing over a row of buttons
// does not flash their texts. Check boxes and radio buttons get an edge in
// the text's colour: the style's own grey edge all but vanishes on the
// theme's surfaces, an empty box with it.
class ApplicationStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return kTooltipWakeUpMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) ||
            !(option->state & State_Enabled))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(AppTheme::withAlpha(option->palette.color(QPalette::Text), 170), 1));
        painter->setBrush(Qt::NoBrush);
        // A one-pixel line is centred on its path, so the half-pixel offsets fill whole pixels
        // instead of blurring over two. A 16 pixel box at 0 becomes 0.5 to 14.5, and its line
        // covers 0 to 15.
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -1.5, -1.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(box);
        else
            painter->drawRoundedRect(box, 2, 2);
        painter->restore();
    }
};
} // namespace

const std::map<quint32, ThemeColorScheme> &ThemeColorScheme::themeColorSchemes()
{
    // Built on the first call and kept until the process ends, so the references forColor returns
    // stay valid.
    static const std::map<quint32, ThemeColorScheme> table{
        {kOrange, scheme(0xFFFF9012, 0xFFF5BE43, 0xFFF57C00, 0xFFFFA726)},
        {kBlue, scheme(0xFF42A5F5, 0xFF90CAF9, 0xFF1976D2, 0xFF42A5F5)},
        {kRed, scheme(0xFFEF5350, 0xFFEF9A9A, 0xFFD32F2F, 0xFFEF5350)},
        {kPurple, scheme(0xFFAB47BC, 0xFFCE93D8, 0xFF7B1FA2, 0xFFAB47BC)},
        {kCyan, scheme(0xFF26C6DA, 0xFF80DEEA, 0xFF0097A7, 0xFF26C6DA)},
        {kGreen, scheme(0xFF4CAF50, 0xFFA5D6A7, 0xFF388E3C, 0xFF66BB6A)},
        {kYellow, scheme(0xFFFBC02D, 0xFFFFEB3B, 0xFFF57F17, 0xFFFBC02D)},
    };
    return table;
}

const ThemeColorScheme &ThemeColorScheme::forColor(quint32 argbValue)
{
    const auto &t = themeColorSchemes();
    const auto it = t.find(argbValue);
    return it != t.end() ? it->second : t.at(kBlue);
}

QString getFontFamilyForLocale(const QLocale &)
{
    return QStringLiteral("Poppins");
}

AppTheme createTheme(quint32 themeColor, Brightness brightness, const QLocale &locale)
{
    const ThemeColorScheme &s = ThemeColorScheme::forColor(themeColor);
    AppTheme t;
    t.brightness = brightness;
    // Error texts read on the theme's surfaces (4.5:1 and more), and texts on
    // an error background read on it.
    t.error = brightness == Brightness::Light ? argb(0xFFC62828) : argb(0xFFFF9E97);
    t.onError = brightness == Brightness::Light ? argb(0xFFFFFFFF) : argb(0xFF000000);
    // The colours that do not come from the theme colour, light and dark.
    struct Fixed {
        // Both lists below fill these members by position, so a new or moved role must take the
        // same place in each.
        quint32 onPrimary, surface, onSurface, surfaceBright, surfaceContainer, background, onBackground, text,
            badgeText, inverseSurface, inverseOnSurface;
    };
    static constexpr Fixed kLight{0xFFFFFFFF, 0xFFECECEC, 0xFF000000, 0xB3FFFFFF, 0xFFFAFAFA, 0xFFFFFFFF,
                                  0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF313033, 0xFFF4EFF4};
    static constexpr Fixed kDark{0xFFECECEC, 0xFF424242, 0xFFE0E0E0, 0xFF616161, 0xFFBDBDBD, 0xFF121212,
                                 0xFFFFFFFF, 0xFFE0E0E0, 0xFFECECEC, 0xFFE6E1E5, 0xFF313033};
    const bool light = brightness == Brightness::Light;
    const Fixed &f = light ? kLight : kDark;
    // Set before primary, which is shifted against it. Light blue 0xFF42A5F5 has a contrast of
    // about 2.6 against white, so it is darkened until it reaches 4.5.
    t.onPrimary = argb(f.onPrimary);
    // The theme colour, as dark (light) as text on it needs: the colour of
    // the title bar, selected tabs and links.
    t.primary = AppTheme::readableOn(light ? s.lightPrimary : s.darkPrimary, t.onPrimary);
    // Set before onSecondary, which is chosen for it. In the dark blue scheme it is 0xFF42A5F5, on
    // which black reaches about 7.9 and white about 2.6, so textOn picks black.
    t.secondary = light ? s.lightSecondary : s.darkSecondary;
    // The accent is light in a dark theme: text on it is dark where white would not read.
    t.onSecondary = light ? argb(0xFF000000) : AppTheme::textOn(t.secondary);
    t.onSecondaryFixed = light ? s.lightExtra : s.darkExtra;
    t.surface = argb(f.surface);
    t.onSurface = argb(f.onSurface);
    t.surfaceBright = argb(f.surfaceBright);
    t.surfaceContainer = argb(f.surfaceContainer);
    t.background = argb(f.background);
    t.onBackground = argb(f.onBackground);
    t.text = argb(f.text);
    t.dialogBackground = t.surface;
    t.badgeText = argb(f.badgeText);
    t.focusOutline = light ? t.primary : t.secondary;
    t.inverseSurface = argb(f.inverseSurface);
    t.inverseOnSurface = argb(f.inverseOnSurface);
    t.divider = argb(0xFFBDBDBD);
    t.scrollThumb = AppTheme::withAlpha(t.secondary, 150);
    t.font = QFont(getFontFamilyForLocale(locale));
    t.font.setPointSizeF(10);
    return t;
}

// Turns each channel into linear light and weights the three, green most, into a luminance from 0
// to 1. Black against white gives (1 + 0.05) / (0 + 0.05) = 21, equal colours give 1. Alpha is not
// read, so a translucent colour must go through over() first.
double AppTheme::contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The alpha of bottom is not read and the result is opaque, so bottom must be opaque itself.
// Half-transparent black over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel, a middle grey.
QColor AppTheme::over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// A tie goes to black. The better of the two reaches at least about 4.58, the worst case being a
// background luminance near 0.18.
QColor AppTheme::textOn(const QColor &background)
{
    const QColor black(Qt::black), white(Qt::white);
    return contrast(black, background) >= contrast(white, background) ? black : white;
}

// The background alone sets the direction, so the colour never turns back half way. Forty steps of
// 0.025 cover the whole lightness range, ending near black or white if the ratio is not met
// sooner. One of those reaches about 4.58 on any background, so the default 4.5 can be met; a
// higher ratio may not be, and the last colour is then returned without it.
QColor AppTheme::readableOn(const QColor &colour, const QColor &background, double ratio)
{
    QColor c = colour;
    c.setAlpha(255);
    const bool darken = contrast(background, Qt::black) >= contrast(background, Qt::white);
    for (int step = 0; step < 40 && contrast(c, background) < ratio; ++step) {
        float h, s, l, a;
        c.getHslF(&h, &s, &l, &a);
        l = darken ? std::max(0.0f, l - 0.025f) : std::min(1.0f, l + 0.025f);
        c = QColor::fromHslF(h, s, l, a);
    }
    return c;
}

QPalette AppTheme::palette() const
{
    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, isDark() ? argb(0xFF303030) : argb(0xFFFFFFFF));
    p.setColor(QPalette::AlternateBase, isDark() ? argb(0xFF383838) : argb(0xFFF5F5F5));
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, surface);
    // White on the dark theme's buttons: grey would not read on a default button's tint.
    p.setColor(QPalette::ButtonText, isDark() ? argb(0xFFFFFFFF) : text);
    p.setColor(QPalette::Highlight, isDark() ? secondary : primary);
    p.setColor(QPalette::HighlightedText, isDark() ? onSecondary : onPrimary);
    p.setColor(QPalette::ToolTipBase, inverseSurface);
    p.setColor(QPalette::ToolTipText, inverseOnSurface);
    p.setColor(QPalette::PlaceholderText, withAlpha(text, 150));
    p.setColor(QPalette::Link, link());
    p.setColor(QPalette::LinkVisited, link());
    // setColor without a group writes the role for every group, so the disabled shades must come
    // after the general ones or be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, withAlpha(text, 100));
    p.setColor(QPalette::Disabled, QPalette::WindowText, withAlpha(text, 100));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, withAlpha(text, 100));
    return p;
}

QString AppTheme::styleSheet() const
{
    const auto rgba = [](const QColor &c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
    };
    // The numbered places take the arguments at the end in order, %1 being dialogBackground and %7
    // the text colour of a selection.
    return QStringLiteral(
               "QDialog { background: %1; }"
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox { border: 1px solid %2; border-radius: 4px;"
               " padding: 4px; }"
               "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus"
               " { border: 1px solid %3; }"
               // Selected text in the palette's highlight colours (a style sheet's text colour would be kept).
               "QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox { selection-background-color: %6; selection-color: %7; }"
               "QScrollBar:vertical { width: 10px; background: transparent; }"
               "QScrollBar:horizontal { height: 10px; background: transparent; }"
               "QScrollBar::handle { background: %4; border-radius: 4px; min-height: 24px; min-width: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
               "QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %5; }"
               // Menu entries are 48 pixels high, their icon and label with room beside them.
               "QMenu::item { min-height: 48px; padding: 0 28px 0 14px; }")
        .arg(rgba(dialogBackground), rgba(withAlpha(text, 150)), rgba(focusOutline), rgba(scrollThumb),
             rgba(divider), rgba(isDark() ? secondary : primary), rgba(isDark() ? onSecondary : onPrimary));
}

ThemeNotifier::ThemeNotifier() : _theme(createTheme(ThemeColorScheme::kBlue, Brightness::Light)) {}

ThemeNotifier &ThemeNotifier::instance()
{
    // Never deleted, so objects destroyed while the process ends can still read the theme.
    static ThemeNotifier *n = new ThemeNotifier();
    return *n;
}

void ThemeNotifier::setTheme(const AppTheme &theme)
{
    // Stored first, since controls that redraw when the palette or style sheet changes read
    // currentTheme(). Without a QApplication the theme is only stored and announced.
    _theme = theme;
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance())) {
        static bool styled = false;
        // Once is enough, as the style reads its colours from the palette when it draws. The flag
        // is set only when an application exists, so an earlier call without one does not use it
        // up.
        if (!styled) {
            styled = true;
            QApplication::setStyle(new ApplicationStyle);
        }
        app->setPalette(theme.palette());
        app->setStyleSheet(theme.styleSheet());
    }
    Q_EMIT changed();
}
