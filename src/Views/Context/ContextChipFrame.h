#pragma once

#include "Views/ThemedWidgets.h"

#include <QList>
#include <QWidget>

class QGraphicsOpacityEffect;

namespace velmora {

class HoverFade;

// A name on one line, cut in the middle with an ellipsis when it does not fit; the text stays
// whole (and is the tooltip of the row that shows it).
class MiddleElidedLabel final : public ThemedLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MiddleElidedLabel)

public:
    MiddleElidedLabel(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent = nullptr);
    ~MiddleElidedLabel() override;

    QSize minimumSizeHint() const override;
    // The text as drawn at the label's width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The rounded row of one attached file or one suggestion: a surface fill and a hairline border
// (dashed for a suggestion), tracking the pointer. Its fading buttons stand at 0.4 opacity at rest
// and at full opacity while the pointer is over the row; they stay clickable either way.
class ContextChipFrame : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextChipFrame)

public:
    enum class Border { solid, dashed };
    ContextChipFrame(double fillOpacity, Border border, QWidget *parent = nullptr);
    ~ContextChipFrame() override;

    bool isHovering() const;
    // For tests and the gallery: hover without a pointer.
    void setHovering(bool hovering);
    // The opacity a fading button stands at now.
    double buttonOpacity() const;

protected:
    void fadeWithHover(QWidget *button);
    void paintEvent(QPaintEvent *event) override;

private:
    double m_fillOpacity;
    Border m_border;
    HoverFade *m_hover;
    QList<QGraphicsOpacityEffect *> m_faded;
};

} // namespace velmora
