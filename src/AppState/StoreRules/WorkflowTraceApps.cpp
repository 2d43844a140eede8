// The names of the apps and steps a live answer's trace shows.

#include "AppState/StoreRules/WorkflowTraceRules.h"

#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Models/PromptWorkflow.h"
#include "Models/WorkflowStep.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// No requestable Google service asks for Drive's read-only metadata scope in this build, so
// documents and spreadsheets are those linked in the call.
constexpr bool requestableGoogleScopesIncludeDriveMetadata = false;

} // namespace

// The name shown is the provider's, so two models of one provider look alike in a trace and differ
// only by their "ai:" ids.
WorkflowApp appstate::workflowAIApp(const LLMModel &model)
{
    return WorkflowApp { u"ai:"_s + model.id, model.provider.displayName(), u"sparkles"_s, WorkflowConnectionKind::ai };
}

// The id keeps the whole selection while the name depends on its form, first match wins. For
// "auto:x", mid(5) cuts off the five characters of "auto:" and looks "x" up as a provider. If no
// provider has that raw value, the chain moves on to the last branch and names the provider of the
// selected model. A bare "auto" has no colon and is caught by the first test.
WorkflowApp appstate::workflowAIApp(const UserDefaults &defaults)
{
    const QString selection = Config::selectedModelID(defaults);
    QString name;
    if (selection == u"auto"_s || selection.startsWith(u"orchestrate:"_s))
        name = u"Brindove AI"_s;
    else if (selection.startsWith(u"council:"_s))
        name = u"AI Council"_s;
    else if (const std::optional<LLMProvider> provider
        = selection.startsWith(u"auto:"_s) ? LLMProvider::fromRawValue(selection.mid(5)) : std::nullopt)
        name = provider->displayName();
    else
        name = Config::selectedModel(defaults).provider.displayName();
    return WorkflowApp { u"ai:"_s + selection, name, u"sparkles"_s, WorkflowConnectionKind::ai };
}

// Ids are compared whole and with case, so a new source needs its own row here to get a label of
// its own.
QString appstate::sourceWorkflowLabel(const WorkflowApp &app)
{
    const QString &id = app.id;
    if (id == u"api:decision-ledger"_s)
        return u"Read recent decisions"_s;
    if (id == u"google:calendar"_s)
        return u"Read current calendar event"_s;
    if (id == u"google:docs"_s)
        return requestableGoogleScopesIncludeDriveMetadata ? u"Search related documents"_s
                                                           : u"Read documents linked in the call"_s;
    if (id == u"google:sheets"_s)
        return requestableGoogleScopesIncludeDriveMetadata ? u"Search related spreadsheets"_s
                                                           : u"Read spreadsheets linked in the call"_s;
    if (id == u"google:slides"_s)
        return u"Read presentations linked in the call"_s;
    if (id == u"google:forms"_s)
        return u"Read forms linked in the call"_s;
    // Any id without a row above ends here, so the label is never empty.
    return u"Search relevant context"_s;
}

} // namespace velmora
