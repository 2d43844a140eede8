#pragma once

namespace velmora {

// Where the call's blind-spot scan stands when it could not run at its time: `waiting` for the
// model to be free (an answer streaming, a scan stopped part-way and owed, a scan already sent
// held behind the user's request), `closing` while the last scan of a stopped call runs,
// `dropped` when the owed scan could not run after all.
enum class BlindSpotScanDelay { none, waiting, closing, dropped };

} // namespace velmora
