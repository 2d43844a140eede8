#pragma once

#include <QString>

#include <optional>

namespace velmora::TranscriptionRemedy {

// Where the on-device model's download would not fit: the folder it goes to and the bytes to free
// on that folder's disk.
struct MissingRoom
{
    QString folder;
    qint64 bytes = 0;
    friend bool operator==(const MissingRoom &, const MissingRoom &) = default;
};

// What the advice about a failed route may offer, each only where it can work now.
struct Offers
{
    bool onDevice = true; // the failed route ran on this computer
    bool cloudAvailable = false; // a cloud engine can be chosen now
    // Another on-device model whose source did not refuse it in this launch; while the route
    // awaits the network, while this computer is offline or where the model lacks room, one
    // already on this computer (any other needs a download).
    bool anotherOnDeviceModel = true;
    // The Parakeet model is ready on this computer and its switch is off.
    bool parakeetReady = false;
    // The on-device model couldn't download for want of a network: it downloads by itself once the
    // network is back, and meanwhile only what needs no download helps (and a cloud engine only
    // where the computer is online).
    bool awaitingNetwork = false;
    // This computer is offline: a retry that downloads helps only once the network is back.
    bool offline = false;
    // A model of the user's own is loaded in place of every on-device choice: only another file,
    // or going back to the catalogue, changes what loads.
    bool ownModel = false;
    // With a model of the user's own: the catalogue's model can load in its place (it is on this
    // computer, or the computer is online to download it).
    bool catalogueModel = true;
    // The on-device model's download would not fit on the disk: the advice starts with the room
    // to free and where.
    std::optional<MissingRoom> missingRoom;
    // Lacking room: the title of a lighter catalogue model whose whole install (download and
    // conversion) fits in the room that was free; empty when none does.
    QString smallerModel;
    friend bool operator==(const Offers &, const Offers &) = default;
};

// What the user can do about a transcription route that failed: for the on-device route a retry
// and whichever of another on-device model, Parakeet and a cloud engine is offered (awaiting the
// network, first that the model downloads by itself once it is back, and a model file of one's
// own; lacking room, the retry after freeing it, and a smaller model that fits), or, with a model
// of the user's own, another file or the catalogue's model; for a cloud route the connection or
// the on-device engine. Capitalised.
QString advice(const Offers &offers);

// The same advice as it continues a sentence after a dash: its first letter lower case.
QString adviceAfterDash(const Offers &offers);

} // namespace velmora::TranscriptionRemedy
