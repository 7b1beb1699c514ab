#pragma once

// The rules for flags given to rclone as text, in plain C++: the launcher
// checks a kept command line with them before the application's libraries
// are loaded (util/rclone_flags.h applies them to the user's flags).

#include <string>
#include <string_view>
#include <vector>

// The application's own global flag: folders on S3 kept as marker objects.
// An rclone that lacks it is started without it.
inline constexpr const char *kDirectoryMarkersFlag = "--s3-directory-markers";
// The global flags of the embedded rclone when the user set none.
inline constexpr const char *kDefaultRcloneGlobalFlags = kDirectoryMarkersFlag;

// Whether a flag name (without "--") is never passed on to rclone from
// text: it hands rclone a file or a program of the text's choosing, or
// touches the remote control or the configuration.
bool isRefusedRcloneFlagName(std::string_view name);

// The name of "--name" or "--name=value" (a lower-case name of letters,
// digits and dashes); empty when `flag` has another form.
std::string_view rcloneFlagName(std::string_view flag);

// The pieces of a global-flags text split at every run of semicolons and
// white space, each without one leading and one trailing quotation mark.
std::vector<std::string> splitRcloneFlagText(std::string_view text);
