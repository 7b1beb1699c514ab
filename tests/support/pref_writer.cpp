// Writes keys into a preference file from a second process:
//   tarn_pref_writer FILE PREFIX COUNT
// sets PREFIX0 .. PREFIX<COUNT-1> one write at a time.
#include "db/preferences.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    Preferences prefs(args[1]);
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        if (!prefs.setInt(args[2] + QString::number(i), i))
            return 1;
    }
    return 0;
}
