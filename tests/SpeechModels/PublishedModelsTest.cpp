#include "Platform/Whisper/WhisperModelSources.h"
#include "support/RealWhisperModels.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace Qt::StringLiterals;

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace velmora::test;

// Every published model the speech suites run on, fetched and verified before them: scripts/test
// runs this suite as a phase of its own, so that the downloads show with their bytes and time
// apart from the suites. A warm cache only checks the files.
TEST(PublishedModels, everyModelTheSpeechSuitesRunOnIsFetchedAndVerified)
{
    for (const QString &name : { u"tiny"_s, u"base"_s }) {
        const std::optional<WhisperModelSource> source
            = WhisperModelSource::find(WhisperModelSource::catalogue(), name);
        VELMORA_REQUIRE_REAL_WHISPER(
            model, name, source && source->isVerified() ? std::optional(source->manifest) : std::nullopt);
        EXPECT_FALSE(model.path.isEmpty());
    }
    std::cout << "[ fetched ] " << fetchedBytes() << " bytes\n";
}

} // namespace VELMORA_UNITY_ID
