/*
 * Wraps one runtime behind the same interface and passes arguments and results through unchanged.
 * A subclass overrides the calls it wants to watch and goes on through inner(); the rest still
 * reach the wrapped runtime.
 */
#pragma once

#include "Platform/WhisperRuntime.h"

#include <memory>
#include <utility>

namespace velmora::test {

// A runtime that hands every call to another, for a test's runtime that watches some of them.
class ForwardingWhisperRuntime : public WhisperRuntime
{
public:
    // inner must not be null, since each forwarded call goes straight through it.
    explicit ForwardingWhisperRuntime(std::shared_ptr<WhisperRuntime> inner)
        : m_inner(std::move(inner))
    { }

    std::optional<WhisperModelManifest> modelManifest(const QString &model) const override
    {
        return m_inner->modelManifest(model);
    }
    bool isModelInstalled(const QString &model, const QString &modelsRoot) const override
    {
        return m_inner->isModelInstalled(model, modelsRoot);
    }
    QString modelFolder(const QString &model, const QString &modelsRoot) const override
    {
        return m_inner->modelFolder(model, modelsRoot);
    }
    QString ownModelPath() const override { return m_inner->ownModelPath(); }
    // Not a coroutine itself: the caller awaits the inner runtime's own task. The parameters
    // belong to this call and are not read again here, so they can be moved on.
    QCoro::Task<void> downloadModel(TaskContext context, QString model, QString modelsRoot, ProgressHandler progress,
        ByteProgressHandler bytes, CheckHandler checking, ConversionHandler converting) override
    {
        return m_inner->downloadModel(std::move(context), std::move(model), std::move(modelsRoot), std::move(progress),
            std::move(bytes), std::move(checking), std::move(converting));
    }
    QCoro::Task<std::shared_ptr<WhisperPipeline>> makePipeline(
        TaskContext context, WhisperRuntimeConfiguration configuration) override
    {
        return m_inner->makePipeline(std::move(context), std::move(configuration));
    }

protected:
    const std::shared_ptr<WhisperRuntime> &inner() const { return m_inner; }

private:
    std::shared_ptr<WhisperRuntime> m_inner;
};

} // namespace velmora::test
