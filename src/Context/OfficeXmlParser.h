#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

class QXmlStreamAttributes;

namespace velmora {

class ReadBudget;
class ZipArchive;

// The Office readers' way through package XML: one event stream per part, no document tree.
// Namespace processing is off, so a prefix the part never declares is not fatal; elements are
// matched by their local name (x:row is a row) and attributes by their name as written ("r:id").
class OfficeXmlDelegate
{
public:
    virtual ~OfficeXmlDelegate();
    virtual void startElement(QStringView localName, const QXmlStreamAttributes &attributes) = 0;
    virtual void characters(QStringView text) = 0;
    virtual void endElement(QStringView localName) = 0;
    // True once the delegate wants nothing more of the part (its text is full): the stream ends.
    virtual bool finished() const { return false; }
    // A single token (a run of text, a tag with its attributes) ran on past what a streamed part
    // may hold of one: the stream ends before it, and what follows is left out.
    virtual void overlongToken() { }
};

namespace OfficeXmlParser {

// Each package part is read with this limit.
inline constexpr qint64 partByteLimit = 64LL * 1024 * 1024;
// The XML reader holds an unfinished token whole, so a streamed part ends at one that runs past
// this many bytes; no reader could keep that much of one token's text anyway.
inline constexpr qint64 tokenByteLimit = 2LL * 1024 * 1024;

// The text after the last ":" of a qualified name.
QStringView localName(QStringView qualifiedName);
// The attribute of exactly this qualified name ("r:id"), present even when its value is empty.
std::optional<QStringView> attribute(const QXmlStreamAttributes &attributes, QLatin1StringView qualifiedName);
// Feeds the part's events to the delegate. XML that breaks off ends the stream where it breaks:
// the delegate keeps what it gathered. External entities are never resolved, and a document
// type declaration ends the stream.
void parse(const QByteArray &xml, OfficeXmlDelegate &delegate);
// The first member of exactly this name streamed into the delegate as it is inflated, within the
// part limit and the file's budget: the part and its declared inflated size are charged before
// anything is inflated, and every token as it is parsed, as parse() parses. The part is never
// held whole, nor any token of it longer than tokenByteLimit. `eachSlice`, when given, sees every inflated slice of the
// part, and the part is then read to its end for it even after the delegate finished. False when the member is missing
// or cannot be read: the delegate may have seen part of it, so the caller drops what it
// gathered. Throws OfficeImportError or CancellationError.
bool parsePart(const ZipArchive &archive, const QString &name, OfficeXmlDelegate &delegate, ReadBudget &budget,
    const std::function<void(QByteArrayView slice)> &eachSlice = {});

} // namespace OfficeXmlParser

// A part's relationships: id to target, a repeated id keeping its last target.
class RelationshipParser final : public OfficeXmlDelegate
{
public:
    QHash<QString, QString> targets;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView) override { }
    void endElement(QStringView) override { }
};

} // namespace velmora
