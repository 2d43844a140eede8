#include "Transcription/TranscriptionRemedyOffers.h"

#include "Platform/ModelHubClient.h"
#include "Platform/Parakeet/LocalParakeetToolkit.h"
#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalModelRefusals.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

// The advice offers another on-device model while one was not refused in this launch, and
// Parakeet once its model is whole on disk and its switch is off.
TEST(TranscriptionRemedyOffers, offerOnlyWhatCanWorkHere)
{
    struct Case
    {
        const char *name;
        QStringList refused;
        bool parakeetOnDisk;
        bool parakeetOn;
        bool anotherModel;
        bool parakeet;
    };
    const QList<Case> cases {
        { "nothing refused, no Parakeet", {}, false, false, true, false },
        { "the chosen model refused", { u"base"_s }, false, false, true, false },
        { "every model refused", { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }, false, false, false, false },
        { "every model refused, Parakeet ready", { u"base"_s, u"small"_s, u"large-v3-v20240930"_s }, true, false, false,
            true },
        { "Parakeet ready and on already", {}, true, true, true, false },
    };
    for (const Case &c : cases) {
        LocalModelRefusals::shared().forgetAll();
        for (const QString &model : c.refused)
            LocalModelRefusals::shared().noted(model, std::make_exception_ptr(ModelHubError(403, u"refused"_s)));
        QTemporaryDir root;
        if (c.parakeetOnDisk) {
            const QDir folder(LocalParakeetToolkit::modelFolder(root.path()));
            ASSERT_TRUE(QDir().mkpath(folder.path()));
            for (const QString &name : { u"source.json"_s, LocalParakeetToolkit::licenceName() }) {
                QFile file(folder.filePath(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setString(u"transcription.engine"_s, u"local"_s);
        defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
        defaults.setString(u"transcription.localModel"_s, u"base"_s);
        defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
        defaults.setBool(u"transcription.parakeetLive"_s, c.parakeetOn);
        const TranscriptionRemedy::Offers offers
            = TranscriptionRemedyOffers::current(defaults, Config::Environment::current(), root.path());
        EXPECT_TRUE(offers.onDevice) << c.name;
        EXPECT_EQ(offers.anotherOnDeviceModel, c.anotherModel) << c.name;
        EXPECT_EQ(offers.parakeetReady, c.parakeet) << c.name;
    }
    LocalModelRefusals::shared().forgetAll();
}

} // namespace VELMORA_UNITY_ID
