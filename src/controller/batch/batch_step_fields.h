#pragma once

#include "db/batch_job.h"

#include <QList>
#include <QMap>
#include <QString>

// One parameter field a step card offers for a step type.
struct BatchParamField {
    QString key;
    QString label;
    QString hint;
    bool isRemote = false; // holds a remote name (or local root)
    bool isPath = false;   // holds a path below the remote of `remoteKey`
    QString remoteKey;
};

// One operation of the step card's type choice.
struct BatchStepOperation {
    BatchStepType type;
    QString label;
    QString icon; // built-in icon name
};

namespace BatchStepFields {
// The fields of a step type, in display order (none for a type the card
// does not know).
QList<BatchParamField> parameterFields(BatchStepType type);
// The operations offered, in order; `copy` is not among them.
const QList<BatchStepOperation> &operations();
// The operation a step of `type` shows as (`copy` shows as Copy Folder).
BatchStepType shownType(BatchStepType type);
// The parameters of the fields of `type` taken from `texts` (by key): every
// non-empty text as typed; keys that are not fields of the type are left out.
QMap<QString, QString> parametersFor(BatchStepType type, const QMap<QString, QString> &texts);

// "{{name}}" put into `text` in place of the selection [selectionStart,
// selectionStart + selectionLength), or, without a selection, at the caret
// (`caretPosition`, the end when it lies outside the text); `caret`
// receives the position right after the inserted text.
QString insertVariable(const QString &text, int selectionStart, int selectionLength, int caretPosition,
                       const QString &name, int *caret);
} // namespace BatchStepFields
