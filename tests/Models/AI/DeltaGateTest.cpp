/*
 * Checks a gate that sits between streamed text and the caller and keeps request lines, those that
 * open with the read marker, from being passed on. beginResponse() starts a pass with detection on
 * or off, accept() takes the deltas, and flush() ends the pass by sending what was held. Text is
 * held while it could still turn out to belong to a request line: line breaks and partial markers
 * wait for what follows. Cancelling silences the gate for later passes too.
 */
#include "Models/AI/DeltaGate.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

struct GateRecorder
{
    QStringList forwarded;
    // The callback captures `this`, so a recorder must not be copied or moved: the gate would go
    // on writing to the old object. `forwarded` is declared first and so exists for as long as the
    // gate does.
    DeltaGate gate { [this](const QString &text) { forwarded.append(text); } };

    // Clears the record first, so the result covers these deltas alone. A later flush() adds to
    // the same list.
    QStringList feed(const QStringList &deltas)
    {
        forwarded.clear();
        for (const QString &delta : deltas)
            gate.accept(delta);
        return forwarded;
    }
};

TEST(DeltaGate, requestLinesNeverReachTheCallerWhereverTheDeltasSplit)
{
    struct Case
    {
        const char *name;
        QStringList deltas;
        QStringList forwarded;
    };
    // The expected lists fix the pieces as well as the text. In the one-character case "H" and "i"
    // go out at once, the break is held, the request and the break after it are swallowed, and "B"
    // then leaves together with the held break as "\nB". A request at the start has no break
    // before it, so "Two" arrives alone.
    const QList<Case> cases {
        { "split inside the marker", { u"⟦re"_s, u"ad: a/b {}⟧"_s }, {} },
        { "marker broken by the next delta", { u"⟦re"_s, u"x and more"_s }, { u"⟦rex and more"_s } },
        { "text, request, text in one delta", { u"First\n⟦read: a/b x⟧\nSecond"_s }, { u"First\nSecond"_s } },
        { "blank lines before a request at the start", { u"\n\n  \n⟦read: a/b⟧\nText"_s }, { u"Text"_s } },
        { "CRLF counts as one break", { u"One\r\n⟦read: a/b⟧\r\nTwo"_s }, { u"One\r\nTwo"_s } },
        { "CRLF after a request split over two deltas", { u"One\r\n⟦read: a/b⟧\r"_s, u"\nTwo"_s },
            { u"One"_s, u"\r\nTwo"_s } },
        { "CRLF split after a request at the start", { u"⟦read: a/b⟧\r"_s, u"\nTwo"_s }, { u"Two"_s } },
        { "CR alone after a request, then a blank line", { u"⟦read: a/b⟧\r"_s, u"\r\nTwo"_s }, { u"\r\nTwo"_s } },
        { "U+2028 and U+0085 break lines", { u"One\u2028⟦read: a/b⟧\u0085Two"_s }, { u"One\u2028Two"_s } },
        { "request after leading spaces", { u"  ⟦read: a/b⟧"_s }, {} },
        { "line that ends inside the marker", { u"⟦rea\nText"_s }, { u"⟦rea\nText"_s } },
        { "one character per delta",
            { u"H"_s, u"i"_s, u"\n"_s, u"⟦"_s, u"r"_s, u"e"_s, u"a"_s, u"d"_s, u":"_s, u"x"_s, u"⟧"_s, u"\n"_s,
                u"B"_s },
            { u"H"_s, u"i"_s, u"\nB"_s } },
        { "ordinary line starting with a bracket", { u"⟦x⟧ is a bracket"_s }, { u"⟦x⟧ is a bracket"_s } },
        // A combining mark after the colon makes another character than the marker's last, the
        // line an ordinary one, wherever the deltas split.
        { "combining mark in the same delta", { u"⟦read:\u0301docs/search {}⟧"_s },
            { u"⟦read:\u0301docs/search {}⟧"_s } },
        { "combining mark in the next delta", { u"⟦read:"_s, u"\u0301docs/search {}⟧"_s },
            { u"⟦read:\u0301docs/search {}⟧"_s } },
        { "surrogate pair split after the marker", { u"⟦read:"_s + QChar(0xD834), QString(QChar(0xDD65)) + u"a/b⟧"_s },
            { u"⟦read:\U0001D165a/b⟧"_s } },
        { "the marker, then a break in the next delta", { u"⟦read:"_s, u"\nText"_s }, { u"Text"_s } },
    };
    for (const Case &item : cases) {
        GateRecorder recorder;
        recorder.gate.beginResponse(true);
        EXPECT_EQ(recorder.feed(item.deltas), item.forwarded) << item.name;
    }
}

TEST(DeltaGate, heldBreaksAndPartialMarkersWaitForFlush)
{
    GateRecorder recorder;
    recorder.gate.beginResponse(true);
    EXPECT_EQ(recorder.feed({ u"Line\n"_s }), QStringList { u"Line"_s });
    recorder.forwarded.clear();
    recorder.gate.flush();
    EXPECT_EQ(recorder.forwarded, QStringList { u"\n"_s });
    // visible() adds up what was sent in this response, over several calls: "Line", then the
    // flushed break.
    EXPECT_EQ(recorder.gate.visible(), u"Line\n"_s);

    recorder.gate.beginResponse(true);
    EXPECT_TRUE(recorder.feed({ u"⟦rea"_s }).isEmpty());
    recorder.gate.flush();
    // The marker was not complete, so the held characters are ordinary text and must not be lost.
    EXPECT_EQ(recorder.forwarded, QStringList { u"⟦rea"_s });

    recorder.gate.beginResponse(true);
    // Here the marker is complete, so the line is a request even without its closing bracket, and
    // flush() discards it.
    recorder.feed({ u"⟦read: a/b"_s });
    recorder.gate.flush();
    EXPECT_TRUE(recorder.forwarded.isEmpty()) << "a pass that ends inside a request line";

    recorder.gate.beginResponse(true);
    recorder.feed({ u"⟦read:"_s });
    recorder.gate.flush();
    EXPECT_TRUE(recorder.forwarded.isEmpty()) << "a pass that ends right after the marker";
    EXPECT_TRUE(recorder.gate.visible().isEmpty());
}

TEST(DeltaGate, withoutDetectionEverythingPassesAndAfterCancelNothingDoes)
{
    GateRecorder recorder;
    recorder.gate.beginResponse(false);
    EXPECT_EQ(recorder.feed({ u"⟦read:"_s, u" a/b⟧"_s }), (QStringList { u"⟦read:"_s, u" a/b⟧"_s }));

    recorder.gate.beginResponse(true);
    recorder.feed({ u"Held\n"_s });
    recorder.gate.cancel();
    EXPECT_TRUE(recorder.gate.isCancelled());
    // A new response does not lift the cancellation. feed() below clears "Held" from the record,
    // so the empty list covers all later calls.
    recorder.gate.beginResponse(true);
    EXPECT_TRUE(recorder.feed({ u"More"_s }).isEmpty());
    recorder.gate.flush();
    recorder.gate.emitReplacingHeld(u"Fallback"_s);
    EXPECT_TRUE(recorder.forwarded.isEmpty());
    EXPECT_TRUE(recorder.gate.isCancelled());
}

TEST(DeltaGate, theFallbackDropsWhatIsHeld)
{
    GateRecorder recorder;
    recorder.gate.beginResponse(true);
    // "Text" goes out at once, while both breaks and the partial marker are held; the fallback
    // takes their place and leaves nothing for flush().
    recorder.feed({ u"Text\n\n⟦re"_s });
    recorder.gate.emitReplacingHeld(u"Answer"_s);
    EXPECT_EQ(recorder.forwarded, (QStringList { u"Text"_s, u"Answer"_s }));
    recorder.gate.flush();
    EXPECT_EQ(recorder.forwarded.size(), 2);
}

} // namespace

} // namespace VELMORA_UNITY_ID
