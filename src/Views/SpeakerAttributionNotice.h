#pragma once

#include "Views/ThemedWidgets.h"

namespace velmora {

// A read-only note about speaker labels: a system symbol before text that wraps to as many lines
// as it needs. One label to accessibility tools (the symbol is decoration), carrying the caller's
// identifier; the caller adds the outer spacing as contents margins.
class SpeakerAttributionNotice final : public ThemedLabel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeakerAttributionNotice)

public:
    static constexpr int symbolSide = 10;

    SpeakerAttributionNotice(
        const QString &text, const QString &systemImage, const QString &identifier, QWidget *parent = nullptr);
    ~SpeakerAttributionNotice() override;

    const QString &systemImage() const { return m_systemImage; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int symbolRowHeight() const;

    QString m_systemImage;
};

} // namespace velmora
