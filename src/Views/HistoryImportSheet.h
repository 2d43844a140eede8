#pragma once

#include "Integrations/HistoryImport/HistoryImportPlanner.h"

#include <QDialog>
#include <QList>
#include <QUrl>

#include <memory>

class QAbstractButton;
class QVBoxLayout;

namespace velmora {

class ThemedLabel;
class HistoryImportCoordinator;
struct HistoryImportSource;

// The history import sheet over one import: the sources it can read, then the chosen source's
// guide beside a drop box and the queued files, each removable; then the review of what was
// read, the running import and its outcome with the undo. It redraws on the import's changes. Files come from the
// picker or a drop, both through the import's add(), so a file already queued is not queued again.
class HistoryImportSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryImportSheet)

public:
    HistoryImportSheet(HistoryImportCoordinator &coordinator, QWidget *parent = nullptr);
    ~HistoryImportSheet() override;

    HistoryImportCoordinator &coordinator() const { return m_coordinator; }
    // As the picker and the drop box do.
    void addFiles(const QList<QUrl> &urls);

    // Escape and Cancel: on the importing step the run is cancelled and the sheet stays open;
    // on the files and review steps planning stops and the sheet closes.
    void reject() override;

Q_SIGNALS:
    // "Open History": the presenter lists the calls afresh and opens the browser once the sheet has closed.
    void historyRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    QWidget *buildSources();
    QWidget *buildFiles();
    QWidget *buildKeyEntry(const HistoryImportSource &source, QWidget *parent);
    QWidget *buildReview(ThemedLabel *title);
    void growReview();
    void refreshReview();
    QWidget *buildImporting();
    void showImportProgress();
    QWidget *buildDone();
    QWidget *buildSkipped(const QList<HistoryImportPlanner::SkippedFile> &skipped, QWidget *parent);
    void chooseFiles();

    HistoryImportCoordinator &m_coordinator;
    QVBoxLayout *m_column;
    QWidget *m_content = nullptr;
    bool m_rebuildPending = false;
    // One disclosure state for the review and the done step.
    bool m_showSkipped = false;
    QAbstractButton *m_fetch = nullptr;
    // The importing step's progress, set in place for each meeting written.
    struct ImportProgress;
    std::unique_ptr<ImportProgress> m_importProgress;
    struct Review;
    std::unique_ptr<Review> m_review;
};

} // namespace velmora
