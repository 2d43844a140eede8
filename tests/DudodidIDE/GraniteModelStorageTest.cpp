#include "DudodidIDE/GraniteModelStorage.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace velmora {
namespace {

// The four variables for one test, restored after it.
class GraniteModelStorageEnvironment : public ::testing::Test
{
protected:
    static constexpr const char *names[]
        = { "DUDODID_IDE_HUB_DIRECTORY", "HF_HUB_CACHE", "HF_HOME", "DUDODID_IDE_COREML_CACHE_DIRECTORY" };

    void SetUp() override
    {
        for (const char *name : names) {
            m_saved.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        for (qsizetype index = 0; index < m_saved.size(); ++index) {
            if (m_saved[index])
                qputenv(names[index], *m_saved[index]);
            else
                qunsetenv(names[index]);
        }
    }

    QList<std::optional<QByteArray>> m_saved;
};

TEST_F(GraniteModelStorageEnvironment, DefaultsAndOverrides)
{
    const GraniteModelStorage platform = GraniteModelStorage::platformDefault();
    EXPECT_TRUE(platform.hubDirectory().endsWith(u"/huggingface"_s));
    EXPECT_EQ(platform.downloadCacheDirectory(), QDir::homePath() + u"/.cache/huggingface/hub"_s);
    EXPECT_TRUE(platform.compiledCoreMLDirectory()->endsWith(u"/DudodidIDE/CoreML"_s));
    EXPECT_EQ(GraniteModelStorage::defaultStorage(), platform);

    qputenv("HF_HOME", "/srv/hf");
    EXPECT_EQ(GraniteModelStorage::defaultStorage().downloadCacheDirectory(), u"/srv/hf/hub"_s);
    qputenv("HF_HUB_CACHE", "~/cache/../hub-cache");
    qputenv("DUDODID_IDE_HUB_DIRECTORY", "/data/./models-root");
    qputenv("DUDODID_IDE_COREML_CACHE_DIRECTORY", "/tmp/coreml");
    const GraniteModelStorage overridden = GraniteModelStorage::defaultStorage();
    EXPECT_EQ(overridden.downloadCacheDirectory(), QDir::homePath() + u"/hub-cache"_s);
    EXPECT_EQ(overridden.hubDirectory(), u"/data/models-root"_s);
    EXPECT_EQ(overridden.modelsDirectory(), u"/data/models-root/models"_s);
    EXPECT_EQ(overridden.compiledCoreMLDirectory(), u"/tmp/coreml"_s);

    // Empty or relative values would point into whatever the current folder is: they count as unset.
    qputenv("HF_HUB_CACHE", "");
    qputenv("HF_HOME", "relative/hf");
    qputenv("DUDODID_IDE_HUB_DIRECTORY", "models");
    qputenv("DUDODID_IDE_COREML_CACHE_DIRECTORY", "");
    EXPECT_EQ(GraniteModelStorage::defaultStorage(), platform);
}

TEST(GraniteModelStorageTest, PathsAreCleanedAndCompared)
{
    EXPECT_EQ(GraniteModelStorage(u"/a/b/../c"_s), GraniteModelStorage(u"/a/c"_s));
    EXPECT_NE(GraniteModelStorage(u"/a"_s), GraniteModelStorage(u"/a"_s, u"/cache"_s));
    EXPECT_EQ(GraniteModelStorage(u"/x"_s).modelsDirectory(), u"/x/models"_s);
}

} // namespace
} // namespace velmora
