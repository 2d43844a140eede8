#pragma once

#include "DesignSystem/Theme.h"

#include <QAbstractButton>

namespace velmora {

// The colours of a copilot chip's capsule.
struct ChipCapsuleLook
{
    DynamicColor icon;
    DynamicColor caption;
    DynamicColor fill;
    DynamicColor border;
};

// The capsule of the copilot block's chips: a small icon and a caption, optionally ending in a
// chevron that stands for the chip's menu, inset on a capsule with a 1-point inner border. Its
// ideal size is the labelled capsule; given less width it draws the icon-only one, which is also
// its minimum size once the chip is marked condensable for its chip row. Captions are plain text, never cut.
class ChipCapsule : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChipCapsule)

public:
    ChipCapsule(const ChipCapsuleLook &look, bool chevron, QWidget *parent = nullptr);
    ~ChipCapsule() override;

    void setLook(const ChipCapsuleLook &look);
    void setSymbol(const QString &symbol);
    void setCaption(const QString &caption);
    const QString &symbol() const { return m_symbol; }
    const QString &caption() const { return m_caption; }
    // Drawing the icon-only form at the current width.
    bool isCondensed() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QSize iconOnlySize() const;

    ChipCapsuleLook m_look;
    bool m_chevron;
    QString m_symbol;
    QString m_caption;
};

// A token at `opacity` times its own opacity, in both appearances.
DynamicColor faded(DynamicColor color, double opacity);

} // namespace velmora
