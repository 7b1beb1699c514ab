#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>

// The text form of the preference file: the INI dialect the store has
// always written (a "[General]" section for plain keys, a section per
// group for keys with a '/', escaped keys and values, lists as values
// joined by ", "). The launcher reads the same file with a reader of its
// own, so this form stays as it is.
namespace PreferenceText {

// Every key of a file with its value as written there (the text after the
// '='). A write keeps the values of the keys it does not change byte for
// byte.
using Entries = std::map<QString, QByteArray>;

Entries parse(QByteArrayView file);
QByteArray format(const Entries &entries);

// A value as written in the file, read back: a text, a list of texts
// (QStringList) or, for the empty list, an invalid QVariant.
QVariant read(QByteArrayView value);
// `text` as written in the file; read() gives it back as a QString.
QByteArray fromText(const QString &text);
// `list` as written in the file; read() gives it back as a QStringList,
// a one-element list as its only text and an empty list as an invalid
// QVariant.
QByteArray fromList(const QStringList &list);

} // namespace PreferenceText
