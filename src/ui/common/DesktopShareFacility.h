#pragma once

#include "core/platform/ShareFacility.h"

namespace vanti::ui {

// Sharing on the Linux desktop, which has no share sheet of its own:
//   - files: an image among them goes to the clipboard first; then each file is offered in a
//     save dialog (its own name, in Pictures for images, else Documents) and copied where the
//     user chose. All saved: completed; a dialog cancelled: dismissed.
//   - text: copied to the clipboard, and offered to the desktop's mail composer through
//     xdg-open with a "mailto:?subject=…&body=…" link (one argument, no shell) when the link
//     stays within kMaxMailtoBytes; longer texts would exceed what a command line may carry,
//     so they stay on the clipboard only. Completed either way.
class DesktopShareFacility : public ShareFacility
{
public:
    static constexpr qsizetype kMaxMailtoBytes = 32 * 1024;

    // The mail link of a text share: subject (only when given and not empty) and body,
    // percent-encoded as UTF-8.
    static QString mailtoUrl(const QString &text, const std::optional<QString> &subject);

    QCoro::Task<Status> shareText(QString text, std::optional<QString> subject) override;
    QCoro::Task<Status> shareFiles(QList<File> files, std::optional<QString> subject,
                                   std::optional<QString> text) override;
};

} // namespace vanti::ui
