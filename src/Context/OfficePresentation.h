#pragma once

#include "OfficeXmlParser.h"

#include <QString>
#include <QStringList>

// The parts of a deck, each read as one event stream by its own delegate.
namespace velmora {

// The values of one attribute (named exactly as written, "r:id") on every element of one local
// name, in document order.
class AttributeListParser final : public OfficeXmlDelegate
{
public:
    AttributeListParser(QString element, QLatin1StringView attribute);

    QStringList values;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView) override { }
    void endElement(QStringView) override { }

private:
    const QString m_element;
    const QLatin1StringView m_attribute;
};

// The paragraphs of a slide or notes page: the text runs of each, joined with nothing between
// them and trimmed; blank paragraphs are left out. It stops once it holds more than a whole deck
// may show (the slide is then left out at the budget anyway), so a slide of endless text never
// grows past a small multiple of the budget.
class SlideParser final : public OfficeXmlDelegate
{
public:
    QStringList paragraphs;

    void startElement(QStringView localName, const QXmlStreamAttributes &attributes) override;
    void characters(QStringView text) override;
    void endElement(QStringView localName) override;
    bool finished() const override;

private:
    QString m_current;
    qsizetype m_characters = 0;
    bool m_inText = false;
};

} // namespace velmora
