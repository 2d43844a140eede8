#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <initializer_list>

// Documents of every kind the context readers take, as large as a test or benchmark asks, made
// without an office suite so that making them costs little next to reading them.
namespace velmora::test::LargeDocuments {

// The parts one after another, copied whole.
QByteArray joined(std::initializer_list<QByteArrayView> parts);

// A Word package whose body is `body` (WordprocessingML paragraphs), with `media` as a stored
// picture member when it is given.
QByteArray wordPackage(const QByteArray &body, const QByteArray &media = {});
// Paragraphs of one short line, each under a run property whose value is `markup` bytes long: a
// part that is mostly markup.
QByteArray markupParagraphs(int count, qint64 markup);
// A deck whose first slide is short and whose second holds `bytes` of paragraphs.
QByteArray deckWithLargeSecondSlide(qint64 bytes);
// A PDF of `pages` pages, each of twenty lines of `line`, and a stream of `padding` bytes that no
// page uses.
QByteArray pdfFile(int pages, const QByteArray &line, qint64 padding);
// About `bytes` of RTF: one short paragraph with a bold word, over and over.
QByteArray rtfNotes(qint64 bytes);

} // namespace velmora::test::LargeDocuments
