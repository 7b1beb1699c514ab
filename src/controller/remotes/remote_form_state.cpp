/*
 * Holds the state of the form that creates or edits an rclone remote, from choosing the provider
 * to saving. selectProvider stores the provider entry and derives which options are necessary,
 * locked or advanced; the setters then write into that entry's options, mark them modified and
 * emit changed(). Upstreams of union and combine remotes are edited as rows and written back into
 * the "upstreams" option as one text. In edit mode loadEditMode must run first, since it picks the
 * provider from the stored configuration. checkToSave tells whether the form can be saved, and
 * saveRemote sends it.
 */
#include "controller/remotes/remote_form_state.h"

#include "controller/api.h"
#include "controller/connection_controller.h"
#include "controller/fetch_remote_list.h"
#include "l10n/localization_scope.h"
#include "util/analytics/usage_data_collector.h"
#include "util/dprint.h"
#include "util/rclone_config_text.h"
#include "util/rclone_path.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kUpstreams = QStringLiteral("upstreams");
const QString kProvider = QStringLiteral("provider");

// Does not look for quotes already there, so a quoted text with a blank would be quoted twice;
// unionUpstreamsText tests isQuoted first for that reason.
QString quotedWhenBlank(const QString &text)
{
    return text.contains(QLatin1Char(' ')) ? QLatin1Char('"') + text + QLatin1Char('"') : text;
}

bool isQuoted(const QString &text)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    return text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'));
}

// Gives a stored JSON value as field text. A bool is spelled "true" or "false", so loadEditMode
// can compare with "true" whether rclone kept a bool or a text; a missing or null value gives an
// empty text.
QString storedText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble());
    return v.toVariant().toString();
}
} // namespace

RemoteFormState::RemoteFormState(std::optional<NewRemoteProviderItem> providerItem,
                                 std::optional<QString> editRemoteName, QList<NewRemoteProviderItem> providers,
                                 QObject *parent)
    : QObject(parent), _editRemoteName(std::move(editRemoteName)), _providers(std::move(providers))
{
    if (_editRemoteName)
        _remoteName = *_editRemoteName;
    if (providerItem) {
        // Has to come first: it moves the clone into _providerItem and fills the map of necessary
        // options, which the lines below and applyFixedValues read.
        selectProvider(providerItem->deepCloneForDialog());
        _selectedProviderType = _providerItem->providerInfo ? _providerItem->providerInfo->name : QString();
        _hasOAuth = hasOAuthInHelpText(_providerItem->options);
        // For a new remote the fixed values count as edits, unlike in loadEditMode.
        applyFixedValues(true);
    }
}

// ---- Rules ------------------------------------------------------------------------------------

bool RemoteFormState::shouldShowOption(const std::optional<QString> &filter, const QString &key)
{
    // No filter shows the option for every provider. "AWS,Ceph" shows it for those two only; a
    // leading "!" turns the whole list round, so "!AWS,Ceph" hides it for both and shows it for
    // the rest. Names are compared as they stand, without trimming.
    if (!filter || filter->isEmpty())
        return true;
    QStringList items = filter->split(QLatin1Char(','));
    if (filter->startsWith(QLatin1Char('!'))) {
        items[0] = items[0].mid(1);
        return !items.contains(key);
    }
    return items.contains(key);
}

// Splits the row's entries into name and fixed value. "region" maps to an empty value, which means
// necessary but free to edit; "provider=AWS" maps to "AWS", which isLocked then treats as fixed.
// An entry with more than one "=" does not enter the map.
QMap<QString, QString> RemoteFormState::parseNecessaryOptions(const RemoteProviderInfo &row)
{
    QMap<QString, QString> map;
    for (const QString &entry : row.necessaryOptions) {
        const QStringList parts = entry.split(QLatin1Char('='));
        if (parts.size() == 1)
            map.insert(parts[0].trimmed(), QString());
        else if (parts.size() == 2)
            map.insert(parts[0].trimmed(), parts[1].trimmed());
    }
    return map;
}

// The names in the order the row lists them, which the map cannot give because a QMap sorts by
// key.
QStringList RemoteFormState::necessaryNames(const RemoteProviderInfo &row)
{
    QStringList names;
    for (const QString &entry : row.necessaryOptions)
        names.append(entry.section(QLatin1Char('='), 0, 0).trimmed());
    return names;
}

void RemoteFormState::updateAdvancedFlagsByNecessaryOptions(const QMap<QString, QString> &map,
                                                            const QStringList &names, QList<Option> &options)
{
    // Without necessary options the provider's own advanced flags and order stay as they are.
    if (map.isEmpty())
        return;
    for (Option &o : options)
        o.advanced = !map.contains(o.name);
    // Necessary options come first in the row's order, then those in the map but not among the
    // names, then the advanced ones. With names "b", "a" and options x, a, b the ranks are 3, 1
    // and 0, so the result is b, a, x. The stable sort keeps the former order among equal ranks.
    const auto rank = [&names](const Option &o) {
        if (o.advanced)
            return int(names.size()) + 1;
        const qsizetype i = names.indexOf(o.name);
        return i < 0 ? int(names.size()) : int(i);
    };
    std::stable_sort(options.begin(), options.end(),
                     [&rank](const Option &a, const Option &b) { return rank(a) < rank(b); });
}

// Decides from the help texts alone: one option mentioning "oauth", in any case, is enough. The
// constructor keeps the result for nonInteractiveSave.
bool RemoteFormState::hasOAuthInHelpText(const QList<Option> &options)
{
    return std::any_of(options.begin(), options.end(),
                       [](const Option &o) { return o.help.toLower().contains(QLatin1String("oauth")); });
}

QString RemoteFormState::stripOuterDoubleQuotes(const QString &text)
{
    const QString t = text.trimmed();
    return isQuoted(t) ? t.mid(1, t.size() - 2) : t;
}

QStringList RemoteFormState::splitUpstreams(const QString &stored)
{
    // Takes a quoted run, blanks included, or else a run without blanks. The text "b:my dir" c:x,
    // with quotes around the first entry, gives b:my dir and c:x. The quotes are removed below, so
    // callers that put an entry back into a union row must quote it again.
    static const QRegularExpression token(QStringLiteral("(\".*?\"|\\S+)"));
    QStringList entries;
    auto it = token.globalMatch(stored.trimmed());
    while (it.hasNext()) {
        QString entry = it.next().captured(1);
        if (entry.startsWith(QLatin1Char('"')))
            entry.remove(0, 1);
        if (entry.endsWith(QLatin1Char('"')))
            entry.chop(1);
        // An empty pair of quotes leaves nothing and is dropped.
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

// Joins the union rows into the option's text, leaving out blank ones. The rows a:x, an empty one
// and b:my dir give a:x followed by the second entry in quotes.
QString RemoteFormState::unionUpstreamsText(const QStringList &rows)
{
    QStringList entries;
    for (const QString &row : rows) {
        const QString t = row.trimmed();
        if (t.isEmpty())
            continue;
        // An entry with a blank the user did not quote would be read back
        // by rclone as two upstreams.
        entries.append(isQuoted(t) ? t : quotedWhenBlank(t));
    }
    return entries.join(QLatin1Char(' '));
}

QString RemoteFormState::combineUpstreamsText(const QList<CombineRow> &rows)
{
    QStringList entries;
    for (const CombineRow &row : rows) {
        const QString dir = row.dir.trimmed();
        const QString remote = row.remote.trimmed();
        // A row with only one half filled in stays in the form but does not reach the option.
        if (dir.isEmpty() || remote.isEmpty())
            continue;
        // The quotes go round the whole entry, not just the remote: dir "docs" and remote "box:My
        // Files" become one quoted docs=box:My Files.
        entries.append(quotedWhenBlank(dir + QLatin1Char('=') + remote));
    }
    return entries.join(QLatin1Char(' '));
}

// A local root is followed directly by the path, since a colon would make it read as a remote
// name.
QString RemoteFormState::pickedLocationText(const QString &remoteName, const QString &path)
{
    return isLocalFs(remoteName) ? remoteName + path : remoteName + QLatin1Char(':') + path;
}

// Finds the remote and folder a field already names, for the picker to start from. The remote is
// null when the field is empty or names a remote that is not in the loaded list. Leading slashes
// are cut, so "box:/docs" and "box:docs" give the same path.
std::pair<RemoteItemPtr, QString> RemoteFormState::pickerStart(const QString &fieldText)
{
    const QString text = stripOuterDoubleQuotes(fieldText);
    if (text.isEmpty())
        return {nullptr, QString()};
    const QPair<QString, QString> fsPath = getFsAndPath(text);
    RemoteItemPtr remote = FetchRemoteList::instance().getRemoteItem(fsPath.first);
    if (!remote)
        return {nullptr, QString()};
    QString path = fsPath.second;
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return {remote, path};
}

// Picks the examples meant for the provider type. Once one matches, examples without a provider
// list are left out too; when none matches, all of them are returned, so an option with examples
// never ends up without any.
QList<Example> RemoteFormState::examplesFor(const Option &option, const QString &providerType)
{
    const QList<Example> all = option.examples.value_or(QList<Example>());
    QList<Example> matching;
    for (const Example &e : all) {
        const QString list = e.provider.trimmed();
        if (list.isEmpty())
            continue;
        QStringList parts;
        for (const QString &p : list.split(QLatin1Char(','))) {
            if (!p.trimmed().isEmpty())
                parts.append(p.trimmed());
        }
        if (parts.contains(providerType))
            matching.append(e);
    }
    return matching.isEmpty() ? all : matching;
}

// Accepts letters, digits and marks of any script plus _ . + @ - and blanks inside the name. "my
// box" passes; "-box", " box" and "a:b" do not, the colon being what ends a remote name in
// rclone's paths.
bool RemoteFormState::isValidRemoteName(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("^[\\p{L}\\p{N}\\p{M}_.+@ -]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    if (name.isEmpty() || name.startsWith(QLatin1Char(' ')) || name.endsWith(QLatin1Char(' '))
        || name.startsWith(QLatin1Char('-')))
        return false;
    return allowed.match(name).hasMatch();
}

// Besides declared passwords, masks any option whose name holds one of these words as a part, so
// "access_key_id" is masked because of "key".
bool RemoteFormState::isMasked(const Option &option)
{
    if (option.isPassword)
        return true;
    const QString n = option.name.toLower();
    for (const char *part : {"secret", "pass", "key", "token"}) {
        if (n.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// A password is exempt because rclone stores it obscured, not as typed. Other values are tested
// without the blanks around them.
bool RemoteFormState::breaksConfigLine(const Option &option)
{
    return !option.isPassword && !fitsOnRcloneConfigLine(option.controller.trimmed());
}

// ---- The form ---------------------------------------------------------------------------------

void RemoteFormState::setRemoteName(const QString &name)
{
    // The name of a stored remote is what updateRemote addresses it by, so it cannot change in
    // edit mode.
    if (isEditMode() || name == _remoteName)
        return;
    _remoteName = name;
    Q_EMIT changed();
}

// Gives a code, not text for the user: "required", "invalid" or "taken", tested in that order, and
// empty when the name can be used. checkToSave refuses to save on any of them.
QString RemoteFormState::remoteNameError() const
{
    if (_remoteName.isEmpty())
        return QStringLiteral("required");
    // A stored remote keeps its name whatever it is.
    if (!isEditMode() && !isValidRemoteName(_remoteName))
        return QStringLiteral("invalid");
    // rclone would replace a remote of that name, and every option of it,
    // with the new one. Names compare exactly: rclone keeps "Box" and "box"
    // apart.
    if (!isEditMode() && nameTaken(FetchRemoteList::instance().remoteItemList()))
        return QStringLiteral("taken");
    return QString();
}

bool RemoteFormState::nameTaken(const QList<RemoteItemPtr> &remotes) const
{
    return std::any_of(remotes.cbegin(), remotes.cend(),
                       [this](const RemoteItemPtr &r) { return r && r->remoteName == _remoteName; });
}

QString RemoteFormState::titleProviderName() const
{
    // loadEditMode sets the override for a shared drive, which uses the plain "drive" row and
    // would otherwise carry that row's title.
    if (!_titleOverride.isEmpty())
        return _titleOverride;
    return providerInfo() ? providerInfo()->displayName : QString();
}

bool RemoteFormState::isCliOnly() const
{
    return providerInfo() && providerInfo()->isCLIType;
}

bool RemoteFormState::isCombine() const
{
    return _providerItem && _providerItem->name == QLatin1String("combine");
}

void RemoteFormState::setShowAdvanced(bool show)
{
    if (_showAdvanced == show)
        return;
    _showAdvanced = show;
    Q_EMIT changed();
}

// The pointer leads into the options of _providerItem and is no longer valid once selectProvider
// replaces the item.
Option *RemoteFormState::option(const QString &name)
{
    if (!_providerItem)
        return nullptr;
    for (Option &o : _providerItem->options) {
        if (o.name == name)
            return &o;
    }
    return nullptr;
}

const Option *RemoteFormState::option(const QString &name) const
{
    return const_cast<RemoteFormState *>(this)->option(name);
}

// Lists the options to show, as pointers into _providerItem that must not outlive the item. It is
// not const because passing the "provider" option sets _selectedProviderType, which the filter of
// that option and of those after it then reads.
QList<const Option *> RemoteFormState::visibleOptions()
{
    QList<const Option *> shown;
    if (!_providerItem)
        return shown;
    for (const Option &o : _providerItem->options) {
        if (o.advanced && !_showAdvanced)
            continue;
        if (o.name == kProvider && providerInfo())
            _selectedProviderType = providerInfo()->name;
        if (!shouldShowOption(o.provider, _selectedProviderType))
            continue;
        shown.append(&o);
    }
    return shown;
}

// Locked means the provider row fixes a value. A necessary option listed without a value maps to
// an empty text and stays editable, as does one the map does not hold.
bool RemoteFormState::isLocked(const Option &option) const
{
    return !_necessaryOptionMap.value(option.name).isEmpty();
}

// The order of the tests decides: a locked option gets no button even when it has examples, and a
// path option of a virtual remote gets the folder button rather than the drop-down. A bool gets
// the drop-down without needing examples.
RemoteFormState::OptionButton RemoteFormState::optionButton(const Option &option) const
{
    if (isLocked(option))
        return OptionButton::none;
    const RemoteProviderInfoPtr row = providerInfo();
    if (row && row->category == RemoteCategory::virtual_ && row->remotePathOptions.contains(option.name))
        return OptionButton::folder;
    if (!option.examples.value_or(QList<Example>()).isEmpty() || option.type == QLatin1String("bool"))
        return OptionButton::dropDown;
    return OptionButton::none;
}

void RemoteFormState::setOptionText(const QString &name, const QString &text)
{
    Option *o = option(name);
    // An unknown or locked option is left alone, with no changed() emitted.
    if (!o || isLocked(*o))
        return;
    o->controller = text;
    o->modified = true;
    Q_EMIT changed();
}

void RemoteFormState::applySynologyPrefill(const SynologyDevice &device, const QString &connectionMethod)
{
    // The device name is taken over unchecked; remoteNameError judges it like a typed one. In edit
    // mode the stored name stays.
    if (!isEditMode())
        _remoteName = device.name.isEmpty() ? QStringLiteral("Synology NAS") : device.name;
    if (device.isReachable() && _providerItem) {
        // WebDAV needs a full address with scheme and port, the other methods the bare one. The
        // same text goes into "url" or "host", whichever the backend has, unless the provider row
        // locks it.
        const QString address = connectionMethod.compare(QLatin1String("webdav"), Qt::CaseInsensitive) == 0
                                    ? QStringLiteral("https://") + device.ipAddress + QStringLiteral(":5006")
                                    : device.ipAddress;
        for (Option &o : _providerItem->options) {
            if ((o.name == QLatin1String("url") || o.name == QLatin1String("host")) && !isLocked(o)) {
                o.controller = address;
                o.modified = true;
            }
        }
    }
    Q_EMIT changed();
}

void RemoteFormState::chooseValue(const QString &name, const QString &value)
{
    Option *o = option(name);
    if (!o || isLocked(*o))
        return;
    o->controller = value;
    o->modified = true;
    o->provider = _selectedProviderType;
    if (name == kProvider)
        _selectedProviderType = value;
    Q_EMIT changed();
}

// Makes the item the form's provider. The item has to be stored first, since
// updateSelectedProviderOptions sorts and flags its options in place. _hasVirtualUpstreams is true
// only for a virtual backend that lists "upstreams" among its path options.
void RemoteFormState::selectProvider(NewRemoteProviderItem item)
{
    _providerItem = std::move(item);
    updateSelectedProviderOptions();
    const RemoteProviderInfoPtr row = providerInfo();
    _hasVirtualUpstreams = row && row->category == RemoteCategory::virtual_ && row->remotePathOptions.contains(kUpstreams);
}

void RemoteFormState::updateSelectedProviderOptions()
{
    const RemoteProviderInfoPtr row = providerInfo();
    if (!row) {
        // Clears what an earlier provider row may have locked.
        _necessaryOptionMap.clear();
        return;
    }
    _necessaryOptionMap = parseNecessaryOptions(*row);
    // The extra entry makes the map non-empty. Without it a row that names no necessary options
    // would leave the flags untouched; with it, options not in the map become advanced and are
    // hidden until advanced ones are shown.
    if (row->hideAllOptions)
        _necessaryOptionMap.insert(QStringLiteral("empty"), QStringLiteral("empty"));
    updateAdvancedFlagsByNecessaryOptions(_necessaryOptionMap, necessaryNames(*row), _providerItem->options);
}

// Writes the row's fixed values into their options. `markModified` decides whether they count as
// edits: the constructor passes true, loadEditMode false.
void RemoteFormState::applyFixedValues(bool markModified)
{
    if (!_providerItem)
        return;
    for (Option &o : _providerItem->options) {
        const QString fixed = _necessaryOptionMap.value(o.name);
        if (fixed.isEmpty())
            continue;
        o.controller = fixed;
        if (markModified)
            o.modified = true;
    }
}

// ---- Upstream rows ----------------------------------------------------------------------------

void RemoteFormState::ensureUpstreamsInit()
{
    // The flag, not the number of rows, decides, so a user who removes the last row does not get a
    // blank one back at the next call.
    if (_upstreamsInitialized)
        return;
    if (isCombine()) {
        if (_combineRows.isEmpty())
            _combineRows.append(CombineRow{});
    } else {
        _unionRows.append(QString());
    }
    _upstreamsInitialized = true;
}

void RemoteFormState::addUpstreamField(const QString &initialText)
{
    const QString text = quotedWhenBlank(initialText);
    if (isCombine()) {
        // The quotes added above enclose the whole entry and would otherwise end up in the
        // directory and the remote.
        const QString entry = stripOuterDoubleQuotes(text);
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // Splits at the first "=": "docs=box:a=b" gives the directory "docs" and the remote
        // "box:a=b". A text without "=" adds a blank row.
        _combineRows.append(eq < 0 ? CombineRow{} : CombineRow{entry.left(eq), entry.mid(eq + 1)});
    } else {
        _unionRows.append(text);
    }
    Q_EMIT changed();
}

void RemoteFormState::setUnionRow(int index, const QString &text)
{
    // Setting the same text again returns early, so it does not mark the option as modified.
    if (index < 0 || index >= _unionRows.size() || _unionRows[index] == text)
        return;
    _unionRows[index] = text;
    syncUpstreamsBackToOption();
}

void RemoteFormState::setCombineRow(int index, const CombineRow &row)
{
    if (index < 0 || index >= _combineRows.size())
        return;
    if (_combineRows[index].dir == row.dir && _combineRows[index].remote == row.remote)
        return;
    _combineRows[index] = row;
    syncUpstreamsBackToOption();
}

void RemoteFormState::removeUpstreamField(int index)
{
    if (isCombine()) {
        if (index < 0 || index >= _combineRows.size())
            return;
        _combineRows.removeAt(index);
    } else {
        if (index < 0 || index >= _unionRows.size())
            return;
        _unionRows.removeAt(index);
    }
    syncUpstreamsBackToOption();
}

void RemoteFormState::pickUnionRow(int index, const QString &remoteName, const QString &path)
{
    if (index < 0 || index >= _unionRows.size())
        return;
    // A union row holds its text as rclone will read it, so a picked path with a blank is quoted
    // here.
    _unionRows[index] = quotedWhenBlank(pickedLocationText(remoteName, path));
    syncUpstreamsBackToOption();
}

void RemoteFormState::pickCombineRow(int index, const QString &remoteName, const QString &path)
{
    if (index < 0 || index >= _combineRows.size())
        return;
    // Stored without quotes, because combineUpstreamsText quotes the whole dir=remote entry later.
    _combineRows[index].remote = pickedLocationText(remoteName, path);
    syncUpstreamsBackToOption();
}

// Rebuilds the option's whole text from the rows, which are the source while the form is open.
// loadEditMode passes false for `userEdit`, so loading does not count as a change. changed() is
// emitted even when the backend has no "upstreams" option, since the rows themselves may have
// changed.
void RemoteFormState::syncUpstreamsBackToOption(bool userEdit)
{
    Option *o = option(kUpstreams);
    if (o) {
        o->controller = isCombine() ? combineUpstreamsText(_combineRows) : unionUpstreamsText(_unionRows);
        if (userEdit)
            o->modified = true;
    }
    Q_EMIT changed();
}

// ---- Edit mode --------------------------------------------------------------------------------

QCoro::Task<> RemoteFormState::loadEditMode()
{
    if (!_editRemoteName)
        co_return;
    // The form can be closed while rclone answers; the pointer is then null and no member may be
    // touched.
    QPointer<RemoteFormState> self(this);
    const QJsonObject stored = co_await API::fetchRemoteDetails(*_editRemoteName);
    if (!self)
        co_return;
    // Set before the answer is looked at, so loading also counts as finished when no type or no
    // matching provider is found.
    _editLoaded = true;
    const QString type = stored.value(QStringLiteral("type")).toString();
    if (type.isEmpty()) {
        Q_EMIT changed();
        co_return;
    }
    const auto byBackend = std::find_if(_providers.begin(), _providers.end(),
                                        [&type](const NewRemoteProviderItem &i) { return i.name == type; });
    if (byBackend == _providers.end()) {
        Q_EMIT changed();
        co_return;
    }
    const auto text = [&stored](const char *key) { return storedText(stored.value(QLatin1String(key))); };
    // Several provider rows can share one backend, and the key names the row that fits the stored
    // options. A drive remote with shared_with_me "true" gets "drive share with me", even if
    // team_drive is set too; with only team_drive set it gets "drive" and another title. An empty
    // key leaves the first row of the backend.
    QString key;
    if (type == QLatin1String("s3") && stored.contains(kProvider)) {
        key = text("provider");
    } else if (type == QLatin1String("drive")) {
        if (text("shared_with_me") == QLatin1String("true"))
            key = QStringLiteral("drive share with me");
        else if (!text("team_drive").isEmpty()) {
            key = QStringLiteral("drive");
            _titleOverride = QStringLiteral("Google Shared Drive");
        }
    } else if (type == QLatin1String("dropbox") && text("dropbox_business") == QLatin1String("true")) {
        key = QStringLiteral("dropbox business");
    } else if (type == QLatin1String("box") && text("box_sub_type") == QLatin1String("enterprise")) {
        key = QStringLiteral("box business");
    }
    NewRemoteProviderItem chosen = *byBackend;
    if (!key.isEmpty()) {
        // When no row carries the key, as with an S3 provider the list does not know, the
        // backend's first row stays chosen.
        for (const NewRemoteProviderItem &i : std::as_const(_providers)) {
            if (i.providerInfo && i.providerInfo->name == key) {
                chosen = i;
                break;
            }
        }
    }
    // Has to precede the filling of values, because it replaces the options they are written into.
    selectProvider(chosen);
    // Stored values fill the fields without being marked: sending them back
    // would send rclone's obscured passwords as new clear ones.
    applyFixedValues(false);
    // Runs after applyFixedValues, so a value rclone has stored wins over the one the row fixes.
    for (Option &o : _providerItem->options) {
        if (!stored.contains(o.name))
            continue;
        o.controller = storedText(stored.value(o.name));
        // The rows are rebuilt from the stored text. splitUpstreams has removed the quotes, so an
        // entry with a blank gets them back for a union row, while a combine row is split into its
        // two halves without them.
        if (o.name == kUpstreams && _hasVirtualUpstreams) {
            _unionRows.clear();
            _combineRows.clear();
            for (const QString &entry : splitUpstreams(o.controller)) {
                const QString t = quotedWhenBlank(entry);
                if (isCombine()) {
                    const QString e = stripOuterDoubleQuotes(t);
                    const qsizetype eq = e.indexOf(QLatin1Char('='));
                    _combineRows.append(eq < 0 ? CombineRow{} : CombineRow{e.left(eq), e.mid(eq + 1)});
                } else {
                    _unionRows.append(t);
                }
            }
        }
    }
    // Brings the option's text into the form the rows produce, without marking it. With nothing
    // stored under "upstreams" the option is left alone.
    if (_hasVirtualUpstreams && option(kUpstreams) && stored.contains(kUpstreams))
        syncUpstreamsBackToOption(false);
    // Keeps ensureUpstreamsInit from adding a blank row to the loaded ones.
    _upstreamsInitialized = true;
    Q_EMIT changed();
}

// ---- Saving -----------------------------------------------------------------------------------

bool RemoteFormState::checkToSave()
{
    // Cleared at the start, so a refusal for the name or a missing provider leaves no option named
    // from an earlier check.
    _blockingOption.clear();
    if (!remoteNameError().isEmpty())
        return false;
    if (!_providerItem)
        return false;
    // Options meant for another provider type are passed over, but an advanced one can block while
    // it is hidden; _blockingOption then tells which. Missing values are looked for in all options
    // before any line break is, so they are reported first.
    for (const Option &o : std::as_const(_providerItem->options)) {
        if (shouldShowOption(o.provider, _selectedProviderType) && o.required && o.controller.isEmpty()) {
            _blockingOption = o.name;
            return false;
        }
    }
    // Only changed options are tested, so a stored value the user did not touch cannot block
    // saving.
    for (const Option &o : std::as_const(_providerItem->options)) {
        if (shouldShowOption(o.provider, _selectedProviderType) && o.modified && breaksConfigLine(o)) {
            _blockingOption = o.name;
            return false;
        }
    }
    return true;
}

// False for the internal connection whatever the provider; for others, and with no selection, the
// help texts decide through _hasOAuth.
bool RemoteFormState::nonInteractiveSave() const
{
    const ConnectionInfoPtr selected = ConnectionController::instance().selectedConnection();
    if (selected && selected->isInternal)
        return false;
    return _hasOAuth;
}

void RemoteFormState::setSaving(bool saving)
{
    if (_saving == saving)
        return;
    _saving = saving;
    Q_EMIT savingChanged(saving);
}

// Creates or updates the remote and tells whether rclone accepted it. `error` is written only on
// failure, and not when there is no provider, so the caller should start with an empty text.
// savingChanged() frames the calls as long as the form exists.
QCoro::Task<bool> RemoteFormState::saveRemote(bool nonInteractive, QString *error)
{
    if (!_providerItem)
        co_return false;
    QPointer<RemoteFormState> self(this);
    setSaving(true);
    QString buffer;
    bool ok = false;
    const QString backend = _providerItem->name;
    // Copied before the first wait, so option edits made while rclone answers do not change what
    // is sent.
    const ProviderItem provider = *_providerItem;
    if (!isEditMode()) {
        // The list as rclone has it now, not as it was loaded: a remote of
        // the name made meanwhile (elsewhere) is never replaced.
        QString failure;
        const std::optional<QStringList> names = co_await API::tryFetchRemoteItems(&failure);
        if (!names || names->contains(_remoteName)) {
            if (self)
                setSaving(false);
            // No list means rclone could not be asked, and its own failure text is given;
            // otherwise the name was found in the list.
            if (error)
                *error = names ? AppLocalizations::of().remoteNameTaken(_remoteName) : failure;
            co_return false;
        }
        // The "provider" option has to count as modified even if the user never touched it. It is
        // marked on this copy for sending and on the form's own option only after the call.
        ProviderItem toSend = provider;
        for (Option &o : toSend.options) {
            if (o.name == kProvider)
                o.modified = true;
        }
        ok = co_await API::createRemote(_remoteName, toSend, &buffer, nonInteractive);
        // Logged whether or not the call succeeded, with the backend's name and not the remote's.
        UsageDataCollector::instance().logEvent(QStringLiteral("on_new_remote"), QJsonObject{{"remote", backend}});
    } else {
        ok = co_await API::updateRemote(_remoteName, provider, &buffer);
        UsageDataCollector::instance().logEvent(QStringLiteral("on_update_remote"), QJsonObject{{"remote", backend}});
    }
    // The waits above may have outlived the form, so its members are used only while it still
    // exists.
    if (self) {
        if (!isEditMode()) {
            if (Option *o = option(kProvider))
                o->modified = true;
        }
        setSaving(false);
    }
    if (ok) {
        // rclone keeps backends it has opened in a cache, and one opened before the update would
        // go on using the old options.
        co_await API::clearFsCache();
        co_return true;
    }
    if (error)
        *error = buffer;
    co_return false;
}
