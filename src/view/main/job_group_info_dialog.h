#pragma once

#include "controller/shell/job_group_details.h"

#include <optional>

class QDialog;
class QWidget;

// The details of one stored job group and its transferred files ("Job
// details"), or the "not found" form without a group. Returns at once with
// the dialog (it deletes itself when closed).
QDialog *showJobGroupInfoDialog(QWidget *context, const std::optional<DbJobGroupInfo> &group,
                                const std::optional<QList<DbTransferredItem>> &files);
