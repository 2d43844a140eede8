#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The context importer's readers of documents, held in memory or read from an open file: PDF, RTF,
// Word (.docx and the binary .doc), OpenDocument text and HTML, each giving the document's plain
// text. Failures are
// ContextImportError values (unreadable, with a reason for the user), except those of the Word and
// OpenDocument package reader, which are OfficeImportError values.
namespace velmora::ContextDocumentText {

// Asked now and then while an external reader runs; true stops it with a CancellationError.
using CancelCheck = std::function<bool()>;
// Up to `count` bytes from `at` of a file or buffer; fewer at its end.
using RandomRead = std::function<QByteArray(qint64 at, qint64 count)>;

// The text of every page, each ending in a line feed, up to the context text limit (then a line
// says the rest was left out). Qt PDF reads the document; a password-protected one is refused as
// such. `cancelled` is asked before every page.
QString pdf(const QByteArray &bytes, const CancelCheck &cancelled = {});
// The same for a file open for reading, which Qt PDF reads page by page as it needs it: the file
// is never held whole. The descriptor stays open.
QString pdf(int descriptor, const CancelCheck &cancelled = {});

// A word-processor document of any of the kinds below, told apart by its content: RTF, a Word
// or OpenDocument package (ZIP), a binary Word file (OLE2). Content that is none of those is read
// as the extension says when it names HTML (a web page has no signature of its own) or RTF (whose
// reader then says what is wrong), and refused otherwise.
QString document(const QByteArray &bytes, const QString &extension, const CancelCheck &cancelled = {});

// Held to the context text limit, like every reader here.
QString rtf(const QByteArray &bytes);
// RTF of `size` bytes read a window at a time, never whole: the reader stops once it has what the
// limit can keep.
QString rtf(const RandomRead &read, qint64 size);
// The next piece of a file; empty at its end.
using ChunkSource = std::function<QByteArray()>;
inline constexpr qsizetype htmlChunkBytes = 64 * 1024;
// A web page's text, read in pieces so that neither the page nor a document tree of it is ever
// held whole. The charset is the byte-order mark's, else the page's own declaration, else UTF-8
// when the page starts as UTF-8, else Windows-1252. The text stops at the context text limit and
// then ends with a line saying so.
QString html(const QByteArray &bytes);
QString html(const ChunkSource &read, const CancelCheck &cancelled = {});
// A binary Word document through antiword, run with a time limit and stopped once it has written
// more than the text limit can keep (the text then says it was cut).
QString legacyWord(const QByteArray &bytes, const CancelCheck &cancelled = {});
// The same for a regular file open for reading, which antiword reads in place; only its capped
// output is held. The descriptor stays open while antiword runs.
QString legacyWord(int descriptor, const CancelCheck &cancelled = {});

// Reads from the bytes, which must outlive the reader.
RandomRead bytesReader(const QByteArray &bytes);
// Whether a compound file of `size` bytes holds a password-protected document: an encrypted
// Office package, or a binary Word document saved with a password.
bool isProtectedCompoundFile(const RandomRead &read, qint64 size);
// Why a password-protected Word document is refused.
QString protectedWordRefusalReason();

// antiword is stopped after this long.
inline constexpr int legacyWordTimeoutMs = 30'000;

} // namespace velmora::ContextDocumentText
