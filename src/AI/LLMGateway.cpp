/*
 * Supplies the default bodies of the gateway's shorter and split forms, which by default all end
 * in the capped streamChat that a subclass must implement. The calls are virtual, so a link that
 * overrides the uncapped form also serves the image-free one.
 */
#include "AI/LLMGateway.h"

namespace velmora {

LLMGateway::~LLMGateway() = default;

QCoro::Task<QString> LLMGateway::streamChat(
    TaskContext context, QString system, QString user, ImageList images, LLMModel model, DeltaHandler onDelta)
{
    co_return co_await streamChat(context, system, user, images, model, std::nullopt, onDelta);
}

// The usage handler is unnamed because it is dropped here: a link that can report usage has to
// override this form.
QCoro::Task<QString> LLMGateway::streamChat(TaskContext context, QString system, QString cachedPrefix,
    QString volatileSuffix, ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler,
    DeltaHandler onDelta)
{
    co_return co_await streamChat(
        context, system, cachedPrefix + volatileSuffix, images, model, maxOutputTokens, onDelta);
}

QCoro::Task<QString> LLMGateway::streamChat(
    TaskContext context, QString system, QString user, LLMModel model, DeltaHandler onDelta)
{
    co_return co_await streamChat(context, system, user, ImageList(), model, onDelta);
}

QCoro::Task<QString> LLMGateway::streamChat(TaskContext context, QString system, QString user, LLMModel model,
    std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    co_return co_await streamChat(context, system, user, ImageList(), model, maxOutputTokens, onDelta);
}

} // namespace velmora
