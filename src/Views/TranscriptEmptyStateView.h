#pragma once

#include "Presentation/TranscriptEmptyState.h"

#include <QWidget>

namespace velmora {

class ThemedLabel;

// Why the transcript is empty, in the first of three forms that fits the height it is given: a
// card (symbol on a soft disc, title, message, pulsing dots while something is under way), one
// compact row, or nothing at all in a very short column.
class TranscriptEmptyStateView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TranscriptEmptyStateView)

public:
    enum class Form { card, compactRow, none };

    explicit TranscriptEmptyStateView(QWidget *parent = nullptr);
    ~TranscriptEmptyStateView() override;

    void setPresentation(const TranscriptEmptyState::Presentation &presentation);
    const TranscriptEmptyState::Presentation &presentation() const { return m_presentation; }
    Form form() const { return m_form; }
    QSize minimumSizeHint() const override { return { 0, 1 }; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void chooseForm();

    TranscriptEmptyState::Presentation m_presentation;
    Form m_form = Form::none;
    QWidget *m_card;
    QWidget *m_disc;
    ThemedLabel *m_title;
    ThemedLabel *m_message;
    QWidget *m_cardActivity;
    QWidget *m_row;
    QWidget *m_rowSymbol;
    ThemedLabel *m_rowTitle;
    QWidget *m_rowActivity;
};

} // namespace velmora
