/*
 * Holds the fixed table of tools that past meetings and chats can be imported from, and answers
 * lookups by id against it. The table is built when first asked for and then shared by reference,
 * so both lookups walk the same list in display order. One wants an exact id and hands back the
 * whole entry; the other turns an id into a name for people and has an answer even for ids the
 * table lacks. An id ending in "-api" is its own entry for the exact lookup, but takes its name
 * from the entry without that ending.
 */
#include "HistoryImportSource.h"

#include "Platform/PlatformWording.h"
#include "Platform/Text/Words.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The list is a function-local static: the first call builds it, with concurrent callers waiting,
// and later calls return the same object, so the reference stays valid while the program runs. The
// platform wording joined into some texts is therefore fixed at that first call. Rows are filled
// by position, in the order the struct declares its fields, so a field added in the middle of the
// struct shifts every later value in each row. Row order is what people see. Ids are also kept as
// the tool of imported calls, so renaming one cuts those calls off from their entry.
const QList<HistoryImportSource> &HistoryImportSource::all()
{
    using enum Kind;
    // One value shared by every row: changing it here claims that the guidance of all of them was
    // checked again. A row checked by itself needs its own literal in the same form.
    const QString verified = u"2026-09-04"_s;
    // Stands for an absent text in two different columns, the limits and the key help. File and
    // chat rows use it for the key help; key rows instead leave their extensions empty.
    const auto none = std::optional<QString>();
    static const QList<HistoryImportSource> sources {
        { u"granola"_s, u"Granola"_s, u"note.text"_s, files,
            u"Every note with its summary and transcript, from the account export."_s,
            { u"In Granola: Settings → Profile → Generate CSV."_s,
                u"The export arrives by email within a few hours; the link works for 24 hours, one export per day."_s,
                u"Drop the CSV here. A single note also works: Copy notes in Granola, paste into a .md file."_s },
            u"Granola keeps its local files encrypted and its connector lists only the last 30 days, so the CSV is the one route that brings everything. Notes without a summary and deleted notes are not in it. Business plans can use the API key route instead."_s,
            { u"csv"_s, u"md"_s, u"txt"_s }, none, verified },
        { u"granola-api"_s, u"Granola (API key)"_s, u"key"_s, apiKey,
            u"Every note with speakers and timestamps, straight from Granola's API."_s,
            { u"In Granola: Settings → Connectors → API keys → create a personal key."_s,
                u"Paste it here. Brindove reads your notes and transcripts once; the key stays in "_s
                    + PlatformWording::keyring() + u"."_s },
            u"API keys need a Business or Enterprise plan. Basic plans: use the CSV export."_s, {},
            u"Settings → Connectors → API keys (Business and Enterprise)"_s, verified },
        { u"fireflies-api"_s, u"Fireflies (API key)"_s, u"flame.fill"_s, apiKey,
            u"Every meeting with speakers and timestamps, from Fireflies' API — on every plan."_s,
            { u"In Fireflies: Integrations → Fireflies API → copy your API key."_s,
                u"Paste it here. Free plans allow 50 requests a day, so a large history may take a second run tomorrow."_s },
            u"Fireflies keeps the meetings it recorded; calls it did not join are not there."_s, {},
            u"Integrations → Fireflies API (all plans; Free is limited to 50 requests a day)"_s, verified },
        { u"fireflies"_s, u"Fireflies (files)"_s, u"flame"_s, files,
            u"Transcripts with speakers and timestamps, per meeting or from the account export."_s,
            { u"Per meeting: open it in Fireflies, Download → TXT, SRT, JSON or DOCX (Pro and above)."_s,
                u"Whole account: request a data export from Fireflies; the zip arrives in one to two days."_s,
                u"Drop the files or the zip here."_s },
            u"Free plans cannot download from a meeting page — use the API key route above."_s,
            { u"txt"_s, u"srt"_s, u"json"_s, u"docx"_s, u"md"_s, u"zip"_s }, none, verified },
        { u"otter"_s, u"Otter"_s, u"waveform"_s, files, u"Transcripts with speakers and timestamps."_s,
            { u"Per conversation: open it, ⋯ → Export → TXT or SRT, with speaker names and timestamps on."_s,
                u"Business and Enterprise, on the web: select all conversations → Export; the zip arrives by email."_s,
                u"Drop the files or the zip here."_s },
            u"Free plans export TXT only, one conversation at a time. PDF and DOCX lose the timestamps."_s,
            { u"txt"_s, u"srt"_s, u"docx"_s, u"zip"_s }, none, verified },
        { u"fathom-api"_s, u"Fathom (API key)"_s, u"video.badge.waveform"_s, apiKey,
            u"Every recording with speakers and timestamps, from Fathom's API."_s,
            { u"In Fathom: Settings → API Access → create a key."_s, u"Paste it here."_s },
            u"Fathom's documentation disagrees with its pricing page on which plans include the API; if the key is refused, use Copy transcript."_s,
            {}, u"Settings → API Access"_s, verified },
        { u"fathom"_s, u"Fathom (copied transcript)"_s, u"video"_s, files, u"One transcript at a time."_s,
            { u"Open a recording in Fathom, Transcript → Copy transcript."_s,
                u"Paste into a .txt file named after the meeting, with the date in the name if you can."_s },
            u"Fathom has no transcript download and no export-all; the API key route brings everything."_s,
            { u"txt"_s, u"md"_s }, none, verified },
        { u"tldv"_s, u"tl;dv"_s, u"play.rectangle"_s, files, u"One transcript at a time."_s,
            { u"Open a meeting in tl;dv, copy the transcript to the clipboard."_s,
                u"Paste into a .txt file named after the meeting."_s },
            u"tl;dv states it has no transcript download or bulk export."_s, { u"txt"_s, u"md"_s }, none, verified },
        { u"zoom"_s, u"Zoom"_s, u"video.fill"_s, files, u"Cloud recording transcripts with speakers and timestamps."_s,
            { u"On zoom.us/recording: Recordings → Cloud Recordings → open a recording."_s,
                u"Download Audio Transcript (a .vtt file)."_s },
            u"Only cloud recordings with the audio transcript enabled have one; AI Companion summaries export from Zoom Docs as Word."_s,
            { u"vtt"_s, u"txt"_s, u"docx"_s }, none, verified },
        { u"google-meet"_s, u"Google Meet"_s, u"video.bubble"_s, files,
            u"The transcript document Gemini saved to Drive."_s,
            { u"In Drive, open the Google Meet folder and the meeting's transcript document."_s,
                u"File → Download → Plain text (.txt) or Microsoft Word (.docx)."_s },
            u"Gemini's notes documents import as notes; only the transcript document carries who said what."_s,
            { u"txt"_s, u"docx"_s }, none, verified },
        { u"microsoft-teams"_s, u"Microsoft Teams"_s, u"person.3"_s, files,
            u"Meeting transcripts with speakers and timestamps."_s,
            { u"Open the meeting's Recap in Teams."_s,
                u"On the transcript, Download → .vtt or .docx (organisers and co-organisers)."_s },
            u"Copilot's notes have no file export."_s, { u"vtt"_s, u"docx"_s }, none, verified },
        { u"krisp"_s, u"Krisp"_s, u"mic"_s, files, u"Transcripts with speakers and timestamps."_s,
            { u"Open a meeting in Krisp, Export → transcript (.txt)."_s },
            u"One meeting at a time; Krisp has no bulk export."_s, { u"txt"_s }, none, verified },
        { u"read-ai"_s, u"Read.ai"_s, u"text.book.closed"_s, files, u"Transcripts with speakers."_s,
            { u"Open a meeting report in Read, Download → transcript."_s }, u"One report at a time."_s,
            { u"txt"_s, u"docx"_s, u"srt"_s }, none, verified },
        { u"circleback"_s, u"Circleback"_s, u"circle.dashed"_s, files, u"Notes and transcripts, copied per meeting."_s,
            { u"Open a meeting in Circleback, copy the transcript or the notes."_s,
                u"Paste into a .txt or .md file named after the meeting."_s },
            u"Free plans keep 30 days."_s, { u"txt"_s, u"md"_s }, none, verified },
        { u"bluedot"_s, u"Bluedot"_s, u"record.circle"_s, files, u"Transcripts, per recording."_s,
            { u"Open a recording in Bluedot, Export → TXT."_s }, u"The PDF export loses the structure; use TXT."_s,
            { u"txt"_s }, none, verified },
        { u"fellow"_s, u"Fellow"_s, u"person.2.wave.2"_s, files, u"Notes per meeting, as Word documents."_s,
            { u"Open the note in Fellow, ⋯ → Export → Word (this meeting or the whole series)."_s }, none,
            { u"docx"_s, u"txt"_s }, none, verified },
        { u"avoma"_s, u"Avoma"_s, u"phone.bubble"_s, files, u"Transcripts with speakers and timestamps."_s,
            { u"Open a meeting in Avoma, Download → transcript (.vtt or .txt)."_s }, none, { u"vtt"_s, u"txt"_s }, none,
            verified },
        { u"notion"_s, u"Notion AI meeting notes"_s, u"doc.richtext"_s, files,
            u"Notes and transcripts from exported pages."_s,
            { u"In Notion: Settings → Export content → Markdown & CSV."_s,
                u"Drop the zip or the Markdown files here. Notion is also a connected app: its pages can be read live instead."_s },
            none, { u"md"_s, u"zip"_s, u"csv"_s }, none, verified },
        { u"chatgpt"_s, u"ChatGPT"_s, u"bubble.left.and.text.bubble.right"_s, chats,
            u"Every conversation, into a private chat archive on "_s + PlatformWording::thisComputer()
                + u". Attach one to a call when it matters."_s,
            { u"In ChatGPT: Settings → Data controls → Export data → Confirm export."_s,
                u"The email arrives within a few hours (up to seven days); the link works for 24 hours."_s,
                u"Drop the zip here. conversations.json inside it is what is read; images and audio are not."_s },
            u"Chats are not calls: they stay in the archive, never in History, and never reach a prompt unless you attach one. Memory, custom GPTs and project files are not in the export. Business and Enterprise accounts export through their admin."_s,
            { u"zip"_s, u"json"_s }, none, verified },
        { u"claude"_s, u"Claude"_s, u"sparkles"_s, chats,
            u"Every conversation, into a private chat archive on "_s + PlatformWording::thisComputer() + u"."_s,
            { u"In Claude: Settings → Privacy → Export data."_s,
                u"The email arrives shortly; the link works for 24 hours."_s,
                u"Drop the zip here. conversations.json inside it is what is read; projects and memory are not imported."_s },
            u"Same rule as ChatGPT: archived, never in History, attached one at a time. Team and Enterprise accounts export through their primary owner."_s,
            { u"zip"_s, u"json"_s }, none, verified },
        { u"file"_s, u"Any transcript file"_s, u"doc.text"_s, files,
            u"SRT, VTT, TXT with speaker names, Markdown notes, DOCX or PDF — from any tool."_s,
            { u"Drop the files, a folder, or a zip."_s },
            u"A file with no speaker names imports as unattributed speech; recordings are not imported."_s,
            { u"srt"_s, u"vtt"_s, u"txt"_s, u"md"_s, u"docx"_s, u"pdf"_s, u"csv"_s, u"zip"_s }, none, verified },
    };
    return sources;
}

// Compares the id as it stands, with no trimming or change of case: "fireflies" and
// "fireflies-api" give two different entries, and "Fireflies" gives none. The caller gets a copy,
// so changing it leaves the catalogue as it was.
std::optional<HistoryImportSource> HistoryImportSource::withID(const QString &id)
{
    for (const HistoryImportSource &source : all())
        if (source.id == id)
            return source;
    // An empty id ends here too, as no row has one.
    return std::nullopt;
}

namespace {

// First letter of every word upper case, the rest lower case; words are split by white space
// only, so "read-ai" becomes "Read-ai".
QString capitalised(const QString &text)
{
    // Walks the text by code point rather than by UTF-16 unit, so a letter stored as a surrogate
    // pair reaches the case mapping whole; either half alone has no upper or lower case. "acme
    // NOTES" becomes "Acme Notes".
    QString result;
    // Only a first guess at the size: upper-casing can lengthen a piece, as "ß" becomes "SS".
    result.reserve(text.size());
    // Starts out true so that the first word is capitalised without white space before it.
    bool atWordStart = true;
    for (qsizetype i = 0; i < text.size();) {
        const auto [scalar, length] = text::scalarAt(text, i);
        const QString piece = text.mid(i, length);
        if (QChar::isSpace(scalar)) {
            // White space is copied unchanged, so a run of several blanks keeps its length and the
            // flag simply stays set until the next word.
            atWordStart = true;
            result += piece;
        } else {
            // Whatever comes first in a word uses up the capital, even a digit or a sign without
            // case: "3D tool" becomes "3d Tool", not "3D Tool".
            result += atWordStart ? piece.toUpper() : piece.toLower();
            atWordStart = false;
        }
        // Steps over the whole code point, two units for a surrogate pair, so the next round never
        // starts in the middle of one.
        i += length;
    }
    return result;
}

} // namespace

// Reduces the id to that of the tool itself, looks that up, and cuts the route off the name found.
// "fireflies-api" becomes "fireflies", whose entry is named "Fireflies (files)", which gives
// "Fireflies"; "google-meet" has nothing to cut and gives "Google Meet". This relies on each key
// entry having a sibling under the plain id, as the three in the table do. A key entry added
// without one would miss the table and show its capitalised id instead of its catalogue name.
QString HistoryImportSource::displayName(const QString &tool)
{
    // The 4 is the length of "-api" and must change along with it. The ending is matched in lower
    // case only, and at most one is removed.
    const QString id = tool.endsWith(u"-api"_s) ? tool.chopped(4) : tool;
    for (const HistoryImportSource &source : all()) {
        if (source.id != id)
            continue;
        // The search includes the blank before the bracket, so the cut leaves no trailing space:
        // in "Fireflies (files)" it is found at 9, and the first 9 characters are "Fireflies". A
        // name without a qualifier gives -1 and is returned whole.
        const qsizetype qualifier = source.name.indexOf(u" ("_s);
        return qualifier < 0 ? source.name : source.name.left(qualifier);
    }
    // Works on the shortened id, so an unlisted "acme-api" shows as "Acme". An id that is empty,
    // or just "-api", gives an empty name.
    return capitalised(id);
}

} // namespace velmora
