#include "fake_http_server.h"
#include "free_ports.h"
#include "rclone_server.h"
#include "test_env.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/embedded_rclone_manager.h"
#include "controller/fetch_remote_list.h"
#include "controller/shared_state/api_call_log_notifier.h"
#include "controller/shared_state/settings_controller.h"
#include "controller/terminal/shell_launch.h"
#include "controller/rclone_flag_check.h"
#include "model/rclone_command.h"
#include "util/global.h"
#include "util/clock.h"
#include "util/dprint.h"
#include "util/rclone_flags.h"
#include "db/preferences.h"
#include "db/secure_storage.h"
#include "platform/early_rclone.h"
#include "platform/mount_driver.h"
#include "platform/process_launch.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int rcloneLogCount(const QString &text)
{
    int n = 0;
    for (const auto &e : Global::logStore().entries())
        n += e.message.contains(text) ? 1 : 0;
    return n;
}

bool rcloneLogMentions(const QString &text)
{
    return rcloneLogCount(text) > 0;
}

QByteArray procFile(qint64 pid, const char *name)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool answersOurAccount(int port)
{
    const ConnectionInfoPtr c = EmbeddedRcloneManager::makeInternalConnection(port);
    const QPointer<QObject> noHandle;
    return QCoro::waitFor(API::getVersion(c, noHandle)).passed();
}

// The rclone a launcher would start from `plan` on `port`: in a session
// of its own, not our child. Its process id.
qint64 startAhead(const EarlyRclonePlan &plan, int port)
{
    const std::optional<std::vector<std::string>> onPort = EarlyRclone::argumentsOnPort(plan, port);
    QStringList arguments;
    for (const std::string &a : onPort.value_or(std::vector<std::string>()))
        arguments << QString::fromStdString(a);
    qint64 pid = 0;
    QProcess process;
    process.setProgram(QString::fromStdString(plan.executable));
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached(&pid) ? pid : 0;
}

// The rclone servers running against the account file given in `arguments`.
QList<qint64> rclonesOfAccount(const QStringList &arguments)
{
    return rcloneServersOfAccount(arguments.value(arguments.indexOf(QStringLiteral("--rc-htpasswd")) + 1));
}

RcloneStartResponse startWith(const QString &configPath, const QString &globalFlags)
{
    return QCoro::waitFor(EmbeddedRcloneManager::instance().start(configPath, globalFlags, QString(),
                                                                  RcloneServer::executable(), false, QString()));
}
} // namespace

// The embedded rclone against the real rclone executable: port choice,
// secrets, the global-flag fallbacks, adoption, ending, help texts.
class TestEmbeddedRclone : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::vector<std::unique_ptr<QTcpServer>> _held;
    int _firstPort = 0;

    // This home's rc password file; with `anotherPassword`, holding the
    // account with another password.
    static QString ourAccountFile(bool anotherPassword = false)
    {
        const QString file = EmbeddedRcloneManager::writeRcPasswordFile();
        if (anotherPassword) {
            QFile f(file);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.write(EmbeddedRcloneManager::rcUserName().toUtf8() + ":{SHA}"
                    + QCryptographicHash::hash("another-password", QCryptographicHash::Sha1).toBase64() + "\n");
        }
        return file;
    }

    QString emptyConfig()
    {
        const QString path = _dir.filePath(QStringLiteral("rclone.conf"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        return path;
    }

private Q_SLOTS:
    void init()
    {
        TestEnv::freshPreferences();
        SettingsController::resetInstance();
        ConnectionController::resetInstance();
        EmbeddedRcloneManager::resetInstance();
        Global::logStore().clear();
        // Two free ports; the first stays taken by another program.
        _firstPort = freePorts(2, &_held);
        _held.resize(1);
        EmbeddedRcloneManager::instance().setFirstPort(_firstPort);
        Preferences::instance().setString(QStringLiteral("tarn.rcloneLocation"), RcloneServer::executable());
    }
    void cleanup()
    {
        EmbeddedRcloneManager::instance().stop();
        EmbeddedRcloneManager::resetInstance();
        ConnectionController::resetInstance();
        _held.clear();
    }

    void startsOnNextFreePortWithSecretsOutOfSight()
    {
        const QString configSecret = QStringLiteral("cfg-pass-7Hq2");
        SettingsController::instance().updateRcloneConfigPassword(configSecret);
        const QString config = emptyConfig();
        auto &manager = EmbeddedRcloneManager::instance();
        // A descriptor of ours that a child could inherit.
        const QString ours = _dir.filePath(QStringLiteral("ours.txt"));
        const int fd = ::open(QFile::encodeName(ours).constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0);

        const RcloneStartResponse r = startWith(config, QString());
        ::close(fd);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
        // Past the taken first port (the next one, unless another program
        // took that one meanwhile).
        QVERIFY2(manager.port() > _firstPort, qPrintable(QString::number(manager.port() - _firstPort)));
        QVERIFY(answersOurAccount(manager.port()));

        const qint64 pid = manager.processId();
        QVERIFY(pid > 0);
        // A session of its own (it outlives us), none of our descriptors.
        const QList<QByteArray> stat = procFile(pid, "stat").mid(procFile(pid, "stat").lastIndexOf(')') + 2).split(' ');
        QCOMPARE(stat.value(3).toLongLong(), pid);
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QString &entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            QVERIFY(QFile::symLinkTarget(fds.filePath(entry)) != ours);
        const QByteArray cmdline = procFile(pid, "cmdline");
        QVERIFY(cmdline.contains(QStringLiteral("--rc-addr=127.0.0.1:%1").arg(manager.port()).toUtf8()));
        // Finished jobs stay known far longer than any job waits for its
        // status poll (rclone's own default is one minute).
        QVERIFY(cmdline.contains(QByteArrayLiteral("--rc-job-expire-duration=5m")));
        QVERIFY(!cmdline.contains(EmbeddedRcloneManager::rcPassword().toUtf8()));
        QVERIFY(!cmdline.contains(configSecret.toUtf8()));
        // The configuration password reaches rclone, and only rclone.
        QVERIFY(procFile(pid, "environ").split('\0').contains("RCLONE_CONFIG_PASS=" + configSecret.toUtf8()));
        QVERIFY(qEnvironmentVariableIsEmpty("RCLONE_CONFIG_PASS"));
        QVERIFY(!rcloneLogMentions(EmbeddedRcloneManager::rcPassword()));
        QVERIFY(!rcloneLogMentions(configSecret));

        const SettingsStatePtr s = SettingsController::instance().state();
        QCOMPARE(s->localRcloneConfigLocation, config);
        QCOMPARE(s->localRcloneLocation, RcloneServer::executable());
    }

    void logFileStartsFreshWithoutSecrets()
    {
        const QString logPath = _dir.filePath(QStringLiteral("rclone.log"));
        QFile old(logPath);
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
        old.write("stale line of an earlier run\n");
        old.close();
        auto &manager = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = QCoro::waitFor(manager.start(emptyConfig(), QString(), logPath,
                                                                   RcloneServer::executable(), true,
                                                                   QStringLiteral("DEBUG")));
        QVERIFY(r.success);
        const QStringList args = manager.lastArguments();
        QVERIFY(args.join(' ').contains(QStringLiteral("--log-level DEBUG --log-file ") + logPath));
        QTRY_VERIFY(QFileInfo(logPath).size() > 0);
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY(!text.contains("stale line"));
        // Even rclone's most talkative level never sees the password itself.
        QVERIFY(!text.contains(EmbeddedRcloneManager::rcPassword().toUtf8()));
        const QFileInfo htpasswd(EmbeddedRcloneManager::rcPasswordFilePath());
        QCOMPARE(htpasswd.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QFile hashFile(htpasswd.filePath());
        QVERIFY(hashFile.open(QIODevice::ReadOnly));
        QVERIFY(!hashFile.readAll().contains(EmbeddedRcloneManager::rcPassword().toUtf8()));
    }

    // Remote passwords leave us only in rclone's obscured form: with rclone
    // logging at DEBUG no file of rclone's (log, config, cache) holds one in
    // clear, and the log file is readable by its owner only.
    void remotePasswordsNeverReachRclonesFilesInClear()
    {
        const QString logPath = _dir.filePath(QStringLiteral("rclone-debug.log"));
        const QString config = emptyConfig();
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(QCoro::waitFor(manager.start(config, QString(), logPath, RcloneServer::executable(), true,
                                             QStringLiteral("DEBUG")))
                    .success);
        QCoro::waitFor(ConnectionController::instance().setInternalConnection(
            EmbeddedRcloneManager::makeInternalConnection(manager.port())));
        Providers::instance().providerItems = QCoro::waitFor(API::fetchProviders());

        const QString first = QStringLiteral("Marker-Pw-%1-first").arg(QCoreApplication::applicationPid());
        const QString second = QStringLiteral("Marker-Pw-%1-second").arg(QCoreApplication::applicationPid());
        const QString salt = QStringLiteral("Marker-Salt-%1").arg(QCoreApplication::applicationPid());
        const auto crypt = [&](const QString &password, const QString &password2) {
            ProviderItem item;
            for (const ProviderItem &p : std::as_const(Providers::instance().providerItems)) {
                if (p.name == QLatin1String("crypt"))
                    item = ProviderItem::copy(p);
            }
            for (Option &o : item.options) {
                const QString value = o.name == QLatin1String("remote") ? _dir.filePath(QStringLiteral("vault"))
                    : o.name == QLatin1String("password")               ? password
                    : o.name == QLatin1String("password2")              ? password2
                                                                        : QString();
                if (!value.isEmpty()) {
                    o.controller = value;
                    o.modified = true;
                }
            }
            return item;
        };
        QString buffer;
        QVERIFY2(QCoro::waitFor(API::createRemote(QStringLiteral("vault"), crypt(first, QString()), &buffer)),
                 qPrintable(buffer));
        QVERIFY2(QCoro::waitFor(API::updateRemote(QStringLiteral("vault"), crypt(second, salt), &buffer)),
                 qPrintable(buffer));

        // rclone keeps the obscured form, which it reads back as the password.
        QFile configFile(config);
        QVERIFY(configFile.open(QIODevice::ReadOnly));
        QString stored;
        for (const QByteArray &line : configFile.readAll().split('\n')) {
            if (line.startsWith("password = "))
                stored = QString::fromUtf8(line.mid(11)).trimmed();
        }
        QVERIFY(!stored.isEmpty());
        QProcess reveal;
        // An obscured value may begin with "-": no flag.
        reveal.start(RcloneServer::executable(), {QStringLiteral("reveal"), QStringLiteral("--"), stored});
        QVERIFY(reveal.waitForFinished(10000));
        QVERIFY2(reveal.exitCode() == 0, qPrintable(stored + QStringLiteral(": ") + QString::fromUtf8(reveal.readAllStandardError())));
        QCOMPARE(QString::fromUtf8(reveal.readAllStandardOutput()).trimmed(), second);

        QTRY_VERIFY(QFileInfo(logPath).size() > 0);
        QCOMPARE(QFileInfo(logPath).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        const QString home = QFileInfo(qEnvironmentVariable("XDG_CACHE_HOME")).path();
        for (const QString &root : {_dir.path(), home}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray content = f.readAll();
                for (const QString &marker : {first, second, salt})
                    QVERIFY2(!content.contains(marker.toUtf8()), qPrintable(f.fileName() + QStringLiteral(": ") + marker));
            }
        }
        for (const QString &marker : {first, second, salt})
            QVERIFY(!rcloneLogMentions(marker));
        QCoro::waitFor(API::deleteRemote(QStringLiteral("vault")));
        Providers::resetInstance();
        FetchRemoteList::resetInstance();
    }

    // The account file is written again only when it differs or others can
    // read it: a file opened up in between is private again after the next
    // start, with the same line.
    void passwordFileStaysPrivate()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        manager.stop();
        const QString path = EmbeddedRcloneManager::rcPasswordFilePath();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray line = file.readAll();
        file.close();
        QVERIFY(line.startsWith(EmbeddedRcloneManager::rcUserName().toUtf8() + ":{SHA}"));
        QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::ReadOther));

        QVERIFY(startWith(emptyConfig(), QString()).success);
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), line);
    }

    // rclone's config file holds tokens and obscured passwords. The default
    // one the embedded rclone uses is the application's to adopt: it is made
    // readable by its owner only. A file the user chose is left as it is,
    // with a warning in the log when others can read it.
    void configFileModes()
    {
        const mode_t oldMask = ::umask(022);
        const auto restore = qScopeGuard([oldMask] {
            ::umask(oldMask);
            qunsetenv("RCLONE_CONFIG");
        });
        constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ReadOther | QFileDevice::WriteOther;
        const QString warning = QStringLiteral("can be read by other users of this computer");

        const QString chosen = emptyConfig();
        QVERIFY(QFile::permissions(chosen) & QFileDevice::ReadOther);
        QVERIFY(startWith(chosen, QString()).success);
        QVERIFY(QFile::permissions(chosen) & QFileDevice::ReadOther);
        QVERIFY(rcloneLogMentions(chosen + QStringLiteral(" ") + warning));
        EmbeddedRcloneManager::instance().stop();

        // Where rclone looks by default (RCLONE_CONFIG names it here).
        const QString standard = _dir.filePath(QStringLiteral("default/rclone.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(standard).path()));
        const QByteArray content = "[kept]\ntype = alias\nremote = /tmp\n";
        {
            QFile f(standard);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        qputenv("RCLONE_CONFIG", QFile::encodeName(standard));
        Global::logStore().clear();
        QVERIFY(startWith(QString(), QString()).success);
        QCoro::waitFor(EmbeddedRcloneManager::instance().configFileGuarded());
        QCOMPARE(QFile::permissions(standard) & others, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(standard) & QFileDevice::ReadOwner);
        QFile f(standard);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QVERIFY(!rcloneLogMentions(warning));
    }

    void restartFollowsAChangedPort()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        auto &connections = ConnectionController::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        const int oldPort = manager.port();
        QVERIFY(oldPort > _firstPort);
        const ConnectionInfoPtr internal = EmbeddedRcloneManager::makeInternalConnection(oldPort);
        QCoro::waitFor(connections.setInternalConnection(internal));
        QVERIFY(connections.selectedConnection()->isInternal);

        _held.clear(); // the first port is free now
        const RcloneStartResponse r = QCoro::waitFor(manager.restart(false, QString(), QString(), QString(),
                                                                     emptyConfig(), RcloneServer::executable()));
        QVERIFY(r.success);
        if (manager.port() == oldPort)
            QSKIP("another program took the freed first port meanwhile");
        // The freed first port, unless another program took it meanwhile.
        const int newPort = manager.port();
        QVERIFY(newPort >= _firstPort);
        QVERIFY(!EmbeddedRcloneManager::_isPortInUse(oldPort));
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(newPort);
        QCOMPARE(connections.internalConnection()->remoteAddress, address);
        QCOMPARE(connections.selectedConnection()->remoteAddress, address);
        QVERIFY(answersOurAccount(newPort));
    }

    // A restart from the settings unmounts what the embedded rclone mounted
    // before it ends (as the application's quit and crash do:
    // test_app_startup). A killed rclone would leave its mount in the mount
    // table, dead.
    void restartUnmountsFirst()
    {
        const MountDriver::Check fuse = MountDriver::linuxFuse();
        if (!fuse.installed)
            QSKIP(qPrintable(QStringLiteral("no FUSE here: ") + fuse.missing));
        auto &manager = EmbeddedRcloneManager::instance();
        const QString config = emptyConfig();
        QVERIFY(startWith(config, QString()).success);
        const qint64 first = manager.processId();
        const QString source = _dir.filePath(QStringLiteral("source"));
        const QString point = _dir.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(source) && QDir().mkpath(point));
        const auto unmount = qScopeGuard([point]() {
            if (inMountTable(point))
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        });
        ConnectionController::instance().setSelectedConnection(EmbeddedRcloneManager::makeInternalConnection(manager.port()));
        const QJsonObject mount{{QStringLiteral("fs"), source}, {QStringLiteral("mountPoint"), point}};
        QCOMPARE(QCoro::waitFor(API::post(QStringLiteral("mount/mount"), QJsonDocument(mount).toJson())).status, 200);
        QVERIFY(inMountTable(point));

        QVERIFY(QCoro::waitFor(manager.restart(false, QString(), QString(), QString(), config,
                                               RcloneServer::executable()))
                    .success);
        QVERIFY(manager.processId() != first);
        QVERIFY(!EarlyRclone::running(first));
        QVERIFY(!inMountTable(point));
    }

    // A first start (nothing learned yet of this executable). With the
    // directory-markers flag, the attempt without it starts beside the
    // learning; it is taken over when it is the one to start and ended
    // otherwise.
    void globalFlags_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("passed");
        QTest::addColumn<QStringList>("left");
        const QString started = QStringLiteral("rclone has been started successfully");
        const QString withoutFlags = QStringLiteral("Rclone has been restarted without global flags.\n\nPlease check "
                                                    "if there are any invalid global flags specified.");
        QTest::newRow("default flag unknown to 1.60.1")
            << QStringLiteral("--s3-directory-markers") << started << QStringList()
            << QStringList{QStringLiteral("--s3-directory-markers")};
        QTest::newRow("unknown flag") << QStringLiteral("--no-such-flag") << withoutFlags << QStringList()
                                      << QStringList{QStringLiteral("--no-such-flag")};
        QTest::newRow("unknown flag beside the default one")
            << QStringLiteral("'--no-such-flag'; --s3-directory-markers") << withoutFlags << QStringList()
            << QStringList{QStringLiteral("--no-such-flag")};
        QTest::newRow("a value after its name")
            << QStringLiteral("--bwlimit 40M; --transfers 8") << started
            << QStringList{QStringLiteral("--bwlimit=40M"), QStringLiteral("--transfers=8")}
            << QStringList{QStringLiteral("40M"), QStringLiteral("--bwlimit")};
        QTest::newRow("two flags, separator and quotes")
            << QStringLiteral("--transfers=8; \"--checkers=4\"") << started
            << QStringList{QStringLiteral("--transfers=8"), QStringLiteral("--checkers=4")} << QStringList();
        QTest::newRow("flags that open the rc or run programs")
            << QStringLiteral("--rc-no-auth --password-command=id --checkers=4") << started
            << QStringList{QStringLiteral("--checkers=4")}
            << QStringList{QStringLiteral("--rc-no-auth"), QStringLiteral("--password-command=id")};
    }
    void globalFlags()
    {
        QFETCH(QString, flags);
        QFETCH(QString, message);
        QFETCH(QStringList, passed);
        QFETCH(QStringList, left);
        auto &manager = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = startWith(emptyConfig(), flags);
        // What rclone makes of the flags is learned first: no attempt is
        // made with flags it refuses.
        // (An rclone that ended because another program bound its port
        // first, as other tests' servers may, is no attempt with refused
        // flags: the next port is tried with the same ones.)
        QVERIFY(!rcloneLogMentions(QStringLiteral("did not open port")));
        QVERIFY(rcloneLogCount(QStringLiteral("before serving port"))
                <= rcloneLogCount(QStringLiteral("was taken before rclone could bind it; trying port")));
        const bool flagsRefused = message != QStringLiteral("rclone has been started successfully");
        QCOMPARE(rcloneLogMentions(QStringLiteral("Retrying without global flags")), flagsRefused);
        QVERIFY(r.success);
        QCOMPARE(r.message, message);
        QVERIFY(answersOurAccount(manager.port()));
        const QStringList args = manager.lastArguments();
        for (const QString &flag : passed)
            QVERIFY2(args.contains(flag), qPrintable(args.join(' ')));
        for (const QString &flag : left)
            QVERIFY2(!args.contains(flag), qPrintable(args.join(' ')));
        const bool aside = flags.contains(QLatin1String("--s3-directory-markers"));
        QCOMPARE(rcloneLogMentions(QStringLiteral("Took over the rclone started ahead")), aside && !flagsRefused);
        QCOMPARE(rcloneLogMentions(QStringLiteral("is not the one to start now: ended")), aside && flagsRefused);
        // Only the rclone in use is left.
        QCOMPARE(rclonesOfAccount(args), QList<qint64>{manager.processId()});
    }

    // A folder named in the global flags would be written into by every run
    // of this rclone, out of reach of each run's destination check: such a
    // flag is left out and named, in either spelling, whatever rclone is
    // known to take for a backend option.
    void foldersOfEveryRunAreRefused_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QString>("refused");
        QTest::newRow("--backup-dir=") << QStringLiteral("--backup-dir=/home/me --checkers=4") << QStringLiteral("--backup-dir");
        QTest::newRow("--backup-dir value") << QStringLiteral("--backup-dir /home/me --checkers=4") << QStringLiteral("--backup-dir");
        QTest::newRow("--compare-dest") << QStringLiteral("--compare-dest=/home/me --checkers=4") << QStringLiteral("--compare-dest");
        QTest::newRow("--copy-dest value") << QStringLiteral("--checkers=4 --copy-dest left:") << QStringLiteral("--copy-dest");
    }
    void foldersOfEveryRunAreRefused()
    {
        QFETCH(QString, flags);
        QFETCH(QString, refused);
        for (const std::optional<QSet<QString>> &backend : {std::optional<QSet<QString>>(), std::optional(QSet<QString>())}) {
            const RcloneGlobalFlags read = readGlobalFlags(flags, backend);
            QCOMPARE(read.refused, QStringList{refused});
            const QString all = (read.arguments + read.environment).join(u' ');
            QVERIFY2(all.contains(QLatin1String("checkers"), Qt::CaseInsensitive) && !all.contains(refused.mid(2))
                         && !all.contains(rcloneFlagEnvironmentName(refused.mid(2))),
                     qPrintable(all));
        }
    }

    // Flags that change what every path names are left out of the start,
    // as what the executable says of them was learned first: on neither its
    // command line nor its environment, named in the log; rclone's own flags
    // beside them are passed on.
    void flagsChangingWhatPathsNameAreLeftOut()
    {
        const QString flags = QStringLiteral("--copy-links --local-encoding=None --checkers=4");
        auto &manager = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = startWith(emptyConfig(), flags);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
        const QStringList args = manager.lastArguments();
        QVERIFY2(args.contains(QStringLiteral("--checkers=4")) && !args.join(u' ').contains(QLatin1String("links"))
                     && !args.join(u' ').contains(QLatin1String("encoding")),
                 qPrintable(args.join(u' ')));
        QVERIFY(!procFile(manager.processId(), "environ").contains("RCLONE_LOCAL_ENCODING"));
        QVERIFY(rcloneLogMentions(QStringLiteral("Global flags not passed to rclone: --copy-links --local-encoding")));
        const auto known = RcloneFlagCheck::stored(Preferences::instance(), RcloneServer::executable(), flags);
        QVERIFY(known);
        QCOMPARE(known->pathFlags, (QSet<QString>{QStringLiteral("copy-links"), QStringLiteral("local-encoding")}));
    }

    // A secret global flag (a backend's key, password or token) reaches
    // rclone through its environment only, never its command line, the
    // application log or a plan the launcher would start from; when rclone
    // refuses the global flags, the start without them leaves it out too.
    void secretGlobalFlagsOnlyInTheEnvironment_data()
    {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<bool>("withFlags");
        QTest::newRow("name and value") << QStringLiteral("--transfers=8; --s3-secret-access-key <secret>") << true;
        QTest::newRow("name=value, quoted") << QStringLiteral("'--s3-secret-access-key=<secret>' --transfers=8") << true;
        QTest::newRow("beside a flag rclone refuses")
            << QStringLiteral("--no-such-flag --s3-secret-access-key=<secret>") << false;
    }
    void secretGlobalFlagsOnlyInTheEnvironment()
    {
        QFETCH(QString, flags);
        QFETCH(bool, withFlags);
        const QString secret = QStringLiteral("Key-%1-secret").arg(QCoreApplication::applicationPid());
        flags.replace(QStringLiteral("<secret>"), secret);
        auto &manager = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = startWith(emptyConfig(), flags);
        QVERIFY(r.success);
        QCOMPARE(r.message == QStringLiteral("rclone has been started successfully"), withFlags);
        const qint64 pid = manager.processId();
        QVERIFY(!procFile(pid, "cmdline").contains(secret.toUtf8()));
        QVERIFY(!manager.lastArguments().join(QLatin1Char(' ')).contains(secret));
        QCOMPARE(procFile(pid, "environ").split('\0').contains("RCLONE_S3_SECRET_ACCESS_KEY=" + secret.toUtf8()),
                 withFlags);
        QCOMPARE(manager.lastArguments().contains(QStringLiteral("--transfers=8")), withFlags);
        QVERIFY(!rcloneLogMentions(secret));
        QVERIFY(rcloneLogMentions(QStringLiteral("--s3-secret-access-key=***")));
        QVERIFY(!QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        QVERIFY(!Preferences::instance().getString(QString::fromLatin1(RcloneFlagCheck::kPreferenceKey))
                     .value_or(QString())
                     .contains(secret));
    }

    // A backend option is judged by what it is, not by its name: a value
    // planted in every backend option the rclone in use lists (its own
    // config/providers, options it offers no flag for included) reaches
    // rclone through its environment only. It is on no command line (the
    // embedded rclone's, the flag check's, any other rclone the application
    // runs), in no log line (shown as --name=***), in no file but the
    // preferences that keep the user's flags, not in the environment the
    // terminal's shell gets, and no plan is kept for the launcher. rclone's
    // own options stay on its command line. Two starts: the first learns
    // which flags are backend options, the second goes by what was kept.
    void backendOptionValuesOnlyInTheEnvironment()
    {
        QProcess providers;
        providers.start(RcloneServer::executable(), {QStringLiteral("config"), QStringLiteral("providers")});
        QVERIFY(providers.waitForFinished(30000) && providers.exitCode() == 0);
        QStringList options;
        for (const QJsonValue &p : QJsonDocument::fromJson(providers.readAllStandardOutput()).array()) {
            for (const QJsonValue &o : p[QStringLiteral("Options")].toArray())
                options << rcloneBackendFlagName(p[QStringLiteral("Prefix")].toString(), o[QStringLiteral("Name")].toString(),
                                                 o[QStringLiteral("NoPrefix")].toBool());
        }
        options.removeDuplicates();
        for (const char *named : {"drive-service-account-credentials", "gcs-service-account-credentials",
                                  "azureblob-sas-url"})
            QVERIFY(options.contains(QLatin1String(named)));
        const QString planted = QStringLiteral("Planted%1v").arg(QCoreApplication::applicationPid());
        QStringList words{QStringLiteral("--transfers=7")};
        for (qsizetype i = 0; i < options.size(); ++i)
            words << QStringLiteral("--%1=%2%3").arg(options[i], planted).arg(i);
        const QString flags = words.join(QLatin1Char(' '));
        // As the user keeps them.
        SettingsController::instance().updateRcloneGlobalFlags(flags);

        // Every command line of every rclone run, noted by the executable.
        const QString exe = _dir.filePath(QStringLiteral("rclone-noting"));
        const QString calls = _dir.filePath(QStringLiteral("calls"));
        QFile script(exe);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(calls) + "'\nexec '"
                     + QFile::encodeName(RcloneServer::executable()) + "' \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString logPath = QDir::home().filePath(QStringLiteral("rclone-logs/rclone.log"));
        QVERIFY(QDir().mkpath(QFileInfo(logPath).path()));

        auto &manager = EmbeddedRcloneManager::instance();
        const QByteArray value = planted.toUtf8();
        for (const char *start : {"first start", "second start"}) {
            const RcloneStartResponse r =
                QCoro::waitFor(manager.start(emptyConfig(), flags, logPath, exe, true, QStringLiteral("DEBUG")));
            QVERIFY2(r.success, start);
            QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
            const qint64 pid = manager.processId();
            QVERIFY2(!procFile(pid, "cmdline").contains(value), start);
            QVERIFY(procFile(pid, "cmdline").split('\0').contains("--transfers=7"));
            const QList<QByteArray> environment = procFile(pid, "environ").split('\0');
            for (const char *named : {"drive-service-account-credentials", "gcs-service-account-credentials",
                                      "azureblob-sas-url"}) {
                const QString name = QLatin1String(named);
                QVERIFY2(environment.contains((rcloneFlagEnvironmentName(name) + QLatin1Char('=') + planted
                                               + QString::number(options.indexOf(name)))
                                                  .toUtf8()),
                         named);
            }
            QVERIFY(answersOurAccount(manager.port()));
            manager.stop();
        }
        QFile noted(calls);
        QVERIFY(noted.open(QIODevice::ReadOnly));
        const QByteArray commandLines = noted.readAll();
        QVERIFY2(!commandLines.contains(value), commandLines.constData());
        // The flag check ran, and so did the question which flags are options
        // of backends.
        QVERIFY(commandLines.contains(" --help\n"));
        QVERIFY(commandLines.contains("config providers\n"));

        bool shown = false;
        for (const LogEntry &e : Global::logStore().entries()) {
            QVERIFY2(!e.message.contains(planted), qPrintable(e.message));
            shown = shown || e.message.contains(QLatin1String("--drive-service-account-credentials=***"));
        }
        QVERIFY(shown);
        const QMap<QString, QString> shell =
            buildShellEnvironment(processEnvironment(), QDir::homePath(), emptyConfig(), exe);
        for (const QString &v : shell)
            QVERIFY(!v.contains(planted));
        QVERIFY(!QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        // HOME and the test's folders beside it (configuration, data, cache,
        // runtime; the rclone log among them), and this test's own folder.
        const QString preferences = QFileInfo(Preferences::filePath()).canonicalFilePath();
        int scanned = 0;
        for (const QString &root : {QFileInfo(QDir::homePath()).path(), _dir.path()}) {
            QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (QFileInfo(f).canonicalFilePath() == preferences || !f.open(QIODevice::ReadOnly))
                    continue;
                ++scanned;
                QVERIFY2(!f.readAll().contains(value), qPrintable(f.fileName()));
            }
        }
        QVERIFY(QFileInfo(logPath).size() > 0);
        QVERIFY(scanned > 2);
    }

    // Only an rclone of ours on the saved port is adopted: this user's,
    // serving against this home's password file, answering our account.
    // Anything else is sent nothing, and an rclone of our own serves.
    void adoption_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("adopted");
        QTest::newRow("an rclone of ours answering our account: adopted") << QStringLiteral("ours") << true;
        QTest::newRow("an rclone of ours answering 401") << QStringLiteral("ours, another password") << false;
        QTest::newRow("an rclone answering our account from another account file")
            << QStringLiteral("another account file") << false;
        QTest::newRow("another program answering like rclone") << QStringLiteral("not rclone") << false;
    }
    void adoption()
    {
        QFETCH(QString, server);
        QFETCH(bool, adopted);
        std::unique_ptr<RcloneServer> rclone;
        FakeHttpServer impostor;
        int port = 0;
        if (server == QLatin1String("not rclone")) {
            impostor.setHandler([](const FakeHttpServer::Request &) {
                return FakeHttpServer::Response::json(
                    {{"version", "v1.60.1"}, {"os", "linux"}, {"arch", "amd64"}});
            });
            QVERIFY(impostor.listen());
            port = impostor.port();
        } else {
            RcloneServer::Options options;
            options.user = EmbeddedRcloneManager::rcUserName();
            options.password = EmbeddedRcloneManager::rcPassword();
            if (server.startsWith(QLatin1String("ours")))
                options.extraArgs = {QStringLiteral("--rc-htpasswd"), ourAccountFile(server.contains(QLatin1String("another")))};
            if (server.contains(QLatin1String("another password")))
                options.password = QStringLiteral("another-password");
            rclone = std::make_unique<RcloneServer>(options);
            QVERIFY(rclone->start());
            port = rclone->port();
        }
        Preferences::instance().setString(
            QString::fromLatin1(ConnectionController::kInternalConnectionKey),
            QString::fromUtf8(EmbeddedRcloneManager::makeInternalConnection(port)->toJsonText()));
        QCoro::waitFor(ConnectionController::instance().init());

        auto &manager = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = startWith(emptyConfig(), QString());
        QVERIFY(r.success);
        if (adopted) {
            QCOMPARE(manager.port(), port);
            QCOMPARE(manager.processId(), qint64(0));
            QCOMPARE(r.message, QStringLiteral("Rclone is already running on port %1").arg(port));
        } else {
            QVERIFY(manager.port() != port);
            QVERIFY(manager.processId() > 0);
            QVERIFY(answersOurAccount(manager.port()));
        }
        QCOMPARE(impostor.requestCount(), 0);
    }

    void killEndsOnlyTheAdoptedRclone()
    {
        RcloneServer::Options options;
        options.user = EmbeddedRcloneManager::rcUserName();
        options.password = EmbeddedRcloneManager::rcPassword();
        RcloneServer other(options);
        options.extraArgs = {QStringLiteral("--rc-htpasswd"), ourAccountFile()};
        RcloneServer adopted(options);
        QVERIFY(adopted.start());
        QVERIFY(other.start());
        Preferences::instance().setString(
            QString::fromLatin1(ConnectionController::kInternalConnectionKey),
            QString::fromUtf8(EmbeddedRcloneManager::makeInternalConnection(adopted.port())->toJsonText()));
        QCoro::waitFor(ConnectionController::instance().init());
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        QCOMPARE(manager.port(), adopted.port());

        QCoro::waitFor(manager.kill());
        QCOMPARE(manager.port(), -1);
        QTRY_VERIFY(!adopted.isRunning());
        QVERIFY(other.isRunning());
        QVERIFY(answersOurAccount(other.port()));
    }

    // kill() ends what serves the adopted port only while it is an rclone of
    // ours: here the adopted rclone ended and another program (this test
    // process, or whoever took the freed port) serves it.
    void killLeavesAnotherProgramOnThePortAlone()
    {
        RcloneServer::Options options;
        options.user = EmbeddedRcloneManager::rcUserName();
        options.password = EmbeddedRcloneManager::rcPassword();
        options.extraArgs = {QStringLiteral("--rc-htpasswd"), ourAccountFile()};
        RcloneServer adopted(options);
        QVERIFY(adopted.start());
        const int port = adopted.port();
        Preferences::instance().setString(
            QString::fromLatin1(ConnectionController::kInternalConnectionKey),
            QString::fromUtf8(EmbeddedRcloneManager::makeInternalConnection(port)->toJsonText()));
        QCoro::waitFor(ConnectionController::instance().init());
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        QCOMPARE(manager.port(), port);
        QCOMPARE(manager.processId(), qint64(0));

        adopted.stop();
        QTcpServer squatter;
        QTRY_VERIFY(squatter.listen(QHostAddress::LocalHost, quint16(port)) || processListeningOn(port));
        const std::optional<qint64> serving = processListeningOn(port);
        QVERIFY(serving);
        QCoro::waitFor(manager.kill());
        QCOMPARE(manager.port(), -1);
        QVERIFY(rcloneLogMentions(QStringLiteral("not our rclone: left running")));
        QVERIFY(EarlyRclone::running(*serving));
        QCOMPARE(processListeningOn(port), serving);
    }

    void killOfStartedRclone()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        const int port = manager.port();
        QCoro::waitFor(manager.kill());
        QCOMPARE(manager.port(), -1);
        QVERIFY(!EmbeddedRcloneManager::_isPortInUse(port));
        // Nothing to end: nothing happens.
        QCoro::waitFor(manager.kill());
        QCOMPARE(manager.port(), -1);
    }

    // Another program takes the port found free before rclone binds it
    // (here this test process): the start moves on upwards instead of
    // failing or taking the other program for rclone, never back on a port
    // that was let go of meanwhile (the first port, held since init, is let
    // go of as rclone is started on the next), and serves on the last port
    // it tried. Other programs on the machine may take a port too: the
    // start then tries one more, within kPortAttempts. When every port it
    // may try is taken, the start fails as one that found no port; the
    // flags are not blamed and no attempt without them is made.
    void portTakenBeforeRcloneBindsIt_data()
    {
        QTest::addColumn<int>("taken");
        QTest::addColumn<bool>("firstLetGo");
        QTest::newRow("taken before rclone binds it") << 1 << false;
        QTest::newRow("a port let go of is not tried again") << 1 << true;
        QTest::newRow("every port it may try is taken") << EmbeddedRcloneManager::kPortAttempts << true;
    }
    void portTakenBeforeRcloneBindsIt()
    {
        QFETCH(int, taken);
        QFETCH(bool, firstLetGo);
        auto &manager = EmbeddedRcloneManager::instance();
        std::vector<std::unique_ptr<QTcpServer>> other;
        QList<int> tried;
        manager.setBeforeStartHook([&](int port) {
            tried << port;
            if (tried.size() > taken)
                return;
            // An outside program may have been quicker: the port is taken
            // either way.
            auto server = std::make_unique<QTcpServer>();
            if (server->listen(QHostAddress::LocalHost, quint16(port)))
                other.push_back(std::move(server));
            if (tried.size() == 1 && firstLetGo)
                _held.clear();
        });
        const RcloneStartResponse r = startWith(emptyConfig(), QString());
        manager.setBeforeStartHook(nullptr);
        QString listed = QString::number(_firstPort) + QStringLiteral(", tried");
        for (const int port : std::as_const(tried))
            listed += QLatin1Char(' ') + QString::number(port);
        QVERIFY(!tried.isEmpty());
        QVERIFY2(tried.first() > _firstPort, qPrintable(listed));
        for (qsizetype i = 1; i < tried.size(); ++i)
            QVERIFY2(tried[i] > tried[i - 1], qPrintable(listed));
        QVERIFY2(tried.size() <= EmbeddedRcloneManager::kPortAttempts, qPrintable(listed));
        QVERIFY(rcloneLogMentions(QStringLiteral("Port %1 was taken").arg(tried.first())));
        QVERIFY(!rcloneLogMentions(QStringLiteral("Retrying without global flags")));
        if (taken < EmbeddedRcloneManager::kPortAttempts) {
            QVERIFY2(r.success, qPrintable(r.message));
            QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
            QVERIFY2(tried.size() > taken, qPrintable(listed));
            QCOMPARE(manager.port(), tried.last());
            QVERIFY(answersOurAccount(manager.port()));
        } else {
            QVERIFY(!r.success);
            QCOMPARE(tried.size(), EmbeddedRcloneManager::kPortAttempts);
            QCOMPARE(r.message, QStringLiteral("Failed to start rclone on port %1").arg(tried.last()));
            QCOMPARE(manager.port(), -1);
            QVERIFY(manager.processId() <= 0);
        }
        // The other programs were left alone.
        for (const auto &server : other)
            QVERIFY(server->isListening());
    }

    // On the process clock: an attempt whose rclone ends is followed by the
    // next at once, and a port that opens is found one short probe interval
    // later, never a whole second.
    void attemptsFollowRcloneWithoutWholeSecondWaits()
    {
        FakeClock clock;
        ClockOverride installed(&clock);
        const qint64 start = clock.nowMs();
        auto &manager = EmbeddedRcloneManager::instance();
        // Usually the port after the held one; another program on a busy
        // machine may take that one first, and the start moves on.
        int port = -1;
        manager.setBeforeStartHook([&](int tried) { port = tried; });
        // rclone 1.60.1 ends at once on this default flag; the entry that
        // says it takes the flag makes the start try it.
        RcloneFlagCheck::store(Preferences::instance(), RcloneServer::executable(),
                               QStringLiteral("--s3-directory-markers"), {RcloneFlagCheck::Attempt::allFlags, {}, {}});
        auto task = manager.start(emptyConfig(), QStringLiteral("--s3-directory-markers"), QString(),
                                  RcloneServer::executable(), false, QString());
        QTRY_VERIFY(rcloneLogMentions(QStringLiteral("Retrying without --s3-directory-markers")));
        QCOMPARE(clock.nowMs(), start);

        // A loaded machine may take rclone a while to open its port.
        QTRY_VERIFY_WITH_TIMEOUT(port > 0 && EmbeddedRcloneManager::_isListening(port), 30000);
        manager.setBeforeStartHook(nullptr);
        if (!task.isReady())
            clock.advance(EmbeddedRcloneManager::kProbeInterval);
        QVERIFY(task.isReady());
        const RcloneStartResponse r = QCoro::waitFor(task);
        QVERIFY(r.success);
        QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
        QCOMPARE(manager.port(), port);
        QVERIFY(clock.nowMs() - start <= EmbeddedRcloneManager::kProbeInterval.count());
    }

    // A start keeps its command for the launcher, which starts the next one
    // ahead of the application; the next start takes that rclone over only
    // when it is exactly the one it would start, and ends it otherwise.
    void rcloneStartedAhead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("takenOver");
        QTest::newRow("same settings") << QString() << true;
        QTest::newRow("global flags changed") << QStringLiteral("flags") << false;
        QTest::newRow("rc password changed") << QStringLiteral("password") << false;
        QTest::newRow("config password set") << QStringLiteral("config password") << false;
        // Its command line stays the same: the key goes to the environment.
        QTest::newRow("secret global flag added") << QStringLiteral("secret flag") << false;
        QTest::newRow("ended before serving") << QStringLiteral("ended") << false;
        QTest::newRow("its port taken by another program") << QStringLiteral("port taken") << false;
    }
    void rcloneStartedAhead()
    {
        QFETCH(QString, change);
        QFETCH(bool, takenOver);
        const QString config = emptyConfig();
        const QString flags = QStringLiteral("--s3-directory-markers --contimeout=61s");
        QVERIFY(startWith(config, flags).success);
        const std::optional<EarlyRclonePlan> plan = EarlyRclone::loadPlan(EmbeddedRcloneManager::earlyPlanPath());
        QVERIFY(plan);
        auto &manager = EmbeddedRcloneManager::instance();
        QCOMPARE(QString::fromStdString(plan->executable), RcloneServer::executable());
        QCOMPARE(plan->port, manager.port());
        QStringList kept;
        for (const std::string &a : plan->arguments)
            kept << QString::fromStdString(a);
        QCOMPARE(kept, manager.lastArguments());
        QVERIFY(kept.contains(QStringLiteral("--contimeout=61s")));
        const int port = manager.port();
        manager.stop();
        EmbeddedRcloneManager::resetInstance();
        EmbeddedRcloneManager::instance().setFirstPort(_firstPort);
        Global::logStore().clear();

        std::unique_ptr<QTcpServer> other;
        if (change == QLatin1String("port taken")) {
            other = std::make_unique<QTcpServer>();
            // (once the rclone just stopped has let it go)
            QTRY_VERIFY(other->isListening() || other->listen(QHostAddress::LocalHost, quint16(port)));
        }
        const qint64 ahead = startAhead(*plan, port);
        QVERIFY(ahead > 0);
        const auto endAhead = qScopeGuard([ahead]() {
            if (EarlyRclone::running(ahead))
                ::kill(pid_t(ahead), SIGKILL);
        });
        QString nextFlags = flags;
        if (change == QLatin1String("flags"))
            nextFlags += QStringLiteral(" --low-level-retries=9");
        else if (change == QLatin1String("password"))
            SecureSharedPreferences::getInstance().setString(QString::fromLatin1(ConnectionController::kRcPasswordKey),
                                                             QStringLiteral("another-rc-password"));
        else if (change == QLatin1String("config password"))
            SettingsController::instance().updateRcloneConfigPassword(QStringLiteral("cfg-pass-4Rt"));
        else if (change == QLatin1String("secret flag"))
            nextFlags += QStringLiteral(" --s3-secret-access-key=Key-in-env");
        else if (change == QLatin1String("ended"))
            QVERIFY(QCoro::waitFor(endProcessAndWait(ahead, std::chrono::milliseconds(5000), std::chrono::milliseconds(5000))));
        EarlyRclone::setPending(EarlyRcloneProcess{ahead, port});

        auto &next = EmbeddedRcloneManager::instance();
        const RcloneStartResponse r = startWith(config, nextFlags);
        QVERIFY(r.success);
        QVERIFY(answersOurAccount(next.port()));
        QVERIFY(!EarlyRclone::pending());
        if (takenOver) {
            QCOMPARE(next.port(), port);
            QCOMPARE(next.processId(), ahead);
            QCOMPARE(processListeningOn(port), std::optional<qint64>(ahead));
            QCOMPARE(r.message, QStringLiteral("rclone has been started successfully"));
            QVERIFY(rcloneLogMentions(QStringLiteral("Took over the rclone started ahead")));
            // The same warnings as a start of its own.
            QVERIFY(rcloneLogMentions(QStringLiteral("Retrying without --s3-directory-markers")));
            // Ended as one started here.
            next.stop();
            QVERIFY(!EarlyRclone::running(ahead));
            // (once our idle connection to it has seen it go)
            QTRY_VERIFY(!EmbeddedRcloneManager::_isPortInUse(port));
            return;
        }
        // Never left running beside the one started here.
        QVERIFY(!EarlyRclone::running(ahead));
        QVERIFY(next.processId() != ahead);
        QCOMPARE(parentProcessOf(next.processId()), qint64(::getpid()));
        if (change == QLatin1String("port taken"))
            QVERIFY(next.port() != port);
        const QStringList command = EarlyRclone::commandLine(next.processId());
        QCOMPARE(command.mid(1), next.lastArguments());
        if (change == QLatin1String("flags"))
            QVERIFY(command.contains(QStringLiteral("--low-level-retries=9")));
        if (change == QLatin1String("secret flag")) {
            // The same arguments as planned, on the port this start found
            // free (another program may have taken the earlier one since).
            QStringList expected = kept;
            for (QString &a : expected) {
                if (a.startsWith(QLatin1String("--rc-addr=")))
                    a = QStringLiteral("--rc-addr=127.0.0.1:%1").arg(next.port());
            }
            QCOMPARE(command.mid(1), expected);
            QVERIFY(procFile(next.processId(), "environ").split('\0').contains("RCLONE_S3_SECRET_ACCESS_KEY=Key-in-env"));
        }
        if (change == QLatin1String("config password") || change == QLatin1String("secret flag")) {
            // Its environment holds a secret: no plan for the launcher.
            QVERIFY(!QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        } else {
            QCOMPARE(EarlyRclone::loadPlan(EmbeddedRcloneManager::earlyPlanPath())->arguments.size(),
                     size_t(next.lastArguments().size()));
        }
    }

    // No plan for a start that writes a log file (the next start empties
    // the file before rclone opens it); ending the
    // manager ends an rclone started ahead that nobody took over.
    void planOnlyForPlainStarts()
    {
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        QVERIFY(QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        const std::optional<EarlyRclonePlan> plan = EarlyRclone::loadPlan(EmbeddedRcloneManager::earlyPlanPath());
        const int port = manager.port();
        manager.stop();

        const QString log = _dir.filePath(QStringLiteral("rclone.log"));
        QVERIFY(QCoro::waitFor(manager.start(emptyConfig(), QString(), log, RcloneServer::executable(), true,
                                             QStringLiteral("INFO")))
                    .success);
        QVERIFY(!QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));
        manager.stop();

        QVERIFY(startWith(emptyConfig(), QString()).success);
        manager.stop();
        QVERIFY(QFileInfo::exists(EmbeddedRcloneManager::earlyPlanPath()));

        const qint64 ahead = startAhead(*plan, port);
        QVERIFY(ahead > 0);
        QTRY_VERIFY(EarlyRclone::commandLine(ahead).value(1) == QLatin1String("rcd"));
        EarlyRclone::setPending(EarlyRcloneProcess{ahead, port});
        manager.stop();
        QVERIFY(!EarlyRclone::running(ahead));
        QVERIFY(!EarlyRclone::pending());
    }

    void selfUpdateOfPackageRcloneIsRefused()
    {
        if (!RcloneServer::executable().startsWith(QLatin1String("/usr/")))
            QSKIP("needs a package-managed rclone");
        auto &manager = EmbeddedRcloneManager::instance();
        QVERIFY(startWith(emptyConfig(), QString()).success);
        const int port = manager.port();
        QCOMPARE(QCoro::waitFor(manager.selfUpdate(RcloneServer::executable())), -2);
        QVERIFY(rcloneLogMentions(QStringLiteral("Rclone self-update is not possible for ")));
        // The running rclone was left alone.
        QCOMPARE(manager.port(), port);
        QVERIFY(answersOurAccount(port));
    }

    void noExecutable_data()
    {
        QTest::addColumn<bool>("mainPage");
        QTest::addColumn<QString>("message");
        QTest::newRow("before the main page: fixed English") << false << QStringLiteral("Rclone executable not found");
        QTest::newRow("main page: localised") << true << QStringLiteral("Rclone executable not found.");
    }
    void noExecutable()
    {
        QFETCH(bool, mainPage);
        QFETCH(QString, message);
        QObject page;
        GlobalWidgetRef::set(mainPage ? &page : nullptr);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", _dir.path().toUtf8());
        const RcloneStartResponse r = QCoro::waitFor(EmbeddedRcloneManager::instance().start(
            QString(), QString(), QString(), _dir.filePath(QStringLiteral("missing")), false, QString()));
        qputenv("PATH", path);
        GlobalWidgetRef::set(nullptr);
        QVERIFY(!r.success);
        QCOMPARE(r.message, message);
        QCOMPARE(EmbeddedRcloneManager::instance().port(), -1);
    }

    void helpParser_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("descriptions");
        const QString tail = QStringLiteral("\nUse \"rclone [command] --help\" for more information.\nlate  not listed\n");
        QTest::newRow("capital C as rclone 1.60.1 prints it")
            << QStringLiteral("Usage:\n  rclone [flags]\n\nAvailable Commands:\n  about       Get quota.\n\n  "
                              "copy        Copy files   from source.\n  version\n")
                   + tail
            << QStringList{QStringLiteral("about"), QStringLiteral("copy"), QStringLiteral("version")}
            << QStringList{QStringLiteral("Get quota."), QStringLiteral("Copy files from source."), QString()};
        QTest::newRow("small c") << QStringLiteral("intro line\nAvailable commands:\n  ls  List.\n") + tail
                                 << QStringList{QStringLiteral("ls")} << QStringList{QStringLiteral("List.")};
        QTest::newRow("no list") << QStringLiteral("Usage:\n  copy  not a list\n") << QStringList() << QStringList();
    }
    void helpParser()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, names);
        QFETCH(QStringList, descriptions);
        const QList<RcloneCommand> commands = parseRcloneCommands(output);
        QStringList gotNames, gotDescriptions;
        for (const auto &c : commands) {
            gotNames << c.name;
            gotDescriptions << c.description;
        }
        QCOMPARE(gotNames, names);
        QCOMPARE(gotDescriptions, descriptions);
    }

    void helpTextsOfRealRclone()
    {
        const QList<RcloneCommand> commands = QCoro::waitFor(API::getRcloneCommands());
        QStringList names;
        for (const auto &c : commands)
            names << c.name;
        QVERIFY2(names.contains(QStringLiteral("copy")) && names.contains(QStringLiteral("rcd")),
                 qPrintable(names.join(' ')));
        QVERIFY(!commands.first().description.isEmpty());

        QVERIFY(QCoro::waitFor(API::getCommandHelp(QStringLiteral("copy"))).contains(QStringLiteral("rclone copy")));
        QCOMPARE(QCoro::waitFor(API::getCommandHelp(QStringLiteral("no-such-command"))), QString());
        QVERIFY(rcloneLogMentions(QStringLiteral("getCommandHelp - Command exited with code ")));
    }
};

TARN_TEST_MAIN(TestEmbeddedRclone)
#include "test_embedded_rclone.moc"
