#pragma once

#include <QString>

// rclone keeps its config file one setting a line ("[name]", then
// "key = value") and writes names, option names and values as it is given
// them: a line feed, a carriage return or a NUL inside one would end its
// line and let the rest be read as sections and settings of its own (a
// target "x\n[left]\nremote = /" re-points the remote "left"). False for
// such a text.
bool fitsOnRcloneConfigLine(const QString &text);
