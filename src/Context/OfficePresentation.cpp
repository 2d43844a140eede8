/*
 * Turns a deck package into text with one section per slide, speaker notes included. slideNames()
 * settles which slide parts to read and in what order; presentation() then streams each through a
 * SlideParser, finds its notes through the slide's own relationships part, and adds whole sections
 * until the character budget is reached. One ReadBudget is passed through every part read for a
 * deck, so their cost adds up across slides.
 */
#include "OfficePresentation.h"

#include "ContextTextLimit.h"
#include "OfficeDocument.h"
#include "OfficeImportError.h"
#include "Platform/Text/UnicodeText.h"
#include "ReadBudget.h"
#include "ZipArchive.h"

#include <QXmlStreamAttributes>

#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A part that cannot be read counts as missing: what the delegate gathered of it is dropped.
void parseRelationships(
    const ZipArchive &archive, const QString &name, RelationshipParser &delegate, ReadBudget &budget)
{
    if (!OfficeXmlParser::parsePart(archive, name, delegate, budget))
        delegate.targets.clear();
}

// The member a relationship target of the deck points to: slides/slide1.xml is
// ppt/slides/slide1.xml, and an absolute target names the member itself.
QString memberOf(const QString &target)
{
    // Member names in the package have no leading slash, so it is dropped.
    if (target.startsWith(u'/'))
        return target.mid(1);
    // Notes targets are written relative to the slides folder: "../notesSlides/notesSlide1.xml"
    // becomes "ppt/notesSlides/notesSlide1.xml".
    return u"ppt/"_s + QString(target).remove(u"../"_s);
}

// The order comes from the deck's slide list, not from file names, because a slide that was moved
// keeps its part name. Ids without a relationship are skipped.
QStringList slideNames(const ZipArchive &archive, ReadBudget &budget)
{
    RelationshipParser relationships;
    parseRelationships(archive, u"ppt/_rels/presentation.xml.rels"_s, relationships, budget);
    AttributeListParser slideList(u"sldId"_s, "r:id"_L1);
    if (!OfficeXmlParser::parsePart(archive, u"ppt/presentation.xml"_s, slideList, budget))
        slideList.values.clear();

    QStringList names;
    for (const QString &id : std::as_const(slideList.values)) {
        const auto target = relationships.targets.constFind(id);
        if (target != relationships.targets.cend())
            names.append(memberOf(*target));
    }
    if (!names.isEmpty())
        return names;

    // Reached when the list or its relationships give no name at all: the slide parts are then
    // found by their member names.
    for (const ZipArchive::Entry &entry : archive.entries()) {
        if (entry.name.startsWith(u"ppt/slides/slide"_s) && entry.name.endsWith(u".xml"_s))
            names.append(entry.name);
    }
    // Sorted by number, as plain text order would put slide10 before slide2. Names with equal
    // numbers keep their order in the archive.
    std::ranges::stable_sort(names, {}, [](const QString &name) { return OfficeDocument::slideNumber(name); });
    return names;
}

QString plural(qint64 count, const QString &noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? u""_s : u"s"_s);
}

} // namespace

AttributeListParser::AttributeListParser(QString element, QLatin1StringView attribute)
    : m_element(std::move(element))
    , m_attribute(attribute)
{ }

void AttributeListParser::startElement(QStringView localName, const QXmlStreamAttributes &attributes)
{
    if (localName != m_element)
        return;
    if (const std::optional<QStringView> value = OfficeXmlParser::attribute(attributes, m_attribute))
        values.append(value->toString());
}

void SlideParser::startElement(QStringView localName, const QXmlStreamAttributes &)
{
    // Text counts only inside a t element, so white space between tags never gets into a
    // paragraph.
    if (localName == u"p")
        m_current.clear();
    else if (localName == u"t")
        m_inText = true;
}

void SlideParser::characters(QStringView text)
{
    if (m_inText && !finished())
        m_current += text;
}

bool SlideParser::finished() const
{
    // The first test counts closed paragraphs, the second the one still open. Without the second,
    // a single paragraph that never ends would grow without a limit.
    return m_characters > OfficeDocument::characterBudget || m_current.size() > ContextTextLimit::units;
}

void SlideParser::endElement(QStringView localName)
{
    if (localName == u"t") {
        m_inText = false;
    } else if (localName == u"p") {
        QString paragraph = text::trimmed(m_current);
        if (!paragraph.isEmpty()) {
            // Counted after trimming, so blank paragraphs and outer spaces cost nothing.
            m_characters += text::characterCount(paragraph);
            paragraphs.append(std::move(paragraph));
        }
        m_current.clear();
    }
}

// Joins all the numeric characters of the whole name: "ppt/slides/slide12.xml" gives 12. No
// digits, a non-ASCII digit or an overflow gives 0, which sorts first.
qint64 OfficeDocument::slideNumber(const QString &name)
{
    QString digits;
    for (const char32_t scalar : name.toUcs4()) {
        if (QChar::isDigit(scalar) || QChar::category(scalar) == QChar::Number_Letter
            || QChar::category(scalar) == QChar::Number_Other)
            digits += QString::fromUcs4(&scalar, 1);
    }
    // Only an ASCII decimal number counts; other numeric characters (², ٣) spoil it.
    qint64 number = 0;
    for (const QChar digit : std::as_const(digits)) {
        if (digit < u'0' || digit > u'9')
            return 0;
        // Leaving room for a last digit of 9 means the multiplication and addition below can't
        // overflow.
        if (number > (std::numeric_limits<qint64>::max() - 9) / 10)
            return 0;
        number = number * 10 + (digit.unicode() - u'0');
    }
    return number;
}

std::optional<QString> OfficeDocument::notesPath(const ZipArchive &archive, const QString &slidePath)
{
    ReadBudget budget(QString {});
    return notesPath(archive, slidePath, budget);
}

std::optional<QString> OfficeDocument::notesPath(
    const ZipArchive &archive, const QString &slidePath, ReadBudget &budget)
{
    // Only the last component matters: "ppt/slides/slide3.xml" leads to
    // "ppt/slides/_rels/slide3.xml.rels".
    const QStringList components = slidePath.split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    RelationshipParser relationships;
    parseRelationships(archive, u"ppt/slides/_rels/"_s + components.constLast() + u".rels"_s, relationships, budget);
    // A slide has one notes page; should a package list several, the lowest id is taken so that
    // the same file always gives the same text.
    std::optional<QString> chosenID;
    for (auto it = relationships.targets.cbegin(); it != relationships.targets.cend(); ++it) {
        // The hash has no fixed iteration order, hence the comparison over all entries. Ids
        // compare as text, so "rId10" is lower than "rId2".
        if (it.value().contains(u"notesSlide"_s) && (!chosenID || it.key() < *chosenID))
            chosenID = it.key();
    }
    if (!chosenID)
        return std::nullopt;
    return memberOf(relationships.targets.value(*chosenID));
}

QString OfficeDocument::presentation(const ZipArchive &archive, const QString &label)
{
    ReadBudget budget(label);
    return presentation(archive, label, budget);
}

QString OfficeDocument::presentation(const ZipArchive &archive, const QString &label, ReadBudget &budget)
{
    const QStringList names = slideNames(archive, budget);
    if (names.isEmpty())
        throw OfficeImportError::noText(label);

    QString sections;
    qint64 charactersUsed = 0;
    qint64 written = 0;
    bool truncated = false;
    // Each part is read once: a slide list that names one slide (or one notes page) over and over
    // would otherwise make a small deck cost minutes.
    QSet<QString> readSlides;
    // Kept apart from the slides: a notes page shared by two slides is shown with the first one
    // only.
    QSet<QString> readNotes;
    for (qsizetype index = 0; index < names.size(); ++index) {
        if (readSlides.contains(names.at(index)))
            continue;
        readSlides.insert(names.at(index));
        SlideParser slide;
        // An unreadable slide is passed over and the deck goes on. It still counts in the total of
        // the summary line.
        if (!OfficeXmlParser::parsePart(archive, names.at(index), slide, budget))
            continue;
        QStringList lines = std::move(slide.paragraphs);
        const std::optional<QString> notesName = notesPath(archive, names.at(index), budget);
        if (notesName && !readNotes.contains(*notesName)) {
            readNotes.insert(*notesName);
            if (SlideParser notes; OfficeXmlParser::parsePart(archive, *notesName, notes, budget)) {
                // Notes become one line, as the summary promises one line per paragraph with the
                // notes after each slide.
                const QString joined = notes.paragraphs.join(u' ');
                if (!joined.isEmpty())
                    lines.append(u"Notes: "_s + joined);
            }
        }
        if (lines.isEmpty())
            continue;
        // The number is the place in the slide list, so left-out slides leave a gap: if slide 2
        // has no text, slide 3 is still headed "Slide 3".
        const QString section = u"\n\n## Slide "_s + QString::number(index + 1) + u'\n' + lines.join(u'\n');
        const qint64 count = text::characterCount(section);
        // A section goes in whole or not at all, its heading included in the count. The first one
        // that doesn't fit ends the loop, so the text never skips a long slide and carries on with
        // later ones.
        if (charactersUsed + count > characterBudget) {
            truncated = true;
            break;
        }
        sections += section;
        charactersUsed += count;
        ++written;
    }
    if (written == 0)
        throw OfficeImportError::noText(label);

    // For ten listed slides of which eight gave text this reads "8 of 10 slides.". The total
    // counts every listed name, repeats included.
    QString text
        = label + u" — "_s + QString::number(written) + u" of "_s + plural(names.size(), u"slide"_s).append(u".\n"_s);
    text += u"One line per paragraph; speaker notes follow each slide."_s;
    if (truncated)
        text += u'\n' + budgetNotice(u"Slides"_s, u"Split the deck, or export it as PDF and add the pages you need."_s);
    return text + sections;
}

} // namespace velmora
