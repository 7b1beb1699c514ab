#pragma once

#include "controller/batch/batch_step_fields.h"

#include <QFrame>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>

#include <functional>

#include <qcoro6/qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

// One step of the batch designer's list: its position and id, the choice of
// operation, one field per parameter of that operation (typed, picked from
// the remotes or folders, or given a variable), the first bad variable
// reference under each field, and the variables the step outputs. Every
// change goes to the designer at once as a new step; the card keeps the
// step the designer last handed it.
class BatchStepCard : public QFrame {
    Q_OBJECT
public:
    // Earlier steps as (id, stored type text), in list order.
    using PreviousSteps = QList<QPair<QString, QString>>;

    BatchStepCard(BatchStep step, int index, PreviousSteps previousSteps, std::function<void()> onDelete,
                  std::function<void(const BatchStep &)> onChanged, QWidget *parent = nullptr);

    // The designer's step for this row again, after a change or a move.
    void setStep(const BatchStep &step, int index, PreviousSteps previousSteps);
    const BatchStep &step() const { return _step; }
    int index() const { return _index; }
    BatchStepType selectedType() const { return _selectedType; }

    // Widgets, for the designer and tests.
    QWidget *dragHandle() const { return _handle; }
    QComboBox *typeBox() const { return _typeBox; }
    QLabel *positionLabel() const { return _position; }
    QLineEdit *field(const QString &key) const { return _paramControllers.value(key); }
    QStringList fieldKeys() const;
    // The error shown under a field, or empty.
    QString fieldError(const QString &key) const;
    // The output chips' texts, in order.
    QStringList outputChips() const;

    // The handlers behind the card's controls.
    void onTypeChanged(BatchStepType type);
    void deleteStep();
    QCoro::Task<> showVariablePicker(QString key);
    QCoro::Task<> showRemotePicker(QString key);
    QCoro::Task<> showPathPicker(QString key, QString remoteKey);

private:
    void initParamControllers();
    void buildFields();
    void refreshErrors();
    void refreshHeader();
    void buildOutputPreview();
    void updateStep();
    void applyTheme();

    BatchStep _step;
    int _index;
    PreviousSteps _previousSteps;
    std::function<void()> _onDelete;
    std::function<void(const BatchStep &)> _onChanged;
    BatchStepType _selectedType;
    QList<BatchParamField> _fields;
    QMap<QString, QLineEdit *> _paramControllers;
    QMap<QString, QLabel *> _errorLabels;

    QWidget *_handle = nullptr;
    QLabel *_position = nullptr;
    QLabel *_id = nullptr;
    QComboBox *_typeBox = nullptr;
    QWidget *_fieldBox = nullptr;
    QVBoxLayout *_fieldLayout = nullptr;
    QWidget *_outputs = nullptr;
    QList<QLabel *> _outputChips;
};
