#include "Transcription/TranscriptArtifacts.h"

#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::TranscriptArtifacts {

namespace {

QRegularExpression artifactPattern(const QString &source)
{
    return QRegularExpression(source, QRegularExpression::CaseInsensitiveOption
                                          | QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

QString cleanInline(const QString &text)
{
    static const QList<QRegularExpression> markers{
        artifactPattern(u"<\\|[^|>]*\\|>"_s),
        artifactPattern(u"</?[A-Za-z][^<>]*>"_s),
        artifactPattern(u"\\[[^\\[\\]]*\\]"_s),
        artifactPattern(u"\\*[^*]{1,40}\\*"_s),
        artifactPattern(u"\\(\\s*(?:music|laughs?|laughing|laughter|applause|silence|inaudible|(?:background\\s+)?noise|"
                u"coughs?|coughing|sighs?|blank_audio|музыка|смех|аплодисменты|тишина)\\s*\\)"_s),
        artifactPattern(u"[♪♫♬♩]+"_s),
    };
    static const QRegularExpression spaces = artifactPattern(u"\\s+"_s);
    QString cleaned = text;
    for (const QRegularExpression &marker : markers)
        cleaned.replace(marker, u" "_s);
    cleaned.replace(spaces, u" "_s);
    return text::trimmed(cleaned);
}

const QList<QRegularExpression> &standaloneHallucinationPatterns()
{
    static const QList<QRegularExpression> patterns{
        artifactPattern(u"^\\s*[\\[(]\\s*[A-Za-zА-Яа-яЁё][A-Za-zА-Яа-яЁё' -]{1,30}\\s*[\\])]\\s*[.!…]*\\s*$"_s),
        artifactPattern(u"^\\s*(?:thanks?|thank\\s+you)(?:\\s+so\\s+much)?\\s+for\\s+(?:watching|listening)[.!]?\\s*$"_s),
        artifactPattern(u"^\\s*takk\\s+for\\s+at\\s+du\\s+så\\s+med[.!]?\\s*$"_s),
        artifactPattern(u"^\\s*(?:undertekster|undertexter|subtitles?|captions?)\\s+(?:av|af|by|:).{0,100}$"_s),
        artifactPattern(u"^\\s*(?:sous-titres\\s+(?:réalisés\\s+)?par|subtítulos\\s+(?:realizados\\s+)?por).{0,100}$"_s),
        // The volunteer subtitling community whose credit lines Whisper learned.
        artifactPattern(u"^\\s*(?:www\\.)?amara\\.org.{0,100}$"_s),
        artifactPattern(u"^\\s*(?:to\\s+be\\s+continued|продолжение(?:\\s+следует)?)\\s*[.!…]*\\s*$"_s),
        artifactPattern(u"^\\s*sighs?\\s*[.!…]*\\s*$"_s),
        artifactPattern(u"^\\s*спасибо\\s+за\\s+(?:просмотр|внимание|то,?\\s+что\\s+смотрели)\\s*[.!…]*\\s*$"_s),
        artifactPattern(u"^\\s*субтитры\\s+(?:выполнил[аи]?|подготовил[аи]?|:).{0,100}$"_s),
        artifactPattern(u"^\\s*спокойная\\s+музыка\\s*[.!…]*\\s*$"_s),
        artifactPattern(u"^\\s*(?:редактор|корректор)\\s+субтитров\\s*[:—-]?.{0,100}$"_s),
        artifactPattern(u"^\\s*субтитры\\s*[:—-]?\\s*(?:редактор|корректор).{0,100}$"_s),
    };
    return patterns;
}

bool isStandaloneHallucination(const QString &text)
{
    for (const QRegularExpression &expression : standaloneHallucinationPatterns()) {
        if (expression.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace velmora::TranscriptArtifacts
