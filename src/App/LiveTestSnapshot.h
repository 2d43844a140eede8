#pragma once

#include <QByteArray>
#include <QString>

namespace velmora {

class AppState;

namespace LiveTestSnapshot {

// The document the state-dump hook writes: what the store shows and holds at this moment, as one
// pretty-printed JSON object with sorted keys. It only reads. "{}" when a value cannot be written
// as JSON (a non-finite number). Main thread only.
QByteArray snapshotJSON(const AppState &store, const QString &requestID, double appliedAt);

} // namespace LiveTestSnapshot

} // namespace velmora
