#include "Transcription/TranscriptArtifacts.h"

#include "Platform/Text/UnicodeText.h"

#include <QList>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora::TranscriptArtifacts {

namespace {

constexpr auto options = QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

const QStringList inlinePatterns = {
    uR"([\[(]\s*(?:BLANK[_ ]?AUDIO|MUSIC(?:\s+PLAYING)?|NOISE|INAUDIBLE|SILENCE|APPLAUSE|LAUGHTER|CROSSTALK|TYPING|COUGHING|SIGHS?)\s*[\])])"_s,
    uR"([\[(]\s*(?:all\s+|both\s+|everyone\s+)?(?:[a-zа-яё]+\s+){0,2}(?:(?:laugh|chuckl|giggl|talk|speak|chatter|cough|sneez|clap|bang|tap|ring|buzz|hum|whisper|mutter|mumbl|shout|cry|sigh|breath|typ|scream|yell|sniff|snort|splash|rustl|thump|thud|knock|click|crackl|rumbl|hiss|beep|snor|chew|slurp|crunch|scratch|shuffl|open|clos|play|honk|bark|creak|squeak|tick|dripp|slam|groan|moan|gasp|whistl|sing|blow|clatter|jingl|rattl|scrap|applaud|cheer|boo)ing|footsteps|thuds?|thumps?|music|applause|noise|silence|static|beeps?|clicks?|knocks?|bangs?|laughter|chatter|murmur|no\s+audio|audio|смех|смеётся|смеется|музыка|шум|аплодисменты|тишина|кашель|вздох|шаги|стук)(?:\s+[a-zа-яё]+){0,2}\s*[\])])"_s,
    uR"(\[\s*end\s+of\s+transcript\s*\])"_s,
    uR"(\[\s*[A-Za-zА-Яа-яЁё][A-Za-zА-Яа-яЁё'’ \-]{0,40}\])"_s,
    uR"(\(\s*(?:speaking[^)]{0,60}language|speaks\s[^)]{0,40}|foreign\s+language[^)]{0,40})\s*\))"_s,
};

const QStringList wholeLinePatterns = {
    uR"(^\s*[\[(]\s*[A-Za-zА-Яа-яЁё][A-Za-zА-Яа-яЁё' -]{1,30}\s*[\])]\s*[.!…]*\s*$)"_s,
    uR"(^\s*(?:thanks?|thank\s+you)(?:\s+so\s+much)?\s+for\s+(?:watching|listening)[.!]?\s*$)"_s,
    uR"(^\s*takk\s+for\s+at\s+du\s+så\s+med[.!]?\s*$)"_s,
    uR"(^\s*(?:undertekster|undertexter|subtitles?|captions?)\s+(?:av|af|by|:).{0,100}$)"_s,
    uR"(^\s*(?:sous-titres\s+(?:réalisés\s+)?par|subtítulos\s+(?:realizados\s+)?por).{0,100}$)"_s,
    // A volunteer subtitling site's credit line.
    uR"(^\s*(?:www\.)?amara\.org.{0,100}$)"_s,
    uR"(^\s*(?:to\s+be\s+continued|продолжение(?:\s+следует)?)\s*[.!…]*\s*$)"_s,
    uR"(^\s*sighs?\s*[.!…]*\s*$)"_s,
    uR"(^\s*спасибо\s+за\s+(?:просмотр|внимание|то,?\s+что\s+смотрели)\s*[.!…]*\s*$)"_s,
    uR"(^\s*субтитры\s+(?:выполнил[аи]?|подготовил[аи]?|:).{0,100}$)"_s,
    uR"(^\s*спокойная\s+музыка\s*[.!…]*\s*$)"_s,
    uR"(^\s*(?:редактор|корректор)\s+субтитров\s*[:—-]?.{0,100}$)"_s,
    uR"(^\s*субтитры\s*[:—-]?\s*(?:редактор|корректор).{0,100}$)"_s,
};

QList<QRegularExpression> compile(const QStringList &patterns, QRegularExpression::PatternOptions flags)
{
    QList<QRegularExpression> compiled;
    for (const QString &pattern : patterns)
        compiled.append(QRegularExpression(pattern, flags));
    return compiled;
}

// One set per thread: matching one QRegularExpression from several threads at once is not safe.
const QList<QRegularExpression> &inlineExpressions()
{
    thread_local const QList<QRegularExpression> compiled = compile(inlinePatterns, options);
    return compiled;
}

const QList<QRegularExpression> &wholeLineExpressions()
{
    thread_local const QList<QRegularExpression> compiled = compile(wholeLinePatterns, options);
    return compiled;
}

} // namespace

QString cleanInline(const QString &text)
{
    QString cleaned = text;
    for (const QRegularExpression &expression : inlineExpressions())
        cleaned.remove(expression);
    thread_local const QRegularExpression runs(u"\\s{2,}"_s, QRegularExpression::UseUnicodePropertiesOption);
    cleaned.replace(runs, u" "_s);
    return text::trimmed(cleaned);
}

const QStringList &standaloneHallucinationPatterns()
{
    return wholeLinePatterns;
}

bool isStandaloneHallucination(const QString &text)
{
    for (const QRegularExpression &expression : wholeLineExpressions()) {
        if (expression.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace velmora::TranscriptArtifacts
