#pragma once

#include "util/global.h"

#include <QColor>
#include <QFont>
#include <QLocale>
#include <QObject>
#include <QPalette>

#include <map>

// The eleven colours one theme colour stands for.
struct ThemeColorScheme {
    QColor lightPrimary, lightOnPrimary, lightSecondary, lightOnSecondary, lightSurface, lightExtra;
    QColor darkPrimary, darkOnPrimary, darkSecondary, darkOnSecondary, darkExtra;

    // Key colour (32-bit ARGB, the setting themeColor) to its scheme.
    static const std::map<quint32, ThemeColorScheme> &themeColorSchemes();
    // The scheme of `argb`, or the blue one when the colour is not in the table.
    static const ThemeColorScheme &forColor(quint32 argb);

    static constexpr quint32 kOrange = 0xFFFF9800;
    static constexpr quint32 kBlue = 0xFF2196F3;
    static constexpr quint32 kRed = 0xFFF44336;
    static constexpr quint32 kPurple = 0xFF9C27B0;
    static constexpr quint32 kCyan = 0xFF00BCD4;
    static constexpr quint32 kGreen = 0xFF4CAF50;
    static constexpr quint32 kYellow = 0xFFFFEB3B;
};

// A complete visual theme: the colour roles the controls draw with.
struct AppTheme {
    Brightness brightness = Brightness::Light;
    QColor primary, onPrimary, secondary, onSecondary;
    QColor error, onError;
    QColor surface, onSurface, onSecondaryFixed, surfaceBright, surfaceContainer;
    QColor background, onBackground;
    QColor inverseSurface, inverseOnSurface;
    QColor text;             // T: black (light) or grey 300 (dark)
    QColor dialogBackground; // 0xFFECECEC (light) or grey 800 (dark)
    QColor divider;          // grey 400
    QColor scrollThumb;      // secondary at alpha 150
    QColor badgeText;
    QColor focusOutline; // primary (light) or secondary (dark)
    QFont font;

    bool isDark() const { return brightness == Brightness::Dark; }
    // Selected tabs: primary in a light theme, secondary in a dark one.
    QColor firstAccent() const { return isDark() ? secondary : primary; }
    QColor secondAccent() const { return isDark() ? primary : secondary; }
    QColor onFirstAccent() const { return isDark() ? onSecondary : onPrimary; }
    QColor onSecondAccent() const { return isDark() ? onPrimary : onSecondary; }
    // Secondary texts (captions, hints, dimmer lines) on `background`: grey,
    // as light as still reads.
    QColor mutedOn(const QColor &background) const { return readableOn(QColor(0xFF9E9E9E), background); }
    // ... on the theme's surfaces.
    QColor muted() const { return mutedOn(isDark() ? surface : dialogBackground); }
    // Links and other texts in the theme colour on the theme's surfaces.
    QColor link() const { return readableOn(isDark() ? secondary : primary, isDark() ? surface : dialogBackground); }
    // `c` with the given alpha (0..255).
    static QColor withAlpha(QColor c, int alpha)
    {
        c.setAlpha(alpha);
        return c;
    }

    // Black or white, whichever reads better on `background`.
    static QColor textOn(const QColor &background);
    // `colour` made darker (on a light background) or lighter (on a dark
    // one) until text in it reaches `ratio` against `background`; the hue
    // stays.
    static QColor readableOn(const QColor &colour, const QColor &background, double ratio = 4.5);
    // The contrast ratio of two opaque colours (1 to 21).
    static double contrast(const QColor &a, const QColor &b);
    // The opaque colour `top` (with its alpha) gives drawn over `bottom`.
    static QColor over(const QColor &top, const QColor &bottom);

    QPalette palette() const;
    // The style sheet for the toolkit's standard controls (inputs, dialogs,
    // scroll bars, dividers).
    QString styleSheet() const;
};

// The font family used for every locale.
QString getFontFamilyForLocale(const QLocale &locale);

AppTheme createTheme(quint32 themeColor, Brightness brightness, const QLocale &locale = QLocale());

// The process's current theme; controls read it when they draw and redraw on
// changed().
// How long the pointer rests on a control before its tooltip shows.
inline constexpr int kTooltipWakeUpMs = 1000;

class ThemeNotifier : public QObject {
    Q_OBJECT
public:
    static ThemeNotifier &instance();
    const AppTheme &current() const { return _theme; }
    void setTheme(const AppTheme &theme);

Q_SIGNALS:
    void changed();

private:
    ThemeNotifier();
    AppTheme _theme;
};

inline const AppTheme &currentTheme()
{
    return ThemeNotifier::instance().current();
}
