#include "model/job_group_info.h"

#include <array>

namespace {
struct TypeText {
    JobGroupType type;
    const char *text;
};
constexpr std::array<TypeText, 8> kTypeTexts{{
    {JobGroupType::copy, "Copy"},
    {JobGroupType::move, "Move"},
    {JobGroupType::download, "Download"},
    {JobGroupType::delete_, "Delete"},
    {JobGroupType::sync, "Sync"},
    {JobGroupType::newFolder, "New Folder"},
    {JobGroupType::rename, "Rename"},
    {JobGroupType::upload, "Upload"},
}};
} // namespace

QString jobGroupTypeText(JobGroupType type)
{
    for (const TypeText &t : kTypeTexts) {
        if (t.type == type)
            return QString::fromLatin1(t.text);
    }
    return {};
}

JobGroupType jobGroupTypeFromText(const QString &text)
{
    for (const TypeText &t : kTypeTexts) {
        if (text == QLatin1String(t.text))
            return t.type;
    }
    return JobGroupType::none;
}
