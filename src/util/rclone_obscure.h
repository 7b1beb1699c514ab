#pragma once

#include <QString>

#include <optional>

// rclone's "obscured" form of a configuration password, the form its
// configuration file keeps and its config calls accept with "noObscure".
// It hides a password from a casual look, nothing more: rclone's key is
// public. We send passwords only in this form, so no log level of rclone
// ever writes one in clear.
//
// The form: a random 16-byte IV followed by the UTF-8 text encrypted with
// AES-256-CTR under rclone's fixed key, Base64 (URL alphabet, no padding).
// nullopt only when the cipher fails.
std::optional<QString> rcloneObscure(const QString &plain);
