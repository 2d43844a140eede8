#pragma once

#include "Models/TasksArtifact.h"

namespace velmora {

// What became of one work item of a per-item answer action: filed, or not (failed, or never
// tried once the connection changed).
struct AnswerActionItemResult
{
    TasksArtifact::Item item;
    bool created = false;

    bool operator==(const AnswerActionItemResult &) const = default;
};

} // namespace velmora
