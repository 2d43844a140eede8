#pragma once

#include "Presentation/PrepOfferCard.h"
#include "Views/ThemedWidgets.h"

#include <QWidget>

class QAbstractButton;

namespace velmora {

class Presentation;
class PrepFacade;

// The prepared context of a calendar event that is coming up (or moved, or gone): apply it,
// switch its automatic application, or delete it. Draws nothing without an offer.
class PreparedContextOfferBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreparedContextOfferBanner)

public:
    explicit PreparedContextOfferBanner(Presentation &presentation, QWidget *parent = nullptr);
    ~PreparedContextOfferBanner() override;

    QString title() const { return m_title->text(); }
    QString caption() const { return m_caption->text(); }
    bool isAccented() const { return m_accent; }
    QAbstractButton *applyButton() const { return m_apply; }
    QAbstractButton *autoApplyButton() const { return m_autoApply; }
    QAbstractButton *deleteButton() const { return m_delete; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();
    // Fills the card for one offer.
    void offerCard(const PrepOfferCard &card);

    PrepFacade &m_prep;
    SymbolView *m_icon;
    ThemedLabel *m_title;
    ThemedLabel *m_caption;
    QAbstractButton *m_apply;
    QAbstractButton *m_autoApply;
    QAbstractButton *m_delete;
    bool m_accent = false;
    Notifiers m_notifiers;
};

} // namespace velmora
