/*
 * Lets the user choose a video file or a web address, or clear the choice, and shows the result in
 * a clickable box. The box opens a menu whose entries lead to the file picker, the address dialog
 * or clearing. All three paths end in choose(), which stores the value with its kind, redraws the
 * box and emits changed(). The text of the address dialog is kept apart from the value, so an
 * unfinished address survives a cancel. The menu, dialog and picker do not block, so code that
 * runs after them must allow for the selector being gone.
 */
#include "ui/common/VideoSelector.h"

#include "core/platform/AppPaths.h"
#include "core/platform/AtomicFile.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "core/platform/Notifier.h"
#include "ui/common/FilePicker.h"
#include "ui/common/PlainText.h"

#include <QCoroFuture>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace vanti::ui {

namespace {
constexpr int kShownUrlLength = 40;

FilePicker::Request videoRequest()
{
    FilePicker::Request request;
    request.title = T::pick("选择视频", "Select video");
    // The patterns stay outside the translated part, so both languages filter for the same file
    // types.
    request.nameFilters = {T::pick("视频", "Videos") +
                           QStringLiteral(" (*.mp4 *.mov *.avi *.webm *.mkv *.m4v)")};
    return request;
}

} // namespace

VideoSelector::VideoSelector(const QString &label, const QString &value, const QString &hint,
                             QWidget *parent)
    : QWidget(parent), m_label(label), m_hint(hint), m_value(value.isEmpty() ? QString() : value)
{
    // Read once: a value that begins with "http" is taken as an address.
    m_isUrl = m_value.startsWith(QLatin1String("http"));
    // The address dialog then opens with the current address, ready to edit; for a file it opens
    // empty.
    if (m_isUrl)
        m_urlText = m_value;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *title = new QLabel(label, this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    m_box = new QPushButton(this);
    m_box->setObjectName(QStringLiteral("videoSelectorBox"));
    m_box->setMinimumHeight(48);
    m_box->setCursor(Qt::PointingHandCursor);
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(12, 8, 12, 8);
    m_icon = new QLabel(m_box);
    m_text = new QLabel(m_box);
    m_text->setTextFormat(Qt::PlainText); // a file name or an address
    // Ignored keeps a long text from widening the box: the layout sets the label's width, and
    // elideText() cuts the text to fit it.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_check = new QLabel(m_box);
    // The labels cover most of the button; without this, presses could land on them instead of on
    // the box.
    for (QLabel *l : {m_icon, m_text, m_check})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_check);
    layout->addWidget(m_box);
    connect(m_box, &QPushButton::clicked, this, &VideoSelector::showVideoSourceDialog);

    if (!hint.isEmpty()) {
        auto *hintLabel = new QLabel(hint, this);
        QFont small = hintLabel->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        hintLabel->setFont(small);
        hintLabel->setWordWrap(true);
        hintLabel->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(hintLabel);
    }
    // Needs the box and its three labels, so it comes after they are built. It does not emit
    // changed(): the initial value is no new choice.
    refresh();
}

QString VideoSelector::displayText() const
{
    if (m_value.isEmpty())
        return T::pick(QStringLiteral("点击选择") + m_label,
                       QStringLiteral("Click to select ") + m_label);
    if (m_isUrl) {
        // This cut is by length and comes before the cut to the label's width: an address of 50
        // characters shows its first 40 and "...".
        const QString shown = m_value.size() > kShownUrlLength
                                  ? m_value.left(kShownUrlLength) + QStringLiteral("...")
                                  : m_value;
        return T::pick("已设置URL: ", "Video URL set: ") + shown;
    }
    return T::pick("已选择视频: ", "Video selected: ") +
           m_value.mid(m_value.lastIndexOf(QLatin1Char('/')) + 1);
}

// Derives the whole look of the box from m_value and m_isUrl, so it must run after either of them
// changes.
void VideoSelector::refresh()
{
    const bool set = !m_value.isEmpty();
    const QColor primary = palette().color(QPalette::Highlight);
    QStyle::StandardPixmap icon = QStyle::SP_FileIcon;
    QString themeIcon = QStringLiteral("video-x-generic");
    if (!set) {
        icon = QStyle::SP_FileDialogNewFolder;
        themeIcon = QStringLiteral("list-add");
    } else if (m_isUrl) {
        icon = QStyle::SP_DriveNetIcon;
        themeIcon = QStringLiteral("insert-link");
    }
    // The style's standard icon stands in when the icon theme lacks the named one.
    m_icon->setPixmap(QIcon::fromTheme(themeIcon, style()->standardIcon(icon)).pixmap(20, 20));
    elideText();
    PlainText::setToolTip(m_text, m_value);
    m_check->setText(set ? QStringLiteral("✓") : QString());
    if (set) {
        // The fill is the highlight colour at alpha 26 of 255, about a tenth, so the text stays
        // readable on it.
        m_box->setStyleSheet(
            QStringLiteral("QPushButton#videoSelectorBox { text-align: left; border: 1px solid %1;"
                           " border-radius: 8px; background: rgba(%2, %3, %4, 26); }")
                .arg(primary.name())
                .arg(primary.red())
                .arg(primary.green())
                .arg(primary.blue()));
        // Only this branch colours the check mark, since its text is empty while nothing is
        // chosen.
        QPalette p = m_check->palette();
        p.setColor(QPalette::WindowText, primary);
        m_check->setPalette(p);
    } else {
        m_box->setStyleSheet(
            QStringLiteral("QPushButton#videoSelectorBox { text-align: left; border: none;"
                           " border-radius: 8px; background: palette(base); }"));
    }
}

void VideoSelector::elideText()
{
    const int width = m_text->width();
    // Starts from the full text each time, not from what the label holds, so a box that grows
    // wider shows the cut part again.
    const QString text = displayText();
    m_text->setText(width > 0 ? m_text->fontMetrics().elidedText(text, Qt::ElideRight, width)
                              : text);
}

void VideoSelector::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The label has its new width only once the layout has run.
    QTimer::singleShot(0, this, &VideoSelector::elideText);
}

// The one place where the choice changes after construction. Callers settle m_urlText first, and
// the signal goes last, so a slot that reads the selector back finds value, kind and dialog text
// in step. It emits even when the new value equals the old one.
void VideoSelector::choose(const QString &value, bool isUrl)
{
    m_value = value;
    m_isUrl = isUrl;
    refresh();
    Q_EMIT changed(m_value);
}

QStringList VideoSelector::sourceMenuEntries() const
{
    // showVideoSourceDialog() connects the entries by position, so a change of order here must be
    // made there too.
    QStringList entries{T::pick("从相册选择", "Select video from album"),
                        T::pick("输入视频URL", "Input video URL")};
    if (!m_value.isEmpty())
        entries << T::pick("清除视频", "Clear video");
    return entries;
}

void VideoSelector::showVideoSourceDialog()
{
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu lives on the heap and deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSection(
        T::pick(QStringLiteral("选择") + m_label, QStringLiteral("Select ") + m_label));
    const QStringList entries = sourceMenuEntries();
    QPointer<VideoSelector> self(this);
    connect(menu->addAction(entries[0]), &QAction::triggered, this, [self] {
        // Run after the menu has closed.
        QTimer::singleShot(0, self, [self] {
            // The task object goes away at the end of this statement, but the coroutine carries on
            // by itself. Nobody waits for it, so pickVideo() reports its own failures.
            if (self)
                QCoro::Task<void> pick = self->pickVideo();
        });
    });
    connect(menu->addAction(entries[1]), &QAction::triggered, this,
            [this] { QTimer::singleShot(0, this, &VideoSelector::showUrlInputDialog); });
    if (entries.size() > 2)
        connect(menu->addAction(entries[2]), &QAction::triggered, this, &VideoSelector::clearVideo);
    // The box's bottom left corner in screen coordinates, so the menu drops down from it.
    menu->popup(m_box->mapToGlobal(QPoint(0, m_box->height())));
}

void VideoSelector::clearVideo()
{
    // Also forgets the dialog's text, or a cleared address would come back at the next opening.
    m_urlText.clear();
    choose(QString(), false);
}

bool VideoSelector::confirmUrl(const QString &typed)
{
    m_urlText = typed;
    const QString url = typed.trimmed();
    if (url.isEmpty()) {
        Notifier::instance().error(T::pick("请输入视频URL", "Please input video URL"));
        return false;
    }
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        Notifier::instance().error(
            T::pick("请输入有效的HTTP或HTTPS URL", "Please input valid HTTP or HTTPS URL"));
        return false;
    }
    // Emits changed() while the dialog is still open; the dialog closes only after this returns
    // true.
    choose(url, true);
    return true;
}

void VideoSelector::showUrlInputDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(T::pick(QStringLiteral("输入") + m_label + QStringLiteral("URL"),
                                   QStringLiteral("Input ") + m_label + QStringLiteral(" URL")));
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(T::pick("视频URL", "Video URL"), dialog));
    auto *field = new QPlainTextEdit(dialog);
    field->setPlaceholderText(m_hint);
    field->setPlainText(m_urlText);
    // Tab moves on to the buttons instead of typing a tab character into the address.
    field->setTabChangesFocus(true);
    const QFontMetrics fm(field->font());
    // Room for three lines plus the frame and 12 spare pixels: a line spacing of 16 and a frame of
    // 1 give 48 + 2 + 12 = 62.
    field->setFixedHeight(fm.lineSpacing() * 3 + 2 * field->frameWidth() + 12);
    layout->addWidget(field);
    auto *notes = new QLabel(
        T::pick("支持格式：MP4、MOV、AVI、WebM等", "Support format: MP4, MOV, AVI, WebM, etc.") +
            QLatin1Char('\n') + T::pick("确保URL可以正常访问", "Ensure the URL can be accessed"),
        dialog);
    QFont small = notes->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    notes->setFont(small);
    notes->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(notes);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(T::pick("取消", "Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(T::pick("确定", "Confirm"), QDialogButtonBox::AcceptRole)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field] {
        // A refused address leaves the dialog open with its text for correction. accept() does not
        // emit rejected(), so cancelUrl() does not run after a confirmed address.
        if (confirmUrl(field->toPlainText()))
            dialog->accept();
    });
    // Closing by Cancel, Esc or the window button keeps the text for the next opening.
    connect(dialog, &QDialog::rejected, this, [this, field] { cancelUrl(field->toPlainText()); });
    // Window-modal and returns at once; the connections above do the rest, and the dialog deletes
    // itself on closing.
    dialog->open();
    field->setFocus();
}

namespace {
// A picked video copied into the documents folder.
struct VideoCopy
{
    QString fileName; // empty on failure
    // The reason for a failure, used in the log line and in the toast.
    QString error;
};
} // namespace

QCoro::Task<void> VideoSelector::pickVideo()
{
    // The selector can be destroyed during either co_await. After each one, only locals may be
    // used until self has been checked.
    QPointer<VideoSelector> self(this);
    QCoro::Task<QString> picking = FilePicker::openFile(this, videoRequest());
    const QString picked = co_await picking;
    if (picked.isEmpty() || !self)
        co_return;
    const QString documents = AppPaths::documentsDir();
    const qint64 ms = Clock::nowMs();
    // A video can be large: the copy runs on a worker.
    QFuture<VideoCopy> copying = QtConcurrent::run([picked, documents, ms] {
        VideoCopy result;
        result.fileName = AtomicFile::copyInto(picked, documents, QStringLiteral("video_"),
                                               QStringLiteral(".mp4"), ms, &result.error);
        return result;
    });
    const VideoCopy result = co_await copying;
    // Comes before the check of self because it uses no member: a failed copy is reported even
    // when the selector is gone. The earlier choice stays as it was.
    if (result.fileName.isEmpty()) {
        qCWarning(lcUi) << "copying the picked video failed:" << picked << result.error;
        Notifier::instance().error(T::pick("选择视频失败: ", "Select video failed: ") +
                                   result.error);
        co_return;
    }
    if (!self)
        co_return;
    // The file replaces any address, so the address dialog starts empty next time.
    self->m_urlText.clear();
    // The copy lies directly in the documents folder, so its stored form is relative.
    self->choose(QStringLiteral("rel://") + result.fileName, false);
}

} // namespace vanti::ui
