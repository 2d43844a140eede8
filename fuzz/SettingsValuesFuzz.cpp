// The JSON the app keeps in its settings and beside them: the user's quick prompts, the saved
// context sets, a generation ledger's state, the meeting deletion ledger file, and the stored
// records read at every launch (the first-meeting feedback answer, a connector's token record),
// whose numbers must never reach an undefined conversion. Each is read,
// written back as the app writes it and read again: the second read must give what the first did,
// and a value that cannot be read is kept aside, never lost.
#include "FuzzSupport.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/GenerationLedger.h"
#include "Diagnostics/FirstMeetingFeedback.h"
#include "Models/ContextSet.h"
#include "Models/MCP/MCPOAuthToken.h"
#include "Models/QuickPrompt.h"
#include "Persistence/MeetingDeletionOutbox.h"
#include "Platform/Settings/UserDefaults.h"

#include <QLoggingCategory>

using namespace velmora;

namespace {

// Reads the list stored under `key`, writes it back and reads it again.
template<typename Read, typename Write>
void listSetting(const QString &key, const QByteArray &bytes, bool unreadable, Read read, Write write)
{
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setData(key, bytes);
    const auto first = read(defaults);
    fuzz::require(write(first, defaults), "a setting list that cannot be written back");
    if (unreadable) {
        fuzz::require(defaults.data(key + QStringLiteral(".unreadable")) == bytes, "an unreadable setting was lost");
        return;
    }
    const std::optional<QByteArray> written = defaults.data(key);
    fuzz::require(written.has_value(), "a setting list written as another kind");
    const auto second = read(defaults);
    fuzz::require(second.size() == first.size(), "a setting list loses elements through a write");
    fuzz::require(write(second, defaults), "a setting list that cannot be written back twice");
    fuzz::require(defaults.data(key) == written, "a setting list changes through a write");
}

void customPrompts(const QByteArray &bytes)
{
    UserDefaults probe = UserDefaults::inMemory();
    probe.setData(Config::Keys::customPrompts, bytes);
    const bool unreadable = Config::customPromptsReadState(probe) == Config::CustomPromptsReadState::unreadable;
    listSetting(
        Config::Keys::customPrompts, bytes, unreadable,
        [](const UserDefaults &defaults) { return Config::customPrompts(defaults); },
        [](const QList<QuickPrompt> &prompts, UserDefaults &defaults) {
            return Config::setCustomPrompts(prompts, defaults);
        });
}

void contextSets(const QByteArray &bytes)
{
    UserDefaults probe = UserDefaults::inMemory();
    probe.setData(Config::contextSetsKey(), bytes);
    const Config::StoredContextSets stored = Config::storedContextSets(probe);
    listSetting(
        Config::contextSetsKey(), bytes, stored.unreadable,
        [](const UserDefaults &defaults) { return Config::contextSets(defaults); },
        [](const QList<ContextSet> &sets, UserDefaults &defaults) { return Config::setContextSets(sets, defaults); });
    if (stored.unreadable)
        return;
    // What did not decode is written back as it was stored.
    UserDefaults defaults = UserDefaults::inMemory();
    defaults.setData(Config::contextSetsKey(), bytes);
    Config::setContextSets(stored.sets, defaults);
    fuzz::require(Config::storedContextSets(defaults).undecodable == stored.undecodable,
        "undecodable context sets change through a write");
}

void generationState(const QByteArray &bytes)
{
    const std::optional<GenerationLedger::State> first = GenerationLedger::State::decode(bytes);
    if (!first)
        return;
    const std::optional<QByteArray> encoded = first->encoded();
    fuzz::require(encoded.has_value(), "a read generation state cannot be written");
    fuzz::require(GenerationLedger::State::decode(*encoded) == first, "a generation state changes through a write");
}

void deletionLedger(const QByteArray &bytes)
{
    MeetingDeletionOutbox::Ledger first;
    try {
        first = MeetingDeletionOutbox::Ledger::fromJson(json::parse(bytes));
    } catch (const DecodingError &) {
        return;
    }
    const QByteArray encoded = first.encoded();
    MeetingDeletionOutbox::Ledger second;
    try {
        second = MeetingDeletionOutbox::Ledger::fromJson(json::parse(encoded));
    } catch (const DecodingError &) {
        fuzz::fail("the deletion ledger's own encoding does not decode");
    }
    fuzz::require(second == first, "the deletion ledger changes through a write");
    fuzz::require(second.encoded() == encoded, "the deletion ledger encodes differently the second time");
}

void feedbackResponse(const QByteArray &bytes)
{
    const std::optional<FirstMeetingPrompt::Response> first = FirstMeetingPrompt::Response::fromJson(bytes);
    if (!first)
        return;
    fuzz::require(first->at.isValid(), "a stored answer read with no date");
    const std::optional<FirstMeetingPrompt::Response> second = FirstMeetingPrompt::Response::fromJson(first->toJson());
    fuzz::require(second == first, "a stored answer changes through a write");
}

void connectorToken(const QByteArray &bytes)
{
    const std::optional<MCPOAuthToken> first = MCPOAuthToken::decode(bytes);
    if (!first)
        return;
    // Its expiry is read at every request.
    (void)first->expiryDate();
    (void)first->expiresWithin(60, QDateTime::currentDateTimeUtc());
    const std::optional<QByteArray> encoded = first->encoded();
    if (!encoded)
        return;
    const std::optional<MCPOAuthToken> second = MCPOAuthToken::decode(*encoded);
    fuzz::require(second.has_value(), "a token record's own encoding does not decode");
    fuzz::require(second->value == first->value && second->expiresAt == first->expiresAt
            && second->refreshToken == first->refreshToken,
        "a token record changes through a write");
}

} // namespace

VELMORA_FUZZ_INITIALIZE()
{
    // Every undecodable element is logged; at fuzzing rates that is only noise.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
}

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    // The rest is the picked value's stored bytes.
    return fuzz::pickReader(
        data, size, { customPrompts, contextSets, generationState, deletionLedger, feedbackResponse, connectorToken });
}
