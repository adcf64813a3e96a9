/*
 * Wraps a crop view in a dialog with a title bar and a hint, and hands the chosen rectangle to its
 * owner for saving. save() locks the controls and emits saveRequested(); the dialog then stays
 * open until the owner calls finishSaving(), which closes it as accepted or rejected. The m_saving
 * flag links these steps: it blocks a second save and holds back closing meanwhile.
 */
#include "ui/common/CropDialog.h"

#include "core/platform/Bilingual.h"
#include "ui/common/CropView.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

CropDialog::CropDialog(const QString &title, const QImage &preview, const QSize &fullSize,
                       double aspectRatio, bool circular, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("cropDialog"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new PageTitleBar(title, this);
    bar->setObjectName(QStringLiteral("cropTitleBar"));
    bar->setLeading(PageTitleBar::Leading::Close);
    m_close = bar->backButton();
    m_close->setObjectName(QStringLiteral("cropCloseButton"));
    m_save = bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("cropSaveButton"));
    // Enter is handled in keyPressEvent(), so the button must not also act as the dialog's
    // automatic default.
    m_save->setAutoDefault(false);
    layout->addWidget(bar);

    m_view = new CropView(preview, fullSize, aspectRatio, circular, this);
    layout->addWidget(m_view, 1);

    auto *hint = new QLabel(T::pick("拖动选框移动，拖动四角调整大小，滚轮缩放图片；方向键移动，+/- 调整大小",
                                    "Drag the frame to move it, its corners to resize it, scroll to "
                                    "zoom; arrow keys move it, +/- resize it"),
                            this);
    hint->setObjectName(QStringLiteral("cropHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setContentsMargins(12, 6, 12, 8);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);

    connect(bar, &PageTitleBar::backRequested, this, &CropDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &CropDialog::save);

    // Over the whole window it crops for, so that the window's own title bar (its close and
    // Save buttons) does not show beside the crop's; without one, most of the screen.
    if (parent && parent->window() && parent->window()->isVisible()) {
        // Each dimension is raised to the minimum separately: an 800x300 window gives a dialog of
        // 800x420 at the same top left corner.
        const QRect over = parent->window()->geometry();
        setGeometry(QRect(over.topLeft(), over.size().expandedTo(QSize(520, 420))));
    } else {
        QSize size(960, 720);
        // An available area of 1920x1080 gives 1536x864; the fixed size serves when there is no
        // screen to ask.
        if (QScreen *screen = this->screen())
            size = screen->availableSize() * 0.8;
        resize(size.expandedTo(QSize(520, 420)));
    }
    // The arrow and +/- keys named in the hint need the view to have the focus from the start.
    m_view->setFocus();
}

QRect CropDialog::chosenRect() const
{
    return m_view->cropPixels();
}

void CropDialog::save()
{
    if (m_saving)
        return;
    m_saving = true;
    m_save->setEnabled(false);
    m_close->setEnabled(false);
    m_view->setEnabled(false);
    m_save->setText(T::pick("保存中…", "Saving…"));
    // Emitted last, with the lock already in place, so a receiver may call finishSaving() straight
    // from its slot.
    Q_EMIT saveRequested(chosenRect());
}

// The controls are not enabled again, because both outcomes close the dialog. A failed save goes
// to QDialog::reject() and reads as a cancelled dialog to whoever waits on the result.
void CropDialog::finishSaving(bool saved)
{
    m_saving = false;
    if (saved)
        accept();
    else
        QDialog::reject();
}

// Escape and the title bar's close button both arrive here, so this one check covers them.
void CropDialog::reject()
{
    // While the crop is written, closing waits for it.
    if (!m_saving)
        QDialog::reject();
}

void CropDialog::keyPressEvent(QKeyEvent *event)
{
    // Covers the main and the keypad Enter; a repeated press during a save is dropped by the check
    // in save().
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        save();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace vanti::ui
