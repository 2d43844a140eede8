/*
 * Fans one request out to a panel of models and feeds their answers to a chairman, whose reply is
 * the result. The text specs are parsed into seats at construction; streamChat then runs a child
 * task per seat under a deadline and gathers a PanelResult from each. A member's error is kept as
 * data in that result, so the others can still finish. With two usable answers the chairman prompt
 * is built; with fewer the call throws, and with fewer than two seats the request goes straight to
 * the inner gateway.
 */
#include "AI/EnsembleGateway.h"

#include "Net/LLMError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/TaskGroup.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString ensembleName = u"Ensemble"_s;

LLMModel modelOf(const LLMCatalog::CouncilMember &member)
{
    return { member.modelID, member.modelID, member.provider, false, std::nullopt, std::nullopt };
}

// Names a member both in the failure summary and in the heading of its answer block for the
// chairman.
QString label(const LLMCatalog::CouncilMember &member)
{
    return member.provider.displayName() + u" "_s + member.modelID;
}

// One panel member's outcome.
struct PanelResult
{
    LLMCatalog::CouncilMember member;
    // Unset when the member failed, in which case failure holds the reason; a blank answer is
    // still set and leaves failure empty.
    std::optional<QString> answer;
    QString failure;
};

// A pseudo-selection names no model a provider can answer with.
bool isPseudoModel(const LLMModel &model)
{
    const QString selection = model.requestSelectionID.value_or(QString());
    return model.id == u"auto"_s || selection == u"auto"_s || selection.startsWith(u"auto:"_s)
        || selection.startsWith(u"council:"_s) || selection.startsWith(u"orchestrate:"_s);
}

} // namespace

// A null sleeper selects the system one. The pointer is not owned, so a sleeper passed in must
// outlive the gateway and its running calls.
EnsembleGateway::EnsembleGateway(
    std::shared_ptr<LLMGateway> router, QList<Member> panel, std::optional<Member> chairman, Sleeper *sleeper)
    : m_router(std::move(router))
    , m_panel(std::move(panel))
    , m_chairman(std::move(chairman))
    , m_sleeper(sleeper ? sleeper : &systemSleeper())
{ }

// A chairman text that does not parse gives no chairman, just as an empty one does, and the choice
// falls to streamChat.
EnsembleGateway::EnsembleGateway(
    const QString &panelSpec, const QString &chairmanSpec, std::shared_ptr<LLMGateway> router, Sleeper *sleeper)
    : EnsembleGateway(std::move(router), panel(panelSpec), member(chairmanSpec), sleeper)
{ }

std::optional<EnsembleGateway::Member> EnsembleGateway::member(const QString &form)
{
    // Splitting at the first slash lets a model id contain slashes itself: "p/a/b" is read as
    // provider "p" and model "a/b".
    const qsizetype slash = form.indexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const QString providerText = text::trimmedSpacesAndTabs(form.left(slash));
    const QString modelID = text::trimmedSpacesAndTabs(form.mid(slash + 1));
    // Empty pieces are dropped, so "/x" and "x/" are no members.
    if (form.left(slash).isEmpty() || form.mid(slash + 1).isEmpty())
        return std::nullopt;
    const std::optional<LLMProvider> provider = LLMProvider::fromRawValue(providerText);
    if (!provider)
        return std::nullopt;
    return Member { *provider, modelID };
}

// Pieces that do not parse are skipped without an error, so the panel can be shorter than the text
// suggests; repeated members are kept and each takes its own seat.
QList<EnsembleGateway::Member> EnsembleGateway::panel(const QString &form)
{
    QList<Member> members;
    for (const QString &piece : form.split(u',', Qt::SkipEmptyParts)) {
        if (const std::optional<Member> parsed = member(piece))
            members.append(*parsed);
    }
    return members;
}

QCoro::Task<QString> EnsembleGateway::streamChat(TaskContext context, QString system, QString user, ImageList images,
    LLMModel model, std::optional<int> maxOutputTokens, DeltaHandler onDelta)
{
    // Held by this frame: the gateway may be let go while the call runs.
    const std::shared_ptr<LLMGateway> router = m_router;
    // With no council to hold, the call's own model, images and delta handler pass through
    // unchanged.
    if (m_panel.size() < 2)
        co_return co_await router->streamChat(context, system, user, images, model, maxOutputTokens, onDelta);

    Sleeper &sleeper = *m_sleeper;
    const QList<Member> panel = m_panel;
    const std::vector<PanelResult> results = co_await async::withTaskGroup<PanelResult>(
        context, [&](TaskGroup<PanelResult> &group) -> QCoro::Task<std::vector<PanelResult>> {
            for (const Member &seat : panel) {
                group.add([router, seat, system, user, &sleeper](TaskContext child) -> QCoro::Task<PanelResult> {
                    PanelResult result { seat, std::nullopt, {} };
                    try {
                        // Members get no images and no output limit, and their deltas are
                        // discarded, so the caller never sees panel text in its stream.
                        result.answer = co_await async::withDeadline(
                            child, sleeper, memberTimeout, [router, seat, system, user](TaskContext inner) {
                                return router->streamChat(inner, system, user, ImageList(), modelOf(seat), std::nullopt,
                                    [](const QString &) {});
                            });
                    } catch (const TimeoutError &) {
                        // A timeout is worded as a 408 naming the limit, "panel member timed out
                        // after 75s", so it reads like the other failures in the summary.
                        result.failure = LLMError::http(
                            ensembleName, 408, u"panel member timed out after %1s"_s.arg(memberTimeout.count()))
                                             .userMessage();
                    } catch (const Error &error) {
                        result.failure = error.userMessage();
                    }
                    co_return result;
                });
            }
            co_return co_await group.collectAll();
        });

    QList<PanelResult> answered;
    QStringList failures;
    // A blank answer is neither counted nor listed as a failure. With one good answer, one blank
    // and one timeout, the error below says 1/3 and gives a single reason.
    for (const PanelResult &result : results) {
        if (result.answer && !text::trimmed(*result.answer).isEmpty())
            answered.append(result);
        else if (!result.answer)
            failures.append(label(result.member) + u": "_s + result.failure);
    }
    if (answered.size() < 2) {
        // The cut to 400 characters applies to the joined reasons alone, so the count in front is
        // kept whole.
        throw LLMError::http(ensembleName, 502,
            u"Only %1/%2 panel members answered (need 2). "_s.arg(answered.size()).arg(panel.size())
                + failures.join(u" | "_s).left(400));
    }

    // Without a chairman the call's model writes the answer, unless it is a pseudo-selection no
    // provider can answer with: then the strongest member that answered does.
    LLMModel chairman = model;
    if (m_chairman) {
        chairman = modelOf(*m_chairman);
    } else if (isPseudoModel(model)) {
        QList<LLMModel> candidates;
        for (const PanelResult &result : answered)
            candidates.append(modelOf(result.member));
        // The result is dereferenced without a check, which relies on the test above having left
        // at least two candidates.
        chairman = *LLMCatalog::strongest(candidates);
    }
    // The council instructions are appended, so the caller's own system prompt still comes first
    // and keeps shaping the answer.
    const QString chairmanSystem = system
        + u"\n\nYou are the chairman of a model council. Independent AI models from different countries and training "
          u"traditions each answered the user's request. Synthesize ONE final answer: keep points the panel agrees "
          u"on, reconcile or flag material disagreements (briefly, e.g. \"the panel was split on …\"), drop "
          u"hallucinations that only one model produced unless well-grounded. Do NOT mention model names or that a "
          u"council exists beyond such brief split-notes. Answer in the user's language."_s;
    QStringList blocks;
    for (qsizetype i = 0; i < answered.size(); ++i) {
        blocks.append(
            u"=== Council member %1 ("_s.arg(i + 1) + label(answered[i].member) + u") ===\n"_s + *answered[i].answer);
    }
    const QString chairmanUser = u"Original request:\n"_s + user + u"\n\nCouncil answers:\n"_s + blocks.join(u"\n\n"_s);
    // The one council call that receives the images, the output limit and onDelta. An error here
    // reaches the caller; there is no fallback to a panel answer.
    co_return co_await router->streamChat(
        context, chairmanSystem, chairmanUser, images, chairman, maxOutputTokens, onDelta);
}

} // namespace velmora
