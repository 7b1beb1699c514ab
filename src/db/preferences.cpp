/*
 * Keeps settings in one file and a parsed copy of it in memory. A read takes the mutex and lets
 * refresh() compare the file's stamp with that of the copy, so the file is parsed again only when
 * they differ. A write goes through change(), which takes the mutex, then the lock file, reads the
 * file afresh, edits a copy of the keys and replaces the whole file. The typed getters and setters
 * convert between C++ values and the written text around these two paths.
 */
#include "db/preferences.h"

#include "platform/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The folder only its owner may enter; an existing file closed to everyone
// else, a missing one made empty so.
void prepareFile(const QByteArray &path)
{
    const QFileInfo info(QFile::decodeName(path));
    QDir().mkpath(info.absolutePath());
    ::chmod(QFile::encodeName(info.absolutePath()).constData(), S_IRWXU);
    // The mode given here counts only for a new file; an existing one keeps its bits until the
    // fchmod below. O_NOFOLLOW makes the open fail when the last part of the path is a symbolic
    // link.
    const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    struct stat st {};
    // Works on the open descriptor, so the file checked is the one changed. A mode of 0644 gives
    // 0644 & 077 = 044 and becomes 0600; 0600 gives 0 and stays.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

// Holds the lock that makes a write one step for every process: an
// exclusive lock on a file of its own beside the preference file, which is
// never removed (a removed lock file could be locked by two processes at
// once). The system lets it go when the process ends, however it ends.
class WriteLock {
public:
    // flock belongs to this open file description, not to the process, so two stores in one
    // process also wait for each other. O_CLOEXEC keeps a program started meanwhile from
    // inheriting the descriptor and holding the lock on.
    explicit WriteLock(const QByteArray &path)
        : _fd(::open((path + ".writelock").constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR))
    {
        // A signal can break off the wait with EINTR, which is tried again; any other error leaves
        // _fd at -1, which held() reports.
        while (_fd >= 0 && ::flock(_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(_fd);
                _fd = -1;
            }
        }
    }
    ~WriteLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    bool held() const { return _fd >= 0; }

private:
    int _fd;
};
} // namespace

Preferences::Preferences(const QString &filePath) : _path(filePath), _nativePath(QFile::encodeName(filePath))
{
    prepareFile(_nativePath);
}

Preferences::~Preferences()
{
    if (_readFd >= 0)
        ::close(_readFd);
}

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

// Destroys the current store, so a reference got from instance() before this call must not be used
// afterwards.
void Preferences::setFilePath(const QString &path)
{
    overridePath() = path;
    processStore().reset();
}

bool Preferences::contains(const QString &key) const
{
    const QMutexLocker lock(&_mutex);
    refresh();
    return _entries.count(key) > 0;
}

QStringList Preferences::keys() const
{
    const QMutexLocker lock(&_mutex);
    refresh();
    QStringList out;
    out.reserve(qsizetype(_entries.size()));
    for (const auto &entry : _entries)
        out << entry.first;
    return out;
}

// Tells two cases apart: nullopt for a missing key, an invalid QVariant for a stored empty list.
// It takes the mutex itself, and QMutex is not recursive, so the getters call it without holding
// the lock.
std::optional<QVariant> Preferences::value(const QString &key) const
{
    const QMutexLocker lock(&_mutex);
    refresh();
    const auto it = _entries.find(key);
    if (it == _entries.end())
        return std::nullopt;
    return PreferenceText::read(it->second);
}

std::optional<bool> Preferences::getBool(const QString &key) const
{
    const QVariant v = value(key).value_or(QVariant());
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
    const QVariant v = value(key).value_or(QVariant());
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    // Takes whole decimal numbers within 64 bits: "42" gives 42, while "4.5" or a number out of
    // range gives nullopt.
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<double> Preferences::getDouble(const QString &key) const
{
    const QVariant v = value(key).value_or(QVariant());
    if (!v.isValid())
        return std::nullopt;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

std::optional<QString> Preferences::getString(const QString &key) const
{
    const QVariant v = value(key).value_or(QVariant());
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}

std::optional<QStringList> Preferences::getStringList(const QString &key) const
{
    const std::optional<QVariant> v = value(key);
    if (!v)
        return std::nullopt;
    if (!v->isValid())
        return QStringList(); // an empty list is stored as no value
    return v->toStringList();
}

bool Preferences::setBool(const QString &key, bool value)
{
    return setValue(key, value ? QByteArrayLiteral("true") : QByteArrayLiteral("false"));
}

bool Preferences::setInt(const QString &key, qint64 value)
{
    return setValue(key, QByteArray::number(value));
}

bool Preferences::setDouble(const QString &key, double value)
{
    return setValue(key, PreferenceText::fromText(QVariant(value).toString()));
}

bool Preferences::setString(const QString &key, const QString &value)
{
    return setValue(key, PreferenceText::fromText(value));
}

bool Preferences::setStringList(const QString &key, const QStringList &value)
{
    return setValue(key, PreferenceText::fromList(value));
}

bool Preferences::setValue(const QString &key, const QByteArray &value)
{
    return change([&](Entries &entries) { entries[key] = value; });
}

bool Preferences::remove(const QString &key)
{
    return change([&](Entries &entries) { entries.erase(key); });
}

bool Preferences::clear()
{
    return change([](Entries &entries) { entries.clear(); });
}

QString Preferences::settleString(const QString &key, const QString &text)
{
    QString settled = text;
    change([&](Entries &entries) {
        // Runs under the write lock on keys just read, so of two processes with different texts
        // the second finds the first one's and returns it.
        const auto it = entries.find(key);
        const QString held = it == entries.end() ? QString() : PreferenceText::read(it->second).toString();
        if (held.isEmpty())
            entries[key] = PreferenceText::fromText(text);
        else
            settled = held;
    });
    return settled;
}

void Preferences::refresh() const
{
    struct stat st {};
    if (::stat(_nativePath.constData(), &st) != 0) {
        readFile();
        return;
    }
    const Stamp now{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    if (_readFd < 0 || _stamp != now)
        readFile();
}

bool Preferences::readFile() const
{
    if (_readFd >= 0)
        ::close(_readFd);
    // Stamp and keys go first: when a step below fails, the missing stamp makes the next refresh()
    // read the file again.
    _stamp.reset();
    _entries.clear();
    _readFd = ::open(_nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (_readFd < 0)
        return errno == ENOENT;
    struct stat st {};
    if (::fstat(_readFd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // One byte more than its size, so that a file that grew meanwhile is
    // read whole too.
    QByteArray text(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        // A file of 100 bytes gets a buffer of 101: one read may return 100, the next asks for 1,
        // gets 0 and ends the loop. The extra byte also keeps an empty file's buffer from having
        // size 0, which doubling could not enlarge.
        if (done == text.size())
            text.resize(text.size() * 2);
        const ssize_t n = ::read(_readFd, text.data() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    text.truncate(done);
    // Uses the figures taken before reading, so a change made while the file was read can still
    // show as a difference in the next refresh().
    _stamp = Stamp{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    _entries = PreferenceText::parse(text);
    return true;
}

// The mutex comes before the file lock, and both are held until the return. `edit` must not call a
// method of this store that locks, since the mutex is already taken.
bool Preferences::change(const std::function<void(Entries &)> &edit)
{
    const QMutexLocker lock(&_mutex);
    const WriteLock fileLock(_nativePath);
    // A file that could not be read whole is left as it is: writing the
    // keys read so far would drop the others.
    if (!fileLock.held() || !readFile())
        return false;
    // Edits a copy, so that equal maps can skip the write: setting true where the file holds true
    // leaves the file untouched.
    Entries entries = _entries;
    edit(entries);
    if (entries == _entries)
        return true;
    if (!replacePrivately(_path, PreferenceText::format(entries)))
        return false;
    // The write has succeeded by now, so this result is not passed on; after a failed read the
    // next refresh() tries again.
    readFile();
    return true;
}
