/*
 * Converts transcript formats to and from text names through one shared table, and tells whether a
 * parsed transcript holds any content.
 */
#include "ImportedTranscript.h"

#include "Platform/Text/UnicodeText.h"

#include <array>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Both lookups scan this table, so a format without a row here becomes a null string and cannot be
// read back.
constexpr std::array formatNames {
    std::pair { TranscriptFileFormat::srt, u"srt" },
    std::pair { TranscriptFileFormat::vtt, u"vtt" },
    std::pair { TranscriptFileFormat::otterText, u"otterText" },
    std::pair { TranscriptFileFormat::firefliesText, u"firefliesText" },
    std::pair { TranscriptFileFormat::timedLines, u"timedLines" },
    std::pair { TranscriptFileFormat::googleMeetTranscript, u"googleMeetTranscript" },
    std::pair { TranscriptFileFormat::speakerLines, u"speakerLines" },
    std::pair { TranscriptFileFormat::markdownNotes, u"markdownNotes" },
    std::pair { TranscriptFileFormat::plainText, u"plainText" },
};

} // namespace

QString toString(TranscriptFileFormat format)
{
    for (const auto &[value, name] : formatNames)
        if (value == format)
            return QString::fromUtf16(name);
    return {};
}

std::optional<TranscriptFileFormat> transcriptFileFormat(const QString &rawValue)
{
    // The comparison is case-sensitive: "srt" finds its format, while "SRT" runs off the table and
    // gives nullopt.
    for (const auto &[value, name] : formatNames)
        if (rawValue == QStringView(name))
            return value;
    return std::nullopt;
}

bool ImportedTranscript::isEmpty() const
{
    // The title, date and length hints do not count: a transcript with only a title is still
    // empty.
    return utterances.isEmpty() && (!notes || text::isBlank(*notes));
}

} // namespace velmora
