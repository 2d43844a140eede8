#pragma once

#include "AI/LLMGateway.h"

#include <chrono>
#include <memory>

namespace velmora {

class Sleeper;

// A model council: every panel model answers the request in parallel, each within its own time
// limit; once at least two have answered, a chairman model reads the request with all panel
// answers and writes the one answer the caller streams. Every call goes through one inner
// gateway (in practice a direct router).
class EnsembleGateway final : public LLMGateway
{
public:
    using Member = LLMCatalog::CouncilMember;

    EnsembleGateway(std::shared_ptr<LLMGateway> router, QList<Member> panel, std::optional<Member> chairman,
        Sleeper *sleeper = nullptr);
    // From the text forms "provider/model,provider/model"; an empty chairman text gives none.
    EnsembleGateway(const QString &panelSpec, const QString &chairmanSpec, std::shared_ptr<LLMGateway> router,
        Sleeper *sleeper = nullptr);

    // "openAI/gpt-5.6-sol": split at the first "/"; the provider (trimmed of spaces and tabs) must
    // be a raw value exactly; the rest, trimmed the same way, is the model id.
    static std::optional<Member> member(const QString &form);
    static QList<Member> panel(const QString &form);

    const QList<Member> &panel() const { return m_panel; }

    using LLMGateway::streamChat;
    QCoro::Task<QString> streamChat(TaskContext context, QString system, QString user, ImageList images, LLMModel model,
        std::optional<int> maxOutputTokens, DeltaHandler onDelta) override;

    static constexpr std::chrono::seconds memberTimeout { 75 };

private:
    std::shared_ptr<LLMGateway> m_router;
    QList<Member> m_panel;
    std::optional<Member> m_chairman;
    Sleeper *m_sleeper;
};

} // namespace velmora
