#pragma once

#include "db/preference_text.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

// The key-value preference store every part of the application uses:
// booleans, integers, doubles, texts and text lists under text keys, in one
// file in the user's configuration folder that only its owner can read.
//
// Several processes use the file at once. Each write goes to the file at
// once and changes only its own key: under a lock on a file beside it, the
// write reads the file again, changes its key and puts a new file in the
// old one's place, so that a key another process wrote meanwhile stays.
// Each read sees the file as the last write left it, another process's
// too. Safe to use from any thread.
class Preferences {
public:
    explicit Preferences(const QString &filePath);
    ~Preferences();
    Preferences(const Preferences &) = delete;
    Preferences &operator=(const Preferences &) = delete;

    // The process's store, opened on first use at filePath().
    static Preferences &instance();
    // Where the process's store lives: the path given to setFilePath, else
    // "<config folder>/Tarnvale/preferences.ini".
    static QString filePath();
    // Points the process's store at another file (tests); the next
    // instance() opens it.
    static void setFilePath(const QString &path);

    QString path() const { return _path; }

    bool contains(const QString &key) const;
    QStringList keys() const;

    std::optional<bool> getBool(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<double> getDouble(const QString &key) const;
    std::optional<QString> getString(const QString &key) const;
    std::optional<QStringList> getStringList(const QString &key) const;

    // Each returns false when the file could not be written.
    bool setBool(const QString &key, bool value);
    bool setInt(const QString &key, qint64 value);
    bool setDouble(const QString &key, double value);
    bool setString(const QString &key, const QString &value);
    bool setStringList(const QString &key, const QStringList &value);
    bool remove(const QString &key);
    // Removes every key.
    bool clear();
    // The text under `key` when it holds a non-empty one, else `text`,
    // which is then written there: one step, so that processes doing this
    // at once all get the text that stays.
    QString settleString(const QString &key, const QString &text);

private:
    using Entries = PreferenceText::Entries;
    // Which file was read: a write puts a new file in its place.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp &) const = default;
    };

    std::optional<QVariant> value(const QString &key) const;
    bool setValue(const QString &key, const QByteArray &value);
    // Reads the file again when another one is in its place or it changed.
    void refresh() const;
    // Reads the file as it is now. False when it is there but could not be
    // read whole (a missing file is an empty one).
    bool readFile() const;
    // Under the file's lock: reads the file, lets `edit` change the keys and
    // writes them when it did. False when the file could not be written.
    bool change(const std::function<void(Entries &)> &edit);

    QString _path;
    QByteArray _nativePath;
    mutable QMutex _mutex;
    mutable Entries _entries;
    // The file last read stays open: while it is, no new file can get its
    // inode number, so a file in its place always shows.
    mutable int _readFd = -1;
    mutable std::optional<Stamp> _stamp;
};
