// Writes keys into a preference file from another process:
//   tarn_pref_writer FILE PREFIX COUNT [KEYS]
//   tarn_pref_writer FILE --secret NAME
// makes COUNT writes one at a time. Without KEYS the i-th sets PREFIX<i> to
// the integer i. With KEYS it sets PREFIX<i % KEYS> to i as a six-digit
// text, so that once every key exists each write leaves the file as long as
// it was. With KEYS it first prints "ready" and waits for a line on its
// standard input, so that several writers can be started together.
// With --secret it does the same wait, then opens the encrypted store over
// the file (making its salt when there is none) and keeps NAME there as the
// secret value of the key NAME.
#include "db/preferences.h"
#include "db/secure_storage.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    Preferences prefs(args[1]);
    const bool secret = args[2] == QLatin1String("--secret");
    const QString prefix = args[2];
    const int count = args[3].toInt();
    const int keys = args.value(4).toInt();
    if (keys > 0 || secret) {
        std::puts("ready");
        std::fflush(stdout);
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
    }
    if (secret) {
        SecureSharedPreferences store(prefs, SecureSharedPreferences::deviceIdentifier());
        return store.setString(args[3], args[3]) ? 0 : 1;
    }
    for (int i = 0; i < count; ++i) {
        const bool written = keys > 0
            ? prefs.setString(prefix + QString::number(i % keys), QString::number(i).rightJustified(6, QLatin1Char('0')))
            : prefs.setInt(prefix + QString::number(i), i);
        if (!written)
            return 1;
    }
    return 0;
}
