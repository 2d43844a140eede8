/*
 * Writes, reads and renames whole files; a failed write stops the test with a gtest failure, while
 * the other helpers answer through their return values.
 */
#include "TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace velmora::test {

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool moveIntoPlace(const QString &from, const QString &to)
{
    // rename() fails across file systems, so `from` must be made on the one that holds `to`.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    QFile::remove(from);
    return false;
}

} // namespace velmora::test
