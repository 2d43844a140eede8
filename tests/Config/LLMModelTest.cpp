/*
 * Checks which model LLMCatalog::fastAudit picks for a selection, given the managed flag and
 * whether the local server is enabled. One table drives it: each case gets new in-memory settings,
 * the server switch is set, the local model is applied, and the pick is compared with the expected
 * id. The two helpers build the selections that are not ready-made in the catalogue's interface.
 */
#include "Config/LLMModel.h"
#include "Config/ConfigKeys.h"
#include "Platform/Settings/UserDefaults.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

LLMModel catalogueModel(const QString &id)
{
    for (const LLMModel &model : LLMCatalog::fallback()) {
        if (model.id == id)
            return model;
    }
    // An id the catalogue lacks comes back as an OpenAI model with that id in both text fields,
    // instead of failing here.
    return { id, id, LLMProvider::openAI, false, std::nullopt, std::nullopt };
}

// Starts from the auto model and replaces its id alone, so "local" gives the id "council:local"
// with the other fields those of auto.
LLMModel councilModel(const QString &jurisdiction)
{
    LLMModel council = LLMCatalog::autoModel();
    council.id = u"council:"_s + jurisdiction;
    return council;
}

// Auxiliary calls (audits, follow-up chips, clarification, repair) take the fast model of the
// user's selection; it must be one the user's route can reach.
TEST(FastAuditModel, followsTheRouteOfTheSelection)
{
    const LLMModel local = LLMCatalog::localModel(u"org/llama-3-8b"_s);
    struct Case
    {
        const char *what;
        LLMModel selected;
        bool managed;
        bool localServer;
        QString expected;
    };
    const QList<Case> cases {
        { "a local model stays local on the managed route", local, true, true, local.id },
        { "a local model stays local on the direct route", local, false, true, local.id },
        { "auto with only the local server on takes a local model", LLMCatalog::autoModel(), false, true, local.id },
        { "a local council takes a local model", councilModel(u"local"_s), false, true, local.id },
        { "auto with nothing configured keeps the catalogue's fast model", LLMCatalog::autoModel(), false, false,
            u"gpt-5.4-mini"_s },
        { "auto on the managed route takes the backend's fast model", LLMCatalog::autoModel(), true, true,
            u"gpt-5.4-mini"_s },
        { "any cloud model on the managed route takes the backend's fast model", catalogueModel(u"claude-opus-5"_s),
            true, false, u"gpt-5.4-mini"_s },
        { "a provider with a fast model takes it", catalogueModel(u"gemini-3.1-pro-preview"_s), false, false,
            u"gemini-3.5-flash"_s },
        { "a provider without one keeps the selection", catalogueModel(u"claude-sonnet-5"_s), false, false,
            u"claude-sonnet-5"_s },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // New settings for each case keep one case's server switch from leaking into the next.
        UserDefaults defaults = UserDefaults::inMemory();
        defaults.setBool(Config::Keys::lmStudioEnabled, c.localServer);
        // The local model is applied even where the server is off. So the "nothing configured"
        // case shows that the switch decides, not the mere presence of a local model.
        LLMCatalog::applyLocalModels({ local }, defaults);
        const LLMModel fast = LLMCatalog::fastAudit(c.selected, c.managed, defaults);
        EXPECT_EQ(fast.id, c.expected);
        EXPECT_FALSE(fast.contextTokens);
        // The selection id has to move with the pick: for gemini-3.1-pro-preview it reads
        // gemini-3.5-flash, not the id the user chose.
        EXPECT_EQ(fast.requestSelectionID, c.expected);
        if (c.expected == local.id)
            EXPECT_EQ(fast.provider, LLMProvider::lmStudio);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
