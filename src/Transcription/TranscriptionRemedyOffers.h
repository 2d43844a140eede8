#pragma once

#include "Config/ConfigEnvironment.h"
#include "Models/Transcription/TranscriptionRemedy.h"

#include <QString>

#include <functional>

namespace velmora {

class UserDefaults;

namespace TranscriptionRemedyOffers {

// What the advice about a failed route of the configured engine can offer now: another on-device
// model only while one was not refused in this launch (LocalModelRefusals), Parakeet once its
// model is ready under `parakeetRoot` (LocalParakeetToolkit's, when empty) and its switch is off, a
// cloud engine only where one can be chosen and while the computer is not offline, and whether a
// model of the user's own is set for the on-device engine. While the configured model's download
// could not reach the hub, the advice awaits the network; where it would not fit on the disk, it
// names the room to free and where, and a lighter catalogue model whose install fits in the room
// that was free. Awaiting the network, offline or lacking room, another on-device model only where
// one is already on disk (`modelOnDisk`; the default runtime's answer when empty), and offline the
// catalogue model in place of one's own only where it is.
TranscriptionRemedy::Offers current(UserDefaults &defaults,
    const Config::Environment &environment = Config::Environment::current(), const QString &parakeetRoot = {},
    const std::function<bool(const QString &model)> &modelOnDisk = {});

} // namespace TranscriptionRemedyOffers

} // namespace velmora
