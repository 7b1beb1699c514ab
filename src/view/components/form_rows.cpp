/*
 * Builds settings rows around a line edit supplied by the caller and passes its text on through a
 * callback. Typing restarts a 500 ms timer kept in DebouncedRow; the timer, a direct report or the
 * destructor then delivers the text, and each of them clears the pending timer first so that one
 * edit is not delivered twice. A path row can instead give its value to a commit handler, which
 * turns off the reports from typing. The picker override and the picker-open flag are shared by
 * all location rows.
 */
#include "view/components/form_rows.h"

#include "view/components/dialog_host.h"
#include "view/theme/app_theme.h"

#include "util/dprint.h"

#include <QBoxLayout>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace {
// Empty until setPickerForTesting() fills it; while it is empty, browse() opens the system
// dialogs.
LocationRow::Picker &pickerOverride()
{
    static LocationRow::Picker p;
    return p;
}

// One flag for all rows: a second browse() is refused while a picker is still running.
bool g_pickerOpen = false;

QLabel *labelText(const QString &text, double points, bool grey)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPointSizeF(points);
    l->setFont(f);
    if (grey)
        l->setStyleSheet(QStringLiteral("color: %1;").arg(currentTheme().muted().name()));
    l->setWordWrap(true);
    return l;
}
} // namespace

DebouncedRow::DebouncedRow(QLineEdit *controller, std::function<void(const QString &)> onChanged, QWidget *parent)
    : QWidget(parent), _controller(controller), _onChanged(std::move(onChanged))
{
}

DebouncedRow::~DebouncedRow()
{
    // An edit made just before the row goes away still counts.
    if (_pending != 0 && _controller) {
        // The rows make the field their child, and Qt deletes children in ~QWidget, after this
        // body, so the text can still be read here.
        const QString text = _controller->text();
        cancelPending();
        if (_onChanged)
            _onChanged(text);
    }
    cancelPending();
}

void DebouncedRow::scheduleReport()
{
    // Dropping the earlier timer is what restarts the wait: changes at 0, 200 and 400 ms give one
    // report, at 900 ms.
    cancelPending();
    // Remembered so that cancelPending() takes the id back to the clock that issued it.
    _clock = &Clock::get();
    _pending = _clock->callLater(Ms(500), this, [this]() {
        // Zero marks the timer as spent, so the destructor does not report the same text again.
        _pending = 0;
        if (_controller && _onChanged)
            _onChanged(_controller->text());
    });
}

void DebouncedRow::cancelPending()
{
    if (_pending != 0 && _clock)
        _clock->cancel(_pending);
    _pending = 0;
}

void DebouncedRow::report(const QString &text)
{
    // A timer left running would deliver the field's text a second time.
    cancelPending();
    if (_onChanged)
        _onChanged(text);
}

TextInputRow::TextInputRow(const QString &label, const QString &description, const QString &initialText,
                           QLineEdit *controller, bool passwordMode, std::function<void(const QString &)> onChanged,
                           QWidget *parent)
    : DebouncedRow(controller, std::move(onChanged), parent), _passwordMode(passwordMode)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 4, 0, 4);
    _label = labelText(label, 11, false);
    l->addWidget(_label);
    auto *row = new QHBoxLayout();
    // The row becomes the owner: the caller's field is deleted together with it.
    controller->setParent(this);
    // Set before textChanged is connected below, so that filling in the initial value schedules no
    // report.
    controller->setText(initialText);
    row->addWidget(controller, 1);
    if (passwordMode) {
        _toggle = new QToolButton(this);
        _toggle->setAutoRaise(true);
        _toggle->setCursor(Qt::PointingHandCursor);
        row->addWidget(_toggle);
        connect(_toggle, &QToolButton::clicked, this, [this]() {
            _visible = !_visible;
            applyVisibility();
        });
    }
    applyVisibility();
    l->addLayout(row);
    _description = labelText(description, 9, true);
    l->addWidget(_description);
    connect(controller, &QLineEdit::textChanged, this, [this]() { scheduleReport(); });
}

void TextInputRow::setTexts(const QString &label, const QString &description)
{
    _label->setText(label);
    _description->setText(description);
}

void TextInputRow::applyVisibility()
{
    if (!_controller)
        return;
    // Without password mode the text shows whatever _visible says, and isTextVisible() stays false
    // because there is no toggle to change it.
    const bool shown = !_passwordMode || _visible;
    _controller->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    if (_toggle) {
        _toggle->setText(shown ? QStringLiteral("👁") : QStringLiteral("⊘"));
        // The accessible name tells what a click will do, not the present state.
        _toggle->setAccessibleName(shown ? QStringLiteral("hide") : QStringLiteral("show"));
    }
}

void LocationRow::setPickerForTesting(Picker picker)
{
    pickerOverride() = std::move(picker);
}

bool LocationRow::isPickerOpen()
{
    return g_pickerOpen;
}

LocationRow::LocationRow(const QString &label, const QString &description, const QString &initialText,
                         QLineEdit *controller, std::optional<bool> selectFolder, bool enabled,
                         std::function<void(const QString &)> onChanged, const QString &browseTooltip,
                         QWidget *parent)
    : DebouncedRow(controller, std::move(onChanged), parent), _selectFolder(selectFolder), _enabled(enabled)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 4, 0, 4);
    _label = labelText(label + QLatin1Char(':'), 11, false);
    l->addWidget(_label);
    auto *row = new QHBoxLayout();
    controller->setParent(this);
    controller->setText(initialText);
    controller->setReadOnly(!enabled);
    controller->setEnabled(enabled);
    row->addWidget(controller, 10);
    // Tests whether a choice was given, not its value: false still makes a browse button, for
    // files, and only nullopt leaves it out.
    if (selectFolder) {
        _browse = new QToolButton(this);
        _browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        _browse->setToolTip(browseTooltip);
        _browse->setAccessibleName(browseTooltip);
        _browse->setAutoRaise(true);
        _browse->setEnabled(enabled);
        connect(_browse, &QToolButton::clicked, this, &LocationRow::browse);
        row->addWidget(_browse, 1);
    } else {
        row->addStretch(1);
    }
    l->addLayout(row);
    _description = labelText(description, 9, true);
    l->addWidget(_description);
    connect(controller, &QLineEdit::textChanged, this, [this]() {
        // browse() raises this flag around its own setText(), because it delivers the picked path
        // itself.
        if (_skipNextChange) {
            _skipNextChange = false;
            return;
        }
        if (_commit)
            return;
        scheduleReport();
    });
    connect(controller, &QLineEdit::returnPressed, this, [this]() {
        if (_commit && _enabled && _controller)
            _commit(_controller->text());
    });
}

void LocationRow::setTexts(const QString &label, const QString &description, const QString &browseTooltip)
{
    _label->setText(label + QLatin1Char(':'));
    _description->setText(description);
    if (_browse) {
        _browse->setToolTip(browseTooltip);
        _browse->setAccessibleName(browseTooltip);
    }
}

void LocationRow::setRowEnabled(bool enabled)
{
    _enabled = enabled;
    if (_controller) {
        _controller->setReadOnly(!enabled);
        _controller->setEnabled(enabled);
    }
    if (_browse)
        _browse->setEnabled(enabled);
}

void LocationRow::setCommitHandler(std::function<void(const QString &)> handler)
{
    _commit = std::move(handler);
    // A typed change still waiting is dropped, not delivered; from here on values leave only
    // through the handler.
    if (_commit)
        cancelPending();
    // Enter in the field is then the commit, no button of the dialog.
    if (_commit && _controller)
        DialogHost::keepEnterInField(_controller);
}

// An existing file gives its folder, so "/data/logs/a.txt" starts in "/data/logs". Blank text
// gives the home folder; anything else, even a path that does not exist, comes back trimmed.
QString LocationRow::startFolderFor(const QString &fieldText)
{
    QString start = fieldText.trimmed();
    if (start.isEmpty())
        return QDir::homePath();
    const QFileInfo info(start);
    if (info.exists() && info.isFile()) {
        start = info.absolutePath();
        appLogInfo(QStringLiteral("LocationRow: starting the folder picker in the file's folder ") + start);
    }
    return start;
}

void LocationRow::browse()
{
    if (!_enabled || g_pickerOpen || !_selectFolder || !_controller)
        return;
    g_pickerOpen = true;
    const bool folder = *_selectFolder;
    // Only the folder picker starts from the field's text; the file picker starts in the home
    // folder.
    const QString start = folder ? startFolderFor(_controller->text()) : QDir::homePath();
    std::optional<QString> picked;
    // The picker runs its own event loop, in which this row may be deleted. Hence the test of self
    // below comes before any member is touched.
    QPointer<LocationRow> self(this);
    if (pickerOverride()) {
        picked = pickerOverride()(folder, start);
    } else {
        const QString p = folder ? QFileDialog::getExistingDirectory(this, QString(), start)
                                 : QFileDialog::getOpenFileName(this, QString(), start);
        // An empty path means the user cancelled; picked then stays unset and the field keeps its
        // text.
        if (!p.isEmpty())
            picked = p;
    }
    g_pickerOpen = false;
    if (!self || !picked || !_controller)
        return;
    // Paths are kept as the system gives them: "\" is a legal file-name
    // character here.
    _skipNextChange = true;
    _controller->setText(*picked);
    // setText() emits textChanged only when the text differs. Picking the path already in the
    // field leaves the flag raised, and the next typed change would be swallowed if it were not
    // lowered here.
    _skipNextChange = false;
    if (_commit) {
        _commit(*picked);
        return;
    }
    // Goes out without the 500 ms wait and replaces a typed change that was still pending.
    report(*picked);
}
