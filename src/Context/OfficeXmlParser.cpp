#include "OfficeXmlParser.h"

#include "ReadBudget.h"
#include "ZipArchive.h"

#include <QXmlStreamReader>

using namespace Qt::StringLiterals;

namespace velmora {

OfficeXmlDelegate::~OfficeXmlDelegate() = default;

namespace OfficeXmlParser {

QStringView localName(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(u':');
    return colon < 0 ? qualifiedName : qualifiedName.sliced(colon + 1);
}

std::optional<QStringView> attribute(const QXmlStreamAttributes &attributes, QLatin1StringView qualifiedName)
{
    for (const QXmlStreamAttribute &candidate : attributes) {
        if (candidate.qualifiedName() == qualifiedName)
            return candidate.value();
    }
    return std::nullopt;
}

namespace {

// The events of what the reader holds so far; false when the stream must end (a DTD, or the
// delegate is done).
bool drain(QXmlStreamReader &reader, OfficeXmlDelegate &delegate, ReadBudget *budget, qint64 *tokens = nullptr)
{
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token != QXmlStreamReader::Invalid) {
            if (budget)
                budget->chargeNode();
            if (tokens)
                ++*tokens;
        }
        switch (token) {
        case QXmlStreamReader::StartElement:
            delegate.startElement(localName(reader.qualifiedName()), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            delegate.endElement(localName(reader.qualifiedName()));
            break;
        case QXmlStreamReader::Characters:
            delegate.characters(reader.text());
            break;
        case QXmlStreamReader::DTD:
            // Package parts never declare a DTD; one that does could multiply a small part
            // into gigabytes through its entities, so the part ends there.
            return false;
        default:
            break;
        }
        if (delegate.finished())
            return false;
    }
    return reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

// One more part, and its declared inflated size, before anything of it is inflated.
void chargeEntry(const ZipArchive::Entry &entry, ReadBudget &budget)
{
    budget.chargePart();
    if (entry.uncompressedSize <= partByteLimit)
        budget.chargeInflated(entry.method == 0 ? entry.compressedSize : entry.uncompressedSize);
}

} // namespace

void parse(const QByteArray &xml, OfficeXmlDelegate &delegate)
{
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(false);
    // No entity resolver is set: external entities stay unresolved.
    drain(reader, delegate, nullptr);
}

bool parsePart(const ZipArchive &archive, const QString &name, OfficeXmlDelegate &delegate, ReadBudget &budget,
    const std::function<void(QByteArrayView slice)> &eachSlice)
{
    const std::optional<ZipArchive::Entry> entry = archive.entry(name);
    if (!entry)
        return false;
    chargeEntry(*entry, budget);
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    bool parsing = true;
    qint64 tokens = 0;
    // Bytes fed since the reader last completed a token, give or take the end of one slice.
    qint64 unfinished = 0;
    try {
        archive.read(
            *entry, partByteLimit,
            [&](QByteArrayView slice) {
                if (eachSlice)
                    eachSlice(slice);
                if (parsing) {
                    budget.checkpoint();
                    reader.addData(slice.toByteArray());
                    const qint64 before = tokens;
                    parsing = drain(reader, delegate, &budget, &tokens);
                    unfinished = tokens == before ? unfinished + slice.size() : 0;
                    if (parsing && unfinished > tokenByteLimit) {
                        delegate.overlongToken();
                        parsing = false;
                    }
                }
                return parsing || bool(eachSlice);
            },
            [&budget] { budget.checkpoint(); });
    } catch (const ZipReadError &) {
        return false;
    }
    return true;
}

} // namespace OfficeXmlParser

void RelationshipParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName != u"Relationship")
        return;
    const std::optional<QStringView> id = OfficeXmlParser::attribute(attributes, "Id"_L1);
    const std::optional<QStringView> target = OfficeXmlParser::attribute(attributes, "Target"_L1);
    if (id && target)
        targets.insert(id->toString(), target->toString());
}

} // namespace velmora
