#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

// What the Office package writers share: the text XML can carry, and one XML part in memory.
namespace velmora::OfficeXML {

// Keeps only what XML 1.0 may carry: tab, line feed, carriage return, and no lone surrogate,
// U+FFFE or U+FFFF.
QString xmlSafe(const QString &text);

// How a hand-written part escapes beyond & < > and the double quote.
struct Escaping
{
    bool apostrophe = false; // as &apos;
    bool carriageReturn = false; // as &#13;, so that XML readers do not turn it into a line feed
};
// Appends the xmlSafe() text escaped for character data and double-quoted attribute values.
void appendEscaped(QString &out, const QString &text, Escaping escaping);

// One XML part, indented by two spaces, with its declaration written.
class Part
{
public:
    Part();
    QXmlStreamWriter &writer() { return m_writer; }
    QByteArray finish();

private:
    QByteArray m_bytes;
    QXmlStreamWriter m_writer;
};

} // namespace velmora::OfficeXML
