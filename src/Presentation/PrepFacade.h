#pragma once

#include "Models/EventContextBinding.h"
#include "Models/UpcomingMeeting.h"
#include "Presentation/GoogleActionLease.h"

#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the preparation sheet and the offer banner show of calendar preparation beyond the
// meetings (ContextFacade has those): which events are prepared, whether the calendar can be
// read, how much context the call holds, the offer of the moment; and their commands.
class PrepFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QSet<QString> preparedEventIDs READ preparedEventIDs NOTIFY preparedEventIDsChanged BINDABLE
            bindablePreparedEventIDs)
    Q_PROPERTY(bool googleHasCalendarScope READ googleHasCalendarScope NOTIFY googleHasCalendarScopeChanged BINDABLE
            bindableGoogleHasCalendarScope)
    Q_PROPERTY(qint64 totalContextChars READ totalContextChars NOTIFY totalContextCharsChanged BINDABLE
            bindableTotalContextChars)
    Q_PROPERTY(velmora::EventPrepMatcher::Offer offer READ offer NOTIFY offerChanged BINDABLE bindableOffer)

public:
    explicit PrepFacade(AppState &store, QObject *parent = nullptr);
    ~PrepFacade() override;
    Q_DISABLE_COPY_MOVE(PrepFacade)

    QSet<QString> preparedEventIDs() const { return m_preparedEventIDs.value(); }
    QBindable<QSet<QString>> bindablePreparedEventIDs() const { return &m_preparedEventIDs; }
    bool googleHasCalendarScope() const { return m_googleHasCalendarScope.value(); }
    QBindable<bool> bindableGoogleHasCalendarScope() const { return &m_googleHasCalendarScope; }
    qint64 totalContextChars() const { return m_totalContextChars.value(); }
    QBindable<qint64> bindableTotalContextChars() const { return &m_totalContextChars; }
    EventPrepMatcher::Offer offer() const { return m_offer.value(); }
    QBindable<EventPrepMatcher::Offer> bindableOffer() const { return &m_offer; }

public Q_SLOTS:
    // The sheet is shown: loads the meetings without a lease of its own.
    void loadMeetings();
    // The same under the lease the sheet was opened with; without one as above.
    void loadMeetings(const velmora::GoogleActionLease &lease);
    void showMoreWeeks();
    void selectEvent(const velmora::UpcomingMeeting &meeting);
    void clearSelectedEvent();
    // False when nothing could be saved (the saved context sets could not be written).
    bool savePreparation(const velmora::UpcomingMeeting &meeting, bool autoApply);
    // The offer card's buttons; nothing without an offer.
    void applyOffer();
    void toggleOfferAutoApply();
    void deleteOffer();

Q_SIGNALS:
    void preparedEventIDsChanged();
    void googleHasCalendarScopeChanged();
    void totalContextCharsChanged();
    void offerChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes;
    Q_OBJECT_BINDABLE_PROPERTY(PrepFacade, QSet<QString>, m_preparedEventIDs, &PrepFacade::preparedEventIDsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PrepFacade, bool, m_googleHasCalendarScope, false, &PrepFacade::googleHasCalendarScopeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        PrepFacade, qint64, m_totalContextChars, 0, &PrepFacade::totalContextCharsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PrepFacade, EventPrepMatcher::Offer, m_offer, &PrepFacade::offerChanged)
};

} // namespace velmora
