#include "Persistence/PrivateFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

TEST(PrivateFiles, readWholeGivesEveryByteWhateverTheSizeAndStampsWhatItRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"file.json"_s);
    // Around the one spare byte the buffer starts with, and the 4 KiB it grows by.
    for (const qsizetype size : { 0, 1, 4095, 4096, 4097, 8193, 300000 }) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char('a' + i % 26);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), size);
        file.close();

        PrivateFiles::FileStamp stamp;
        const std::optional<QByteArray> read = PrivateFiles::readWhole(path, &stamp);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, bytes);
        EXPECT_EQ(stamp, PrivateFiles::stampOf(path));
    }
    EXPECT_EQ(PrivateFiles::readWhole(dir.filePath(u"missing.json"_s)), std::nullopt);
    EXPECT_EQ(PrivateFiles::readWhole(dir.path()), std::nullopt) << "a folder is not a file";
}

} // namespace VELMORA_UNITY_ID
