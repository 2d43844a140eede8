#pragma once

#include "Config/LLMModel.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace velmora {

class LLMGateway;

// One admitted line as the live polish sends it to the language model.
struct TranscriptPolishLine
{
    QUuid id;
    std::optional<QString> speaker;
    QString text;
    friend bool operator==(const TranscriptPolishLine &, const TranscriptPolishLine &) = default;
};

// Readability rewrites of finished transcript lines by a language model. Only rewrites that keep
// the line's numbers, number words, negations and writing system (and stay close to its wording)
// come back; the lines themselves are never changed here.
namespace TranscriptPolishService {

using Line = TranscriptPolishLine;

// The rewrites the model returned for the newest lines that fit one request, by line id; empty
// without a request when nothing fits. Gateway errors pass through unchanged.
QCoro::Task<QHash<QUuid, QString>> polish(
    TaskContext context, QList<Line> lines, std::shared_ptr<LLMGateway> llm, LLMModel model);

// Whether a failed batch should stop polish for the rest of the recording: the key was refused
// (401) or the provider is rate limiting (429). Anything else loses one batch only.
bool suspendsAfter(const std::exception_ptr &error);

// Whether `rewrite` keeps what must not change in `original`: its numbers, number words and
// negations in order, its scripts (Latin, Cyrillic), and every other word in order, fillers and
// a word repeated as a false start aside; only punctuation and casing may differ.
bool preservesSafetyCriticalMeaning(const QString &original, const QString &rewrite);

// The accepted rewrites of a model reply for the lines that were sent: the JSON between the first
// "{" and the last "}", each id once, known and well formed, each text non-blank and meaning-safe.
QHash<QUuid, QString> parse(const QString &reply, const QList<Line> &expecting);

// The system text and the request payload of one batch (already bounded).
QString systemText();
QString encodedPayload(const QList<Line> &lines);
// The newest lines that fit one request: at most 24, 3,200 characters of text and 5,500
// characters of prompt.
QList<Line> bounded(const QList<Line> &lines);

} // namespace TranscriptPolishService

} // namespace velmora
