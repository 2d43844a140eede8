#pragma once

#include "DesignSystem/Theme.h"

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class SectionLabel;
class ThemedLabel;

// The tour's motion switch for example panes with timed reveals: when false they show their final
// state at once. Nothing turns it off.
bool tourMotion();

// Makes an example pane a picture: it takes no focus anywhere inside, and clicks, scrolls and
// hovers pass through it to what lies beneath.
void makeInert(QWidget *pane);

// The card shell of the copilot-side example panes: rows on the raised surface, 12 px inside a
// rounded outline in the tint at 35 % opacity, as wide as offered and as high as its rows.
class SampleCard final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleCard)

public:
    explicit SampleCard(DynamicColor tint, QWidget *parent = nullptr);
    ~SampleCard() override;

    // Add the card's rows here; they sit at the leading edge, 4 px apart.
    QVBoxLayout *rows() const { return m_rows; }
    DynamicColor tint() const { return m_tint; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_tint;
    QVBoxLayout *m_rows;
};

// The caption row at the top of an example pane: a section label and a quiet detail beside it, both
// at the leading edge. It brings no padding; the pane pads it.
class DemoHeader final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoHeader)

public:
    DemoHeader(const QString &label, const QString &detail, QWidget *parent = nullptr);
    ~DemoHeader() override;

    QString label() const;
    QString detail() const;

private:
    SectionLabel *m_label;
    ThemedLabel *m_detail;
};

// The frame of the example panes over the meeting column: the content on the canvas inside a
// rounded hairline outline, given all the room on offer from the top-leading corner, unpadded.
class DemoPane final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DemoPane)

public:
    explicit DemoPane(QWidget *parent = nullptr);
    ~DemoPane() override;

    // The pane owns `content`.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content = nullptr;
};

// The frame of the example panes inside the copilot column: the content 4 px below the top on the
// canvas, with no outline and no rounding, so it reads as the column's own surface.
class CopilotDemoPane final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CopilotDemoPane)

public:
    explicit CopilotDemoPane(QWidget *parent = nullptr);
    ~CopilotDemoPane() override;

    // The pane owns `content`.
    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_content = nullptr;
};

} // namespace velmora
