#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::test {

// Small file helpers for tests that set up or inspect files by hand.

// Replaces the file's bytes in place, so it keeps its inode; fails the test when it cannot.
void write(const QString &path, const QByteArray &bytes);
// The file's bytes; empty when it cannot be read.
QByteArray contentsOf(const QString &path);
// Puts a finished file in place in one step, replacing what is there, for caches that test programs
// running side by side fill at once. (QFile::rename refuses an existing target and then copies over
// it, truncating the file under a reader.) False when it could not; `from` is then removed.
bool moveIntoPlace(const QString &from, const QString &to);

} // namespace velmora::test
