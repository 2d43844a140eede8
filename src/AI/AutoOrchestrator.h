#pragma once

#include "AI/LLMGateway.h"

#include <memory>

class QNetworkAccessManager;

namespace velmora {

class EnsembleGateway;
class Sleeper;
class UserDefaults;

// Turns the request's model selection into a way of answering it: the backend's orchestration
// endpoint, a council, the backend's own automatic routing, its standing council for demanding
// requests, one model chosen by effort, or the request's own model. Single-model answers stream
// through provider failover, which retries on another provider only before output has started
// and never after a cancellation. A request split into a cacheable prefix and a volatile suffix
// keeps its split and usage callback on the single-model paths, where the provider below may use
// its cache and report usage; councils and the backend's routes answer the joined text.
class AutoOrchestrator final : public LLMGateway
{
public:
    enum class Effort { low, medium, high };

    // Each function is asked anew for every request; empty ones take the defaults.
    struct Options
    {
        std::function<QString()> selectionProvider; // Config::selectedModelID
        std::function<bool()> directClientMode; // no backend route and not the council build
        std::function<QList<LLMModel>(const LLMModel &failed, bool hasImages)> fallbackResolver;
        std::function<QCoro::Task<std::optional<QString>>(TaskContext)> orchestrationTokenProvider;
        std::function<bool()> viaBackend; // Config::llmViaBackend
        std::function<bool()> serverRoutesAuto; // the backend's routing advert says it routes "auto"
        std::function<QString()> backendBaseURL; // Config::backendBaseURL
        std::function<QString()> councilPanelSpec; // Config::ensemblePanel
        // The direct router that councils built here ask; a new LLMRouter by default.
        std::function<std::shared_ptr<LLMGateway>()> directRouter;
        QNetworkAccessManager *orchestrationSession = nullptr; // BackendPinning::shared()
        Sleeper *sleeper = nullptr; // councils' time limits
    };

    // `defaults` holds the model selection, the catalogue's switches and the provider keys.
    AutoOrchestrator(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults);
    AutoOrchestrator(std::shared_ptr<LLMGateway> inner, UserDefaults &defaults, Options options);
    ~AutoOrchestrator() override;

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString cachedPrefix, QString volatileSuffix,
        ImageList images, LLMModel model, std::optional<int> maxOutputTokens, UsageHandler onUsage,
        DeltaHandler onDelta) override;

    const std::shared_ptr<LLMGateway> &inner() const { return m_inner; }

    static Effort effort(const QString &user, const ImageList &images);
    // One model among the configured catalogue models for an effort, optionally within a provider.
    static LLMModel route(Effort effort, bool hasImages, std::optional<LLMProvider> within,
        const QList<LLMModel> &catalogue, const std::function<bool(LLMProvider)> &isConfigured,
        const LLMModel &fallback);
    // A council can stand: two panel members with an OpenAI-dialect endpoint and a key.
    bool councilAvailable() const;

private:
    // The texts of one request; `split` when the caller asked with a cacheable prefix.
    struct Prompt
    {
        QString system;
        QString cachedPrefix;
        QString volatileSuffix;
        bool split = false;
        UsageHandler onUsage;

        QString user() const { return cachedPrefix + volatileSuffix; }
    };

    QCoro::Task<QString> answer(TaskContext context, Prompt prompt, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta);
    QCoro::Task<QString> streamWithProviderFallback(TaskContext context, Prompt prompt, ImageList images,
        LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta);
    QCoro::Task<QString> attempt(TaskContext context, const Prompt &prompt, const ImageList &images,
        const LLMModel &model, std::optional<int> maxOutputTokens, const DeltaHandler &onDelta,
        std::shared_ptr<class OutputObservation> observation);
    QList<LLMModel> catalogue() const;
    LLMModel routeFor(Effort effort, bool hasImages, std::optional<LLMProvider> within) const;

    std::shared_ptr<LLMGateway> m_inner;
    std::shared_ptr<UserDefaults> m_defaults;
    Options m_options;
    std::shared_ptr<EnsembleGateway> m_council;
};

} // namespace velmora
