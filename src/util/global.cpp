/*
 * Keeps the window process's shared values in one function-local struct that the static accessors
 * read and write; the log store is a separate static. The session id, temporary folder and auth
 * key are filled when first asked for, the others hold defaults until set. The window id must be
 * set before the preference keys are asked for, as their text depends on it.
 */
#include "util/global.h"

#include "util/dprint.h"
#include "util/secure_random.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

namespace {
struct GlobalState {
    int windowId = 0;
    QString sessionId;
    std::unique_ptr<QTemporaryDir> tempDir;
    QString authKey;
    int commPort = Global::kDefaultCommPort;
    Brightness brightness = Brightness::Light;
    QString appVersion = QStringLiteral(TARN_VERSION);
    bool appLockOn = false;
    bool appLocked = false;
};

GlobalState &state()
{
    static GlobalState s;
    return s;
}
} // namespace

int Global::windowId()
{
    return state().windowId;
}

void Global::setWindowId(int id)
{
    state().windowId = id;
}

QString Global::selectedConnectionKey()
{
    // A child window never starts an instance server of its own, so the
    // number of children registered with it is always 0.
    return isMainWindow() ? QStringLiteral("selectedConnection") : QStringLiteral("selectedConnection_0");
}

QString Global::panelTabsKey(int panel)
{
    QString key = QStringLiteral("tabs_") + QString::number(panel);
    if (!isMainWindow())
        key += QStringLiteral("_0");
    return key;
}

QString Global::sessionId()
{
    auto &s = state();
    if (s.sessionId.isEmpty())
        s.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    return s.sessionId;
}

QString Global::tempFolder()
{
    auto &s = state();
    // The pointer is tested, not the folder's validity: after a failed creation the error is
    // logged once and later calls return the same empty path.
    if (!s.tempDir) {
        s.tempDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarn_vale"));
        s.tempDir->setAutoRemove(true);
        if (!s.tempDir->isValid())
            appLogError(QStringLiteral("Global: cannot create the temporary folder: ") + s.tempDir->errorString());
    }
    return s.tempDir->path();
}

void Global::removeTempFolder()
{
    // Destroying the object deletes the folder; a later tempFolder() would make a new one.
    state().tempDir.reset();
}

QString Global::commClientAuthKey()
{
    auto &s = state();
    // An empty key counts as unset, so a child must set its key before the first read or it gets a
    // random one.
    if (s.authKey.isEmpty())
        s.authKey = QString::fromLatin1(secureRandomBytes(16).toHex());
    return s.authKey;
}

void Global::setCommClientAuthKey(const QString &key)
{
    state().authKey = key;
}

int Global::commPort()
{
    return state().commPort;
}

void Global::setCommPort(int port)
{
    state().commPort = port;
}

Brightness Global::brightness()
{
    return state().brightness;
}

void Global::setBrightness(Brightness b)
{
    state().brightness = b;
}

LogStore &Global::logStore()
{
    // Made by whichever thread logs first, owned by the application's.
    static LogStore *store = [] {
        auto *made = new LogStore();
        // moveToThread() must run on the object's current thread, which holds here as the store
        // was just made; LogStore::add() then queues lines from other threads.
        if (const QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *store;
}

QString Global::appVersion()
{
    return state().appVersion;
}

void Global::setAppVersion(const QString &v)
{
    state().appVersion = v;
}

bool Global::appLockOn()
{
    return state().appLockOn;
}

void Global::setAppLockOn(bool on)
{
    state().appLockOn = on;
}

bool Global::appLocked()
{
    return state().appLocked;
}

void Global::setAppLocked(bool locked)
{
    // Leaves appLockOn alone: the two flags are stored independently.
    state().appLocked = locked;
}
