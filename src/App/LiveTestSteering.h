#pragma once

#include <QString>

#include <optional>

namespace velmora {

class AppState;

// What a test driver uses to steer the live copilot of a recording call against the Falcon
// scenario. Each command carries an id; the last applied id of each is remembered, so a resent
// command applies once. Refusals are silent. Main thread only.
namespace LiveTestSteering {

// Gives the recording call the scenario's goal and starts a fresh developer trace of its next
// blind-spot run.
void setSyntheticCallGoal(
    AppState &store, const std::optional<QString> &fixtureID, const std::optional<QString> &commandID);
// Asks for an early blind-spot scan once the call has that goal and enough transcript.
void refreshBlindSpot(
    AppState &store, const std::optional<QString> &fixtureID, const std::optional<QString> &commandID);
// "generate" loads the synthetic connected-app proposals (recorded once they are up);
// "acceptFirst" and "rejectFirst" review the first proposal (recorded when the store took it).
void glossarySuggestions(
    AppState &store, const std::optional<QString> &action, const std::optional<QString> &commandID);

} // namespace LiveTestSteering

} // namespace velmora
