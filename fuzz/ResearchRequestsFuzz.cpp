// The research texts that come from outside: a model's output read as a tool-request line (and
// streamed through the delta gate), and a research-method file with the skill body it cites.
// Neither crashes, a parsed request always names valid identifiers, the user is shown exactly the
// lines that open no request, no request survives stripping, and no tool result can plant one in
// the text fed back.
#include "FuzzSupport.h"

#include "AI/PromptResearchMethods.h"
#include "Models/AI/AgenticToolRequest.h"
#include "Models/AI/DeltaGate.h"
#include "Platform/Text/UnicodeText.h"

#include <QStringDecoder>

using namespace velmora;

namespace {

void readModelOutput(const QByteArray &bytes)
{
    const QString output = QString::fromUtf8(bytes);
    if (const auto parsed = AgenticToolRequest::parse(output)) {
        fuzz::require(AgenticToolRequest::validIdentifier(parsed->server), "a request with a bad server id");
        fuzz::require(AgenticToolRequest::validIdentifier(parsed->tool), "a request with a bad tool id");
        fuzz::require(parsed->query.isEmpty() || !parsed->arguments, "a request with both a query and arguments");
        fuzz::require(!parsed->arguments || parsed->arguments->isObject(), "arguments that are not an object");
    }
    const QString stripped = AgenticToolRequest::stripped(output);
    fuzz::require(!AgenticToolRequest::parse(stripped), "a request line that survives stripping");

    const QString block = AgenticToolRequest::resultBlock(output, output, output);
    fuzz::require(!block.contains(QChar(0x27E6)) && !block.contains(QChar(0x27E7)), "a result that keeps a bracket");

    // The same text streamed in deltas of one to four units: the user is shown exactly the lines
    // that open no request, so every parsed request is hidden and every hidden line is one the
    // gateway takes for a request.
    QString shown;
    DeltaGate gate([&shown](const QString &text) { shown += text; });
    gate.beginResponse(true);
    for (qsizetype at = 0, step = 1; at < output.size(); at += step, step = step % 4 + 1)
        gate.accept(output.mid(at, step));
    gate.flush();
    const auto nonBlank = [](const QString &text, bool keepRequests) {
        QStringList lines;
        for (const QString &line : text::splitLines(text)) {
            const QString trimmed = text::trimmed(line);
            if (!trimmed.isEmpty() && (keepRequests || !AgenticToolRequest::opensRequestLine(trimmed)))
                lines.append(trimmed);
        }
        return lines;
    };
    const QStringList shownLines = nonBlank(shown, true);
    fuzz::require(shownLines == nonBlank(output, false), "the lines shown are not the lines that open no request");
    if (AgenticToolRequest::parse(output))
        fuzz::require(shownLines.isEmpty(), "a parsed request shown to the user");
}

void readMethodFile(const QByteArray &bytes)
{
    if (const auto method = PromptResearchMethod::decode(bytes)) {
        fuzz::require(PromptResearchMethods::recordKeys().size() == 10, "the record keys changed");
        const QString body = method->scopedBody();
        fuzz::require(body.endsWith(QStringLiteral("existing source, privacy and review rules.")), "a cut scoped body");
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString markdown = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    for (const QString &heading : PromptResearchMethods::markdownHeadings(markdown))
        fuzz::require(!heading.isEmpty() && !heading.contains(QChar(u'\n')), "a heading that is empty or spans lines");
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { readModelOutput, readMethodFile };
    return fuzz::pickReader(data, size, readers);
}
