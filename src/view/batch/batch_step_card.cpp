/*
 * Builds an editable card for one batch step and turns its input back into a BatchStep. The
 * selected operation decides the parameter fields: initParamControllers makes the line edits,
 * buildFields lays them out, and the two must run in that order. An edit or a change of operation
 * ends in updateStep, which rebuilds _step from the field texts and passes it to the designer's
 * callback; setStep brings the designer's step, position and earlier steps back in. The pickers
 * are coroutines that outlive the click that started them, so after each wait they check that the
 * card still exists before writing to a field.
 */
#include "view/batch/batch_step_card.h"

#include "controller/batch/batch_variables.h"
#include "l10n/localization_scope.h"
#include "view/batch/variable_picker.h"
#include "view/components/workflow_errors.h"
#include "view/pickers/pickers.h"
#include "view/resources_init.h"
#include "view/theme/app_theme.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace batch_step_card {
// Shared by the operation row and the parameter rows, so their inputs line up in one column.
constexpr int kLabelWidth = 100;

QIcon themedIcon(const QString &name, const QColor &color, qreal dpr, int size = 16)
{
    return QIcon(tintedIcon(tarnIcon(name), QSize(size, size), color, dpr));
}

// Ids, stored type names and error messages can hold any characters. Without the fixed format
// QLabel would guess, and text that looks like markup would be rendered instead of shown
// literally.
QLabel *plain(const QString &text)
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace batch_step_card

// _selectedType is read from _step, not from the moved-from parameter, which works only because
// _step is declared before it in the class. Nothing here calls onChanged: the initial texts are
// set before the fields' signals are connected.
BatchStepCard::BatchStepCard(BatchStep step, int index, PreviousSteps previousSteps, std::function<void()> onDelete,
                             std::function<void(const BatchStep &)> onChanged, QWidget *parent)
    : QFrame(parent), _step(std::move(step)), _index(index), _previousSteps(std::move(previousSteps)),
      _onDelete(std::move(onDelete)), _onChanged(std::move(onChanged)), _selectedType(_step.type())
{
    using namespace batch_step_card;
    // The object names set here and on the header, position and footer are the selectors of the
    // style sheet in applyTheme; renaming one drops its styling.
    setObjectName(u"batchStepCard"_s);
    setAttribute(Qt::WA_StyledBackground);
    const AppTheme &t = currentTheme();
    const qreal dpr = devicePixelRatioF();

    auto *v = new QVBoxLayout(this);
    // One pixel on each side keeps the header and footer strips from painting over the card's
    // border.
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);

    // Header: drag handle, position circle, id, delete.
    auto *header = new QWidget;
    header->setObjectName(u"cardHeader"_s);
    header->setAttribute(Qt::WA_StyledBackground);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(8, 4, 4, 4);
    h->setSpacing(8);
    auto *handle = new QLabel;
    handle->setObjectName(u"dragHandle"_s);
    handle->setPixmap(tintedIcon(tarnIcon(u"drag_indicator"_s), QSize(18, 18), t.text, dpr));
    handle->setCursor(Qt::OpenHandCursor);
    handle->setToolTip(AppLocalizations::of().dragToReorder());
    _handle = handle;
    h->addWidget(handle);
    _position = new QLabel;
    _position->setObjectName(u"position"_s);
    _position->setAlignment(Qt::AlignCenter);
    // The 22 pixel square becomes a circle through the 11 pixel radius in applyTheme; change both
    // together.
    _position->setFixedSize(22, 22);
    h->addWidget(_position);
    _id = plain(QString());
    _id->setObjectName(u"stepId"_s);
    QFont idFont = _id->font();
    idFont.setWeight(QFont::DemiBold);
    _id->setFont(idFont);
    h->addWidget(_id, 1);
    auto *del = new QToolButton;
    del->setObjectName(u"deleteStep"_s);
    del->setIcon(themedIcon(u"delete"_s, t.error, dpr));
    del->setAutoRaise(true);
    del->setToolTip(u"Delete step"_s);
    connect(del, &QToolButton::clicked, this, &BatchStepCard::deleteStep);
    h->addWidget(del);
    v->addWidget(header);

    // Body: operation, then the fields of the operation.
    auto *body = new QWidget;
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(12, 8, 12, 8);
    b->setSpacing(6);
    auto *opRow = new QHBoxLayout;
    opRow->setSpacing(0);
    auto *opLabel = plain(u"Operation"_s);
    opLabel->setFixedWidth(kLabelWidth);
    opRow->addWidget(opLabel);
    _typeBox = new QComboBox;
    _typeBox->setObjectName(u"operation"_s);
    for (const BatchStepOperation &op : BatchStepFields::operations())
        _typeBox->addItem(themedIcon(op.icon, t.text, dpr), op.label, int(op.type));
    if (_selectedType == BatchStepType::unknown) {
        // A stored type this version does not know: shown as it is stored,
        // until another operation is chosen.
        _typeBox->addItem(_step.typeText(), int(BatchStepType::unknown));
    }
    _typeBox->setCurrentIndex(_typeBox->findData(int(BatchStepFields::shownType(_selectedType))));
    // activated fires only when the user picks an entry, so the setCurrentIndex calls here and in
    // onTypeChanged don't come back as another change.
    connect(_typeBox, &QComboBox::activated, this,
            [this](int i) { onTypeChanged(BatchStepType(_typeBox->itemData(i).toInt())); });
    opRow->addWidget(_typeBox, 1);
    b->addLayout(opRow);
    _fieldBox = new QWidget;
    _fieldLayout = new QVBoxLayout(_fieldBox);
    _fieldLayout->setContentsMargins(0, 0, 0, 0);
    _fieldLayout->setSpacing(4);
    b->addWidget(_fieldBox);
    v->addWidget(body);

    // Footer: the outputs.
    _outputs = new QWidget;
    _outputs->setObjectName(u"cardFooter"_s);
    _outputs->setAttribute(Qt::WA_StyledBackground);
    v->addWidget(_outputs);

    // The controllers must exist before buildFields places them, and buildFields ends by
    // validating them, which needs _index and _previousSteps already set.
    initParamControllers();
    buildFields();
    buildOutputPreview();
    refreshHeader();
    applyTheme();
    connect(&ThemeNotifier::instance(), &ThemeNotifier::changed, this, &BatchStepCard::applyTheme);
}

void BatchStepCard::applyTheme()
{
    const AppTheme &t = currentTheme();
    // The accent is made mostly transparent, a little stronger on dark themes (40 of 255 against
    // 22). HexArgb is needed to carry that alpha into the style sheet, as the default colour name
    // leaves it out.
    const QString strip = AppTheme::withAlpha(t.firstAccent(), t.isDark() ? 40 : 22).name(QColor::HexArgb);
    // The strips' 7 pixel corners are the card's 8 pixel radius less its 1 pixel border, so they
    // follow the inside of the frame.
    setStyleSheet(u"#batchStepCard { background: %1; border: 1px solid %2; border-radius: 8px; }"
                  " #cardHeader { background: %3; border-top-left-radius: 7px; border-top-right-radius: 7px; }"
                  " #cardFooter { background: %3; border-bottom-left-radius: 7px; border-bottom-right-radius: 7px; }"
                  " #position { background: %4; color: %5; border-radius: 11px; font-weight: 600; }"_s
                      .arg(t.surface.name(), AppTheme::withAlpha(t.divider, 160).name(QColor::HexArgb), strip,
                           t.primary.name(), t.onPrimary.name()));
}

void BatchStepCard::refreshHeader()
{
    // _index counts from zero and the user sees positions from one: index 0 shows as 1.
    _position->setText(QString::number(_index + 1));
    _id->setText(_step.id());
}

// Leaves the operation and the field texts as they are, so typing isn't disturbed when the
// designer answers a change. The caller should pass a step whose type and parameters the card
// already shows, since the next edit rebuilds the step from the fields.
void BatchStepCard::setStep(const BatchStep &step, int index, PreviousSteps previousSteps)
{
    // Compared before _step is overwritten. The output chips spell out the id, so they are rebuilt
    // only when it differs.
    const bool idChanged = step.id() != _step.id();
    _step = step;
    _index = index;
    _previousSteps = std::move(previousSteps);
    refreshHeader();
    if (idChanged)
        buildOutputPreview();
    // Needed even when the texts are unchanged: a move alters which steps come earlier, and with
    // that which variable references are valid.
    refreshErrors();
}

// The new line edits have no parent until buildFields puts them into rows, so each call must be
// followed by buildFields.
void BatchStepCard::initParamControllers()
{
    // Controllers of an earlier type go with their rows (buildFields).
    _paramControllers.clear();
    _fields = BatchStepFields::parameterFields(_selectedType);
    // Read from the current step, which after a change of operation still holds the old
    // parameters. A key that both operations use therefore keeps its text, and a key the step
    // lacks starts empty.
    const QMap<QString, QString> params = _step.parameters();
    for (const BatchParamField &f : std::as_const(_fields)) {
        auto *edit = new QLineEdit(params.value(f.key));
        edit->setObjectName(f.key);
        _paramControllers.insert(f.key, edit);
    }
}

void BatchStepCard::buildFields()
{
    using namespace batch_step_card;
    // takeAt hands over the layout item but not its widget, so both are released here. The old
    // rows, with their line edits and error labels, go when control returns to the event loop.
    while (QLayoutItem *item = _fieldLayout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    // Emptied along with the rows, so refreshErrors can't reach a label that is about to be
    // deleted.
    _errorLabels.clear();
    const AppTheme &t = currentTheme();
    const qreal dpr = devicePixelRatioF();
    for (const BatchParamField &f : std::as_const(_fields)) {
        QLineEdit *edit = _paramControllers.value(f.key);
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(0);
        auto *label = plain(f.label);
        label->setFixedWidth(kLabelWidth);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(0, 5, 0, 0);
        h->addWidget(label);
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        edit->setPlaceholderText(f.hint);
        edit->setFixedHeight(28);
        // Copied because the actions run long after this loop, when _fields may have been replaced
        // by another operation's list.
        const QString key = f.key;
        const auto addAction = [&](const QString &name, const QString &icon, const QString &tip,
                                   std::function<void()> run) {
            QAction *a = edit->addAction(themedIcon(icon, t.text, dpr), QLineEdit::TrailingPosition);
            a->setObjectName(name);
            a->setToolTip(tip);
            a->setText(tip);
            connect(a, &QAction::triggered, this, std::move(run));
        };
        // A remote field offers only the remote picker, a path field the folder picker and the
        // variable picker, and other fields just the variable picker.
        if (f.isRemote) {
            addAction(u"browseRemotes"_s, u"folder"_s, u"Browse remotes"_s,
                      [this, key] {
                          startUserTask(this, u"Choosing a remote for a batch step"_s, showRemotePicker(key));
                      });
        } else if (f.isPath) {
            const QString remoteKey = f.remoteKey;
            addAction(u"browseFolder"_s, u"folder"_s, u"Browse folder"_s,
                      [this, key, remoteKey] {
                          startUserTask(this, u"Choosing a folder for a batch step"_s, showPathPicker(key, remoteKey));
                      });
        }
        if (!f.isRemote)
            addAction(u"insertVariable"_s, u"data_object"_s, u"Insert variable"_s,
                      [this, key] {
                          startUserTask(this, u"Choosing a variable for a batch step"_s, showVariablePicker(key));
                      });
        // Fires for setText as well as for typing, so a picker that writes a single field needs no
        // updateStep call of its own.
        connect(edit, &QLineEdit::textChanged, this, [this] {
            refreshErrors();
            updateStep();
        });
        column->addWidget(edit);
        auto *error = plain(QString());
        error->setObjectName(f.key + u"Error"_s);
        error->setWordWrap(true);
        QFont ef = error->font();
        ef.setPointSizeF(ef.pointSizeF() * 0.85);
        error->setFont(ef);
        error->setStyleSheet(u"color: %1;"_s.arg(t.error.name()));
        error->hide();
        _errorLabels.insert(f.key, error);
        column->addWidget(error);
        h->addLayout(column, 1);
        _fieldLayout->addWidget(row);
    }
    refreshErrors();
}

void BatchStepCard::refreshErrors()
{
    // All fields are checked again, whichever one changed. Each label shows one message: if a text
    // has a valid reference followed by two bad ones, the first bad one is reported.
    for (auto it = _paramControllers.cbegin(); it != _paramControllers.cend(); ++it) {
        QString message;
        const QList<VariableValidation> checks =
            VariableResolver::validateForStep(it.value()->text(), _index, _previousSteps);
        for (const VariableValidation &c : checks) {
            if (!c.isValid) {
                message = c.errorMessage.value_or(QString());
                break;
            }
        }
        if (QLabel *l = _errorLabels.value(it.key())) {
            l->setText(message);
            l->setVisible(!message.isEmpty());
        }
    }
}

void BatchStepCard::buildOutputPreview()
{
    using namespace batch_step_card;
    // A widget takes a new layout only once the old one is gone. Deleting a layout leaves its
    // widgets alive, so they are removed separately; only direct children are listed, because each
    // deletes its own children and a nested chip would otherwise be deleted twice.
    delete _outputs->layout();
    qDeleteAll(_outputs->findChildren<QWidget *>(Qt::FindDirectChildrenOnly));
    _outputChips.clear();
    const AppTheme &t = currentTheme();
    auto *h = new QHBoxLayout(_outputs);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(6);
    auto *icon = new QLabel;
    icon->setPixmap(tintedIcon(tarnIcon(u"output"_s), QSize(14, 14), t.text, devicePixelRatioF()));
    h->addWidget(icon, 0, Qt::AlignTop);
    auto *caption = plain(u"Outputs:"_s);
    QFont cf = caption->font();
    cf.setPointSizeF(cf.pointSizeF() * 0.9);
    caption->setFont(cf);
    h->addWidget(caption, 0, Qt::AlignTop);
    auto *chips = new QWidget;
    new BatchChipWrapLayout(chips, 4);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Chips use 80% of the card's font size but not less than 7.5 points: 10 gives 8, while 9
    // would give 7.2 and is raised to 7.5.
    mono.setPointSizeF(std::max(7.5, font().pointSizeF() * 0.8));
    for (const QString &name : BatchStepTypeExtension::outputVariables(_selectedType)) {
        // The text is the reference in the form a user can copy into a later step: id s1 with
        // output path gives {{s1.path}}.
        auto *chip = plain(u"{{"_s + _step.id() + u"."_s + name + u"}}"_s);
        chip->setFont(mono);
        chip->setTextInteractionFlags(Qt::TextSelectableByMouse);
        chip->setStyleSheet(u"background: %1; border-radius: 4px; padding: 1px 5px;"_s.arg(
            AppTheme::withAlpha(t.secondAccent(), 45).name(QColor::HexArgb)));
        chips->layout()->addWidget(chip);
        _outputChips.append(chip);
    }
    h->addWidget(chips, 1);
}

QStringList BatchStepCard::fieldKeys() const
{
    QStringList out;
    // Taken from _fields to keep the display order; _paramControllers is a map sorted by key.
    for (const BatchParamField &f : _fields)
        out.append(f.key);
    return out;
}

QString BatchStepCard::fieldError(const QString &key) const
{
    const QLabel *l = _errorLabels.value(key);
    // isHidden tells whether the label itself was hidden, so this also answers correctly while the
    // card is not yet on screen, when isVisible would be false.
    return l && !l->isHidden() ? l->text() : QString();
}

QStringList BatchStepCard::outputChips() const
{
    QStringList out;
    for (const QLabel *l : _outputChips)
        out.append(l->text());
    return out;
}

void BatchStepCard::onTypeChanged(BatchStepType type)
{
    if (type == _selectedType || type == BatchStepType::unknown)
        return;
    _selectedType = type;
    // The new entry is selected before the unknown one is removed, so the removal never takes away
    // the current entry. After that the unknown type can't be chosen again.
    if (const int i = _typeBox->findData(int(BatchStepFields::shownType(type))); i >= 0)
        _typeBox->setCurrentIndex(i);
    if (const int u = _typeBox->findData(int(BatchStepType::unknown)); u >= 0)
        _typeBox->removeItem(u);
    initParamControllers();
    buildFields();
    buildOutputPreview();
    updateStep();
}

void BatchStepCard::deleteStep()
{
    // Keep this call last: the callback may lead to the card's removal, so no member should be
    // touched after it.
    if (_onDelete)
        _onDelete();
}

void BatchStepCard::updateStep()
{
    QMap<QString, QString> texts;
    for (auto it = _paramControllers.cbegin(); it != _paramControllers.cend(); ++it)
        texts.insert(it.key(), it.value()->text());
    // _step is replaced even without a callback, because the next change of operation takes its
    // starting texts from it.
    _step = _step.copyWith(_selectedType, BatchStepFields::parametersFor(_selectedType, texts));
    if (_onChanged)
        _onChanged(_step);
}

// The key is taken by value, as in the other pickers: a reference could dangle once the coroutine
// is suspended. The field is held in a QPointer because choosing another operation meanwhile
// deletes its row.
QCoro::Task<> BatchStepCard::showVariablePicker(QString key)
{
    QPointer<QLineEdit> edit = _paramControllers.value(key);
    if (!edit)
        co_return;
    // Taken now: the picker takes the focus from the field.
    const int start = edit->selectionStart();
    const int length = int(edit->selectedText().size());
    const int caretAt = edit->cursorPosition();
    const QStringList suggestions = VariableResolver::getAutocompleteSuggestions(_index, _previousSteps);
    const QPointer<BatchStepCard> self(this);
    const std::optional<QString> name = co_await VariablePickerDialog::show(this, suggestions);
    if (!self || !edit || !name)
        co_return;
    int caret = 0;
    const QString text = BatchStepFields::insertVariable(edit->text(), start, length, caretAt, *name, &caret);
    edit->setText(text); // redraws and hands the step on
    // Must follow setText, which moves the cursor to the end of the text.
    edit->setCursorPosition(caret);
    edit->setFocus();
}

QCoro::Task<> BatchStepCard::showRemotePicker(QString key)
{
    const QPointer<BatchStepCard> self(this);
    const RemoteItemPtr remote = co_await SelectRemoteDialog::show(this);
    if (!self || !remote)
        co_return;
    // Looked up again after the wait, since the operation may have changed; if it has no such
    // field, the choice is dropped.
    if (QLineEdit *edit = _paramControllers.value(key))
        edit->setText(remote->remoteName);
}

// Works in two ways. With a remote already entered, the user browses that remote and only the path
// changes; otherwise the user picks a folder from any remote and both fields are filled.
QCoro::Task<> BatchStepCard::showPathPicker(QString key, QString remoteKey)
{
    const QPointer<BatchStepCard> self(this);
    QLineEdit *pathEdit = _paramControllers.value(key);
    QLineEdit *remoteEdit = _paramControllers.value(remoteKey);
    if (!pathEdit)
        co_return;
    const QString remote = remoteEdit ? remoteEdit->text() : QString();
    if (!remote.isEmpty()) {
        const std::optional<QString> path = co_await BrowseFolderSelectDialog::show(this, remote, pathEdit->text());
        if (!self || !path)
            co_return;
        if (QLineEdit *e = _paramControllers.value(key))
            e->setText(*path);
        co_return;
    }
    BrowseRemoteFolderArgs args;
    args.initPath = pathEdit->text();
    const FileItemPtr folder = co_await BrowseRemoteFolderDialog::show(this, args);
    if (!self || !folder)
        co_return;
    const QString remoteName = folder->remoteItem ? folder->remoteItem->remoteName : QString();
    // Both fields first, then one step with both.
    QLineEdit *r = _paramControllers.value(remoteKey);
    QLineEdit *p = _paramControllers.value(key);
    // With signals on, the first setText would hand the designer a step pairing the new remote
    // with the old path. Either field may be missing, hence the null checks.
    for (QLineEdit *e : {r, p})
        if (e)
            e->blockSignals(true);
    if (r)
        r->setText(remoteName);
    if (p)
        p->setText(folder->Path);
    for (QLineEdit *e : {r, p})
        if (e)
            e->blockSignals(false);
    // The blocked signals would have triggered these two calls, so they are made once by hand
    // after both texts are in place.
    refreshErrors();
    updateStep();
}
