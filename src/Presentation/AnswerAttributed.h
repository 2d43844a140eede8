#pragma once

#include "Models/AI/MarkdownInline.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

struct MarkdownBlock;

// Answer Markdown as styled display text. The text says, per run, which font, colour token and
// paragraph style it takes and which of the three chrome marks (quote bar, code surface, rule) it
// carries; the answer text view turns that into Qt formats, resolves the colour tokens for the
// appearance, and paints the chrome under the glyphs.
namespace AnswerAttributed {

// The chrome marks' keys, as the text view and the tests name them.
inline constexpr char16_t quoteBar[] = u"brindove.answer.quoteBar";
inline constexpr char16_t surface[] = u"brindove.answer.surface";
inline constexpr char16_t rule[] = u"brindove.answer.rule";

// Points added per list level, and the width of the column that holds a list marker.
inline constexpr double listIndentPerLevel = 14;
inline constexpr double markerColumn = 18;

enum class ColorToken { none, ink, inkSecondary, inkTertiary, accent };

struct Font
{
    enum class Design { standard, rounded, monospaced, monospacedDigits };
    enum class Weight { regular, semibold };
    double size = 15;
    Weight weight = Weight::regular;
    bool bold = false;
    bool italic = false;
    Design design = Design::standard;
    bool operator==(const Font &) const = default;
};

struct Paragraph
{
    double lineSpacing = 0;
    double headIndent = 0; // every line but the first
    double firstLineHeadIndent = 0;
    double spacingBefore = 0;
    QList<double> tabStops; // left-aligned
    bool operator==(const Paragraph &) const = default;
};

struct Attributes
{
    std::optional<Font> font;
    ColorToken color = ColorToken::none;
    std::optional<Paragraph> paragraph;
    std::optional<QString> link; // http, https or mailto only
    bool underline = false;
    bool quoteBar = false;
    bool surface = false;
    bool rule = false;
    bool operator==(const Attributes &) const = default;
};

struct Run
{
    qsizetype start = 0;
    qsizetype length = 0;
    Attributes attributes;
    bool operator==(const Run &) const = default;
};

// A text and its runs, in order; a stretch with no run has no attributes.
struct StyledText
{
    QString text;
    QList<Run> runs;

    void append(const QString &piece, const Attributes &attributes = {});
    void append(const StyledText &other);
    // The attributes at `index`, or none outside every run.
    Attributes attributesAt(qsizetype index) const;
    bool operator==(const StyledText &) const = default;
};

// What the styling needs of the design system: the spacing tokens and a text measure.
struct Environment
{
    double spaceXS = 0;
    double spaceS = 0;
    double spaceM = 0;
    // The drawn width of `text` in `font`.
    std::function<double(const QString &text, const Font &font)> measure;
};

// Body text size at a reading scale: 15 × the scale clamped to 0.85 … 1.6, rounded; 15 for a
// scale that is not a finite number above 0.
double bodySize(double scale);
Font headingFont(int level);

// The whole answer: its blocks' styled texts joined by line feeds without attributes.
StyledText make(const QString &markdown, double scale, const Environment &environment);
// One block, as make() styles it: the streaming view restyles only the blocks that changed.
StyledText block(const MarkdownBlock &block, double scale, const Environment &environment);
// Inline Markdown over base attributes: bold, italic and code fonts from the base font, links in
// the accent colour, underlined.
StyledText inlineText(const QString &markdown, const Font &font, ColorToken color, const Paragraph &paragraph);
// Inline Markdown for the smaller texts that render their own runs (cards, past-call views):
// every space and line break of the input kept.
QList<MarkdownInlineRun> inlineAttributed(const QString &markdown);

} // namespace AnswerAttributed

} // namespace velmora
