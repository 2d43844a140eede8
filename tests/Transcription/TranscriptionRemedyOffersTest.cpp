#include "Transcription/TranscriptionRemedyOffers.h"

#include "Models/Transcription/TranscriptionRemedy.h"
#include "Platform/ModelHubClient.h"
#include "Platform/NetworkReachability.h"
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

// A model whose download could not reach the hub: the advice says it downloads by itself once the
// network is back and names only what needs no download meanwhile; another catalogue model only
// where one is already on disk. The failure says whether the computer was offline.
TEST(TranscriptionRemedyOffers, awaitingTheNetworkOffersOnlyWhatNeedsNoDownload)
{
    LocalModelRefusals &refusals = LocalModelRefusals::shared();
    refusals.forgetAll();
    NetworkReachability network;
    refusals.followNetwork(&network);
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setString(u"transcription.engine"_s, u"local"_s);
    defaults.setString(u"transcription.localModelProvenance"_s, u"user"_s);
    defaults.setString(u"transcription.localModel"_s, u"base"_s);
    defaults.setBool(u"transcription.localModelHardwareDefaultV2"_s, true);
    const auto unreachable = std::make_exception_ptr(ModelHubError(0, u"Host hub.example not found"_s, true, true));
    struct Case
    {
        const char *name;
        NetworkReachability::State network;
        QStringList onDisk;
        QString failure;
        bool anotherModel;
    };
    const QString offline = u"This computer is offline, and the Basic on-device model needs to download once "_s
                            u"before it can transcribe."_s;
    const QString outOfReach = u"The model hub can't be reached from this computer, and the Basic on-device model "_s
                               u"needs to download once before it can transcribe."_s;
    const QList<Case> cases {
        { "offline, nothing else here", NetworkReachability::State::offline, {}, offline, false },
        { "offline, only the chosen one counted on disk", NetworkReachability::State::offline, { u"base"_s }, offline,
            false },
        { "offline, Better already here", NetworkReachability::State::offline, { u"small"_s }, offline, true },
        { "online, the hub out of reach", NetworkReachability::State::online, {}, outOfReach, false },
    };
    QTemporaryDir parakeet;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        refusals.forgetAll();
        network.note(c.network);
        try {
            std::rethrow_exception(refusals.noted(u"base"_s, unreachable));
        } catch (const LocalModelOutOfReach &error) {
            EXPECT_EQ(error.userMessage(), c.failure);
            EXPECT_EQ(error.computerOffline(), c.network == NetworkReachability::State::offline);
        }
        // Remembered: every later chunk gets the same sentence without asking.
        try {
            refusals.throwIfRefused(u"base"_s);
            ADD_FAILURE() << "not remembered";
        } catch (const LocalModelOutOfReach &error) {
            EXPECT_EQ(error.userMessage(), c.failure);
        }
        const TranscriptionRemedy::Offers offers
            = TranscriptionRemedyOffers::current(defaults, Config::Environment::current(), parakeet.path(),
                [&](const QString &model) { return c.onDisk.contains(model); });
        EXPECT_TRUE(offers.awaitingNetwork);
        EXPECT_EQ(offers.anotherOnDeviceModel, c.anotherModel);
        EXPECT_FALSE(offers.cloudAvailable);
    }
    // The network's return ends the wait: the advice is the usual one again.
    EXPECT_TRUE(refusals.networkReturned());
    EXPECT_FALSE(refusals.networkReturned());
    EXPECT_NO_THROW(refusals.throwIfRefused(u"base"_s));
    const TranscriptionRemedy::Offers after = TranscriptionRemedyOffers::current(
        defaults, Config::Environment::current(), parakeet.path(), [](const QString &) { return false; });
    EXPECT_FALSE(after.awaitingNetwork);
    EXPECT_TRUE(after.anotherOnDeviceModel);
    refusals.followNetwork(nullptr);
    refusals.forgetAll();

    const auto offered = [](bool cloud, bool another, bool parakeet, bool awaiting) {
        TranscriptionRemedy::Offers offers;
        offers.cloudAvailable = cloud;
        offers.anotherOnDeviceModel = another;
        offers.parakeetReady = parakeet;
        offers.awaitingNetwork = awaiting;
        return offers;
    };
    struct Advice
    {
        TranscriptionRemedy::Offers offers;
        QString text;
    };
    const QList<Advice> advice {
        { offered(false, false, false, true),
            u"It downloads by itself once the network is back. Meanwhile you can retry from the audio setup, or use a "_s
            u"model file of your own in Settings → Transcription."_s },
        { offered(true, true, true, true),
            u"It downloads by itself once the network is back. Meanwhile you can retry from the audio setup, pick an "_s
            u"on-device model that's already downloaded, turn on Parakeet, switch to a cloud engine, or use a model "_s
            u"file of your own in Settings → Transcription."_s },
        { offered(false, true, false, false),
            u"Retry from the audio setup, or pick another on-device model in Settings → Transcription."_s },
    };
    for (const Advice &a : advice)
        EXPECT_EQ(TranscriptionRemedy::advice(a.offers), a.text);
}

} // namespace VELMORA_UNITY_ID
