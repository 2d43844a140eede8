/*
 * Turns the state of the far side's speakers into the note shown after a call, from the
 * enumeration value alone.
 */
#include "Models/FarSideSeparation.h"

#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Written out by hand in declaration order, so a new case must be added here as well as to the
// switch below.
QList<FarSideSeparation> FarSideSeparation::allCases()
{
    return { noFarSideLines, speakersNamed, labelAvailable, audioReleased, needsSignIn, needsOwnKey };
}

std::optional<QString> FarSideSeparation::postCallNote() const
{
    // The shared opening ends with a space, so that each case below can append its own sentence
    // directly.
    const QString oneSpeaker = u"Everyone on the far side was recorded as one speaker — what "_s
        + PlatformWording::thisComputer() + u" played is a single channel. "_s;
    switch (value) {
    case noFarSideLines:
    case speakersNamed:
        return std::nullopt;
    case labelAvailable:
        return oneSpeaker + u"Label speakers tells them apart."_s;
    case audioReleased:
        return oneSpeaker + u"The audio that would tell them apart is no longer held."_s;
    case needsSignIn:
        return oneSpeaker + u"Sign in and Brindove can tell them apart after a call."_s;
    case needsOwnKey:
        return oneSpeaker + u"Post-call speaker labels in Settings tell them apart, with your own AssemblyAI key."_s;
    }
    return std::nullopt;
}

} // namespace velmora
