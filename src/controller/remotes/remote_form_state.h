#pragma once

#include "model/remote_item.h"
#include "model/remote_provider_info.h"
#include "util/synology_discovery_service.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

// One row of a combine remote's upstreams: the folder name inside the
// combined remote and the location shown there.
struct CombineRow {
    QString dir;
    QString remote;
};

// The model of the remote form: the kind of remote being created or edited,
// its options with their texts, which of them show, which are locked to a
// fixed value, the upstream rows of union and combine remotes, the required
// check and the save through rclone. Widget-free; the dialog draws it and
// calls the operations below for the user's actions.
class RemoteFormState : public QObject {
    Q_OBJECT
public:
    // The button at the end of an option's field.
    enum class OptionButton { none, folder, dropDown };

    // Create mode with `providerItem`, or edit mode with `editRemoteName`
    // (then loadEditMode() finds the kind from the stored configuration).
    // `providers` is the form's own list of kinds (fresh copies).
    RemoteFormState(std::optional<NewRemoteProviderItem> providerItem, std::optional<QString> editRemoteName,
                    QList<NewRemoteProviderItem> providers, QObject *parent = nullptr);

    // ---- Rules that need no form ----
    // The provider filter `filter` admits `key`: empty admits every key,
    // "!a,b" every key but a and b, "a,b" only a and b (exact, untrimmed).
    static bool shouldShowOption(const std::optional<QString> &filter, const QString &key);
    // The necessary options of a catalogue row: name to fixed value ("" when
    // not fixed); an entry with two or more "=" is ignored.
    static QMap<QString, QString> parseNecessaryOptions(const RemoteProviderInfo &row);
    // The names of the necessary options, in catalogue order.
    static QStringList necessaryNames(const RemoteProviderInfo &row);
    // A non-empty map makes its options the only ones not advanced and puts
    // them first (in `names`' order); an empty map changes nothing.
    static void updateAdvancedFlagsByNecessaryOptions(const QMap<QString, QString> &map, const QStringList &names,
                                                      QList<Option> &options);
    static bool hasOAuthInHelpText(const QList<Option> &options);
    // Trimmed, and one pair of enclosing double quotes dropped.
    static QString stripOuterDoubleQuotes(const QString &text);
    // A stored upstreams value cut into its entries, quotes removed.
    static QStringList splitUpstreams(const QString &stored);
    // The option text of union rows: trimmed, empty ones left out, an entry
    // with a blank quoted unless the user quoted it, joined by one blank.
    static QString unionUpstreamsText(const QStringList &rows);
    // The option text of combine rows: "dir=remote" for rows with both
    // parts, quoted when it holds a blank, joined by one blank.
    static QString combineUpstreamsText(const QList<CombineRow> &rows);
    // A picked folder as an option text: a local root and the path joined
    // directly, any other remote with ":".
    static QString pickedLocationText(const QString &remoteName, const QString &path);
    // The configured remote and the folder a field's text names, for
    // opening the folder picker there; a null remote when it names none.
    static std::pair<RemoteItemPtr, QString> pickerStart(const QString &fieldText);
    // The examples of `option` whose provider list names `providerType`,
    // or all of them when none does.
    static QList<Example> examplesFor(const Option &option, const QString &providerType);
    // rclone's rule for remote names: letters, digits, "_", "-", ".", "+",
    // "@" and blanks, neither starting nor ending with a blank, not starting
    // with "-".
    static bool isValidRemoteName(const QString &name);
    // Names that look like secrets ("secret", "pass", "key", "token") are
    // shown masked as well as rclone's own password options.
    static bool isMasked(const Option &option);
    // Whether the value, as it would be sent, holds a line break, carriage
    // return or NUL, which rclone's config file cannot keep (passwords go
    // obscured and are never refused).
    static bool breaksConfigLine(const Option &option);

    // ---- The form ----
    bool isEditMode() const { return _editRemoteName.has_value(); }
    // Whether a new remote's name is that of one of `remotes` (exactly, as
    // rclone compares names); an edited remote keeps its own name.
    bool nameTaken(const QList<RemoteItemPtr> &remotes) const;
    QString editRemoteName() const { return _editRemoteName.value_or(QString()); }
    QString remoteName() const { return _remoteName; }
    void setRemoteName(const QString &name);
    // "" when the name may be saved, else why not: "required", "invalid", or
    // "taken" (a new remote with the name of an existing one).
    QString remoteNameError() const;

    const std::optional<NewRemoteProviderItem> &providerItem() const { return _providerItem; }
    RemoteProviderInfoPtr providerInfo() const { return _providerItem ? _providerItem->providerInfo : nullptr; }
    // The provider's name in the title row ("Google Shared Drive" for a
    // shared Google drive being edited).
    QString titleProviderName() const;
    bool isCliOnly() const;
    bool hasOAuth() const { return _hasOAuth; }
    bool hasVirtualUpstreams() const { return _hasVirtualUpstreams; }
    bool isCombine() const;
    QString selectedProviderType() const { return _selectedProviderType; }
    const QMap<QString, QString> &necessaryOptionMap() const { return _necessaryOptionMap; }
    bool showAdvanced() const { return _showAdvanced; }
    void setShowAdvanced(bool show);

    // The option named `name`, or nullptr.
    Option *option(const QString &name);
    const Option *option(const QString &name) const;
    // The options that show now, in order (the rule of the form: advanced
    // ones only with showAdvanced, and the provider filter); drawing the
    // "provider" option makes the row's key the provider value.
    QList<const Option *> visibleOptions();
    // The option's value is fixed by the catalogue (read-only).
    bool isLocked(const Option &option) const;
    OptionButton optionButton(const Option &option) const;

    // A user's edit of an option's field.
    void setOptionText(const QString &name, const QString &text);
    // A value chosen from the examples or true/false list: also narrows the
    // option's filter to the provider value, and choosing a "provider"
    // makes it the provider value.
    void chooseValue(const QString &name, const QString &value);

    // ---- Upstream rows ----
    QStringList unionRows() const { return _unionRows; }
    QList<CombineRow> combineRows() const { return _combineRows; }
    // The first empty row of a new remote, once.
    void ensureUpstreamsInit();
    // A row from an entry text: quoted when it holds a blank; a combine
    // entry is cut at its first "=".
    void addUpstreamField(const QString &initialText = QString());
    void setUnionRow(int index, const QString &text);
    void setCombineRow(int index, const CombineRow &row);
    // Out-of-range indexes change nothing.
    void removeUpstreamField(int index);
    // A folder picked for a row (quoted when it holds a blank for union).
    void pickUnionRow(int index, const QString &remoteName, const QString &path);
    void pickCombineRow(int index, const QString &remoteName, const QString &path);

    // ---- Edit mode ----
    // Reads the stored configuration, chooses the kind from it and fills
    // the options. Stored values are not marked for sending: an update sends
    // only what the user changed.
    QCoro::Task<> loadEditMode();
    bool editLoaded() const { return _editLoaded; }

    // ---- A remote for a NAS ----
    // The device's name ("Synology NAS" when it has none) becomes the
    // remote name, and its address the value of the "url" and "host"
    // options, marked for sending: "https://<address>:5006" for the method
    // WebDAV (any case), else the address. Only a device found on the
    // network (a dotted IPv4 address) fills an option.
    void applySynologyPrefill(const SynologyDevice &device, const QString &connectionMethod);

    // ---- Saving ----
    // The name and every applicable required option (shown or not) have a
    // value, and no applicable value breaks rclone's config lines. On false,
    // blockingOption() names the first empty required option or else the
    // first value with a line break ("" when the name is at fault).
    bool checkToSave();
    QString blockingOption() const { return _blockingOption; }
    // Creates or updates the remote (non-interactive when asked); on
    // failure `error` holds rclone's text or "" when it sent none.
    QCoro::Task<bool> saveRemote(bool nonInteractive, QString *error);
    // Non-interactive for an OAuth kind on a connection other than the
    // embedded rclone.
    bool nonInteractiveSave() const;
    bool isSaving() const { return _saving; }

Q_SIGNALS:
    // The model changed in a way the screen shows.
    void changed();
    void savingChanged(bool saving);

private:
    void selectProvider(NewRemoteProviderItem item);
    void updateSelectedProviderOptions();
    void applyFixedValues(bool markModified);
    void syncUpstreamsBackToOption(bool userEdit = true);
    void setSaving(bool saving);

    std::optional<QString> _editRemoteName;
    QString _remoteName;
    QList<NewRemoteProviderItem> _providers;
    std::optional<NewRemoteProviderItem> _providerItem;
    QString _titleOverride;
    QMap<QString, QString> _necessaryOptionMap;
    QString _selectedProviderType;
    bool _showAdvanced = false;
    bool _hasOAuth = false;
    bool _hasVirtualUpstreams = false;
    QStringList _unionRows;
    QList<CombineRow> _combineRows;
    bool _upstreamsInitialized = false;
    bool _editLoaded = false;
    bool _saving = false;
    QString _blockingOption;
};
