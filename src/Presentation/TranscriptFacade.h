#pragma once

#include "Presentation/TranscriptEmptyState.h"

#include <QObject>
#include <QProperty>
#include <QString>
#include <QTimeZone>

#include <memory>

namespace velmora {

class AppState;
class ChangeCoalescer;
class TranscriptModel;

// What views show of the transcript beyond its rows: the selected quote, how many lines there are
// and how many carry a polished rewrite, the reading scale, and whether the call on screen is a
// restored one, and what the transcript says while it is empty. The rows themselves are the model
// it hands out. Read-only: every change comes from the store (or the settings, for the scale),
// announced once after the operation that made it; its commands call the store.
class TranscriptFacade final : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("Presentation/TranscriptModel.h")
    Q_PROPERTY(QString selectedQuote READ selectedQuote NOTIFY selectedQuoteChanged BINDABLE bindableSelectedQuote)
    Q_PROPERTY(int lineCount READ lineCount NOTIFY lineCountChanged BINDABLE bindableLineCount)
    Q_PROPERTY(
        int polishedLineCount READ polishedLineCount NOTIFY polishedLineCountChanged BINDABLE bindablePolishedLineCount)
    Q_PROPERTY(
        double readingTextScale READ readingTextScale NOTIFY readingTextScaleChanged BINDABLE bindableReadingTextScale)
    Q_PROPERTY(bool isRestoredCall READ isRestoredCall NOTIFY isRestoredCallChanged BINDABLE bindableIsRestoredCall)
    Q_PROPERTY(velmora::TranscriptModel *model READ model CONSTANT)
    Q_PROPERTY(velmora::TranscriptEmptyState::Presentation emptyState READ emptyState NOTIFY emptyStateChanged BINDABLE
            bindableEmptyState)

public:
    explicit TranscriptFacade(AppState &store, QObject *parent = nullptr);
    ~TranscriptFacade() override;

    // The text of the current transcript selection; empty when none.
    QString selectedQuote() const { return m_selectedQuote.value(); }
    QBindable<QString> bindableSelectedQuote() const { return &m_selectedQuote; }
    // The admitted lines, without the provisional tail.
    int lineCount() const { return m_lineCount.value(); }
    QBindable<int> bindableLineCount() const { return &m_lineCount; }
    int polishedLineCount() const { return m_polishedLineCount.value(); }
    QBindable<int> bindablePolishedLineCount() const { return &m_polishedLineCount; }
    double readingTextScale() const { return m_readingTextScale.value(); }
    QBindable<double> bindableReadingTextScale() const { return &m_readingTextScale; }
    bool isRestoredCall() const { return m_isRestoredCall.value(); }
    QBindable<bool> bindableIsRestoredCall() const { return &m_isRestoredCall; }
    // The rows; owned by this facade.
    TranscriptModel *model() const { return m_model; }
    // The call's transcript as a plain-text file, with times in `timeZone`, and its proposed name.
    QString exportPlainText(const QTimeZone &timeZone) const;
    QString suggestedExportFilename() const;
    // What the transcript shows while it has no line and no provisional text.
    TranscriptEmptyState::Presentation emptyState() const { return m_emptyState.value(); }
    QBindable<TranscriptEmptyState::Presentation> bindableEmptyState() const { return &m_emptyState; }

public Q_SLOTS:
    // The selection as the text view reports it (the store trims it); empty clears it.
    void updateSelection(const QString &text);
    void clearSelection();
    // Hands the composer a question about the selection; the selection stays.
    void askAboutSelection();
    // Every line of `oldName` becomes the trimmed `newName`; false when nothing changed.
    bool renameSpeaker(const QString &oldName, const QString &newName);

Q_SIGNALS:
    void selectedQuoteChanged();
    void lineCountChanged();
    void polishedLineCountChanged();
    void readingTextScaleChanged();
    void isRestoredCallChanged();
    void emptyStateChanged();

private:
    void refresh();

    AppState &m_store;
    TranscriptModel *m_model = nullptr;
    ChangeCoalescer *m_changes = nullptr;
    std::shared_ptr<void> m_transcriptListening;

    Q_OBJECT_BINDABLE_PROPERTY(TranscriptFacade, QString, m_selectedQuote, &TranscriptFacade::selectedQuoteChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptFacade, int, m_lineCount, 0, &TranscriptFacade::lineCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptFacade, int, m_polishedLineCount, 0, &TranscriptFacade::polishedLineCountChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptFacade, double, m_readingTextScale, 1.0, &TranscriptFacade::readingTextScaleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        TranscriptFacade, bool, m_isRestoredCall, false, &TranscriptFacade::isRestoredCallChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(TranscriptFacade, TranscriptEmptyState::Presentation, m_emptyState,
        TranscriptEmptyState::presentation(false, TranscriptEmptyState::Transcription::idle),
        &TranscriptFacade::emptyStateChanged)
};

} // namespace velmora
