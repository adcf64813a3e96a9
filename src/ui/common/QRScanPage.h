#pragma once

#include <QDialog>
#include <optional>

namespace vanti::ui {

// The QR scanner. The desktop has no camera scanning: the page only says so and is left
// without a scanned text.
class QRScanPage : public QDialog
{
    Q_OBJECT
public:
    explicit QRScanPage(QWidget *parent = nullptr);

    // The scanned text; none when the page was left without a scan (always on the desktop).
    std::optional<QString> scannedText() const { return m_text; }

private:
    std::optional<QString> m_text;
};

} // namespace vanti::ui
