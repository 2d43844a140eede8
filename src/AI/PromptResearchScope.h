#pragma once

#include "Platform/Async/TaskContext.h"

#include <QStringList>

#include <optional>

namespace velmora {

class PromptResearchSession;

// What the running task carries for the research pass before an answer.
namespace PromptResearchScope {
// A research session is bound to the task: the account-independent chain then gives the answer
// no in-answer read executor.
extern const TaskLocal<bool> sessionBound;
// `context` with the session bound: no in-answer read executor, and the Google-data flag raised
// when it was raised already or the session carries outside material.
TaskContext withSession(const TaskContext &context, const PromptResearchSession &session);
} // namespace PromptResearchScope

namespace PromptResearchOrigins {
// The prompt of the running task carries Google Workspace data.
extern const TaskLocal<bool> carriesGoogleData;
// With Google data: the sorted, duplicate-free union of `origins` and "google-workspace";
// otherwise `origins` unchanged (none stays none).
std::optional<QStringList> declaration(const TaskContext &context, const std::optional<QStringList> &origins);
} // namespace PromptResearchOrigins

} // namespace velmora
