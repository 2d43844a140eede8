// The transcript readers over any text and extension: they never fail, every utterance they give
// says something at a finite time, and detection never looks past the head of the text.
#include "FuzzSupport.h"

#include "Models/HistoryImport/TranscriptFileParsers.h"
#include "Platform/Text/UnicodeText.h"

#include <cmath>

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// Takes what a parser returned and fails the run on the first broken promise; an empty transcript
// passes as long as it also reports itself empty.
void checkTranscript(const ImportedTranscript &transcript)
{
    for (const FirefliesPastCalls::Utterance &utterance : transcript.utterances) {
        fuzz::require(!text::isBlank(utterance.text), "an utterance without text");
        fuzz::require(std::isfinite(utterance.offsetSeconds), "an utterance at no finite time");
    }
    if (transcript.durationHint)
        fuzz::require(std::isfinite(*transcript.durationHint), "a length that is no number");
    // Checked in both directions: utterances or non-blank notes must make it non-empty, and absent
    // notes count as blank. A transcript with only a duration hint must still report empty.
    fuzz::require(transcript.isEmpty()
            == (transcript.utterances.isEmpty() && text::isBlank(transcript.notes.value_or(QString()))),
        "emptiness that is not what the transcript holds");
}

void parseAsEach(const QByteArray &bytes)
{
    // Invalid UTF-8 becomes replacement characters here, so any bytes reach the parsers as text,
    // and one input goes through all four extensions.
    const QString text = QString::fromUtf8(bytes);
    for (const QString &extension : { u"txt"_s, u"srt"_s, u"vtt"_s, u"md"_s })
        checkTranscript(TranscriptFileParsers::parse(text, extension));
}

void detectHeadOnly(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    const TranscriptFileFormat before = TranscriptFileParsers::detect(text, u"txt"_s);
    // In a text of 4000 characters or fewer the added tail could fall inside the head and rightly
    // change the answer. At 4001 the tail starts past it.
    if (text::characterCount(text) <= 4000)
        return;
    // A speaker line and a timecode, so a detector reading too far would have something to react
    // to.
    text += u"\nAlice: tail\n00:00:01\n"_s;
    fuzz::require(TranscriptFileParsers::detect(text, u"txt"_s) == before, "a format changed by text past the head");
}

void readLines(const QByteArray &bytes)
{
    // Only the newline is cut off: a carriage return stays on its line, and empty lines are tried
    // too.
    for (const QString &line : QString::fromUtf8(bytes).split(u'\n')) {
        if (const std::optional<double> seconds = TranscriptFileParsers::timecodeSeconds(line))
            fuzz::require(std::isfinite(*seconds), "a timecode that is no number");
        if (const auto split = TranscriptFileParsers::splitSpeakerPrefix(line))
            fuzz::require(!split->first.isEmpty() && !split->second.isEmpty(), "a speaker prefix with an empty side");
        if (const std::optional<QDateTime> date = TranscriptFileParsers::dateInLine(line))
            fuzz::require(date->isValid(), "a date that is not valid");
    }
}

} // namespace

VELMORA_FUZZ_TARGET(const uint8_t *data, size_t size)
{
    static const fuzz::Reader readers[] = { parseAsEach, detectHeadOnly, readLines };
    return fuzz::pickReader(data, size, readers);
}
