#pragma once

#include "Platform/Async/TaskContext.h"

#include <QDateTime>

#include <optional>

namespace velmora {

// The first-run state kept in the onboarding suite (Config::onboardingDefaults). Only the tour's
// time is here so far.
namespace FirstRunState {

// "firstRun.tourSeenAt": when the app tour was seen, stored as floating seconds since
// 2001-01-01 00:00:00 UTC; none when absent, of another kind or not finite.
std::optional<QDateTime> tourSeenAt(const TaskContext &context = TaskContext());
// Stores the time, or removes the key for none.
void setTourSeenAt(const std::optional<QDateTime> &time, const TaskContext &context = TaskContext());

} // namespace FirstRunState

} // namespace velmora
