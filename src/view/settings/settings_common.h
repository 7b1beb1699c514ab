#pragma once

#include "l10n/localization_scope.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QLineEdit;

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;
class QSpinBox;

// The controls every settings page is made of. Each control reports the
// user's change through its callback; a page that follows the settings
// record sets the shown value again with setValue, which reports nothing.

// A framed group: a rounded box with a thin grey border holding `content`,
// its title on the top border line near the left end (interrupting the
// line); an optional caption under the box.
class TitledBorderContainer : public QWidget {
    Q_OBJECT
public:
    TitledBorderContainer(const QString &title, QWidget *content, const QString &subTitle = QString(),
                          QWidget *parent = nullptr);
    QString title() const { return _title; }
    void setTexts(const QString &title, const QString &subTitle = QString());
    QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QRect frameRect() const;
    QString _title;
    QWidget *_content;
    QLabel *_subTitle;
    QWidget *_box;
};

// A dense row: the checkbox at the leading edge, the title in body text and
// the subtitle as a caption under it. A click anywhere on the row toggles.
class DenseCheckboxTile : public QWidget {
    Q_OBJECT
public:
    DenseCheckboxTile(const QString &title, const QString &subtitle, bool value, std::function<void(bool)> onChanged,
                      QWidget *parent = nullptr);
    QCheckBox *checkBox() const { return _box; }
    bool value() const;
    void setValue(bool value);
    void setTexts(const QString &title, const QString &subtitle);
    // What a click on the row does: toggles and reports.
    void toggle();

protected:
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QCheckBox *_box;
    QLabel *_title;
    QLabel *_subtitle;
    std::function<void(bool)> _onChanged;
};

// One item of a dropdown: its value and how it is shown.
struct DropdownItem {
    QVariant value;
    QString label;
    QIcon icon;
    QColor textColor; // invalid: the theme's text colour
};

// A 300-pixel wide dropdown with a caption under it; disabled it shows its
// value but cannot be opened.
class DropdownField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    DropdownField(const QVariant &current, const QList<DropdownItem> &items, std::function<void(QVariant)> onChanged,
                  const QString &caption, bool enabled = true, QWidget *parent = nullptr);
    QComboBox *comboBox() const { return _combo; }
    QVariant value() const;
    void setValue(const QVariant &value);
    void setFieldEnabled(bool enabled);
    void setCaption(const QString &caption);
    // What choosing the item at `index` does (as the user would).
    void choose(int index);

private:
    QComboBox *_combo;
    QLabel *_caption;
    std::function<void(QVariant)> _onChanged;
};

// A port number field: whatever is typed or stepped to stays within
// 1..65535; the callback gets the new port.
class PortField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimum = 1;
    static constexpr int kMaximum = 65535;
    PortField(int value, std::function<void(int)> onChanged, QWidget *parent = nullptr);
    QSpinBox *spinBox() const { return _spin; }
    int value() const;
    void setValue(int value);
    static int clampPort(qint64 value);

private:
    QSpinBox *_spin;
    std::function<void(int)> _onChanged;
};

namespace SettingsCommon {

// The caption style: small body text in medium grey.
void captionStyle(QLabel *label);
QLabel *captionLabel(const QString &text);
// A title above a field (body text, medium weight).
QLabel *fieldTitle(const QString &text);

TitledBorderContainer *titledBorderContainer(const QString &title, QWidget *content,
                                             const QString &subTitle = QString());
DenseCheckboxTile *buildDenseCheckboxListTile(const QString &title, const QString &subtitle, bool value,
                                              std::function<void(bool)> onChanged);
DropdownField *buildDropdownFormField(const QVariant &current, const QList<DropdownItem> &items,
                                      std::function<void(QVariant)> onChanged, const QString &caption,
                                      bool enabled = true);
// A compact checkbox followed by its label.
QCheckBox *jobTypeCheckbox(const QString &label, bool value, std::function<void(bool)> onChanged);
PortField *buildPortField(int value, std::function<void(int)> onChanged);

// A field under its title and helper line, as the chat pages show them.
QWidget *fieldBlock(QWidget *title, QLineEdit *field, QLabel *helper);
// Gives `field` the stored value when it differs; a field that already shows
// it is left alone, so typing goes on undisturbed.
void setTextIfNeeded(QLineEdit *field, const QString &value);
// Opens the how-to page `page` of the application's website; shows a notice
// with the address (or that none is set) when it cannot be opened.
void openHowToGuide(QWidget *host, const QString &page);
// The link to the how-to page `page` under a chat page's title: a link icon
// and a smaller italic underlined text, both in the theme's primary colour;
// a click on either opens the page. Adds the row to `into` and returns the
// text label (named `objectName`), whose text the page sets.
QLabel *addGuideLink(QBoxLayout *into, QWidget *host, const QString &objectName, const QString &page);

// A vertically scrolling area around `content` whose scroll bar is always
// shown.
QScrollArea *scrollingPage(QWidget *content);
// Enables or disables a page's button without sending the focus on: a
// focused button that is disabled (a test that runs) leaves the focus with
// its parent instead of the next field, which the page would scroll to, and
// gets it back when it is enabled again.
void setEnabledKeepingFocus(QWidget *button, bool enabled);

} // namespace SettingsCommon

// While alive, dims the window that `inside` belongs to (the settings
// dialog) and takes its clicks and keys: a question or a restart shown over
// the main page is dealt with before the dialog is used again.
class SettingsInputShade {
public:
    explicit SettingsInputShade(QWidget *inside);
    ~SettingsInputShade();
    SettingsInputShade(const SettingsInputShade &) = delete;
    SettingsInputShade &operator=(const SettingsInputShade &) = delete;

private:
    QPointer<QWidget> _shade;
};

// Keeps a page's texts in the interface language: each setter runs now and
// again whenever the language changes.
class SettingsTexts : public QObject {
    Q_OBJECT
public:
    explicit SettingsTexts(QObject *owner);
    void add(std::function<void(const AppLocalizations &)> apply);

private:
    QList<std::function<void(const AppLocalizations &)>> _setters;
};
