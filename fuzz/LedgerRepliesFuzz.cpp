// The backend's replies in the {"success", "data"} envelope: the follow-up engine's goal contracts
// and follow-ups, and the decision ledger's teams, filed ids and recent rows. No body crashes a
// reader or what renders its result; a follow-up and the ledger rows kept with a saved call come
// back as they were; the ledger's prompt block keeps within its cap.
#include "FuzzSupport.h"

#include "AI/DecisionLogService.h"
#include "AI/EfficiencyEngineService.h"
#include "Models/SavedDecision.h"
#include "Models/SavedFollowUp.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>

#include <cmath>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

namespace EES = EfficiencyEngineService;
namespace DLS = DecisionLogService;

void contracts(const QByteArray &body)
{
    try {
        (void)EES::decodeContracts(body);
    } catch (const EES::Failure &) { }
}

bool isFinite(const EfficiencyFollowUp &followUp)
{
    if (!std::isfinite(followUp.efficiencyScore))
        return false;
    for (const EfficiencyActionItem &item : followUp.actionItems)
        if (!std::isfinite(item.efficiency.score))
            return false;
    return true;
}

void followUp(const QByteArray &body, const QStringList &fieldOrder)
{
    EfficiencyFollowUp decoded;
    try {
        decoded = EES::decodeFollowUp(body);
    } catch (const EES::Failure &) {
        return;
    }
    const QString shown = EES::render(decoded, fieldOrder);
    fuzz::require(shown.startsWith(u"### Follow-up — "_s), "a follow-up rendered without its heading");
    for (auto it = decoded.fields.begin(); it != decoded.fields.end(); ++it)
        fuzz::require(shown.contains(EES::markdownText(EES::humanize(it.key()))), "a follow-up field left out");
    const SavedFollowUp saved = SavedFollowUp::make(decoded);
    const SavedFollowUp again = SavedFollowUp::fromJson(json::parse(json::serialize(saved.toJson())));
    // JSON has no form for an infinite score: the saved one is the largest finite number instead.
    if (isFinite(decoded))
        fuzz::require(again == saved, "a follow-up changes through its saved form");
}

void teams(const QByteArray &body)
{
    try {
        (void)DLS::decodeTeams(body);
    } catch (const DLS::LedgerError &) { }
    try {
        (void)DLS::decodeTeam(body);
    } catch (const DLS::LedgerError &) { }
    try {
        (void)DLS::decodeFiledID(body);
    } catch (const DLS::LedgerError &) { }
}

void decisions(const QByteArray &body, qsizetype cap)
{
    QList<LedgerDecision> rows;
    try {
        rows = DLS::decodeDecisions(body);
    } catch (const DLS::LedgerError &error) {
        fuzz::require(!error.status(), "a shape refusal with an HTTP status");
        return;
    }
    QSet<QString> filed;
    for (qsizetype index = 0; index < rows.size(); index += 2)
        filed.insert(rows[index].id);
    const QList<SavedDecision> saved = SavedDecision::snapshot(rows, filed);
    fuzz::require(saved.size() == rows.size(), "a ledger row lost from the saved call");
    for (const SavedDecision &decision : saved) {
        const SavedDecision again = SavedDecision::fromJson(json::parse(json::serialize(decision.toJson())));
        fuzz::require(again == decision, "a ledger row changes through its saved form");
    }
    const QString block = DLS::renderForGrounding(rows, cap);
    fuzz::require(text::characterCount(block) <= std::max<qsizetype>(cap, 400), "a ledger block beyond its cap");
    fuzz::require(block.isEmpty() || !rows.isEmpty(), "a ledger block without rows");
    (void)DLS::adoptedIDs(rows, rows, filed);
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the reader, the second gives the ledger block's cap and the follow-up's
    // field order; the rest is the body.
    const QByteArray body = fuzz::bytesOf(data + 2, size - 2);
    static const QStringList orders[] = { {}, { u"decision"_s, u"owner"_s, u"next_steps"_s }, { u"risks"_s } };
    switch (data[0] % 4) {
    case 0:
        contracts(body);
        break;
    case 1:
        followUp(body, orders[data[1] % std::size(orders)]);
        break;
    case 2:
        teams(body);
        break;
    default:
        decisions(body, qsizetype(data[1]) * 8);
        break;
    }
    return 0;
}
