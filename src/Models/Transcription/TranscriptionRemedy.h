#pragma once

#include <QString>

namespace velmora::TranscriptionRemedy {

// What the advice about a failed route may offer, each only where it can work now.
struct Offers
{
    bool onDevice = true; // the failed route ran on this computer
    bool cloudAvailable = false; // a cloud engine can be chosen now
    // Another on-device model whose source did not refuse it in this launch; while the route
    // awaits the network, one already on this computer (any other needs the network too).
    bool anotherOnDeviceModel = true;
    // The Parakeet model is ready on this computer and its switch is off.
    bool parakeetReady = false;
    // The on-device model couldn't download for want of a network: it downloads by itself once the
    // network is back, and meanwhile only what needs no download helps (and a cloud engine only
    // where the computer is online).
    bool awaitingNetwork = false;
    // A model of the user's own is loaded in place of every on-device choice: only another file,
    // or going back to the catalogue, changes what loads.
    bool ownModel = false;
    friend bool operator==(const Offers &, const Offers &) = default;
};

// What the user can do about a transcription route that failed: for the on-device route a retry
// and whichever of another on-device model, Parakeet and a cloud engine is offered (awaiting the
// network, first that the model downloads by itself once it is back, and a model file of one's
// own), or, with a model of the user's own, another file or the catalogue's model; for a cloud
// route the connection or the on-device engine. Capitalised.
QString advice(const Offers &offers);

// The same advice as it continues a sentence after a dash: its first letter lower case.
QString adviceAfterDash(const Offers &offers);

} // namespace velmora::TranscriptionRemedy
