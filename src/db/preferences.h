#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

// The key-value preference store every part of the application uses:
// booleans, integers, doubles, texts and text lists under text keys, in one
// file in the user's configuration folder that only its owner can read.
//
// Each write goes to the file at once and changes only its own key: a write
// re-reads the file under its lock and merges, so two processes writing
// different keys both keep theirs.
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

    // Reads changes other processes made since the last read or write.
    void reload();

private:
    bool commit();
    std::unique_ptr<QSettings> _settings;
    QString _path;
};
