#pragma once

// The location pickers other screens open: a folder or file of any remote or
// local root (BrowseRemoteFolderDialog), a folder inside a known remote
// (BrowseFolderSelectDialog) and a remote alone (SelectRemoteDialog). Each
// show() opens its dialog modally over `context`'s window (the main page
// when `context` is null) and completes when it closes; Cancel, the close
// icon and, where allowed, a click outside give the empty result.

#include "controller/pickers/picker_states.h"
#include "model/file_item.h"
#include "model/remote_item.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcoro6/qcoro/qcorotask.h>

class QWidget;

namespace BrowseRemoteFolderDialog {
// The chosen folder, or in file mode the chosen file: its Remote is the
// remote name (or local root such as "/"), its Path lies below that root
// without a leading "/" ("" for the root) and its remoteItem is the remote
// it was picked in. nullptr without a choice. A click outside does not
// close it.
QCoro::Task<FileItemPtr> show(QWidget *context, BrowseRemoteFolderArgs args = {});
} // namespace BrowseRemoteFolderDialog

namespace BrowseFolderSelectDialog {
// The Path of the chosen folder below `remoteName` ("" for its root, no
// leading "/"), or nullopt without a choice. A click outside does not
// close it.
QCoro::Task<std::optional<QString>> show(QWidget *context, QString remoteName, QString initPath);
} // namespace BrowseFolderSelectDialog

namespace SelectRemoteDialog {
// The chosen remote or local root, or nullptr without a choice. A click
// outside closes it without a choice.
QCoro::Task<RemoteItemPtr> show(QWidget *context);
} // namespace SelectRemoteDialog

// Stand-ins for the three dialogs in the tests of the screens that open
// them: while one is set, show() asks it instead of opening the dialog.
struct PickerTestAnswers {
    std::function<FileItemPtr(const BrowseRemoteFolderArgs &)> browseRemoteFolder;
    std::function<std::optional<QString>(const QString &remoteName, const QString &initPath)> browseFolderSelect;
    std::function<RemoteItemPtr()> selectRemote;

    static PickerTestAnswers &instance();
    static void clear() { instance() = PickerTestAnswers{}; }
};
