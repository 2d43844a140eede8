#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

// One picked item of an attach batch, under the caller's own id: cancelling that id cancels only
// this item, and the outcome names it, so the caller never has to match results by file name.
struct AttachmentRequest
{
    QUuid item;
    QUrl url;

    bool operator==(const AttachmentRequest &) const = default;
};

// What one picked item brought: the id of the context file, image or folder it added, or none
// when it was refused, failed (`issue` says why, as the store's error line lists it) or cancelled.
struct AttachmentOutcome
{
    QUuid item;
    std::optional<QUuid> added;
    QString issue;
    bool cancelled = false;

    bool operator==(const AttachmentOutcome &) const = default;
};

// Called once on the main thread when a batch ends, with one outcome per item in picked order.
using AttachmentsDone = std::function<void(const QList<AttachmentOutcome> &)>;

} // namespace velmora
