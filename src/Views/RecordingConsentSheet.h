#pragma once

#include <QDialog>

#include <functional>

class QAbstractButton;
class QUrl;

namespace velmora {

class Presentation;

// The one-time "Before you record" sheet: confirming remembers the consent for good and starts the
// recording; "Not now" closes it and stores nothing.
class RecordingConsentSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingConsentSheet)

public:
    // Opens a page in the browser.
    using LinkOpener = std::function<void(const QUrl &)>;

    // `siteBase` is the maker's public web site, for the privacy and terms links; they open
    // through `openLink` (the desktop's browser when empty), and only as plain https links.
    RecordingConsentSheet(
        Presentation &presentation, const QString &siteBase, QWidget *parent = nullptr, LinkOpener openLink = {});
    ~RecordingConsentSheet() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QAbstractButton *m_confirm = nullptr;
};

} // namespace velmora
