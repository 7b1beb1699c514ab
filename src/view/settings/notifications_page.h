#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class DenseCheckboxTile;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SettingsTexts;
class TitledBorderContainer;

// What a notification service's page is built of: a titled box holding the
// service's switch and, under it, the body that shows while the switch is
// on, ending with the button that sends a test message. A page adds its
// fields to the body and keeps its texts through texts().
class NotificationsPage : public QWidget {
    Q_OBJECT
public:
    DenseCheckboxTile *enableTile() const { return _enable; }
    QWidget *body() const { return _body; }
    QPushButton *testButton() const { return _test; }

Q_SIGNALS:
    // A test message has been answered (its notice is shown).
    void testEnded();

protected:
    // How the box is spaced: the gap between the switch and the body, and
    // the body's margins and the gap between its rows.
    struct Spacing {
        int rowGap = 0;
        QMargins bodyMargins{0, 4, 0, 5};
        int bodyGap = 0;
    };
    // A field as the chat pages show it: its title and helper line above it.
    struct Field {
        QLabel *title;
        QLabel *helper;
        QLineEdit *edit;
    };

    NotificationsPage(bool enabled, std::function<void(bool)> onEnabled, Spacing spacing, QWidget *parent);

    TitledBorderContainer *frame() const { return _frame; }
    QVBoxLayout *bodyLayout() const { return _bodyLayout; }
    SettingsTexts *texts() const { return _texts; }
    // Shows the switch at `on` and the body only while it is on.
    void showEnabled(bool on);
    // The link to the how-to page `page` (see SettingsCommon::addGuideLink).
    QLabel *addGuideLink(const QString &objectName, const QString &page);
    // Adds a field (named `objectName`, its text masked when `masked`, styled
    // by `styleSheet`) under a gap; every edit is handed to `onEdited`. The
    // page sets the texts of its title and helper.
    Field addField(const QString &objectName, bool masked, std::function<void(const QString &)> onEdited,
                   const QString &styleSheet = QString());
    // Adds the test-message button under a gap at the leading edge; a click
    // calls `onClick`.
    void addTestButton(const QString &objectName, std::function<void()> onClick);

    DenseCheckboxTile *_enable;
    QWidget *_body;
    QPushButton *_test = nullptr;

private:
    SettingsTexts *_texts;
    QVBoxLayout *_bodyLayout;
    TitledBorderContainer *_frame;
};
