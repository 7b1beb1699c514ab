#include "db/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {
QString &overridePath()
{
    static QString p;
    return p;
}

std::unique_ptr<Preferences> &processStore()
{
    static std::unique_ptr<Preferences> p;
    return p;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the file (and its folder) readable by the owner only, before
// QSettings first writes it: its atomic saves keep an existing file's mode.
void prepareFile(const QString &path)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), S_IRWXU);
    if (!info.exists()) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append))
            f.close();
    }
    QFile::setPermissions(path, kOwnerOnly);
}
} // namespace

Preferences::Preferences(const QString &filePath) : _path(filePath)
{
    prepareFile(_path);
    _settings = std::make_unique<QSettings>(_path, QSettings::IniFormat);
}

Preferences::~Preferences() = default;

Preferences &Preferences::instance()
{
    auto &p = processStore();
    if (!p)
        p = std::make_unique<Preferences>(filePath());
    return *p;
}

QString Preferences::filePath()
{
    if (!overridePath().isEmpty())
        return overridePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Tarnvale/preferences.ini");
}

void Preferences::setFilePath(const QString &path)
{
    overridePath() = path;
    processStore().reset();
}

bool Preferences::contains(const QString &key) const
{
    return _settings->contains(key);
}

QStringList Preferences::keys() const
{
    return _settings->allKeys();
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true"))
        return true;
    if (t == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<qint64> Preferences::getInt(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    if (!_settings->contains(key))
        return std::nullopt;
    const QVariant v = _settings->value(key);
    if (!v.isValid())
        return QStringList(); // an empty list is stored as an invalid value
    return v.toStringList();
}

bool Preferences::setBool(const QString &key, bool value)
{
    _settings->setValue(key, value);
    return commit();
}

bool Preferences::setInt(const QString &key, qint64 value)
{
    _settings->setValue(key, value);
    return commit();
}

bool Preferences::setDouble(const QString &key, double value)
{
    _settings->setValue(key, value);
    return commit();
}

bool Preferences::setString(const QString &key, const QString &value)
{
    _settings->setValue(key, value);
    return commit();
}

bool Preferences::setStringList(const QString &key, const QStringList &value)
{
    _settings->setValue(key, value);
    return commit();
}

bool Preferences::remove(const QString &key)
{
    _settings->remove(key);
    return commit();
}

bool Preferences::clear()
{
    _settings->clear();
    return commit();
}

void Preferences::reload()
{
    _settings->sync();
}

bool Preferences::commit()
{
    _settings->sync();
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                | QFileDevice::WriteOther | QFileDevice::ExeOther;
    if (QFile::permissions(_path) & others)
        QFile::setPermissions(_path, kOwnerOnly);
    return _settings->status() == QSettings::NoError;
}
