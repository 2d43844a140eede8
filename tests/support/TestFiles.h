#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::test {

// Small file helpers for tests that set up or inspect files by hand.

// Replaces the file's bytes in place, so it keeps its inode; fails the test when it cannot.
void write(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray contentsOf(const QString &path);

} // namespace velmora::test
