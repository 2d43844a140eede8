#pragma once

#include <QDialog>

class QAbstractButton;

namespace velmora {

class Presentation;

// The one-time "Before you record" sheet: confirming remembers the consent for good and starts the
// recording; "Not now" closes it and stores nothing.
class RecordingConsentSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingConsentSheet)

public:
    // `siteBase` is the maker's public web site, for the privacy and terms links.
    RecordingConsentSheet(Presentation &presentation, const QString &siteBase, QWidget *parent = nullptr);
    ~RecordingConsentSheet() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QAbstractButton *m_confirm = nullptr;
};

} // namespace velmora
