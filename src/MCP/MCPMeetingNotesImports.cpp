// The meeting-notes connector's reads: the transcript fetch (the meeting nearest a call's time
// from the connector's list, then that meeting's transcript, under one resolved connection), and
// the meeting picker's listing and one meeting's import.

#include "MCP/MCPMeetingNotesImports.h"

#include "MCP/MCPConnectionManager.h"

#include "Models/MCP/FirefliesMeetingPick.h"
#include "Platform/Text/UnicodeText.h"

#include <QJsonObject>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString meetingNotesServerID = u"fireflies"_s;
const QString meetingNotesName = u"Fireflies"_s;
const QString listTool = u"fireflies_get_transcripts"_s;
const QString transcriptTool = u"fireflies_get_transcript"_s;
const QStringList transcriptIDArguments { u"transcriptId"_s, u"transcript_id"_s, u"id"_s };

// The first catalogued server of the meeting-notes id.
MCPServerDescriptor meetingNotesServer(const MCPConnectionManager &manager)
{
    const QList<MCPServerDescriptor> listed = manager.servers();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [](const MCPServerDescriptor &candidate) { return candidate.id == meetingNotesServerID; });
    if (found == listed.cend())
        throw MCPConnectionError(MCPConnectionError::Code::notConnected, meetingNotesName, u"not in the catalog"_s);
    return *found;
}

} // namespace

QCoro::Task<FirefliesTranscript> MCPConnectionManager::firefliesTranscript(TaskContext context,
    std::optional<QDateTime> near, std::optional<double> within,
    std::optional<MCPReadRequestLease> requiredReadRequestLease)
{
    const MCPServerDescriptor server = meetingNotesServer(*this);
    const QPointer<MCPConnectionManager> self(this);
    const MCPReadRequestLease request
        = requiredReadRequestLease ? *requiredReadRequestLease : captureReadRequestLease(server.id, false);
    const MCPConnectionLease connection = co_await resolveReadConnectionLease(context, server.id, request, true, false);
    const MCPTool list = co_await requireTool(context, server, { listTool }, request.account, connection);

    QJsonObject arguments;
    if (list.hasArgument(u"limit"_s))
        arguments.insert(u"limit"_s, near ? 8 : 1);
    if (list.hasArgument(u"format"_s))
        arguments.insert(u"format"_s, u"json"_s);
    const QString meetings
        = co_await callToolText(context, server, list.name, arguments, std::nullopt, std::nullopt, connection, {});
    if (text::isBlank(meetings))
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, list.name, u"no transcripts found"_s);

    const FirefliesMeetingPick::Pick picked = FirefliesMeetingPick::pick(meetings, near, within);
    if (within && !picked.id && !picked.title)
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, list.name, u"no Fireflies meeting matches this call"_s);
    // With a window and no id picked, the pick still named its meeting's title.
    const QString title = picked.title.value_or(
        FirefliesMeetingPick::firstJSONString(u"title"_s, meetings).value_or(u"Fireflies transcript"_s));
    const std::optional<QString> id = picked.id ? picked.id : FirefliesMeetingPick::firstJSONString(u"id"_s, meetings);
    // The list is never handed on as a transcript: without a meeting to fetch there is none.
    if (!id)
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, list.name, u"no Fireflies meeting matches this call"_s);

    // Only the transcript tool itself: a name that merely contains its name is the list tool.
    const MCPTool reader = co_await requireTool(context, server, { transcriptTool }, request.account, connection, true);
    const std::optional<QString> key = reader.stringArgumentKey(transcriptIDArguments);
    if (!key)
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, reader.name, u"no transcript id argument"_s);
    const QString transcript = co_await callToolText(
        context, server, reader.name, QJsonObject { { *key, *id } }, std::nullopt, std::nullopt, connection, {});
    if (text::isBlank(transcript))
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, reader.name, u"transcript was empty"_s);

    // The connection may have changed while the transcript was read.
    if (!self)
        throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
    co_return FirefliesTranscript { title, transcript, contextProvenance(server, connection, hasToolCallOverride()),
        connection };
}

namespace MeetingNotesImports {

QCoro::Task<FirefliesMeetingListing> firefliesRecentMeetings(
    TaskContext context, MCPConnectionManager &manager, int limit, MCPReadRequestLease requiredReadRequestLease)
{
    const MCPServerDescriptor server = meetingNotesServer(manager);
    const QPointer<MCPConnectionManager> self(&manager);
    const auto alive = [&] {
        if (!self)
            throw MCPConnectionError(MCPConnectionError::Code::connectionChanged, server.name);
        return self.data();
    };
    const MCPReadRequestLease request = requiredReadRequestLease;
    const MCPConnectionLease connection
        = co_await alive()->resolveReadConnectionLease(context, server.id, request, true, true);
    const MCPTool list = co_await alive()->requireTool(context, server, { listTool }, request.account, connection);

    QJsonObject arguments;
    if (list.hasArgument(u"limit"_s))
        arguments.insert(u"limit"_s, std::clamp(limit, 1, 100));
    if (list.hasArgument(u"format"_s))
        arguments.insert(u"format"_s, u"json"_s);
    const QString answer = co_await alive()->callToolText(
        context, server, list.name, arguments, std::nullopt, std::nullopt, connection, {});
    if (text::isBlank(answer))
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, list.name, u"no transcripts found"_s);
    co_return FirefliesMeetingListing { FirefliesPastCalls::parseMeetingList(answer), connection };
}

QCoro::Task<SavedSession> firefliesImportMeeting(TaskContext context, MCPConnectionManager &manager,
    FirefliesPastCalls::MeetingSummary meeting, QString goal, MCPConnectionLease requiredConnectionLease,
    QDateTime importedAt)
{
    const MCPServerDescriptor server = meetingNotesServer(manager);
    if (requiredConnectionLease.serverID != server.id || !manager.isCurrent(requiredConnectionLease, true, true))
        throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
    // The transcript tool by its own name only: the list tool's name contains it, and handed a
    // meeting id the list would be read as that meeting's speech.
    const QList<MCPTool> listed = manager.toolCache().value(server.id);
    const auto reader
        = std::find_if(listed.cbegin(), listed.cend(), [](const MCPTool &tool) { return tool.name == transcriptTool; });
    if (reader == listed.cend())
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, transcriptTool, u"no matching tool on "_s + server.name);
    const std::optional<QString> key = reader->stringArgumentKey(transcriptIDArguments);
    if (!key)
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, reader->name, u"no transcript id argument"_s);
    // Called without asking, so only while the import policy accepts the tool.
    const QString transcript = co_await manager.callImportToolText(
        context, server, *reader, QJsonObject { { *key, meeting.id } }, requiredConnectionLease);
    if (text::isBlank(transcript))
        throw MCPConnectionError(MCPConnectionError::Code::toolFailed, transcriptTool, u"transcript was empty"_s);
    const QList<FirefliesPastCalls::Utterance> utterances = FirefliesPastCalls::parseUtterances(transcript);
    if (utterances.isEmpty())
        throw MCPConnectionError(
            MCPConnectionError::Code::toolFailed, transcriptTool, u"transcript had no readable speech"_s);
    co_return FirefliesPastCalls::session(meeting, utterances, goal, importedAt);
}

} // namespace MeetingNotesImports

} // namespace velmora
