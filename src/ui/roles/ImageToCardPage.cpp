/*
 * Shows a picture with its origin and turns it into a role draft that the user finishes in an
 * editor. Opening the page loads the preview, checks for a vision model and, when web context was
 * supplied, has a description written from it. Creating reads or downloads the picture, sends it
 * with the description to the model, opens the editor on the answer and waits for it to close;
 * saves arrive through a callback meanwhile. A few flags drive the button and hints, and
 * coroutines check that the page still exists after waiting before they touch it.
 */
#include "ui/roles/ImageToCardPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/DetachedTask.h"
#include "core/platform/Log.h"
#include "core/platform/Text.h"
#include "core/platform/VantiError.h"
#include "core/platform/WorkerTask.h"
#include "core/roles/RoleAIRequests.h"
#include "core/roles/RoleList.h"
#include "core/shell/ToastUtils.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/BusySpinner.h"
#include "ui/common/PageLayouts.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/RolePages.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"

#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <coroutine>

namespace vanti::ui {

namespace {

// Shared by the frame's fixed height and the scaling in showPreview; a picture scaled for another
// height would be cut off or leave a gap.
constexpr int kCardPreviewHeight = 200;

// Sent with the download made for creating a role. The preview download passes only the referer
// header.
const char *const kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

QLabel *sectionHeading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *selectableText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Paths and addresses are shown literally. With Qt's automatic format, text that looks like
    // markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    return label;
}

// Called on the window's thread for the preview and on a worker for creation, so it must stay free
// of widgets and page state. A file that cannot be opened raises the system's reason instead of
// returning empty bytes, which would look like an unreadable picture.
QByteArray readPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VantiError(file.errorString());
    return file.readAll();
}

} // namespace

ImageToCardPage::ImageToCardPage(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("imageToCardPage"));
    // The widgets must exist before the steps below, since these set the button, the hint and the
    // preview straight away.
    buildUi();
    // Both start at once and may end in any order; the summary waits only for the prompts.
    _checkVisionModelConfig();
    runDetached(_initializeData(), lcRoles, QStringLiteral("Preparing the page failed:"));
    // A local file wins over an address when both are given, and creation follows the same order,
    // so the preview shows the picture that will be sent.
    if (!m_inputs.localImagePath.isEmpty()) {
        try {
            showPreview(readPicture(m_inputs.localImagePath));
        } catch (const std::exception &e) {
            qCWarning(lcRoles).noquote() << "Reading the picture failed:" << describeError(e);
            // A file that cannot be read costs only the preview; the page stays open and usable.
            m_preview->setCurrentWidget(m_error);
        }
    } else if (!m_inputs.imageUrl.isEmpty()) {
        runDetached(loadNetworkPreview(), lcRoles, QStringLiteral("Loading the picture failed:"));
    }
}

// A one-time signal that lets the creating coroutine sleep until the editor closes or the page is
// destroyed. It is shared by the page, the coroutine and the editor's closing callback, so it
// outlives whichever of them goes first. It has room for one waiting coroutine.
struct ImageToCardPage::EditorWait
{
    bool closed = false;
    std::coroutine_handle<> waiting;

    void close()
    {
        // Set before resuming, and also read by await_ready: if the editor closes before the
        // coroutine gets to wait, the wait is skipped instead of lasting forever.
        closed = true;
        // The handle is taken out before it is resumed, so a second close finds nothing to resume.
        // Resuming a coroutine that has already gone on or finished would be undefined behaviour.
        if (auto handle = std::exchange(waiting, {}))
            handle.resume();
    }
    // Resumed at once from close(), not through the event loop: the page may be gone by then.
    // Holds a plain pointer: the waiting frame keeps the state alive, and a temporary with a
    // destructor inside co_await is best avoided.
    struct Awaiter
    {
        EditorWait *wait;
        bool await_ready() const noexcept { return wait->closed; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { wait->waiting = handle; }
        void await_resume() const noexcept {}
    };
};

ImageToCardPage::~ImageToCardPage()
{
    // A creation waiting for its editor finishes now (and removes its temporary picture).
    m_destroying = true;
    if (m_editorWait)
        m_editorWait->close();
}

// Builds the widgets from the inputs; sections without a value are left out. The constructor calls
// it once, before anything that refreshes the button, hint or preview.
void ImageToCardPage::buildUi()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ShellTheme::scheme().surface);
    palette.setColor(QPalette::WindowText, ShellTheme::scheme().onSurface);
    setPalette(palette);

    QVBoxLayout *page = PageTitleBar::layOutPage(this, T::pick("图片预览", "Image preview"));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = addReadableColumn(outer, content, 760);
    column->setSpacing(10);
    scroll->setWidget(content);
    page->addWidget(scroll, 1);

    auto *frame = new QFrame(content);
    frame->setObjectName(QStringLiteral("previewFrame"));
    frame->setFixedHeight(kCardPreviewHeight);
    frame->setStyleSheet(QStringLiteral("#previewFrame { border: 1px solid %1; border-radius: 8px; }")
                             .arg(ShellTheme::scheme().outlineVariant.name()));
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(4, 4, 4, 4);
    m_preview = new QStackedWidget(frame);
    frameLayout->addWidget(m_preview);
    m_picture = new QLabel(m_preview);
    m_picture->setObjectName(QStringLiteral("previewPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_preview->addWidget(m_picture);
    m_loading = new QWidget(m_preview);
    auto *loading = new QVBoxLayout(m_loading);
    loading->addWidget(new BusySpinner(m_loading, 32), 0, Qt::AlignCenter);
    m_preview->addWidget(m_loading);
    m_error = new QWidget(m_preview);
    m_error->setObjectName(QStringLiteral("previewError"));
    auto *error = new QVBoxLayout(m_error);
    error->addStretch(1);
    auto *broken = new QLabel(m_error);
    broken->setPixmap(ShellTheme::icon(QStringLiteral("broken_image"), ShellTheme::scheme().onSurfaceVariant, 48).pixmap(48, 48));
    broken->setAlignment(Qt::AlignCenter);
    error->addWidget(broken);
    auto *failed = new QLabel(T::pick("图片加载失败", "Image load failed"), m_error);
    failed->setAlignment(Qt::AlignCenter);
    error->addWidget(failed);
    error->addStretch(1);
    m_preview->addWidget(m_error);
    // The spinner is the start page only when a download will follow. A local file is read in the
    // constructor right after this, and with no picture at all the error page simply stays.
    m_preview->setCurrentWidget(m_inputs.localImagePath.isEmpty() && !m_inputs.imageUrl.isEmpty()
                                    ? m_loading
                                    : m_error);
    column->addWidget(frame);

    // The local path is listed only when there is no address, although the local file is still the
    // one previewed and sent when both are present.
    if (!m_inputs.localImagePath.isEmpty() && m_inputs.imageUrl.isEmpty()) {
        column->addWidget(sectionHeading(T::pick("本地图片路径", "Local image path"), content));
        column->addWidget(selectableText(m_inputs.localImagePath, content));
    }
    if (!m_inputs.imageUrl.isEmpty()) {
        column->addWidget(sectionHeading(T::pick("图片URL", "Image URL"), content));
        column->addWidget(selectableText(m_inputs.imageUrl, content));
    }
    if (!m_inputs.sourceUrl.isEmpty()) {
        column->addWidget(sectionHeading(T::pick("来源网址", "Source URL"), content));
        column->addWidget(selectableText(m_inputs.sourceUrl, content));
    }

    auto *descriptionRow = new QHBoxLayout;
    descriptionRow->addWidget(sectionHeading(T::pick("角色说明（可选）", "Role description (optional)"), content));
    m_summaryBusy = new QWidget(content);
    auto *busy = new QHBoxLayout(m_summaryBusy);
    busy->setContentsMargins(8, 0, 0, 0);
    busy->addWidget(new BusySpinner(m_summaryBusy, 14));
    busy->addWidget(new QLabel(T::pick("正在生成角色说明...", "Generating role description..."), m_summaryBusy));
    m_summaryBusy->hide();
    descriptionRow->addWidget(m_summaryBusy);
    descriptionRow->addStretch(1);
    column->addLayout(descriptionRow);

    m_description = new TextareaWithFullScreen(content);
    m_description->setObjectName(QStringLiteral("roleDescription"));
    m_description->setMaxLines(3);
    column->addWidget(m_description);
    // Needs the description field, so it cannot come earlier. It runs again when a summary starts
    // and ends.
    refreshHint();

    m_create = new QPushButton(content);
    m_create->setObjectName(QStringLiteral("createRoleButton"));
    m_create->setProperty("primary", true);
    m_create->setMinimumHeight(40);
    m_createSpinner = new BusySpinner(m_create, 18);
    m_createSpinner->hide();
    // The layout sits inside the button, placing the spinner at its left edge while the button
    // goes on drawing its own text.
    auto *inButton = new QHBoxLayout(m_create);
    inButton->setContentsMargins(14, 0, 0, 0);
    inButton->addWidget(m_createSpinner);
    inButton->addStretch(1);
    column->addWidget(m_create);
    // The click starts a coroutine and returns at once; _createCharacter itself turns away a
    // second start while one is running.
    connect(m_create, &QPushButton::clicked, this, [this] {
        runDetached(_createCharacter(), lcRoles, QStringLiteral("Creating the role failed:"));
    });

    m_visionNote = new QLabel(T::pick("请前往「设置」→「API设置」配置视觉模型以使用此功能",
                                      "Please configure a vision model in Settings → API settings "
                                      "to use this feature"),
                              content);
    m_visionNote->setObjectName(QStringLiteral("visionNote"));
    m_visionNote->setAlignment(Qt::AlignCenter);
    m_visionNote->setWordWrap(true);
    m_visionNote->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    column->addWidget(m_visionNote);
    column->addStretch(1);
    // Comes last because it sets the button, its spinner and the note, all of which must exist by
    // now.
    refreshButton();
}

bool ImageToCardPage::previewShowsPicture() const
{
    return m_preview->currentWidget() == m_picture;
}

void ImageToCardPage::showPreview(const QByteArray &bytes)
{
    QPixmap pixmap;
    // Bytes that do not decode, including an empty array, lead to the error page.
    // loadNetworkPreview relies on this to report a failed download.
    if (!pixmap.loadFromData(bytes)) {
        m_preview->setCurrentWidget(m_error);
        return;
    }
    // The room follows the page's width when called, with a floor of 200. A page 800 wide gives
    // 736 by 188, and one 240 wide gives 200 by 188. The height leaves space for the frame's
    // margins and border, and the picture keeps its proportions within the room.
    const QSize room(std::max(width() - 64, 200), kCardPreviewHeight - 12);
    m_picture->setPixmap(pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_preview->setCurrentWidget(m_picture);
}

// Without a source address no header is sent. Otherwise the list holds one referer derived from
// that address, and creation puts its User-Agent in front of it.
QList<QPair<QByteArray, QByteArray>> ImageToCardPage::refererHeader() const
{
    if (m_inputs.sourceUrl.isEmpty())
        return {};
    return {{QByteArrayLiteral("Referer"), RoleAIRequests::refererFor(m_inputs.sourceUrl).toUtf8()}};
}

QCoro::Task<void> ImageToCardPage::loadNetworkPreview()
{
    QPointer<ImageToCardPage> self(this);
    // Left empty when the download throws, so success and failure both end in the same showPreview
    // call.
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> fetching = RoleAIRequests::downloadPicture(m_inputs.imageUrl, refererHeader());
        bytes = co_await fetching;
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Loading the picture failed:" << describeError(e);
    }
    // The page may have been closed during the download; the bytes are then dropped.
    if (self)
        self->showPreview(bytes);
}

// Decides whether the button can be used. A configuration that cannot be read counts as having no
// vision model, so the page shows its note instead of failing to open. _createCharacter reads the
// settings again, so this result only steers the display.
void ImageToCardPage::_checkVisionModelConfig()
{
    try {
        m_hasVision = RoleAIRequests::hasVisionModel(RoleAIRequests::chooseApiConfig(StorageService()));
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << QStringLiteral("检查视觉模型配置失败: ") + describeError(e);
        m_hasVision = false;
    }
    refreshButton();
}

void ImageToCardPage::_loadCustomPrompts()
{
    try {
        m_customPrompts = StorageService().getCustomPrompts();
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << "Failed to load custom prompts: " + describeError(e);
        // An empty object stands in for prompts that could not be read, so later requests still
        // get a valid record and the page keeps working.
        m_customPrompts = Record::object();
    }
}

QCoro::Task<void> ImageToCardPage::_initializeData()
{
    // The prompts are loaded first, without a wait in between, because the summary request takes
    // them as an argument.
    _loadCustomPrompts();
    QCoro::Task<void> summarizing = _processImageContext();
    co_await summarizing;
}

// Fills the description from the web context. Context that is empty or only spaces ends it before
// a flag or widget is changed, so the busy row never appears.
QCoro::Task<void> ImageToCardPage::_processImageContext()
{
    if (m_inputs.imageContext.trimmed().isEmpty())
        co_return;
    QPointer<ImageToCardPage> self(this);
    m_summarizing = true;
    m_summaryBusy->show();
    refreshHint();
    // Together with the flag below this tells three endings apart: a summary arrived, the attempt
    // failed, or no configuration was found.
    std::optional<QString> summary;
    bool configured = true;
    try {
        const Record config = RoleAIRequests::chooseApiConfig(StorageService());
        if (config.empty()) {
            configured = false;
        } else {
            QCoro::Task<QString> asking =
                RoleAIRequests::summarizeImageContext(config, m_customPrompts, m_inputs.imageContext);
            summary = co_await asking;
        }
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << QStringLiteral("生成角色说明失败: ") + describeError(e);
    }
    if (!self)
        co_return;
    // With no configuration the field is left alone. After a failed request the raw context is
    // used with a short lead-in, so the context "A knight" becomes "Generate role description from
    // web info: A knight" and the user still has something to edit.
    if (configured)
        m_description->setText(summary ? *summary
                                       : T::pick("根据网页信息：", "Generate role description from web info: ") +
                                             m_inputs.imageContext);
    // The flag is cleared before the hint is refreshed, since refreshHint reads it and would
    // otherwise keep showing the waiting text.
    m_summarizing = false;
    m_summaryBusy->hide();
    refreshHint();
}

// A running summary takes precedence over the other hints. After that the wording depends on
// whether web context was supplied: without it the user is asked for a description, with it for an
// extra one.
void ImageToCardPage::refreshHint()
{
    if (m_summarizing)
        m_description->setHint(T::pick("正在根据网页信息生成角色说明，请稍候...",
                                       "Generating role description from web info, please wait..."));
    else if (m_inputs.imageContext.isEmpty())
        m_description->setHint(T::pick("请输入对角色的说明，这将帮助AI更好地理解和生成角色设定...",
                                       "Please input a role description, it helps the AI understand "
                                       "and generate the role settings..."));
    else
        m_description->setHint(T::pick("请输入对角色的额外说明，这将帮助AI更好地理解和生成角色设定...",
                                       "Please input an extra role description, it helps the AI "
                                       "understand and generate the role settings..."));
}

// Derives the button's state, text, icon and spinner from the flags, so code that changes one of
// them calls this afterwards. A running creation outranks a missing model in the text, while the
// note below depends on the model alone.
void ImageToCardPage::refreshButton()
{
    m_create->setEnabled(m_hasVision && !m_creating && !m_editorOpen);
    if (m_creating)
        m_create->setText(T::pick("正在分析图片，请耐心等待...", "Analyzing image, please wait..."));
    else if (m_hasVision)
        m_create->setText(T::pick("创建角色", "Create role"));
    else
        m_create->setText(T::pick("请先配置视觉模型", "Please configure vision model"));
    m_create->setIcon(m_creating ? QIcon()
                               : ShellTheme::icon(QStringLiteral("auto_fix"), ShellTheme::scheme().onPrimary));
    m_createSpinner->setVisible(m_creating);
    m_visionNote->setVisible(!m_hasVision);
}

QCoro::Task<void> ImageToCardPage::_createCharacter()
{
    // The disabled button normally prevents this; the check also covers a call that does not come
    // from a click. It must stay before the first wait so that two runs cannot both pass it.
    if (m_creating || m_editorOpen)
        co_return;
    QPointer<ImageToCardPage> self(this);
    m_creating = true;
    refreshButton();
    // These three live outside the try block so that the steps after it can see how far the work
    // got. The temporary file is then removed on success, on failure and when the page has gone.
    QString failure;
    QString temporaryPicture;
    std::optional<Record> prepared;
    try {
        const Record config = RoleAIRequests::chooseApiConfig(StorageService());
        // Checked again here because the settings may have changed since the page opened.
        if (!RoleAIRequests::hasVisionModel(config))
            throw VantiError(T::pick("未找到有效的视觉模型配置", "No valid vision model config"));
        const Record requestConfig = RoleAIRequests::visionRequestConfig(config);
        QByteArray picture;
        QString picturePath;
        if (!m_inputs.localImagePath.isEmpty()) {
            const QString path = m_inputs.localImagePath;
            // The worker gets its own copy of the path and never reaches into the page, which may
            // be destroyed while the file is being read.
            QCoro::Task<QByteArray> reading = runOnWorker([path] { return readPicture(path); });
            picture = co_await reading;
            picturePath = path;
        } else if (!m_inputs.imageUrl.isEmpty()) {
            try {
                auto headers = refererHeader();
                headers.prepend({QByteArrayLiteral("User-Agent"), QByteArray(kBrowserAgent)});
                QCoro::Task<QByteArray> fetching = RoleAIRequests::downloadPicture(m_inputs.imageUrl, headers);
                picture = co_await fetching;
            } catch (const std::exception &e) {
                // The inner catch marks the failure as a download problem before the outer one
                // takes it. A reason of "timeout" thus reaches the user as a message naming both
                // the failed creation and the failed download.
                throw VantiError(T::pick("下载图片失败: ", "Download image failed: ") + describeError(e));
            }
            QCoro::Task<QString> writing =
                RoleAIRequests::writeTemporaryPicture(picture, QStringLiteral("temp_character_"));
            // Only a downloaded picture is recorded here. The user's own local file never gets
            // into this variable and so is never deleted by the clean-up below.
            temporaryPicture = co_await writing;
            picturePath = temporaryPicture;
        } else {
            throw VantiError(T::pick("没有可用的图片数据", "No available image data"));
        }
        // Everything below reads page members, so a page closed during the waits leaves through
        // the catch. Its text is not shown, because the later check returns before the toast, but
        // the temporary file is still removed.
        if (!self)
            throw VantiError(QStringLiteral("closed"));
        const QString prompt = RoleAIRequests::imageToCardPrompt(m_customPrompts, m_description->text());
        QCoro::Task<Record> asking = RoleAIRequests::requestCard(requestConfig, picture, prompt);
        const Record answer = co_await asking;
        // Uses only local values, so it is fine for the page to have gone during the request; that
        // is tested next.
        prepared = RoleAIRequests::preparedRole(answer, picturePath);
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }

    if (self && prepared) {
        // The editor is shown over the page; the button stays off until it closes.
        m_editorOpen = true;
        // The coroutine keeps its own reference besides the page's, so the state remains valid
        // even when the page's destructor is what ends the wait.
        auto wait = std::make_shared<EditorWait>();
        m_editorWait = wait;
        RolePages::EditorCallbacks callbacks;
        // May run several times while the editor is open, as automatic saves come through it too.
        // A page that is gone or being destroyed is skipped.
        callbacks.onSave = [self](const Record &config, RoleSaveKind kind) {
            if (self && !self->m_destroying)
                self->storeRole(config, kind);
        };
        callbacks.onClosed = [wait] { wait->close(); };
        // The wait is entered only if the editor opened; otherwise nothing would ever signal its
        // closing.
        if (RolePages::openEditor(this, *prepared, std::move(callbacks))) {
            EditorWait::Awaiter closing{wait.get()};
            co_await closing;
        }
        // When resumed from the destructor the guarded pointer is still set, so both conditions
        // are needed before page members are written.
        if (self && !m_destroying) {
            m_editorOpen = false;
            m_editorWait.reset();
        }
    }
    // The editor has made its own copies of a downloaded picture by now.
    if (!temporaryPicture.isEmpty() && !QFile::remove(temporaryPicture))
        qCWarning(lcRoles) << "could not remove" << temporaryPicture;
    // From here on the page is used again, so a closed or closing page ends the run. The clean-up
    // above had to come first because it is needed in that case too.
    if (!self || m_destroying)
        co_return;
    if (!failure.isEmpty()) {
        qCWarning(lcRoles).noquote() << QStringLiteral("创建角色失败: ") + failure;
        // The toast drops the "Exception: " marker to read better, while the log line above keeps
        // the full text.
        ToastUtils::showError(T::pick("创建角色失败: ", "Create role failed: ") +
                              QString(failure).remove(QStringLiteral("Exception: ")));
    }
    // Reached after success and after failure alike, so the button comes back and the user can try
    // again.
    m_creating = false;
    refreshButton();
}

// Writes one save from the editor into the stored role list. Reading the list and saving it share
// one try block, so a failed read skips the write and the stored roles are not replaced by an
// incomplete list.
void ImageToCardPage::storeRole(const Record &config, RoleSaveKind kind)
{
    try {
        StorageService storage;
        QList<Record> roles = storage.getRoleConfigs();
        // Looking for the id first keeps repeated saves from adding copies. If an automatic save
        // appended a role with id "7", the final save finds "7" and replaces that entry. This
        // comes before the overwrite case, which applies only while the id is not yet in the list.
        const int at = RoleList::indexOfId(roles, json::getString(config, "id"));
        if (at >= 0)
            roles[at] = config; // an earlier automatic save of this editor
        else if (kind == RoleSaveKind::Overwrite)
            RoleList::applySave(roles, config, true);
        else
            roles.append(config);
        storage.saveRoleConfigs(roles);
    } catch (const std::exception &e) {
        qCWarning(lcRoles).noquote() << QStringLiteral("保存角色配置失败: ") + describeError(e);
        ToastUtils::showError(T::pick("保存角色失败: ", "Save role failed: ") + describeError(e));
        return;
    }
    // Told after each successful store, automatic ones included, so a listener can be called
    // several times for one role. A failed store returns before this.
    if (m_onSaved)
        m_onSaved();
    // An automatic save keeps the editor open; the page closes after the final Save.
    if (kind == RoleSaveKind::AutoSave)
        return;
    ToastUtils::showInfo(T::pick("创建角色成功", "Create role success"));
    // The page is removed only if it is on top; otherwise pop would take away whatever lies over
    // it.
    if (AppNavigator *navigator = AppNavigator::of(this); navigator && navigator->top() == this)
        navigator->pop();
}

} // namespace vanti::ui
