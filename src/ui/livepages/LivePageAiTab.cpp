/*
 * Collects what the user asks the AI for, a description and some pictures, and passes on the wish
 * to generate. Typed text goes straight into the shared LivePageEditorState, while the Select,
 * Copy and Generate buttons only emit signals for the owner to act on. In the other direction
 * showBusy() and showImages() read the state back into the widgets. The constructor calls both
 * once; after that, whoever changes the state has to call them, as the tab connects to no signal
 * of the state. Thumbnails are taken from the shared AvatarImages cache and repainted when it
 * reports a picture as updated.
 */
#include "ui/livepages/LivePageAiTab.h"

#include "core/platform/Bilingual.h"
#include "ui/common/AvatarImages.h"
#include "ui/common/BusyButton.h"
#include "ui/common/FormColumn.h"
#include "ui/common/PlainText.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

constexpr int kAiColumnWidth = 760;

// The shared picture cache's reference for a chosen picture: inline data as it is, a file by
// its "file://" reference (decoded on a worker there, the central square kept, which is what a
// thumbnail cropped to fill shows).
QString pictureReference(const QString &path)
{
    if (path.startsWith(QLatin1String("data:image/")))
        return path;
    return QStringLiteral("file://") + path;
}

// A picture cropped to fill a square with rounded corners; a grey square with the broken
// picture icon when it cannot be read; an empty grey square while it is decoded.
QPixmap thumbnail(const AvatarPicture &picture, int size)
{
    QPixmap out(size, size);
    // A new pixmap has undefined content. Filling it first leaves the corners outside the rounded
    // clip transparent.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 8, 8);
    painter.setClipPath(clip);
    // A picture that is Ready but has a null image ends here too, as plain grey; the icon is kept
    // for Fallback.
    if (picture.state != AvatarPicture::State::Ready || picture.image.isNull()) {
        painter.fillRect(out.rect(), QColor(0x61, 0x61, 0x61));
        if (picture.state == AvatarPicture::State::Fallback)
            ShellTheme::icon(QStringLiteral("broken_image"), Qt::white, 28)
                .paint(&painter, QRect(size / 2 - 14, size / 2 - 14, 28, 28));
        return out;
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Scaling by expanding makes the shorter side fit and lets the longer one stick out; the
    // source rectangle below then takes the middle. With size 80 and ratio 1, a 200x100 image
    // becomes 160x80 and loses 40 pixels on the left and on the right.
    const QImage filled = picture.image.scaled(QSize(size, size) * ratio, Qt::KeepAspectRatioByExpanding,
                                               Qt::SmoothTransformation);
    painter.drawImage(QRectF(0, 0, size, size), filled,
                      QRectF((filled.width() - size * ratio) / 2, (filled.height() - size * ratio) / 2,
                             size * ratio, size * ratio));
    return out;
}

} // namespace

// The state is held by reference and must outlive the tab.
LivePageAiTab::LivePageAiTab(LivePageEditorState &state, QWidget *parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("livePageAiTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *form = addFormColumn(this, outer, kAiColumnWidth);
    form->setContentsMargins(16, 12, 16, 16);
    form->setSpacing(10);
    // The form layout sits on a column widget of its own, which has to be the parent of the fields
    // rather than the tab.
    QWidget *column = form->parentWidget();

    // Read once: the label and hint keep the wording of the mode in which the tab was built.
    const bool edit = state.isEditMode();
    m_description = new TextareaWithFullScreen(column);
    m_description->setObjectName(QStringLiteral("descriptionField"));
    m_description->setLabel(edit ? T::pick("描述您想要修改的地方", "Describe what you want to modify")
                                 : T::pick("描述您想要的 LivePage", "Describe the LivePage you want"));
    m_description->setHint(edit ? T::pick("例如：边框改为深红色", "Example: Change the border to dark red")
                                : T::pick("例如：创建一个角色状态面板，显示HP、MP、等级等信息...",
                                          "Example: Create a character status panel displaying HP, MP, level..."));
    m_description->setMaxLines(5);
    // Set before textEdited is connected, so filling the field can't write back into the state.
    m_description->setText(state.description());
    form->addWidget(m_description);
    connect(m_description, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { m_state.setDescription(text); });

    m_stripArea = new QScrollArea(column);
    m_stripArea->setObjectName(QStringLiteral("thumbnails"));
    m_stripArea->setFrameShape(QFrame::NoFrame);
    m_stripArea->setWidgetResizable(true);
    m_stripArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A cell of 80 plus the strip's margins of 4 above and below needs 88; the area is 100 high.
    m_stripArea->setFixedHeight(kThumbnailSize + 20);
    m_strip = new QWidget(m_stripArea);
    m_stripLayout = new QHBoxLayout(m_strip);
    m_stripLayout->setContentsMargins(0, 4, 0, 4);
    m_stripLayout->setSpacing(8);
    m_stripArea->setWidget(m_strip);
    form->addWidget(m_stripArea);

    auto *buttons = new QHBoxLayout;
    m_selectImage = new QPushButton(ShellTheme::icon(QStringLiteral("image")),
                                    T::pick("选择图片", "Select image"), column);
    m_selectImage->setObjectName(QStringLiteral("selectImageButton"));
    m_copy = new QPushButton(ShellTheme::icon(QStringLiteral("copy")), T::pick("复制", "Copy"), column);
    m_copy->setObjectName(QStringLiteral("copyPromptButton"));
    m_generate = new QPushButton(ShellTheme::icon(QStringLiteral("auto_fix"), ShellTheme::scheme().onPrimary),
                                 T::pick("AI 生成", "AI Generate"), column);
    m_generate->setObjectName(QStringLiteral("aiGenerateButton"));
    m_generate->setProperty("primary", true);
    buttons->addWidget(m_selectImage);
    buttons->addWidget(m_copy);
    buttons->addStretch(1);
    buttons->addWidget(m_generate);
    form->addLayout(buttons);
    form->addStretch(1);

    connect(m_selectImage, &QPushButton::clicked, this, &LivePageAiTab::selectImagesRequested);
    connect(m_copy, &QPushButton::clicked, this, &LivePageAiTab::copyRequested);
    connect(m_generate, &QPushButton::clicked, this, &LivePageAiTab::generateRequested);
    // A thumbnail is painted once its picture has been decoded.
    connect(&AvatarImages::instance(), &AvatarImages::updated, this, [this](const QString &reference) {
        // The same picture may be chosen twice, so the search goes on after a match. Only direct
        // children are cells; the remove buttons lie one level deeper. A cell waiting for deletion
        // may still be repainted, which does no harm as it is hidden.
        for (QLabel *cell : m_strip->findChildren<QLabel *>(Qt::FindDirectChildrenOnly))
            if (cell->property("pictureReference").toString() == reference)
                cell->setPixmap(thumbnail(AvatarImages::instance().picture(reference), kThumbnailSize));
    });
    // Both need the widgets above to exist, so they come last.
    showImages();
    showBusy();
}

// Without a vision model the select button disappears, but thumbnails of pictures already in the
// state stay. The description becomes read-only during a generation, so its text can still be
// selected.
void LivePageAiTab::showBusy()
{
    const bool generating = m_state.isGenerating();
    m_description->setReadOnly(generating);
    m_selectImage->setVisible(m_state.hasVisionModel());
    m_selectImage->setEnabled(!generating);
    m_copy->setEnabled(!generating);
    BusyButton::setBusy(m_generate, generating, T::pick("生成中...", "Generating..."));
}

// Rebuilds the whole strip instead of dropping one cell, because each remove button carries the
// index of its picture. Once picture 0 of three is removed, the old 1 and 2 have become 0 and 1,
// so the strip must be rebuilt after every change of the list before another button is pressed.
void LivePageAiTab::showImages()
{
    // Later: the remove button that asked for this may still be in its click.
    while (QLayoutItem *item = m_stripLayout->takeAt(0)) {
        // The trailing stretch is an item without a widget. Taking an item from the layout leaves
        // its widget a child of the strip, so the widget needs its own deletion.
        if (QWidget *widget = item->widget()) {
            // Deletion waits for the event loop; hiding takes the old cell off the screen at once.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QStringList &images = m_state.images();
    m_stripArea->setVisible(!images.isEmpty());
    for (int i = 0; i < images.size(); ++i) {
        auto *cell = new QLabel(m_strip);
        cell->setObjectName(QStringLiteral("thumbnail%1").arg(i));
        cell->setFixedSize(kThumbnailSize, kThumbnailSize);
        const QString reference = pictureReference(images[i]);
        cell->setProperty("pictureReference", reference);
        // Paints what the cache has now. A picture still being decoded shows grey until the
        // updated handler finds this cell by its property.
        cell->setPixmap(thumbnail(AvatarImages::instance().picture(reference), kThumbnailSize));
        PlainText::setToolTip(cell, QFileInfo(images[i]).fileName());
        auto *remove = new QToolButton(cell);
        remove->setObjectName(QStringLiteral("removeImage%1").arg(i));
        remove->setFixedSize(20, 20);
        // In a cell of 80 the button covers 58 to 78 across, 2 pixels from the right and top
        // edges.
        remove->move(kThumbnailSize - 22, 2);
        remove->setIcon(ShellTheme::icon(QStringLiteral("close"), Qt::white, 14));
        remove->setIconSize(QSize(14, 14));
        remove->setToolTip(T::pick("删除", "Remove"));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 10px; "
                                             "background: #E53935; }"));
        // The remove buttons stay usable while a generation runs.
        connect(remove, &QToolButton::clicked, this, [this, i] { m_state.removeImage(i); });
        m_stripLayout->addWidget(cell);
    }
    // Keeps the cells to the left. The loop above removed the previous stretch, so each rebuild
    // adds a new one.
    m_stripLayout->addStretch(1);
}

} // namespace vanti::ui
