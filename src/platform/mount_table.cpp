/*
 * Turns the text of the kernel's mountinfo table into entries. Reading and parsing are separate,
 * so the parser works on any text, and each call reads the table afresh because mounts come and
 * go.
 */
#include "platform/mount_table.h"

#include <QFile>
#include <QStringList>

namespace {
QString unescapeOctal(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // Three characters must follow the backslash: "my\040disk" gives "my disk", as octal 040
        // is 32, a space. Decoded characters are not scanned again, so "\134040" gives the literal
        // text "\040".
        if (text.at(i) == QLatin1Char('\\') && i + 3 < text.size()) {
            bool ok = false;
            const int code = text.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}
} // namespace

QList<MountTableEntry> parseMountTable(const QString &text)
{
    QList<MountTableEntry> out;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char(' '));
        // The number of tags varies, so the "-" is searched for after the six fixed fields: it is
        // at index 6 without tags and at 7 with one. Finding it there also guarantees that field 4
        // exists.
        const qsizetype dash = fields.indexOf(QStringLiteral("-"), 6);
        if (dash < 0 || dash + 1 >= fields.size())
            continue;
        MountTableEntry entry;
        entry.mountPoint = unescapeOctal(fields.at(4));
        entry.type = fields.at(dash + 1);
        if (dash + 2 < fields.size())
            entry.source = unescapeOctal(fields.at(dash + 2));
        if (dash + 3 < fields.size())
            entry.superOptions = fields.at(dash + 3);
        out << entry;
    }
    return out;
}

QList<MountTableEntry> currentMountTable()
{
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (!info.open(QIODevice::ReadOnly))
        return {};
    return parseMountTable(QString::fromUtf8(info.readAll()));
}
