/*
 * Compares the built-in list of import sources with a table written out here, entry by entry and
 * in order, then checks the wording of its guidance. The table holds id, kind, symbol and file
 * extensions; other fields are held to rules, such as key help for exactly those sources that use
 * an API key. Adding, removing or moving a source therefore needs the same change in the table.
 */
#include "Models/Integrations/HistoryImport/HistoryImportSource.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Kind = HistoryImportSource::Kind;

TEST(HistoryImportSource, catalogueHoldsTheSourcesInDisplayOrderWithTheirKinds)
{
    // Entries are compared by index, so two swapped sources fail even if both are right in
    // themselves. The extensions are an ordered list too, and sources with an API key have none.
    const struct
    {
        QString id;
        Kind kind;
        QString symbol;
        QStringList extensions;
    } expected[] = {
        { u"granola"_s, Kind::files, u"note.text"_s, { u"csv"_s, u"md"_s, u"txt"_s } },
        { u"granola-api"_s, Kind::apiKey, u"key"_s, {} },
        { u"fireflies-api"_s, Kind::apiKey, u"flame.fill"_s, {} },
        { u"fireflies"_s, Kind::files, u"flame"_s, { u"txt"_s, u"srt"_s, u"json"_s, u"docx"_s, u"md"_s, u"zip"_s } },
        { u"otter"_s, Kind::files, u"waveform"_s, { u"txt"_s, u"srt"_s, u"docx"_s, u"zip"_s } },
        { u"fathom-api"_s, Kind::apiKey, u"video.badge.waveform"_s, {} },
        { u"fathom"_s, Kind::files, u"video"_s, { u"txt"_s, u"md"_s } },
        { u"tldv"_s, Kind::files, u"play.rectangle"_s, { u"txt"_s, u"md"_s } },
        { u"zoom"_s, Kind::files, u"video.fill"_s, { u"vtt"_s, u"txt"_s, u"docx"_s } },
        { u"google-meet"_s, Kind::files, u"video.bubble"_s, { u"txt"_s, u"docx"_s } },
        { u"microsoft-teams"_s, Kind::files, u"person.3"_s, { u"vtt"_s, u"docx"_s } },
        { u"krisp"_s, Kind::files, u"mic"_s, { u"txt"_s } },
        { u"read-ai"_s, Kind::files, u"text.book.closed"_s, { u"txt"_s, u"docx"_s, u"srt"_s } },
        { u"circleback"_s, Kind::files, u"circle.dashed"_s, { u"txt"_s, u"md"_s } },
        { u"bluedot"_s, Kind::files, u"record.circle"_s, { u"txt"_s } },
        { u"fellow"_s, Kind::files, u"person.2.wave.2"_s, { u"docx"_s, u"txt"_s } },
        { u"avoma"_s, Kind::files, u"phone.bubble"_s, { u"vtt"_s, u"txt"_s } },
        { u"notion"_s, Kind::files, u"doc.richtext"_s, { u"md"_s, u"zip"_s, u"csv"_s } },
        { u"chatgpt"_s, Kind::chats, u"bubble.left.and.text.bubble.right"_s, { u"zip"_s, u"json"_s } },
        { u"claude"_s, Kind::chats, u"sparkles"_s, { u"zip"_s, u"json"_s } },
        { u"file"_s, Kind::files, u"doc.text"_s,
            { u"srt"_s, u"vtt"_s, u"txt"_s, u"md"_s, u"docx"_s, u"pdf"_s, u"csv"_s, u"zip"_s } },
    };
    const QList<HistoryImportSource> &all = HistoryImportSource::all();
    // Has to end the test on a mismatch: with a longer catalogue, expected[at] would run past the
    // end of the array.
    ASSERT_EQ(all.size(), std::size(expected));
    for (qsizetype at = 0; at < all.size(); ++at) {
        const HistoryImportSource &source = all.at(at);
        const auto &want = expected[at];
        EXPECT_EQ(source.id, want.id) << at;
        EXPECT_EQ(source.kind, want.kind) << want.id.toStdString();
        EXPECT_EQ(source.symbol, want.symbol) << want.id.toStdString();
        EXPECT_EQ(source.extensions, want.extensions) << want.id.toStdString();
        // Holds in both directions: an API-key source without help fails, and so does help on a
        // source of another kind.
        EXPECT_EQ(source.keyHelp.has_value(), source.kind == Kind::apiKey) << want.id.toStdString();
        // Three sources state no limits; a limit added to one of them fails just as one missing
        // elsewhere does.
        EXPECT_EQ(source.limits.has_value(), !QStringList({ u"fellow"_s, u"avoma"_s, u"notion"_s }).contains(source.id))
            << want.id.toStdString();
        EXPECT_EQ(source.verified, u"2026-09-04"_s);
        EXPECT_FALSE(source.brings.isEmpty());
        EXPECT_FALSE(source.steps.isEmpty());
        // Compares the whole entry, not just the id, so two entries that share an id but differ
        // elsewhere are caught.
        EXPECT_EQ(HistoryImportSource::withID(source.id), source);
    }
    // Ids are matched with regard to case, and an id not in the list gives no value.
    EXPECT_EQ(HistoryImportSource::withID(u"Granola"_s), std::nullopt);
}

TEST(HistoryImportSource, guidanceNamesNoMacPlaceAndKeepsItsThreeSymbols)
{
    // Beyond ASCII only the arrow, the em dash and the midline ellipsis; apostrophes stay plain.
    const QRegularExpression foreign(u"[^\\x{20}-\\x{7E}→—⋯]"_s);
    for (const HistoryImportSource &source : HistoryImportSource::all()) {
        QStringList texts = source.steps;
        // Optional texts that are absent join as empty strings, which pass both checks.
        texts << source.name << source.brings << source.limits.value_or(QString())
              << source.keyHelp.value_or(QString());
        for (const QString &text : texts) {
            // The allowed range starts at the space, so a tab or line break inside a text fails as
            // well.
            EXPECT_FALSE(text.contains(foreign)) << text.toStdString();
            // A case-sensitive search for part of a word: "Machine" would fail too.
            EXPECT_FALSE(text.contains(u"Mac"_s) || text.contains(u"Keychain"_s)) << text.toStdString();
        }
    }
    // Steps count from zero, so this is the second one, held to its exact wording.
    EXPECT_EQ(HistoryImportSource::withID(u"granola-api"_s)->steps.at(1),
        u"Paste it here. Brindove reads your notes and transcripts once; the key stays in the keyring."_s);
    EXPECT_EQ(HistoryImportSource::withID(u"claude"_s)->brings,
        u"Every conversation, into a private chat archive on this computer."_s);
}

} // namespace VELMORA_UNITY_ID
