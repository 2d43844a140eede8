#pragma once

#include "Config/LLMModel.h"
#include "Models/AI/TokenUsage.h"
#include "Platform/Async/TaskContext.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

// Each newly received piece of the answer, in stream order (increments, not the text so far).
using DeltaHandler = std::function<void(const QString &piece)>;
using UsageHandler = std::function<void(const TokenUsage &usage)>;
// Encoded image files (PNG, JPEG, GIF or WebP), one per element, in order.
using ImageList = QList<QByteArray>;

// The one road to a language model: a streaming chat call that hands every piece of the answer
// to `onDelta` on the calling task and returns the whole answer once the stream has ended.
// Gateways stack into a chain, each link forwarding to the next; one gateway may serve several
// requests at once. A failure throws (LLMError or a link's own error); pieces already passed on
// are not taken back.
class LLMGateway
{
public:
    virtual ~LLMGateway();

    // No output cap. By default the capped form without a cap.
    virtual QCoro::Task<QString> streamChat(
        TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta);
    // No cap means the provider's default.
    virtual QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images,
        LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
        = 0;
    // The user text split into a stable, cacheable prefix and a changing suffix. By default the
    // capped form with prefix + suffix (nothing between them); `onUsage` is never called.
    virtual QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix,
        QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens,
        UsageHandler onUsage, DeltaHandler onDelta);

    // Without images.
    QCoro::Task<QString> streamChat(
        TaskContext context, QString system, QString user, LLMModel model, DeltaHandler onDelta);
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta);
};

} // namespace velmora
