#pragma once

// The read-and-render loop both workspace suites share: the linked documents of each readable,
// granted service are read one at a time, at most a limit per service, and rendered under a cap.
// Included only by the suites' own sources.

#include "Models/GroundingSourceRead.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/TaskContext.h"
#include "Platform/Text/UnicodeText.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <optional>

namespace velmora::LinkedDocumentRounds {

template<typename Round, typename Service, typename Reference, typename Reader, typename ToolName>
QCoro::Task<Round> render(TaskContext context, QList<Service> order, QSet<Service> readable, QSet<Service> granted,
    QList<Reference> references, int limitPerService, int cap, Reader read, ToolName toolName)
{
    using Rendered = typename decltype(Round::rendered)::value_type;
    using DocumentRead = typename decltype(Round::reads)::value_type;
    Round round;
    for (const Service service : order) {
        if (!readable.contains(service) || !granted.contains(service))
            continue;
        QStringList texts;
        int taken = 0;
        for (const Reference &reference : references) {
            if (reference.service != service)
                continue;
            if (taken >= limitPerService)
                break;
            ++taken;
            context.checkCancellation();
            std::optional<FetchedDocument> document;
            if (read) {
                try {
                    document = co_await read(context, reference);
                } catch (const CancellationError &) {
                    if (context.isCancelled())
                        throw;
                } catch (...) {
                    // A failed document is left out and disclosed; the others are still read.
                }
            }
            if (!document) {
                round.reads.append(DocumentRead { reference, GroundingReadState::unavailable });
                continue;
            }
            round.reads.append(DocumentRead { reference, GroundingReadState::read });
            const QString body = text::trimmed(document->text);
            if (!body.isEmpty())
                texts.append(QStringLiteral("## ") + document->title + QStringLiteral("\n") + body);
        }
        if (!texts.isEmpty())
            round.rendered.append(Rendered { service, toolName(service),
                text::prefixCharacters(texts.join(QStringLiteral("\n\n")), std::max(cap, 0)) });
    }
    co_return round;
}

} // namespace velmora::LinkedDocumentRounds
