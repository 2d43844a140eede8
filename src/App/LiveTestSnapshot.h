#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace velmora {

class AppState;

namespace LiveTestSnapshot {

// The document the state-dump hook writes: what the store shows and holds at this moment, as one
// pretty-printed JSON object with sorted keys. It only reads. "{}" when a value cannot be written
// as JSON (a non-finite number). `commAppAttribution` is the label of the communication app the
// call detector ranks first now, none without one. Main thread only.
QByteArray snapshotJSON(const AppState &store, const QString &requestID, double appliedAt,
    const std::optional<QString> &commAppAttribution = std::nullopt);

// The texts of the last five lines of the first listed call that started no earlier than a second
// before the run did; nothing without a run start or such a call.
QStringList latestSessionTail(const AppState &store, std::optional<double> runStartedAt);

// A top-level window's number: its platform window id; none without one.
std::optional<qint64> windowNumber(const QWidget *window);
// A settings window's width: 450 to under 800 logical pixels.
bool hasSettingsWidth(const QWidget &window);

} // namespace LiveTestSnapshot

} // namespace velmora
