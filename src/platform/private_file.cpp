/*
 * Keeps small files that only their owner may read or write. One function tells whether a file
 * already holds the given bytes under those terms, and the other puts them there by filling a
 * temporary file and renaming it over the path.
 */
#include "platform/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool holdsPrivately(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The checks use the open descriptor, so they describe the very file that is read below, even
    // if the path is replaced meanwhile. Mode 0640 fails, as 0640 & 077 is 040.
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 077)
                && st.st_size == bytes.size();
    if (same) {
        // One byte more than expected: a file that grew meanwhile shows.
        QByteArray text(bytes.size() + 1, '\0');
        qsizetype done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, size_t(text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // For 10 expected bytes the buffer holds 11: a grown file gives 11 and a shortened one
        // fewer than 10, and both fail.
        same = done == bytes.size() && text.left(done) == bytes;
    }
    ::close(fd);
    return same;
}

bool replacePrivately(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    // A fresh name beside it: made by us now (O_EXCL), mode 0600.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName()
                                             + QStringLiteral(".XXXXXX"));
    // The template's X characters are overwritten in place, so `temporary` holds the real name
    // from here on.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The data is synced before the rename, so that the final name does not come to stand for
    // contents not yet on disk.
    const bool written = done == bytes.size() && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::fdatasync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    // rename() replaces a link itself, not the file it points to.
    if (!written || !closed || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}
