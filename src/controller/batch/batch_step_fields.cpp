/*
 * Defines which parameter fields each batch step type has and turns the texts typed into them back
 * into step parameters. The field table in parameterFields drives both directions: parametersFor
 * walks the same list, so a field added there is also collected, and a key missing there is
 * dropped. Small builders fill in the field flags, and step types that move data between two
 * places share one four-field layout. Apart from a constant operation list, the functions keep no
 * state and work on their arguments alone.
 */
#include "controller/batch/batch_step_fields.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace batch_step_fields {
BatchParamField remote(const QString &key, const QString &label, const QString &hint)
{
    // The initializer is positional, so its values must follow the member order of
    // BatchParamField: isRemote comes first, then isPath.
    return {key, label, hint, true, false, QString()};
}
BatchParamField path(const QString &key, const QString &label, const QString &hint, const QString &remoteKey)
{
    // remoteKey has to equal the key of a remote field in the same list, since it is the path's
    // only link to its remote.
    return {key, label, hint, false, true, remoteKey};
}
BatchParamField plain(const QString &key, const QString &label, const QString &hint)
{
    return {key, label, hint, false, false, QString()};
}

// Source and destination, each a remote with a path below it.
QList<BatchParamField> transferFields(const QString &srcRemoteHint, const QString &srcPathHint,
                                      const QString &dstRemoteHint, const QString &dstPathHint)
{
    // These four keys are the same for every transfer type and only the hints differ, so texts
    // kept by key still fit after a change from, say, sync to move.
    return {remote(u"src_remote"_s, u"Source Remote"_s, srcRemoteHint),
            path(u"src_path"_s, u"Source Path"_s, srcPathHint, u"src_remote"_s),
            remote(u"dst_remote"_s, u"Destination Remote"_s, dstRemoteHint),
            path(u"dst_path"_s, u"Destination Path"_s, dstPathHint, u"dst_remote"_s)};
}
} // namespace batch_step_fields

QList<BatchParamField> BatchStepFields::parameterFields(BatchStepType type)
{
    using namespace batch_step_fields;
    switch (type) {
    case BatchStepType::mkdir:
        return {remote(u"remote"_s, u"Remote"_s, u"e.g., gdrive"_s),
                path(u"path"_s, u"Path"_s, u"e.g., /backups"_s, u"remote"_s),
                plain(u"folder_name"_s, u"Folder Name"_s, u"e.g., backup_{{current_date}}"_s)};
    case BatchStepType::copy:
    case BatchStepType::copyFolder:
    case BatchStepType::sync:
        return transferFields(u"e.g., local"_s, u"e.g., /data/folder"_s, u"e.g., gdrive"_s,
                              u"e.g., {{step1.full_path}}"_s);
    case BatchStepType::copyFiles:
        return transferFields(u"e.g., local"_s, u"e.g., /data/*.txt or **/*.log"_s, u"e.g., gdrive"_s,
                              u"e.g., /backup"_s);
    case BatchStepType::move:
    case BatchStepType::rename:
        return transferFields(u"e.g., gdrive"_s, u"e.g., /old_folder"_s, u"e.g., gdrive"_s,
                              u"e.g., /new_folder"_s);
    case BatchStepType::del:
        return {remote(u"remote"_s, u"Remote"_s, u"e.g., gdrive"_s),
                path(u"path"_s, u"Path"_s, u"e.g., /old_backup"_s, u"remote"_s)};
    case BatchStepType::filelist:
        return {remote(u"remote"_s, u"Remote"_s, u"e.g., gdrive"_s),
                path(u"path"_s, u"Path"_s, u"e.g., /data"_s, u"remote"_s),
                plain(u"pattern"_s, u"Pattern"_s, u"e.g., *.txt"_s)};
    // Leaves the switch for the empty list below, so parametersFor returns an empty map for this
    // type whatever the texts hold.
    case BatchStepType::unknown:
        break;
    }
    return {};
}

const QList<BatchStepOperation> &BatchStepFields::operations()
{
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid. A `copy` step has no entry here; map its type through shownType before looking
    // it up.
    static const QList<BatchStepOperation> ops{
        {BatchStepType::mkdir, u"Create Folder"_s, u"create_new_folder"_s},
        {BatchStepType::copyFolder, u"Copy Folder"_s, u"folder_copy"_s},
        {BatchStepType::copyFiles, u"Copy File(s)"_s, u"file_copy"_s},
        {BatchStepType::sync, u"Sync"_s, u"sync"_s},
        {BatchStepType::move, u"Move"_s, u"file_move"_s},
        {BatchStepType::rename, u"Rename"_s, u"rename"_s},
        {BatchStepType::del, u"Delete"_s, u"delete"_s},
        {BatchStepType::filelist, u"File List"_s, u"list"_s},
    };
    return ops;
}

BatchStepType BatchStepFields::shownType(BatchStepType type)
{
    return type == BatchStepType::copy ? BatchStepType::copyFolder : type;
}

QMap<QString, QString> BatchStepFields::parametersFor(BatchStepType type, const QMap<QString, QString> &texts)
{
    QMap<QString, QString> out;
    for (const BatchParamField &f : parameterFields(type)) {
        // A key absent from `texts` yields an empty string, so missing and cleared fields are both
        // left out. Text made only of spaces is not empty and is kept.
        const QString text = texts.value(f.key);
        if (!text.isEmpty())
            out.insert(f.key, text);
    }
    return out;
}

QString BatchStepFields::insertVariable(const QString &text, int selectionStart, int selectionLength,
                                        int caretPosition, const QString &name, int *caret)
{
    const QString reference = u"{{"_s + name + u"}}"_s;
    const int size = int(text.size());
    QString out = text;
    int at = size;
    // A selection that starts outside the text counts as none, and the caret position decides
    // instead.
    if (selectionLength > 0 && selectionStart >= 0 && selectionStart < size) {
        at = selectionStart;
        // The length is cut at the end of the text: with "/data/old", start 6, length 10 and name
        // "x", min(10, 9 - 6) = 3 characters are replaced, giving "/data/{{x}}" and a caret at 6 +
        // 5 = 11.
        out.replace(selectionStart, std::min(selectionLength, size - selectionStart), reference);
    } else {
        // A caret equal to `size` is valid and appends; -1 or anything beyond `size` appends too.
        at = caretPosition >= 0 && caretPosition <= size ? caretPosition : size;
        out.insert(at, reference);
    }
    // Callers that don't need the new position may pass null.
    if (caret)
        *caret = at + int(reference.size());
    return out;
}
