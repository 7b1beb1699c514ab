#pragma once

#include <QByteArray>

// `n` bytes from the operating system's cryptographically secure generator.
// Aborts the process if the generator fails: nothing secret may be made from
// weaker bytes.
QByteArray secureRandomBytes(int n);
