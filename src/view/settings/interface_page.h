#pragma once

#include "controller/shared_state/settings_controller.h"

#include <QCheckBox>
#include <QColor>
#include <QList>
#include <QWidget>

class DenseCheckboxTile;
class DropdownField;
class TitledBorderContainer;

// The Interface settings page: dark mode, the accent colour, the
// drag-and-drop confirmation, the kinds of jobs the transfer list shows, the
// notification dialogs and the terminal's rclone help. It follows the
// settings record: a stored change shows at once.
class Interface : public QWidget {
    Q_OBJECT
public:
    struct AccentColor {
        QString label; // the same in every language
        quint32 argb;
    };
    static const QList<AccentColor> &accentColors();
    // The label shown for a stored colour: its entry, "Blue" when none matches.
    static QString accentLabelFor(quint32 argb);

    explicit Interface(QWidget *parent = nullptr);

    DenseCheckboxTile *darkModeTile() const { return _darkMode; }
    DropdownField *themeColorField() const { return _themeColor; }
    DenseCheckboxTile *confirmDragAndDropTile() const { return _confirmDragAndDrop; }
    QCheckBox *downloadBox() const { return _download; }
    QCheckBox *uploadBox() const { return _upload; }
    QCheckBox *syncBox() const { return _sync; }
    // The five boxes of "Notification Dialogs", in order.
    QList<DenseCheckboxTile *> notificationTiles() const { return _notificationTiles; }
    DenseCheckboxTile *showRcloneHelpTile() const { return _showRcloneHelp; }

private:
    void refresh(const SettingsState &state);

    DenseCheckboxTile *_darkMode;
    DropdownField *_themeColor;
    DenseCheckboxTile *_confirmDragAndDrop;
    QCheckBox *_download;
    QCheckBox *_upload;
    QCheckBox *_sync;
    QList<DenseCheckboxTile *> _notificationTiles;
    DenseCheckboxTile *_showRcloneHelp;
};
