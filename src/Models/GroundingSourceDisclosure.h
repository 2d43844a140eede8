#pragma once

#include "MCP/GroundingSnippet.h"
#include "Models/GroundingSourceRead.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace velmora {

// The fixed texts that disclose connected apps an answer was given without.
namespace GroundingSourceDisclosure {

// The reads in state notRead, signedOut or unavailable whose app has no snippet among the
// contributing ones, in their given order.
QList<GroundingSourceRead> undisclosed(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing);
// The prompt block naming the unread apps with their reasons, or none. App names are put on one
// line and cleared of untrusted-block markers, since the block goes to the model.
std::optional<QString> refusalBlock(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing);
// The one-line note shown under the answer, or none.
std::optional<QString> answerSurfaceNote(
    const QList<GroundingSourceRead> &reads, const QList<GroundingSnippet> &contributing);
// "A", "A and B", "A, B and C"; empty for no names.
QString list(const QStringList &names);
// A name as it may go into the model's context: on one line, with no untrusted-block markers.
QString promptSafeName(QString name);

} // namespace GroundingSourceDisclosure

} // namespace velmora
