#include "Platform/Sha256.h"

#include <QFile>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;

namespace {

// The portable path always; the extensions where this processor has them (a machine without
// them still checks the portable path).
std::vector<Sha256::Path> pathsHere()
{
    std::vector<Sha256::Path> paths { Sha256::Path::portable };
    if (Sha256::hasExtensions())
        paths.push_back(Sha256::Path::extensions);
    return paths;
}

const char *nameOf(Sha256::Path path)
{
    return path == Sha256::Path::portable ? "portable" : "extensions";
}

QByteArray digestInPieces(Sha256::Path path, const QByteArray &data, qsizetype piece)
{
    Sha256 hash(path);
    EXPECT_EQ(hash.path(), path);
    for (qsizetype at = 0; at < data.size(); at += piece)
        hash.addData(QByteArrayView(data).sliced(at, std::min(piece, data.size() - at)));
    return hash.result().toHex();
}

TEST(Sha256, choosesTheExtensionsWhereverTheKernelReportsThem)
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    ASSERT_TRUE(cpuinfo.open(QIODevice::ReadOnly));
    const QByteArray flags = cpuinfo.readAll();
    const bool kernelSays = flags.contains(" sha_ni") && flags.contains(" sse4_1") && flags.contains(" ssse3");
    EXPECT_EQ(Sha256::hasExtensions(), kernelSays);
    EXPECT_EQ(Sha256().path(), kernelSays ? Sha256::Path::extensions : Sha256::Path::portable);
    EXPECT_EQ(Sha256(Sha256::Path::portable).path(), Sha256::Path::portable);
    EXPECT_EQ(Sha256(Sha256::Path::extensions).path(), kernelSays ? Sha256::Path::extensions : Sha256::Path::portable);
}

TEST(Sha256, givesTheStandardsTestVectors)
{
    struct Case
    {
        QByteArray message;
        const char *digest;
    };
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
          "nopqrstu",
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1" },
        { QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const Sha256::Path path : pathsHere())
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << nameOf(path) << ", " << c.message.size() << " bytes");
            EXPECT_EQ(digestInPieces(path, c.message, qMax(c.message.size(), qsizetype(1))), c.digest);
            EXPECT_EQ(digestInPieces(path, c.message, 1000), c.digest);
        }
    // Empty pieces, a view with no pointer among them, change nothing.
    for (const Sha256::Path path : pathsHere()) {
        SCOPED_TRACE(nameOf(path));
        Sha256 hash(path);
        hash.addData(QByteArrayView());
        hash.addData("ab");
        hash.addData(QByteArrayView());
        hash.addData("c");
        EXPECT_EQ(hash.result().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
}

TEST(Sha256, agreesWithQtOverEveryLengthAroundTheBlockAndPieceEdges)
{
    QByteArray data(300, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char((i * 131 + 7) % 251);
    // Pieces that land before, on and after the 64-byte blocks and the 56-byte padding edge.
    const qsizetype pieces[] = { 1, 3, 55, 56, 63, 64, 65, 128, 300 };
    for (const Sha256::Path path : pathsHere())
        for (qsizetype length = 0; length <= data.size(); ++length) {
            const QByteArray message = data.left(length);
            const QByteArray expected = QCryptographicHash::hash(message, QCryptographicHash::Sha256).toHex();
            for (const qsizetype piece : pieces) {
                SCOPED_TRACE(testing::Message() << nameOf(path) << ", " << length << " bytes by " << piece);
                EXPECT_EQ(digestInPieces(path, message, piece), expected);
            }
        }
}

TEST(Sha256, agreesWithQtOverMebibyteChunksOfAFileSizedBuffer)
{
    QByteArray data((3 << 20) + 37, Qt::Uninitialized);
    uint32_t x = 2463534242u;
    for (char &byte : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = char(x);
    }
    const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    for (const Sha256::Path path : pathsHere())
        for (const qsizetype piece : { qsizetype(1) << 20, (qsizetype(1) << 20) + 1, qsizetype(4093) }) {
            SCOPED_TRACE(testing::Message() << nameOf(path) << " by " << piece);
            EXPECT_EQ(digestInPieces(path, data, piece), expected);
        }
}

} // namespace

} // namespace VELMORA_UNITY_ID
