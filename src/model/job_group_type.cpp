/*
 * Translates job kinds to text and back through one shared table, so both directions use the same
 * wording; a kind or text without a row falls through to the empty result.
 */
#include "model/job_group_type.h"

#include <array>
#include <utility>

namespace {
constexpr std::array<std::pair<JobGroupType, const char *>, 8> kTexts{{
    {JobGroupType::copy, "Copy"},
    {JobGroupType::move, "Move"},
    {JobGroupType::download, "Download"},
    {JobGroupType::del, "Delete"},
    {JobGroupType::sync, "Sync"},
    {JobGroupType::newFolder, "New Folder"},
    {JobGroupType::rename, "Rename"},
    {JobGroupType::upload, "Upload"},
}};
}

QString jobGroupTypeText(JobGroupType type)
{
    for (const auto &[t, text] : kTexts) {
        if (t == type)
            return QString::fromLatin1(text);
    }
    return QString();
}

JobGroupType jobGroupTypeFromText(const QString &text)
{
    for (const auto &[t, name] : kTexts) {
        // The match is exact and case-sensitive: "copy" gives `none`.
        if (text == QLatin1String(name))
            return t;
    }
    return JobGroupType::none;
}
