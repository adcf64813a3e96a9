/*
 * Builds a fixed dialog of icon, message and one button that rejects it; nothing here writes
 * m_text, so scannedText() stays empty.
 */
#include "ui/common/QRScanPage.h"

#include "core/platform/Bilingual.h"
#include "ui/common/ShellTheme.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vanti::ui {

QRScanPage::QRScanPage(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(T::pick("扫描二维码", "Scan QR Code"));
    auto *layout = new QVBoxLayout(this);
    auto *icon = new QLabel(this);
    icon->setPixmap(ShellTheme::icon(QStringLiteral("scan"), {}, 72).pixmap(72, 72));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto *message = new QLabel(QStringLiteral("QR code scanning is not available on desktop platforms.\n"
                                              "Please use the mobile app (Android/iOS) for QR code scanning."),
                               this);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
    auto *buttons = new QDialogButtonBox(this);
    auto *close = buttons->addButton(T::pick("关闭", "Close"), QDialogButtonBox::RejectRole);
    // Connected to the button itself, since the box's own rejected() signal is not used here.
    // Escape and the window's close button also end in reject(), so the caller sees one outcome
    // for each of these ways out.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}

} // namespace vanti::ui
