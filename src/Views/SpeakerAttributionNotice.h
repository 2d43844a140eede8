#pragma once

#include <QWidget>

namespace velmora {

class ThemedLabel;

// A notice row about speaker labels: a system symbol beside the text.
class SpeakerAttributionNotice final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeakerAttributionNotice)

public:
    SpeakerAttributionNotice(
        const QString &text, const QString &systemImage, const QString &identifier, QWidget *parent = nullptr);
    ~SpeakerAttributionNotice() override;

    QString text() const;
    void setText(const QString &text);

private:
    ThemedLabel *m_text;
};

} // namespace velmora
