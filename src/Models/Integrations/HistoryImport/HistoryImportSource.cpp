#include "HistoryImportSource.h"

#include "Platform/Text/Words.h"

using namespace Qt::StringLiterals;

namespace velmora {

const QList<HistoryImportSource> &HistoryImportSource::all()
{
    static const QList<HistoryImportSource> sources {
        { u"granola"_s, u"Granola"_s },
        { u"granola-api"_s, u"Granola (API key)"_s },
        { u"fireflies-api"_s, u"Fireflies (API key)"_s },
        { u"fireflies"_s, u"Fireflies (files)"_s },
        { u"otter"_s, u"Otter"_s },
        { u"fathom-api"_s, u"Fathom (API key)"_s },
        { u"fathom"_s, u"Fathom (copied transcript)"_s },
        { u"tldv"_s, u"tl;dv"_s },
        { u"zoom"_s, u"Zoom"_s },
        { u"google-meet"_s, u"Google Meet"_s },
        { u"microsoft-teams"_s, u"Microsoft Teams"_s },
        { u"krisp"_s, u"Krisp"_s },
        { u"read-ai"_s, u"Read.ai"_s },
        { u"circleback"_s, u"Circleback"_s },
        { u"bluedot"_s, u"Bluedot"_s },
        { u"fellow"_s, u"Fellow"_s },
        { u"avoma"_s, u"Avoma"_s },
        { u"notion"_s, u"Notion AI meeting notes"_s },
        { u"chatgpt"_s, u"ChatGPT"_s },
        { u"claude"_s, u"Claude"_s },
        { u"file"_s, u"Any transcript file"_s },
    };
    return sources;
}

namespace {

// First letter of every word upper case, the rest lower case; words are split by white space
// only, so "read-ai" becomes "Read-ai".
QString capitalised(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const auto [scalar, length] = text::scalarAt(text, i);
        const QString piece = text.mid(i, length);
        if (QChar::isSpace(scalar)) {
            atWordStart = true;
            result += piece;
        } else {
            result += atWordStart ? piece.toUpper() : piece.toLower();
            atWordStart = false;
        }
        i += length;
    }
    return result;
}

} // namespace

QString HistoryImportSource::displayName(const QString &tool)
{
    const QString id = tool.endsWith(u"-api"_s) ? tool.chopped(4) : tool;
    for (const HistoryImportSource &source : all()) {
        if (source.id != id)
            continue;
        const qsizetype qualifier = source.name.indexOf(u" ("_s);
        return qualifier < 0 ? source.name : source.name.left(qualifier);
    }
    return capitalised(id);
}

} // namespace velmora
