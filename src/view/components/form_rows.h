#pragma once

#include "util/clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QToolButton;

// Shared behaviour of the settings form rows: the field's text is reported
// 500 ms after the last change, and a change still pending when the row goes
// away is reported then, so the stored value is always what was typed last.
class DebouncedRow : public QWidget {
    Q_OBJECT
public:
    ~DebouncedRow() override;
    QLineEdit *controller() const { return _controller; }

protected:
    DebouncedRow(QLineEdit *controller, std::function<void(const QString &)> onChanged, QWidget *parent);
    void scheduleReport();
    void cancelPending();
    void report(const QString &text);
    bool hasPending() const { return _pending != 0; }

    QPointer<QLineEdit> _controller;
    std::function<void(const QString &)> _onChanged;
    QLabel *_label = nullptr;
    QLabel *_description = nullptr;

private:
    Clock::TimerId _pending = 0;
    QPointer<Clock> _clock; // a clock that ends takes its timers with it
};

// A labelled text field with a description line, optionally a password field
// with a show/hide toggle (hidden at first).
class TextInputRow : public DebouncedRow {
    Q_OBJECT
public:
    TextInputRow(const QString &label, const QString &description, const QString &initialText, QLineEdit *controller,
                 bool passwordMode, std::function<void(const QString &)> onChanged, QWidget *parent = nullptr);
    bool isTextVisible() const { return _visible; }
    // New label and description (another interface language).
    void setTexts(const QString &label, const QString &description);
    QToolButton *visibilityToggle() const { return _toggle; }

private:
    void applyVisibility();
    bool _visible = false;
    bool _passwordMode;
    QToolButton *_toggle = nullptr;
};

// A labelled path field with an optional browse button that opens the
// folder picker (selectFolder true) or the file picker (false).
class LocationRow : public DebouncedRow {
    Q_OBJECT
public:
    // Replaces the system's pickers (tests): given whether a folder is
    // wanted and the start folder, returns the picked path or nullopt.
    using Picker = std::function<std::optional<QString>(bool selectFolder, const QString &startFolder)>;
    static void setPickerForTesting(Picker picker);
    // Whether a picker opened by any location row is on screen.
    static bool isPickerOpen();

    LocationRow(const QString &label, const QString &description, const QString &initialText, QLineEdit *controller,
                std::optional<bool> selectFolder, bool enabled, std::function<void(const QString &)> onChanged,
                const QString &browseTooltip, QWidget *parent = nullptr);
    QToolButton *browseButton() const { return _browse; }
    // New label (":" is appended), description and browse tooltip.
    void setTexts(const QString &label, const QString &description, const QString &browseTooltip);
    void browse();
    // For a value that must not follow every pause in typing: once set, a
    // picked path and Enter in the field go to `handler` at once, and typing
    // alone reports nothing.
    void setCommitHandler(std::function<void(const QString &)> handler);
    // Enables or disables the field and its browse button; the text stays.
    void setRowEnabled(bool enabled);
    bool isRowEnabled() const { return _enabled; }
    // The folder a folder picker starts in for the given field text.
    static QString startFolderFor(const QString &fieldText);

private:
    std::optional<bool> _selectFolder;
    bool _enabled;
    bool _skipNextChange = false;
    QToolButton *_browse = nullptr;
    std::function<void(const QString &)> _commit;
};
