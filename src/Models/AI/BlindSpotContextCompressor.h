#pragma once

#include "Platform/Async/TaskContext.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace velmora {

class Executor;

// Packs the connector text of one blind-spot scan into a short bullet list without a model call:
// the passages that share the most words with the goal, the probe lens and the recent transcript,
// near repeats dropped, fresh reads before cached ones. Deterministic and stateless; lengths count
// user-perceived characters.
namespace BlindSpotContextCompressor {

// What the packed list may hold.
inline constexpr qsizetype packCap = 1800;

// None when `raw` is blank; otherwise sourceAwarePack() of the trimmed text with packCap. The
// ranking and packing run on `executor`.
QCoro::Task<std::optional<QString>> compress(TaskContext context, Executor &executor, QString goal,
    std::optional<QString> probe, QString raw, QString recentTranscript);
// The worker compress() runs on by default: one thread of its own, made on first use.
Executor &packingExecutor();

// The ranked blocks as "- " lines, one line apart, each given an equal share of what is still
// free and clipped at a word; at most `cap` characters, empty when nothing fits.
QString sourceAwarePack(const QString &goal, const std::optional<QString> &probe, const QString &raw,
    const QString &recentTranscript, qsizetype cap);
// At most 8 blocks of the first 10,000 characters of `raw` (split at blank lines, white space
// collapsed, near repeats dropped), best first.
QStringList rankedSourceBlocks(
    const QString &goal, const std::optional<QString> &probe, const QString &raw, const QString &recentTranscript);

} // namespace BlindSpotContextCompressor

} // namespace velmora
