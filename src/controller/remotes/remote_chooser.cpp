/*
 * Sorts and searches the entries of the new-remote chooser and remembers the view of the remote
 * manager. The tab functions share tabName's texts, which tabShows compares with an entry's
 * category name. The view choice is kept in the preferences as an integer.
 */
#include "controller/remotes/remote_chooser.h"

#include "db/preferences.h"

QList<RemoteTabCategory> RemoteChooser::tabCategories()
{
    return {RemoteTabCategory::all,     RemoteTabCategory::personal, RemoteTabCategory::s3_compatible,
            RemoteTabCategory::servers, RemoteTabCategory::virtual_, RemoteTabCategory::business};
}

QString RemoteChooser::tabName(RemoteTabCategory tab)
{
    switch (tab) {
    case RemoteTabCategory::all:
        return QStringLiteral("all");
    case RemoteTabCategory::personal:
        return QStringLiteral("personal");
    case RemoteTabCategory::s3_compatible:
        return QStringLiteral("s3_compatible");
    case RemoteTabCategory::servers:
        return QStringLiteral("servers");
    case RemoteTabCategory::virtual_:
        return QStringLiteral("virtual");
    case RemoteTabCategory::business:
        return QStringLiteral("business");
    }
    // Reached only with a value outside the enum; without a default case a compiler can warn about
    // a tab that has no name.
    return {};
}

bool RemoteChooser::tabShows(RemoteTabCategory tab, const NewRemoteProviderItem &item)
{
    if (tab == RemoteTabCategory::all)
        return true;
    // An entry without provider info shows under "all" alone.
    return item.providerInfo && remoteCategoryName(item.providerInfo->category) == tabName(tab);
}

QList<NewRemoteProviderItem> RemoteChooser::filterSearchResults(const QList<NewRemoteProviderItem> &items,
                                                                const QString &text)
{
    if (text.isEmpty())
        return items;
    const QString needle = text.toLower();
    QList<NewRemoteProviderItem> out;
    for (const NewRemoteProviderItem &i : items) {
        // A missing display name becomes empty text, which cannot match because the needle is not
        // empty here.
        const QString display = i.providerInfo ? i.providerInfo->displayName : QString();
        if (i.name.toLower().contains(needle) || display.toLower().contains(needle))
            out.append(i);
    }
    return out;
}

QString RemoteChooser::wrapText(const QString &text)
{
    QString out;
    // Cuts by count, even inside a word: 70 characters give lines of 65 and 5, and an empty text
    // gives no line.
    for (qsizetype i = 0; i < text.size(); i += 65)
        out += text.mid(i, 65) + QLatin1Char('\n');
    return out;
}

bool RemoteManagerViewPref::loadIsList()
{
    return Preferences::instance().getInt(QString::fromLatin1(kKey)).value_or(0) == 1;
}

void RemoteManagerViewPref::save(bool list)
{
    Preferences::instance().setInt(QString::fromLatin1(kKey), list ? 1 : 0);
}
