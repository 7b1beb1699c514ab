/*
 * Builds the settings page of the embedded rclone, stores its edits and runs its two long tasks:
 * restarting rclone and moving the database. Text rows report what was typed to onTextReported,
 * which notes the text in _known and stores it; the stateChanged signal that follows runs refresh,
 * and syncField uses _known to tell the page's own edits from changes made elsewhere. Two rows
 * differ: global flags are vetted before they are stored, and the database folder is committed
 * through a dialog and a move. Both tasks are coroutines that may outlive the page, so they check
 * a QPointer after waiting.
 */
#include "view/settings/embedded_rclone_page.h"

#include "controller/embedded_rclone_manager.h"
#include "controller/settings/database_folder.h"
#include "controller/settings/rclone_settings_record.h"
#include "service/analytics/usage_data_collector.h"
#include "util/rclone_flags.h"
#include "view/components/custom_buttons.h"
#include "view/components/dlg_util.h"
#include "view/components/form_rows.h"
#include "view/components/workflow_errors.h"
#include "view/resources_init.h"
#include "view/settings/restart_rclone.h"
#include "view/settings/settings_common.h"
#include "view/theme/app_theme.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>

namespace {
// The drop-down list shows the levels in this order. Its entries carry the enum value, so the
// order can change without affecting what is stored.
constexpr RcloneLogLevel kLogLevels[] = {RcloneLogLevel::debug, RcloneLogLevel::info, RcloneLogLevel::notice,
                                         RcloneLogLevel::error};

SettingsController &rcloneSettings()
{
    return SettingsController::instance();
}
} // namespace

EmbeddedRclone::EmbeddedRclone(QWidget *parent) : QWidget(parent)
{
    using namespace SettingsCommon;
    const AppLocalizations &t = AppLocalizations::of();
    const SettingsStatePtr s = rcloneSettings().state();
    auto *texts = new SettingsTexts(this);

    // The page keeps comparing with what the running rclone was started with.
    _restartRequired = RcloneSettingsRecord::changed();
    RcloneSettingsRecord::takeSnapshotUnlessChanged(*s);

    // The fixed top row: the restart warning and the restart button.
    _warning = new QWidget;
    auto *wl = new QHBoxLayout(_warning);
    wl->setContentsMargins(0, 0, 0, 0);
    auto *warningIcon = new QLabel;
    warningIcon->setFixedSize(20, 20);
    auto *warningText = new QLabel;
    warningText->setTextFormat(Qt::PlainText);
    warningText->setWordWrap(true);
    wl->addWidget(warningIcon);
    wl->addWidget(warningText, 1);
    _restartButton = new CustomFilledButton(t.restartEmbeddedRclone(), [this]() {
        startUserTask(this, QStringLiteral("Restart the embedded rclone"), onRestartPressed());
    });
    _restartButton->setObjectName(QStringLiteral("restartEmbeddedRclone"));
    auto *top = new QHBoxLayout;
    top->setContentsMargins(8, 4, 16, 4);
    top->addWidget(_warning, 1);
    top->addWidget(_restartButton, 0, Qt::AlignRight);
    // The tinted icon and the style sheet keep the colour they were made with, so both are made
    // again on every theme change. The labels are captured by value because the function outlives
    // the constructor.
    const auto paintWarning = [warningIcon, warningText]() {
        const QColor error = currentTheme().error;
        warningIcon->setPixmap(tintedIcon(tarnIcon(QStringLiteral("warning")), QSize(20, 20), error,
                                          warningIcon->devicePixelRatioF()));
        warningText->setStyleSheet(QStringLiteral("color: %1;").arg(error.name()));
    };
    paintWarning();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, paintWarning);

    // The scrolling body.
    auto *content = new QWidget;
    auto *l = new QVBoxLayout(content);
    l->setContentsMargins(8, 8, 16, 8);
    l->setSpacing(14);

    _stopRclone = buildDenseCheckboxListTile(QString(), QString(), s->killRcloneWithApp, [](bool v) {
        rcloneSettings().updateKillRcloneWithApp(v);
    });
    l->addWidget(_stopRclone);

    // Path settings.
    const auto textReporter = [this](LocationRow **row, void (SettingsController::*update)(const QString &)) {
        // Takes the address of the member, not its value: the reporter is created before the row
        // it belongs to, so the pointer can be read only when a report arrives.
        return [this, row, update](const QString &text) {
            onTextReported(*row, text, [update](const QString &v) { (rcloneSettings().*update)(v); });
        };
    };
    _rcloneLocation = new LocationRow(QString(), QString(), s->localRcloneLocation, new QLineEdit, false, true,
                                      textReporter(&_rcloneLocation, &SettingsController::updateLocalRcloneLocation),
                                      t.browse());
    _rcloneConfigLocation =
        new LocationRow(QString(), QString(), s->localRcloneConfigLocation, new QLineEdit, false, true,
                        textReporter(&_rcloneConfigLocation, &SettingsController::updateLocalRcloneConfigLocation),
                        t.browse());
    // The reporter does nothing because this folder must not be stored as it is typed: the
    // database has to be moved along with it. The commit handler below starts that.
    _databaseFolder = new LocationRow(QString(), QString(), s->databaseFolder, new QLineEdit, true, true,
                                      [](const QString &) {}, t.browse());
    _databaseFolder->setCommitHandler([this](const QString &folder) {
        startUserTask(this, QStringLiteral("Move the database"), commitDatabaseFolder(folder));
    });
    _downloadFolder = new LocationRow(QString(), QString(), s->defaultDownloadFolder, new QLineEdit, true, true,
                                      textReporter(&_downloadFolder, &SettingsController::updateDefaultDownloadFolder),
                                      t.browse());
    _uploadFolder = new LocationRow(QString(), QString(), s->defaultUploadFolder, new QLineEdit, true, true,
                                    textReporter(&_uploadFolder, &SettingsController::updateDefaultUploadFolder),
                                    t.browse());
    auto *paths = new QWidget;
    auto *pl = new QVBoxLayout(paths);
    pl->setContentsMargins(0, 0, 0, 0);
    for (LocationRow *row : {_rcloneLocation, _rcloneConfigLocation, _databaseFolder, _downloadFolder, _uploadFolder})
        pl->addWidget(row);
    TitledBorderContainer *pathGroup = titledBorderContainer(QString(), paths);
    l->addWidget(pathGroup);

    // Advanced options.
    _globalFlags = new TextInputRow(QString(), QString(), s->rcloneGlobalFlags, new QLineEdit, false,
                                    [this](const QString &text) { onGlobalFlagsReported(text); });
    // One label serves two kinds of message: refused input in the error colour, from
    // onGlobalFlagsReported, and flags that rclone starts without in the muted colour, from
    // showLeftOut.
    _globalFlagsError = new QLabel;
    _globalFlagsError->setTextFormat(Qt::PlainText);
    _globalFlagsError->setWordWrap(true);
    _globalFlagsError->hide();
    auto *passwordField = new QLineEdit;
    _configPassword = new TextInputRow(QString(), QString(), s->rcloneConfigPassword, passwordField, true,
                                       [this](const QString &text) {
                                           onTextReported(_configPassword, text, [](const QString &v) {
                                               rcloneSettings().updateRcloneConfigPassword(v);
                                           });
                                       });
    auto *advanced = new QWidget;
    auto *al = new QVBoxLayout(advanced);
    al->setContentsMargins(0, 0, 0, 0);
    al->addWidget(_globalFlags);
    al->addWidget(_globalFlagsError);
    al->addWidget(_configPassword);
    TitledBorderContainer *advancedGroup = titledBorderContainer(QString(), advanced);
    l->addWidget(advancedGroup);

    // Logging.
    _logging = buildDenseCheckboxListTile(QString(), QString(), s->rcloneLogEnabled, [](bool v) {
        rcloneSettings().updateRcloneLogEnabled(v);
    });
    // The log rows start enabled or disabled by the stored switch, and refresh repeats this on
    // later changes.
    _logFolder = new LocationRow(QString(), QString(), s->rcloneLogFolder, new QLineEdit, true, s->rcloneLogEnabled,
                                 textReporter(&_logFolder, &SettingsController::updateRcloneLogFolder), t.browse());
    _logFile = new LocationRow(QString(), QString(), s->rcloneLogFileName, new QLineEdit, std::nullopt,
                               s->rcloneLogEnabled,
                               textReporter(&_logFile, &SettingsController::updateRcloneLogFileName), t.browse());
    QLabel *levelLabel = fieldTitle(QString());
    QList<DropdownItem> levels;
    for (RcloneLogLevel level : kLogLevels)
        levels.append({static_cast<int>(level), rcloneLogLevelText(level), QIcon(), QColor()});
    _logLevel = buildDropdownFormField(
        static_cast<int>(s->rcloneLogLevel), levels,
        [](const QVariant &v) { rcloneSettings().updateRcloneLogLevel(static_cast<RcloneLogLevel>(v.toInt())); },
        QString(), s->rcloneLogEnabled);
    auto *logging = new QWidget;
    auto *ll = new QVBoxLayout(logging);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->addWidget(_logging);
    ll->addWidget(_logFolder);
    ll->addWidget(_logFile);
    ll->addWidget(levelLabel);
    ll->addWidget(_logLevel);
    TitledBorderContainer *loggingGroup = titledBorderContainer(QString(), logging);
    l->addWidget(loggingGroup);
    l->addStretch(1);

    // Holds for each text row the value it last reported or was last given. syncField skips a row
    // that is missing here, and the destructor deletes the rows it finds here, so a new text row
    // needs an entry.
    _known = {{_rcloneLocation, s->localRcloneLocation},
              {_rcloneConfigLocation, s->localRcloneConfigLocation},
              {_databaseFolder, s->databaseFolder},
              {_downloadFolder, s->defaultDownloadFolder},
              {_uploadFolder, s->defaultUploadFolder},
              {_globalFlags, s->rcloneGlobalFlags},
              {_configPassword, s->rcloneConfigPassword},
              {_logFolder, s->rcloneLogFolder},
              {_logFile, s->rcloneLogFileName}};

    _scroll = scrollingPage(content);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(top);
    outer->addWidget(_scroll, 1);

    // The local labels and groups are captured as pointers by value, since the function is kept
    // after the constructor returns. Rows with a browse button get its text again as well.
    texts->add([=, this](const AppLocalizations &t) {
        warningText->setText(t.rcloneRestartRequired());
        _restartButton->setText(t.restartEmbeddedRclone());
        _stopRclone->setTexts(t.stopRcloneOnAppExit(), t.stopRcloneOnAppExitSubtitle());
        pathGroup->setTexts(t.pathSettings());
        _rcloneLocation->setTexts(t.localRcloneLocation(), t.localRcloneLocationSubtitle(), t.browse());
        _rcloneConfigLocation->setTexts(t.localRcloneConfigLocation(), t.localRcloneConfigLocationSubtitle(),
                                        t.browse());
        _databaseFolder->setTexts(t.databaseFolder(), t.databaseFolderSubtitle(), t.browse());
        _downloadFolder->setTexts(t.defaultDownloadFolder(), t.defaultDownloadFolderSubtitle(), t.browse());
        _uploadFolder->setTexts(t.defaultUploadFolder(), t.defaultUploadFolderSubtitle(), t.browse());
        advancedGroup->setTexts(t.advancedOptions());
        _globalFlags->setTexts(t.globalFlag() + QLatin1Char(':'), t.globalFlagDescription());
        _configPassword->setTexts(t.rcloneConfigPassword() + QLatin1Char(':'), t.rcloneConfigPasswordDescription());
        loggingGroup->setTexts(t.loggingConfiguration());
        _logging->setTexts(t.embeddedRcloneLogEnabled(), t.embeddedRcloneLogEnabledSubtitle());
        _logFolder->setTexts(t.rcloneLogFolder(), t.rcloneLogFolderSubtitle(), t.browse());
        _logFile->setTexts(t.logFileName(), t.logFileNameSubtitle(), t.browse());
        levelLabel->setText(t.embeddedRcloneLogLevel() + QLatin1Char(':'));
        _logLevel->setCaption(t.rcloneLogLevelSubtitle());
    });

    // Has to come after _known is filled, because syncField looks the rows up there, and after
    // every row exists.
    refresh(*s);
    // Flags that are already stored are explained but neither refused nor changed; refusal applies
    // to newly reported text.
    showLeftOut(readGlobalFlags(s->rcloneGlobalFlags));
    connect(&rcloneSettings(), &SettingsController::stateChanged, this,
            [this](SettingsStatePtr next) { refresh(*next); });
}

// The QWidget destructor would delete the rows too, but after _known and the other members of this
// class are gone. keys() returns a separate list, so a row that writes to _known while it is being
// deleted does not disturb the loop.
EmbeddedRclone::~EmbeddedRclone()
{
    // Edits typed just before the page closes are reported by their rows as
    // they go; the page takes them while it is still whole.
    for (DebouncedRow *row : _known.keys())
        delete row;
    // The keys now point to deleted rows and must not be used again.
    _known.clear();
}

// Brings the page in line with one settings state. It runs at the end of the constructor, on every
// stateChanged and after a restart. Whether the warning shows is decided by comparing through
// RcloneSettingsRecord, not by which field was edited.
void EmbeddedRclone::refresh(const SettingsState &s)
{
    _restartRequired = RcloneSettingsRecord::refresh(s);
    _warning->setVisible(_restartRequired);

    _stopRclone->setValue(s.killRcloneWithApp);
    _logging->setValue(s.rcloneLogEnabled);
    // With logging off the log fields show their values, disabled.
    _logFolder->setRowEnabled(s.rcloneLogEnabled);
    _logFile->setRowEnabled(s.rcloneLogEnabled);
    _logLevel->setFieldEnabled(s.rcloneLogEnabled);
    _logLevel->setValue(static_cast<int>(s.rcloneLogLevel));

    syncField(_rcloneLocation, s.localRcloneLocation);
    syncField(_rcloneConfigLocation, s.localRcloneConfigLocation);
    syncField(_databaseFolder, s.databaseFolder);
    syncField(_downloadFolder, s.defaultDownloadFolder);
    syncField(_uploadFolder, s.defaultUploadFolder);
    syncField(_globalFlags, s.rcloneGlobalFlags);
    syncField(_configPassword, s.rcloneConfigPassword);
    syncField(_logFolder, s.rcloneLogFolder);
    syncField(_logFile, s.rcloneLogFileName);
}

// Writes a stored value into a row unless the row already knows it. If the user types "/a/b",
// _known holds "/a/b" before it is stored, so the refresh that follows returns here and leaves the
// cursor alone. If another part of the program changes "/a" to "/b", the values differ and the
// field is rewritten, except while it has the focus.
void EmbeddedRclone::syncField(DebouncedRow *row, const QString &stored)
{
    auto it = _known.find(row);
    if (it == _known.end() || *it == stored)
        return;
    *it = stored;
    QLineEdit *field = row->controller();
    if (!field || field->hasFocus() || field->text() == stored)
        return;
    // setText would otherwise signal a change, and a value that came from the settings could be
    // taken for an edit.
    const QSignalBlocker block(field);
    field->setText(stored);
}

// Notes the text before storing it. Storing can lead straight back to refresh, and with the old
// value still in _known, syncField would treat the user's own edit as a change from outside.
void EmbeddedRclone::onTextReported(DebouncedRow *row, const QString &text,
                                    const std::function<void(const QString &)> &apply)
{
    if (row)
        _known[row] = text;
    apply(text);
}

// Sorts the text into flag groups and either shows what is wrong and stores nothing, or stores the
// text unchanged. There is one message line for each kind of problem.
void EmbeddedRclone::onGlobalFlagsReported(const QString &text)
{
    // Flags that would hand rclone's remote control, configuration or files
    // to the text, names rclone does not know and words that are no flag
    // are not stored at all; the message names them, and only them. The
    // application's own default is never blamed: an rclone that lacks it
    // starts without it, and the field says so.
    const RcloneGlobalFlags read = readGlobalFlags(text);
    // The default is removed from a copy so that it does not block storing. The original result
    // still contains it and goes to showLeftOut, which tells the user about it.
    RcloneGlobalFlags flags = read;
    const QString ownDefault = QString::fromLatin1(EmbeddedRcloneManager::kS3DirectoryMarkers);
    flags.unknown.removeAll(ownDefault);
    flags.refused.removeAll(ownDefault);
    // A refused name may also be unknown or a path flag, and those groups have lines of their own.
    // With --a, --b and --c refused, --b unknown and --c a path flag, just --a remains here, so
    // each name is reported once.
    QStringList notAllowed = flags.refused;
    for (const QStringList *kind : {&flags.unknown, &flags.pathFlags}) {
        for (const QString &name : *kind)
            notAllowed.removeOne(name);
    }
    const AppLocalizations &l = AppLocalizations::of();
    QStringList lines;
    if (!notAllowed.isEmpty())
        lines << l.globalFlagRefused(notAllowed.join(QLatin1Char(' ')));
    if (!flags.pathFlags.isEmpty())
        lines << l.globalFlagChangesPaths(flags.pathFlags.join(QLatin1Char(' ')));
    if (!flags.unknown.isEmpty())
        lines << l.globalFlagUnknown(flags.unknown.join(QLatin1Char(' ')));
    if (!flags.notFlags.isEmpty())
        lines << l.flagWordsNotFlags(flags.notFlags.join(QStringLiteral(", ")));
    // Returning here leaves both the settings and _known at the last accepted text. As the two
    // still agree, a later refresh does not overwrite the rejected text, and the user can correct
    // it in place.
    if (!lines.isEmpty()) {
        _globalFlagsError->setText(lines.join(QLatin1Char('\n')));
        _globalFlagsError->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().error.name()));
        _globalFlagsError->show();
        return;
    }
    // Also clears the message of an earlier refusal, since the label is hidden when there is
    // nothing to explain.
    showLeftOut(read);
    onTextReported(_globalFlags, text, [](const QString &v) { rcloneSettings().updateRcloneGlobalFlags(v); });
}

// Explains which stored flags the start leaves out. The line about path flags can come up only for
// the text found when the page opens, because onGlobalFlagsReported returns before this call if
// the new text contains any.
void EmbeddedRclone::showLeftOut(const RcloneGlobalFlags &flags)
{
    const AppLocalizations &l = AppLocalizations::of();
    const QString ownDefault = QString::fromLatin1(EmbeddedRcloneManager::kS3DirectoryMarkers);
    QStringList lines;
    if (flags.unknown.contains(ownDefault))
        lines << l.globalFlagLeftOut(ownDefault);
    // Kept from before such flags were refused: the start leaves them out.
    if (!flags.pathFlags.isEmpty())
        lines << l.globalFlagPathsLeftOut(flags.pathFlags.join(QLatin1Char(' ')));
    _globalFlagsError->setText(lines.join(QLatin1Char('\n')));
    _globalFlagsError->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().muted().name()));
    _globalFlagsError->setVisible(!lines.isEmpty());
}

// Asks first, restarts rclone, then brings the record and the page up to date. If the user
// declines or the page goes away during the question, nothing is restarted and restartEnded is not
// emitted.
QCoro::Task<> EmbeddedRclone::onRestartPressed()
{
    UsageDataCollector::instance().logEvent(QStringLiteral("click_restart_rclone"));
    QPointer<EmbeddedRclone> self(this);
    SettingsInputShade shade(this);
    const AppLocalizations &t = AppLocalizations::of();
    const QList<ButtonAction> actions{{t.proceed(), []() { closeTopDialog(true); }},
                                      {t.cancel(), []() { closeTopDialog(false); }, true}};
    const QVariant answer = co_await showChoiceDialog(t.warning(), t.confirmRestartRclone(), actions);
    // A dialog that closes without an answer gives an empty QVariant, which converts to false and
    // counts as a refusal.
    if (!self || !answer.toBool())
        co_return;
    // A copy, taken after the answer: it includes edits made up to that point and does not change
    // while the restart is running.
    const SettingsState shown = *rcloneSettings().state();
    const RcloneStartResponse response = co_await handleProceedRestart(shown);
    // Done before the check on the page, because rclone has restarted even if the page was closed
    // meanwhile. After a failure the old snapshot stays, so the settings are still compared with
    // it.
    if (response.success) {
        // The snapshot is what rclone now runs with, including the
        // executable and configuration the start stored.
        RcloneSettingsRecord::setChanged(false);
        RcloneSettingsRecord::setSnapshot(RcloneSettingsSnapshot::of(*rcloneSettings().state()));
    }
    if (!self)
        co_return;
    // Compares with the new snapshot, which is what lets the warning disappear after a successful
    // restart.
    self->refresh(*rcloneSettings().state());
    Q_EMIT self->restartEnded(response.success);
}

// The folder is taken by value because the coroutine still needs it after it has been suspended,
// when a caller's string could be gone. The path is: confirm, move, report a failure, then show
// the current folder again.
QCoro::Task<> EmbeddedRclone::commitDatabaseFolder(QString folder)
{
    QPointer<EmbeddedRclone> self(this);
    const QString stored = rcloneSettings().state()->databaseFolder;
    // Blanks around the path do not make it a different folder, so adding a space to the stored
    // path asks nothing and moves nothing.
    const QString wanted = folder.trimmed();
    // The field shows the folder the database is in.
    const auto revert = [self]() {
        if (!self)
            return;
        // Read again at each call and not taken from stored, since the folder in the settings may
        // have changed during the move.
        const QString current = rcloneSettings().state()->databaseFolder;
        // _known is set together with the field, so the next syncField finds them equal. The
        // blocked signals keep this correction from being reported as another edit.
        self->_known[self->_databaseFolder] = current;
        QLineEdit *field = self->_databaseFolder->controller();
        const QSignalBlocker block(field);
        field->setText(current);
    };
    // A second commit during the question or the move is dropped without touching the field; the
    // running one corrects the field when it ends.
    if (_movingDatabase)
        co_return;
    // An emptied field is put back to the current folder, so clearing it is not a way to reset the
    // location. databaseMoveEnded is not emitted on this path.
    if (wanted.isEmpty() || wanted == stored) {
        revert();
        co_return;
    }
    // Set before the first wait, since another commit can arrive as soon as the coroutine is
    // suspended.
    _movingDatabase = true;
    SettingsInputShade shade(this);
    const AppLocalizations &t = AppLocalizations::of();
    const QList<ButtonAction> confirm{{t.ok(), []() { closeTopDialog(true); }, true},
                                      {t.cancel(), []() { closeTopDialog(false); }}};
    const QVariant answer = co_await showChoiceDialog(t.databaseFolder(), t.databaseMoveConfirm(wanted), confirm);
    // The flag need not be reset here: it was a member of the page that no longer exists.
    if (!self)
        co_return;
    DatabaseMoveResult result;
    if (answer.toBool()) {
        showLoadingDialog();
        result = co_await relocateDatabaseFolder(wanted);
        // Comes before any check on the page, so the loading dialog is closed even if the page was
        // destroyed during the move.
        hideLoadingDialog();
        // Missing permission has its own text; any other failure shows the message of the result.
        // The texts are fetched again because the language may have changed during the move.
        if (!result.moved) {
            const AppLocalizations &now = AppLocalizations::of();
            const QString message = result.permissionDenied ? now.databaseSetPathPermissionErrorMsg()
                                                            : now.databaseSetPathUnableMoveMsg(result.message);
            const QList<ButtonAction> ok{{now.ok(), []() { closeTopDialog(true); }}};
            co_await showChoiceDialog(now.warning(), message, ok, true);
        }
    }
    if (!self)
        co_return;
    // Reached after a move, a failure and a refusal alike. The field takes whatever folder the
    // settings now hold, so the typed path does not remain after a refusal.
    revert();
    // Cleared before the signal, so a receiver that commits another folder at once is not turned
    // away.
    self->_movingDatabase = false;
    Q_EMIT self->databaseMoveEnded();
}
