#include "Context/LiveHistoryContextService.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::LiveHistoryContextService {

std::optional<QString> accountOwnerID(const std::optional<KestromSession> &session)
{
    if (!session)
        return std::nullopt;
    const std::optional<QString> scope = session->accountScopeID();
    if (!scope)
        return std::nullopt;
    return u"account:"_s + *scope;
}

QString activeOwnerID(const std::optional<QString> &accountScopeID, bool hasAccountSession)
{
    if (accountScopeID) {
        const QString scope = text::trimmed(*accountScopeID);
        if (!scope.isEmpty())
            return u"account:"_s + scope;
    }
    return hasAccountSession ? u"unresolved-account-scope"_s : u"local-device"_s;
}

QList<ImportedContextFile> boundedForPrompt(const QList<ImportedContextFile> &files)
{
    QList<ImportedContextFile> kept;
    qsizetype pastCalls = 0;
    qsizetype characters = 0;
    for (const ImportedContextFile &file : files) {
        if (!file.sourceSessionID) {
            kept.append(file);
            continue;
        }
        if (pastCalls >= maximumPastCallFiles)
            continue;
        const qsizetype length = text::characterCount(file.text);
        if (characters + length > maximumPastCallCharacters)
            continue;
        characters += length;
        ++pastCalls;
        kept.append(file);
    }
    return kept;
}

QList<ImportedContextFile> removingAll(const QList<ImportedContextFile> &files)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files)
        if (!file.sourceSessionID)
            kept.append(file);
    return kept;
}

QList<ImportedContextFile> removing(const QUuid &sessionID, const QList<ImportedContextFile> &files)
{
    QList<ImportedContextFile> kept;
    for (const ImportedContextFile &file : files)
        if (file.sourceSessionID != sessionID)
            kept.append(file);
    return kept;
}

bool isVisible(const SavedSession &session, const QString &ownerID)
{
    return session.ownerAccountID && ownerID != u"unresolved-account-scope"_s && *session.ownerAccountID == ownerID;
}

} // namespace velmora::LiveHistoryContextService
