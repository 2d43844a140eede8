#include "OfficeXML.h"

#include "Platform/Text/UnicodeText.h"
#include "Platform/Text/Words.h"

using namespace Qt::StringLiterals;

namespace velmora::OfficeXML {

QString xmlSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (text::scalarAt(text, i).width == 2) {
            safe.append(QStringView(text).sliced(i, 2));
            ++i;
            continue;
        }
        if (c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            continue;
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            continue;
        safe.append(c);
    }
    return safe;
}

void appendEscaped(QString &out, const QString &text, Escaping escaping)
{
    for (const QChar c : xmlSafe(text)) {
        if (c == u'&')
            out += u"&amp;"_s;
        else if (c == u'<')
            out += u"&lt;"_s;
        else if (c == u'>')
            out += u"&gt;"_s;
        else if (c == u'"')
            out += u"&quot;"_s;
        else if (c == u'\'' && escaping.apostrophe)
            out += u"&apos;"_s;
        else if (c == u'\r' && escaping.carriageReturn)
            out += u"&#13;"_s;
        else
            out += c;
    }
}

Part::Part()
    : m_writer(&m_bytes)
{
    m_writer.setAutoFormatting(true);
    m_writer.setAutoFormattingIndent(2);
    m_writer.writeStartDocument(u"1.0"_s, true);
}

QByteArray Part::finish()
{
    m_writer.writeEndDocument();
    return m_bytes;
}

} // namespace velmora::OfficeXML
