#pragma once

#include "Platform/Async/TaskContext.h"

#include <QStringList>

#include <optional>

namespace velmora {

// What the running task carries for the research pass before an answer.
namespace PromptResearchScope {
// A research session is bound to the task: the account-independent chain then gives the answer
// no in-answer read executor.
extern const TaskLocal<bool> sessionBound;
} // namespace PromptResearchScope

namespace PromptResearchOrigins {
// The prompt of the running task carries Google Workspace data.
extern const TaskLocal<bool> carriesGoogleData;
// With Google data: the sorted, duplicate-free union of `origins` and "google-workspace";
// otherwise `origins` unchanged (none stays none).
std::optional<QStringList> declaration(const TaskContext &context, const std::optional<QStringList> &origins);
} // namespace PromptResearchOrigins

} // namespace velmora
