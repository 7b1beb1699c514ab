/*
 * Builds the page for appearance, drag-and-drop confirmation, job kinds, notifications and the
 * rclone help switch. The controls start from the current settings record, and a user's change
 * goes directly to the matching SettingsController update function. The controller's stateChanged
 * signal then leads to refresh, which writes the whole record back into the controls, so the page
 * keeps no copy of the values. Accent colours are chosen by label and stored as colour values,
 * with accentColors as the table for both directions. The notification tiles are addressed by
 * position, so their creation, texts and refresh must keep the same order.
 */
#include "view/settings/interface_page.h"

#include "view/settings/settings_common.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace {
// Draws the swatch shown beside a colour's name. The square covers 1 to 23 of the 24 pixels, which
// leaves a transparent pixel on each side for the smoothed edges.
QIcon colourSquare(const QColor &colour)
{
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 3, 3);
    return QIcon(pm);
}
} // namespace

const QList<Interface::AccentColor> &Interface::accentColors()
{
    // The labels serve as the dropdown's values, so each must be unique. "Blue" has to stay in the
    // list, because accentLabelFor returns it for a colour that has no entry.
    static const QList<AccentColor> colours{
        {QStringLiteral("Cyan"), 0xFF00BCD4},   {QStringLiteral("Blue"), 0xFF2196F3},
        {QStringLiteral("Green"), 0xFF4CAF50},  {QStringLiteral("Yellow"), 0xFFFFEB3B},
        {QStringLiteral("Red"), 0xFFF44336},    {QStringLiteral("Purple"), 0xFF9C27B0},
        {QStringLiteral("Orange"), 0xFFFF9800},
    };
    return colours;
}

QString Interface::accentLabelFor(quint32 argb)
{
    // The comparison covers all 32 bits, alpha included: 0xFF4CAF50 gives "Green", while the same
    // colour at half opacity, 0x804CAF50, matches nothing and falls through to "Blue".
    for (const AccentColor &c : accentColors()) {
        if (c.argb == argb)
            return c.label;
    }
    return QStringLiteral("Blue");
}

Interface::Interface(QWidget *parent) : QWidget(parent)
{
    using namespace SettingsCommon;
    auto &settings = SettingsController::instance();
    const SettingsStatePtr s = settings.state();
    auto *texts = new SettingsTexts(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(8, 8, 16, 8);
    l->setSpacing(6);

    // 1. Dark mode: checked exactly for "dark"; the page never sets "system".
    _darkMode = buildDenseCheckboxListTile(QString(), QString(), s->themeMode == ThemeMode::dark, [](bool dark) {
        // A theme mode that is neither dark nor light also shows as unchecked. Checking the box
        // and unchecking it again then leaves light stored, not the earlier mode.
        SettingsController::instance().updateThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
    });
    l->addWidget(_darkMode);

    // 2. The accent colour.
    QLabel *colourTitle = fieldTitle(QString());
    l->addWidget(colourTitle);
    QList<DropdownItem> colours;
    // The label is passed twice, as the entry's value and as its visible title. fromRgba keeps the
    // alpha byte of the table's value, which the comparison in accentLabelFor relies on when the
    // stored colour comes back.
    for (const AccentColor &c : accentColors())
        colours.append({c.label, c.label, colourSquare(QColor::fromRgba(c.argb)), QColor::fromRgba(c.argb)});
    _themeColor = buildDropdownFormField(
        accentLabelFor(s->themeColor.rgba()), colours,
        [](const QVariant &v) {
            // Turns the chosen label back into its colour. Labels are unique, so at most one
            // update is made, and a label outside the table stores nothing.
            for (const AccentColor &c : accentColors()) {
                if (c.label == v.toString())
                    SettingsController::instance().updateThemeColor(QColor::fromRgba(c.argb));
            }
        },
        QString());
    l->addWidget(_themeColor);

    // 3. Drag and drop.
    _confirmDragAndDrop = buildDenseCheckboxListTile(QString(), QString(), s->confirmDragAndDrop, [](bool v) {
        SettingsController::instance().updateConfirmDragAndDrop(v);
    });
    l->addWidget(_confirmDragAndDrop);

    // 4. The kinds of jobs the transfer list shows.
    auto *kinds = new QWidget;
    auto *kl = new QHBoxLayout(kinds);
    kl->setContentsMargins(0, 0, 0, 0);
    kl->setSpacing(24);
    _download = jobTypeCheckbox(QString(), s->showDownloadJobs,
                                [](bool v) { SettingsController::instance().updateShowDownloadJobs(v); });
    _upload = jobTypeCheckbox(QString(), s->showUploadJobs,
                              [](bool v) { SettingsController::instance().updateShowUploadJobs(v); });
    _sync = jobTypeCheckbox(QString(), s->showSyncJobs,
                            [](bool v) { SettingsController::instance().updateShowSyncJobs(v); });
    kl->addWidget(_download);
    kl->addWidget(_upload);
    kl->addWidget(_sync);
    // The stretch takes up the spare width, keeping the three boxes together at the left.
    kl->addStretch(1);
    TitledBorderContainer *kindsGroup = titledBorderContainer(QString(), kinds, QString());
    l->addWidget(kindsGroup);

    // 5. The notification dialogs.
    auto *dialogs = new QWidget;
    auto *dl = new QVBoxLayout(dialogs);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(4);
    // The order here is a contract: the text function below uses the indexes 0 to 4, and refresh
    // pairs each position with an entry of its own array. A tile inserted in the middle would
    // shift the titles and values of those after it.
    _notificationTiles = {
        buildDenseCheckboxListTile(QString(), QString(), s->showJobStateLog,
                                   [](bool v) { SettingsController::instance().updateShowJobStateLog(v); }),
        buildDenseCheckboxListTile(QString(), QString(), s->showComparisonCompleted,
                                   [](bool v) { SettingsController::instance().updateShowComparisonCompleted(v); }),
        buildDenseCheckboxListTile(QString(), QString(), s->confirmDeleteFilesCompare,
                                   [](bool v) { SettingsController::instance().updateConfirmDeleteFilesCompare(v); }),
        buildDenseCheckboxListTile(QString(), QString(), s->showSyncCompletedNotification,
                                   [](bool v) { SettingsController::instance().updateShowSyncCompletionNotification(v); }),
        buildDenseCheckboxListTile(QString(), QString(), s->showNetworkErrorDialog,
                                   [](bool v) { SettingsController::instance().updateShowNetworkErrorDialog(v); }),
    };
    for (DenseCheckboxTile *tile : _notificationTiles)
        dl->addWidget(tile);
    TitledBorderContainer *dialogsGroup = titledBorderContainer(QString(), dialogs, QString());
    l->addWidget(dialogsGroup);

    // 6. The terminal's rclone help.
    _showRcloneHelp = buildDenseCheckboxListTile(QString(), QString(), s->showRcloneHelp,
                                                 [](bool v) { SettingsController::instance().updateShowRcloneHelp(v); });
    l->addWidget(_showRcloneHelp);

    // The local pointers are captured by value because this function can be called after the
    // constructor has returned, when references to them would dangle. The widgets they point to
    // belong to the page's widget tree.
    texts->add([=, this](const AppLocalizations &t) {
        _darkMode->setTexts(t.darkMode(), t.darkModeDescription());
        colourTitle->setText(t.themeColor());
        _themeColor->setCaption(t.themeSubtitle());
        _confirmDragAndDrop->setTexts(t.settingsConfirmDragAndDrop(), t.settingsConfirmDragAndDropDescription());
        kindsGroup->setTexts(t.showJobTypes(), t.showJobTypesSubtitle());
        _download->setText(t.download());
        _upload->setText(t.upload());
        _sync->setText(t.sync());
        dialogsGroup->setTexts(t.notificationDialogs(), t.notificationDialogsSubtitle());
        _notificationTiles[0]->setTexts(t.showJobStateLog(), t.showJobStateLogSubtitle());
        _notificationTiles[1]->setTexts(t.showComparisonCompleted(), t.showComparisonCompletedSubtitle());
        _notificationTiles[2]->setTexts(t.confirmDeleteFilesCompare(), t.confirmDeleteFilesCompareSubtitle());
        _notificationTiles[3]->setTexts(t.showSyncCompletionNotification(),
                                        t.showSyncCompletionNotificationSubtitle());
        _notificationTiles[4]->setTexts(t.showNetworkErrorDialog(), t.showNetworkErrorDialogSubtitle());
        _showRcloneHelp->setTexts(t.showRcloneHelp(), t.showRcloneHelpSubtitle());
    });

    // With the page as context object, Qt drops this connection when the page is destroyed.
    connect(&settings, &SettingsController::stateChanged, this, [this](SettingsStatePtr next) { refresh(*next); });
}

void Interface::refresh(const SettingsState &s)
{
    _darkMode->setValue(s.themeMode == ThemeMode::dark);
    // Goes through the label again, so a stored colour outside the table shows as "Blue" while the
    // stored value itself stays as it is.
    _themeColor->setValue(accentLabelFor(s.themeColor.rgba()));
    _confirmDragAndDrop->setValue(s.confirmDragAndDrop);
    for (auto [box, value] : {std::pair{_download, s.showDownloadJobs}, std::pair{_upload, s.showUploadJobs},
                              std::pair{_sync, s.showSyncJobs}}) {
        // setChecked emits toggled when the state changes. Blocking the signals keeps a value that
        // came from the settings from being reported back as if the user had clicked the box.
        const QSignalBlocker block(box);
        box->setChecked(value);
    }
    // Listed in the order of _notificationTiles. The loop below runs over the tiles, so a sixth
    // tile needs a sixth value here, or the loop would read past the end of the array.
    const bool values[] = {s.showJobStateLog, s.showComparisonCompleted, s.confirmDeleteFilesCompare,
                           s.showSyncCompletedNotification, s.showNetworkErrorDialog};
    for (int i = 0; i < _notificationTiles.size(); ++i)
        _notificationTiles[i]->setValue(values[i]);
    _showRcloneHelp->setValue(s.showRcloneHelp);
}
