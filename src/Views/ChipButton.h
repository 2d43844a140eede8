#pragma once

#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"

#include <QAbstractButton>

#include <optional>

namespace velmora {

class HoverFade;

// The colours and padding of a capsule chip, at rest and hovered.
struct ChipLook
{
    DynamicColor foreground;
    DynamicColor foregroundHover;
    std::optional<DynamicColor> fill;
    std::optional<DynamicColor> fillHover;
    DynamicColor border;
    DynamicColor borderHover;
    int verticalPadding = 7;
    bool dashedBorder = false;
    // Hover colours fade with Motion.quick; without it they switch at once.
    bool animatesHover = true;
};

// What a chip's label holds, in order: a leading symbol or a text icon, a caption and a badge.
struct ChipLabel
{
    // A design-system symbol drawn in the foreground colour.
    QString symbol;
    FontToken symbolFont { 11, QFont::Bold };
    // A short data text (an emoji) drawn as text; left out when no installed font draws it.
    QString textIcon;
    QString caption;
    FontToken captionFont { 13, QFont::Medium };
    // The whole label's width cap: the caption is cut with an ellipsis to stay within it; 0 keeps
    // it whole.
    int labelMaxWidth = 0;
    QString badge;
    int spacing = 5;
};

// A plain button dressed as a capsule with a 1-pixel inner border; its label is painted as plain
// text, so data texts show verbatim ("&" included, never a mnemonic).
class ChipButton : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipButton)

public:
    ChipButton(const ChipLook &look, const ChipLabel &label, QWidget *parent = nullptr);
    ~ChipButton() override;

    const ChipLabel &label() const { return m_label; }
    void setLabel(const ChipLabel &label);
    // The hover look is kept for enabled chips only.
    bool isHovering() const;
    // The caption as drawn: elided when too wide.
    QString shownCaption() const;
    // Whether the text icon is drawn (some installed font has its glyphs).
    bool drawsTextIcon() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    struct Metrics
    {
        int symbolSide = 0;
        int iconWidth = 0;
        int captionWidth = 0;
        int badgeWidth = 0;
        int height = 0;
    };
    Metrics measure() const;

    ChipLook m_look;
    ChipLabel m_label;
    HoverFade *m_hover;
    mutable std::optional<QSize> m_sizeHint;
};

} // namespace velmora
