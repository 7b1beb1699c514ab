#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class ScreenStage;
class QWidget;

// One screen a user meets: a window, a dialog, a settings page, a tab of the
// info panel, a menu, with the content that makes it realistic. The screen
// tour and the screen check go through the same list.
struct Screen {
    QString id;    // file name of its pictures
    QString title; // what the index says
    // Opens the screen over the stage's main window and fills it; leaves it
    // showing. Gives false (with a reason) when it could not.
    std::function<bool(ScreenStage &stage, QString *error)> open;
    // Texts that stay English on purpose on this screen (patterns), beyond
    // the ones every screen may show.
    QStringList fixedEnglish = {};
    // Widgets whose texts are not the catalogue's: content as it is, or a
    // part the design keeps in English as a whole.
    std::function<bool(const QWidget *)> keptAsIs = {};
};

const QList<Screen> &allScreens();

// Texts any screen may show in English whatever the language: names the
// design keeps in English.
QStringList commonFixedEnglish();

struct AuditOptions;
enum class ScreenMode;
// What the screen check asks of `screen` in `mode`.
AuditOptions auditOptions(ScreenStage &stage, const Screen &screen, ScreenMode mode);
