// The role editor's screen: building the form and keeping it in step with the state.
#include "ui/roles/RoleConfigDialog.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Intervals.h"
#include "core/platform/Json.h"
#include "ui/common/AvatarWidget.h"
#include "ui/common/BackgroundImage.h"
#include "ui/common/CollapsibleSection.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/GroupSelector.h"
#include "ui/common/CameraFollower.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/PlainText.h"
#include "ui/common/QueryParameterEditor.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/VideoSelector.h"
#include "ui/prompts/RegexRulesWidget.h"
#include "ui/roles/RoleCardMenu.h"
#include "ui/roles/RoleEditorAIActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace vanti::ui {

namespace {

// Side of the square avatar area in pixels. Half of it, 60, is the corner radius that turns the
// ground behind the avatar into a circle.
constexpr int kAvatarSize = 120;
// Height of the background preview when it is not enlarged; toggleBackgroundEnlarged returns to
// it.
constexpr int kBackgroundHeight = 200;

// One choice of the speech filter. The value is what goes into the state and so into stored roles,
// which means it must stay the same when a caption is reworded. The two captions are the Chinese
// and English texts shown in the list.
struct FilterEntry
{
    const char *value;
    const char *zh;
    const char *en;
};
// The order here is the order in the combo box. Choices are found again by value through findData,
// so entries can be moved without affecting stored roles.
constexpr FilterEntry kSpeechFilters[] = {
    {"outside_brackets", "朗读括号以外的文字", "Outside brackets"},
    {"inside_half_quotes", "朗读半角双引号内的文字", "Inside () quotes"},
    {"inside_full_quotes", "朗读全角双引号内的文字", "Inside （） quotes"},
    {"inside_corner_brackets", "朗读「」号内的文字", "Inside 「」 brackets"}};

// The caption above a field.
QLabel *fieldCaption(const QString &text, QWidget *parent)
{
    // The top margin of 8 separates the caption from the field above it, while the form's own
    // spacing keeps it close to the field it names.
    auto *label = new QLabel(text, parent);
    label->setContentsMargins(0, 8, 0, 0);
    return label;
}

// A small explanation under a field, in the muted text colour.
QLabel *noteLine(const QString &text, QWidget *parent)
{
    // The text may be long, so it wraps. The font is scaled from the label's own size: 10 points
    // become 9. buildKnowledge also uses this for a line that starts empty and gets its text
    // later.
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().onSurfaceVariant.name()));
    return label;
}

// Takes every row out of a column that is built again; a row whose button is being clicked
// goes only once its click is over.
void clearRows(QLayout *column)
{
    // takeAt hands the layout item to the caller, so it is deleted here, while the widget is a
    // separate object and has to be removed by itself. Hiding comes first because deleteLater
    // waits for the event loop, and an old row would otherwise stay visible among the new ones.
    // Only direct widgets are handled, so each row must be one widget and not a nested layout.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// The list lives inside the function, so it is created on first use and a hook can be registered
// during start-up whatever order the other statics are set up in. All editors share it.
QList<QPair<QString, RoleConfigDialog::OpenHook>> &openHooks()
{
    static QList<QPair<QString, RoleConfigDialog::OpenHook>> hooks;
    return hooks;
}

// In a dialog a push button is by default an autoDefault button, which Enter can press. Turning
// that off keeps Enter in a line edit from opening a picture picker or adding a greeting.
QPushButton *iconButton(const QString &icon, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(ShellTheme::icon(icon), text, parent);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// Sets up in a fixed order: the state is made from the config, the widgets are built, the state is
// copied into them, and then the open hooks run. Building already reads the state, for the title,
// the video selectors and the regex list, so the state has to come first. Without a config the
// editor starts on a new role.
RoleConfigDialog::RoleConfigDialog(const std::optional<Record> &config, SaveCallback onSave,
                                   QWidget *parent)
    : QDialog(parent), m_state(std::make_unique<RoleEditorState>(config)),
      m_onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("RoleConfigDialog"));
    // Set before buildUi, because the app bar takes its text from windowTitle() when it is built.
    setWindowTitle(m_state->isEditing() ? T::pick("编辑角色", "Edit role")
                                        : T::pick("添加角色", "Add role"));
    buildUi();
    refreshFromState();

    // The editor covers the application window, as a page would.
    const QWidget *window = parent ? parent->window() : nullptr;
    // At least 640 by 720 even over a smaller window: a window of 600 by 800 gives an editor of
    // 640 by 800. Without a parent the size is 820 by 900.
    resize(window ? window->size().expandedTo(QSize(640, 720)) : QSize(820, 900));

    // The hooks run in the order they were first registered and find a filled form, but the window
    // is not shown yet. A hook must not register or clear hooks, since that changes the list being
    // walked here.
    for (const auto &[name, hook] : openHooks())
        hook(*this);

    // Started without waiting; both report back only while the editor exists.
    QTimer::singleShot(0, this, &RoleConfigDialog::_loadKnowledgeBooks);
    // The path is copied into the lambda, because the optional it comes from ends with this block,
    // before the timer fires. With the editor as context object, the call is dropped if the editor
    // is destroyed first.
    if (const auto picture = m_state->importedImage()) {
        QTimer::singleShot(0, this, [this, path = *picture] {
            QCoro::Task<void> adopting = _processImportedImage(path);
        });
    }
}

RoleConfigDialog::~RoleConfigDialog() = default;

// Registering a name again replaces its hook but keeps its place in the order, so repeated set-up
// does not run a hook twice. Hooks are called from the constructor, so editors that are already
// open do not get a new one.
void RoleConfigDialog::registerOpenHook(const QString &name, OpenHook hook)
{
    auto &hooks = openHooks();
    for (auto &entry : hooks) {
        if (entry.first == name) {
            entry.second = std::move(hook);
            return;
        }
    }
    hooks.append({name, std::move(hook)});
}

void RoleConfigDialog::clearOpenHooksForTests()
{
    openHooks().clear();
}

// Changes one field from code, in the state and on the screen together. A key that is neither the
// name nor one of the text areas reaches only the state.
void RoleConfigDialog::setFieldText(const QString &key, const QString &text)
{
    m_state->setText(key, text);
    // While this is set, the text areas' handlers ignore changes, so text set by the editor does
    // not come back as typing. It is a plain flag and not a counter: the reset below ends it for
    // an outer caller too, so this must not be called while another refresh holds it.
    m_syncing = true;
    if (key == QLatin1String("name")) {
        if (m_name->text() != text)
            m_name->setText(text);
    } else if (TextareaWithFullScreen *area = m_areas.value(key)) {
        // Text that is already there is not set again, which leaves the cursor alone when the
        // change came from the field itself.
        if (area->text() != text)
            area->setText(text);
    }
    m_syncing = false;
}

// Opens an editor and returns at once; the caller gets no pointer and learns the outcome through
// the callbacks. The dialog owns itself and is deleted when it closes. With a parent it blocks
// that parent's window, without one it blocks the whole application.
void RoleConfigDialog::show(QWidget *parent, const std::optional<Record> &config,
                            RolePages::EditorCallbacks callbacks)
{
    auto *dialog = new RoleConfigDialog(config, std::move(callbacks.onSave), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (callbacks.onClosed) {
        // Once: when the editor closes, or goes away with its parent without closing.
        auto once = std::make_shared<std::function<void()>>(std::move(callbacks.onClosed));
        // Both signals below share this one function. It is moved out and cleared before it is
        // called, so the second signal, or a callback that leads back here, finds it empty. After
        // a normal close, finished runs it and the later destroyed does nothing.
        auto closed = [once] {
            if (*once)
                std::exchange(*once, nullptr)();
        };
        connect(dialog, &QDialog::finished, dialog, closed);
        // Connected without a context object, since the dialog is already being taken apart when
        // this signal comes. The lambda therefore holds only the shared callback and must not use
        // the dialog.
        connect(dialog, &QObject::destroyed, closed);
    }
    // The qualified name is needed because the static show of this class hides the one inherited
    // from QDialog.
    dialog->QDialog::show();
}

// Connects this editor with the rest of the program: RolePages opens it through the function set
// here, so its callers need not know this class. The menu entries are registered in the same step,
// before an editor opened this way can exist.
void RoleConfigDialog::install()
{
    RolePages::setEditor([](QWidget *parent, const std::optional<Record> &config,
                            RolePages::EditorCallbacks callbacks) {
        RoleConfigDialog::show(parent, config, std::move(callbacks));
    });
    RoleCardMenu::registerEntries();
    RoleEditorAIActions::install();
}

QSize RoleConfigDialog::viewSize() const
{
    return size();
}

// ---- Building ----

void RoleConfigDialog::buildUi()
{
    // The app bar stays fixed at the top and the form scrolls below it, taking all remaining
    // height. There are no outer margins, so the bar reaches the dialog's edges; the form sets its
    // own.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes ownership of the form, which is why buildForm creates it without a
    // parent.
    scroll->setWidget(buildForm());
    layout->addWidget(scroll, 1);
}

// Builds the top bar with the close button, the menu and Save. Closing goes through reject(), the
// same way out as the Escape key in a dialog.
QWidget *RoleConfigDialog::buildAppBar()
{
    auto *bar = new PageTitleBar(windowTitle(), this);
    m_titleBar = bar;
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setLeading(PageTitleBar::Leading::Close);
    bar->backButton()->setObjectName(QStringLiteral("closeButton"));
    connect(bar, &PageTitleBar::backRequested, this, &QDialog::reject);

    m_menuButton = bar->addAction(QStringLiteral("more"), T::pick("更多选项", "More options"));
    m_menuButton->setObjectName(QStringLiteral("moreButton"));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_menuButton);
    menu->setObjectName(QStringLiteral("moreMenu"));
    // The entries are made each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Clearing first keeps entries from piling up with each opening. A new query each time
        // also lets the list and the label texts follow the present state and language.
        menu->clear();
        for (const MenuEntry &entry : offeredMenuEntries()) {
            QAction *action = menu->addAction(ShellTheme::icon(entry.icon),
                                              entry.label ? entry.label() : entry.value);
            action->setData(entry.value);
            // The value is copied into the lambda because the entry belongs to the loop, which is
            // long over when the user picks something.
            connect(action, &QAction::triggered, this, [this, value = entry.value] {
                // Run once the menu has closed.
                QTimer::singleShot(0, this, [this, value] { pickMenuEntry(value); });
            });
        }
    });
    m_menuButton->setMenu(menu);
    // Decided once, while the editor is built. Entries registered afterwards show up in an open
    // editor's menu only if the button was already visible.
    m_menuButton->setVisible(!offeredMenuEntries().isEmpty());

    m_save = bar->addTextAction(T::pick("保存", "Save"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setShortcut(QKeySequence::Save);
    // The click does not wait for the save. Letting the task object go at the end of the lambda
    // does not cancel the coroutine, which carries on by itself. The other buttons that start a
    // coroutine work the same way.
    connect(m_save, &QPushButton::clicked, this, [this] { QCoro::Task<void> saving = _handleSubmit(); });
    return bar;
}

// Adds a hidden message line directly below the field added before it. showValidation fills and
// shows it, and typing in the field hides it again.
QLabel *RoleConfigDialog::addErrorLine(QWidget *parent, QVBoxLayout *layout, const QString &name)
{
    auto *error = new QLabel(parent);
    error->setObjectName(name);
    error->setWordWrap(true);
    error->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    error->setVisible(false);
    layout->addWidget(error);
    return error;
}

// Adds a text area tied to one state value. The key serves three purposes: it names the value in
// the state, it is the widget's object name, and it is the entry in m_areas through which
// refreshFromState and setFieldText find the area. It must therefore be a key the state knows and
// be used for one area only.
TextareaWithFullScreen *RoleConfigDialog::addTextArea(QWidget *parent, QVBoxLayout *layout,
                                                      const QString &key, const QString &label,
                                                      const QString &hint, int lines)
{
    auto *area = new TextareaWithFullScreen(parent);
    area->setObjectName(key);
    area->setLabel(label);
    area->setHint(hint);
    area->setMaxLines(lines);
    connect(area, &TextareaWithFullScreen::textEdited, this, [this, key](const QString &text) {
        if (!m_syncing)
            m_state->setText(key, text);
    });
    m_areas.insert(key, area);
    layout->addWidget(area);
    return area;
}

// Ties a selector to one optional field of the state, given as a pointer to member, so the idle
// and the talking video share this code. The starting value is read here, when the selector is
// built; refreshFromState does not set it again.
VideoSelector *RoleConfigDialog::addVideoSelector(QWidget *parent, QVBoxLayout *layout,
                                                  const QString &label, const QString &hint,
                                                  const QString &key,
                                                  std::optional<QString> RoleEditorState::*video)
{
    auto *selector = new VideoSelector(label, ((*m_state).*video).value_or(QString()), hint, parent);
    selector->setObjectName(key);
    // A cleared choice leaves the key out of the written config.
    connect(selector, &VideoSelector::changed, this, [this, video](const QString &value) {
        (*m_state).*video = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
    });
    layout->addWidget(selector);
    return selector;
}

// Returns null for a key that has no text area, such as the name, which is a plain line edit.
TextareaWithFullScreen *RoleConfigDialog::textArea(const QString &key) const
{
    return m_areas.value(key);
}

// Builds the form from top to bottom; the order of the calls is the order on the screen. Apart
// from the video selectors and the regex notice, the widgets stay without values until
// refreshFromState fills them.
QWidget *RoleConfigDialog::buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(24, 16, 24, 32);
    layout->setSpacing(6);

    buildAvatar(form, layout);

    layout->addWidget(fieldCaption(T::pick("角色名称", "Role name"), form));
    m_name = new QLineEdit(form);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setPlaceholderText(T::pick("请输入角色名称", "Please enter role name"));
    m_name->setAccessibleName(T::pick("角色名称", "Role name"));
    // textEdited fires for typing and not for setText, so this needs no m_syncing check. The error
    // line it hides is created a few lines further down, which works because the handler cannot
    // run before the user types.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state->setText(QStringLiteral("name"), text);
        m_nameError->hide();
    });
    layout->addWidget(m_name);
    m_nameError = addErrorLine(form, layout, QStringLiteral("nameError"));

    addTextArea(form, layout, QStringLiteral("desp"), T::pick("角色设定", "Role settings"),
                T::pick("请输入角色设定", "Please enter role settings"), 5);
    addTextArea(form, layout, QStringLiteral("first_message"), T::pick("开场白", "First message"),
                T::pick("请输入角色的开场白（可选）",
                        "Please enter the first message of the role (optional)"),
                3);

    m_speechParams = new QueryParameterEditor(form);
    m_speechParams->setObjectName(QStringLiteral("language_params"));
    m_speechParams->setLabel(T::pick("语音模型参数", "Speech Model Parameters"));
    m_speechParams->setHint(T::pick("使用query格式，如: quality=hd&role.name=xiaoxiao",
                                    "Use query format, e.g.: quality=hd&role.name=xiaoxiao"));
    connect(m_speechParams, &QueryParameterEditor::textEdited, this, [this](const QString &text) {
        if (!m_syncing)
            m_state->setText(QStringLiteral("language_params"), text);
    });
    layout->addWidget(m_speechParams);

    layout->addWidget(fieldCaption(T::pick("朗读内容过滤", "Speech content filter"), form));
    m_speechFilter = new QComboBox(form);
    m_speechFilter->setObjectName(QStringLiteral("speech_content_filter"));
    m_speechFilter->setAccessibleName(T::pick("朗读内容过滤", "Speech content filter"));
    m_speechFilter->setPlaceholderText(
        T::pick("请输入朗读内容过滤", "Please enter speech content filter"));
    for (const FilterEntry &entry : kSpeechFilters)
        m_speechFilter->addItem(T::pick(entry.zh, entry.en), QLatin1String(entry.value));
    // activated reports a choice by the user and not a change of index from code.
    // refreshSpeechFilter can therefore clear the selection for an unknown stored value without
    // that value being overwritten here.
    connect(m_speechFilter, &QComboBox::activated, this, [this](int index) {
        const QString value = m_speechFilter->itemData(index).toString();
        if (!value.isEmpty())
            m_state->speechContentFilter = value;
    });
    layout->addWidget(m_speechFilter);

    buildBackground(form, layout);

    m_idleVideo = addVideoSelector(
        form, layout, T::pick("站立视频", "Standing video"),
        T::pick("角色待机时循环播放的背景视频", "Background video looped while the role is idle"),
        QStringLiteral("idle_video"), &RoleEditorState::idleVideo);
    m_talkingVideo = addVideoSelector(
        form, layout, T::pick("说话视频", "Talking video"),
        T::pick("角色说话时循环播放的背景视频", "Background video looped while the role speaks"),
        QStringLiteral("talking_video"), &RoleEditorState::talkingVideo);

    buildAdvanced(layout);
    buildKnowledge(layout);

    m_regexSection = new CollapsibleSection(T::pick("正则处理设置", "Regex Processing Settings"), form);
    m_regexSection->setObjectName(QStringLiteral("regexSection"));
    m_regex = new RegexRulesWidget(m_regexSection->body());
    m_regex->setObjectName(QStringLiteral("regexRules"));
    // Every reported change is taken and saved at once; the widget gets no save step of its own.
    m_regex->setOnChanged([this](const QList<RegexScript> &rules) {
        m_state->rules = rules;
        _autoSaveConfig();
    });
    m_regex->setOnEnabledChanged([this](bool on) {
        m_state->regexEnabled = on;
        _autoSaveConfig();
    });
    // Passed on so that the widget can tell a stored list that could not be read from one that is
    // simply empty.
    m_regex->setStoredListUnreadable(!m_state->storedRulesReadable());
    m_regexSection->bodyLayout()->addWidget(m_regex);
    layout->addWidget(m_regexSection);
    layout->addStretch(1);
    return form;
}

// Places the avatar on a round ground, with the buttons for its two picture sources below. Both
// buttons go through _pickImage and differ only in the source they pass.
void RoleConfigDialog::buildAvatar(QWidget *form, QVBoxLayout *layout)
{
    auto *ground = new QFrame(form);
    ground->setObjectName(QStringLiteral("avatarGround"));
    ground->setFixedSize(kAvatarSize, kAvatarSize);
    ground->setStyleSheet(QStringLiteral("QFrame#avatarGround { background: %1; border-radius: %2px; }")
                              .arg(ShellTheme::scheme().surfaceContainerHigh.lighter(150).name())
                              .arg(kAvatarSize / 2));
    auto *groundLayout = new QVBoxLayout(ground);
    groundLayout->setContentsMargins(0, 0, 0, 0);
    m_avatar = new AvatarWidget(QString(), kAvatarSize, false, false, ground);
    m_avatar->setObjectName(QStringLiteral("avatar"));
    groundLayout->addWidget(m_avatar);
    layout->addWidget(ground, 0, Qt::AlignHCenter);

    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addStretch(1);
    m_gallery = iconButton(QStringLiteral("image"), T::pick("相册", "Gallery"), form);
    m_gallery->setObjectName(QStringLiteral("galleryButton"));
    connect(m_gallery, &QPushButton::clicked, this,
            [this] { QCoro::Task<void> picking = _pickImage(ImageSource::Gallery); });
    row->addWidget(m_gallery);
    m_camera = iconButton(QStringLiteral("camera"), T::pick("拍照", "Take Photo"), form);
    m_camera->setObjectName(QStringLiteral("cameraButton"));
    connect(m_camera, &QPushButton::clicked, this,
            [this] { QCoro::Task<void> picking = _pickImage(ImageSource::Camera); });
    row->addWidget(m_camera);
    followCameraAvailability(m_camera);
    row->addStretch(1);
    // Kept so that the row of buttons can be reached after building.
    m_avatarRow = row;
    layout->addLayout(row);
}

// Builds two alternatives of which refreshBackground shows one: a plain button while no background
// is set, or the preview with its own change button. Both buttons start the same picking.
void RoleConfigDialog::buildBackground(QWidget *form, QVBoxLayout *layout)
{
    layout->addWidget(fieldCaption(T::pick("背景图片", "Background Image"), form));
    m_selectBackground =
        iconButton(QStringLiteral("image"), T::pick("选择背景图片", "Select background image"), form);
    m_selectBackground->setObjectName(QStringLiteral("selectBackgroundButton"));
    connect(m_selectBackground, &QPushButton::clicked, this,
            [this] { QCoro::Task<void> picking = _pickBackground(); });
    layout->addWidget(m_selectBackground, 0, Qt::AlignLeft);

    m_backgroundBox = new QWidget(form);
    m_backgroundBox->setObjectName(QStringLiteral("backgroundBox"));
    auto *boxLayout = new QVBoxLayout(m_backgroundBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    m_backgroundPreview = new BackgroundImage(m_backgroundBox);
    m_backgroundPreview->setObjectName(QStringLiteral("backgroundPreview"));
    m_backgroundPreview->setCornerRadius(8);
    m_backgroundPreview->setFixedHeight(kBackgroundHeight);
    m_backgroundPreview->setCursor(Qt::PointingHandCursor);
    m_backgroundPreview->setToolTip(T::pick("点击放大或缩小", "Click to enlarge or shrink"));
    // The preview's mouse clicks are caught in eventFilter. The change button on top of it is a
    // child widget that handles its own left clicks, so pressing it does not also resize the
    // picture.
    m_backgroundPreview->installEventFilter(this);
    boxLayout->addWidget(m_backgroundPreview);
    // "Change background" sits in the lower right corner of the picture.
    auto *overlay = new QVBoxLayout(m_backgroundPreview);
    overlay->setContentsMargins(8, 8, 8, 8);
    overlay->addStretch(1);
    auto *corner = new QHBoxLayout;
    corner->addStretch(1);
    m_changeBackground = iconButton(QStringLiteral("edit"), T::pick("更换背景", "Change background"),
                                    m_backgroundPreview);
    m_changeBackground->setObjectName(QStringLiteral("changeBackgroundButton"));
    connect(m_changeBackground, &QPushButton::clicked, this,
            [this] { QCoro::Task<void> picking = _pickBackground(); });
    corner->addWidget(m_changeBackground);
    overlay->addLayout(corner);
    layout->addWidget(m_backgroundBox);
    layout->addSpacing(8);

    // Animates the fixed height as an integer. Since the preview sits in the form's layout, the
    // fields below move along with each step. Start and end values are set in
    // toggleBackgroundEnlarged.
    m_backgroundAnimation = new QVariantAnimation(this);
    m_backgroundAnimation->setDuration(Intervals::current().motionMs);
    m_backgroundAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_backgroundAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_backgroundPreview->setFixedHeight(value.toInt()); });
}

bool RoleConfigDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The event type is tested before the cast, because only a mouse event may be treated as
    // QMouseEvent. Returning true ends the handling of the click; everything else goes on to
    // QDialog.
    if (watched == m_backgroundPreview && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        toggleBackgroundEnlarged();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// The enlarged height is 80% of the editor's height at the moment of the click: 900 gives 720. It
// is not adjusted if the editor is resized later.
void RoleConfigDialog::toggleBackgroundEnlarged()
{
    m_backgroundEnlarged = !m_backgroundEnlarged;
    const int target = m_backgroundEnlarged ? int(viewSize().height() * 0.8) : kBackgroundHeight;
    m_backgroundAnimation->stop();
    // Starts from the present height and not from the nominal one, so a click during a running
    // animation turns it round without a jump.
    m_backgroundAnimation->setStartValue(m_backgroundPreview->height());
    m_backgroundAnimation->setEndValue(target);
    m_backgroundAnimation->start();
}

// Builds the optional character fields inside a collapsible section. Its text areas are entered in
// m_areas like those of the main form, so they are refreshed from the state even while the section
// is closed.
void RoleConfigDialog::buildAdvanced(QVBoxLayout *layout)
{
    m_advanced = new CollapsibleSection(T::pick("高级设置", "Advanced Settings"), layout->parentWidget());
    m_advanced->setObjectName(QStringLiteral("advancedSection"));
    QWidget *body = m_advanced->body();
    QVBoxLayout *column = m_advanced->bodyLayout();
    addTextArea(body, column, QStringLiteral("personality"),
                T::pick("性格 (Personality)", "Personality (Personality)"),
                T::pick("请输入角色性格", "Please enter personality"), 3);
    addTextArea(body, column, QStringLiteral("scenario"),
                T::pick("场景 (Scenario)", "Scenario (Scenario)"),
                T::pick("请输入场景设定（启用事件书时，场景设定将被忽略）",
                        "Please enter the scenario (ignored while an event book is enabled)"),
                3);
    addTextArea(body, column, QStringLiteral("mes_example"),
                T::pick("对话示例 (Message Example)", "Message example (Message Example)"),
                T::pick("请输入对话示例", "Please enter message examples"), 5);
    addTextArea(body, column, QStringLiteral("system_prompt"),
                T::pick("角色系统提示词 (System Prompt)", "Role system prompt (System Prompt)"),
                T::pick("请输入角色系统提示词", "Please enter the role's system prompt"), 5);
    addTextArea(body, column, QStringLiteral("post_history_instructions"),
                T::pick("历史后指令 (Post History Instructions)",
                        "Post history instructions (Post History Instructions)"),
                T::pick("请输入历史后指令", "Please enter post-history instructions"), 3);

    // The alternate greetings block: its heading, then one card per field.
    auto *heading = new QHBoxLayout;
    heading->addWidget(fieldCaption(T::pick("备选问候语 (Alternate Greetings)",
                                            "Alternate greetings (Alternate Greetings)"),
                                    body),
                       1);
    auto *add = new QToolButton(body);
    add->setObjectName(QStringLiteral("addGreetingButton"));
    add->setIcon(ShellTheme::icon(QStringLiteral("add")));
    add->setToolTip(T::pick("添加备选问候语", "Add Alternate Greeting"));
    add->setAccessibleName(add->toolTip());
    connect(add, &QToolButton::clicked, this, [this] { _addAlternateGreeting(); });
    heading->addWidget(add, 0, Qt::AlignBottom);
    column->addLayout(heading);
    // An empty container that keeps the greetings' place between the heading and the creator
    // notes. rebuildGreetings fills it and can replace its contents without touching the fields
    // around it.
    m_greetingBox = new QWidget(body);
    m_greetingBox->setObjectName(QStringLiteral("greetings"));
    m_greetingLayout = new QVBoxLayout(m_greetingBox);
    m_greetingLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_greetingBox);

    addTextArea(body, column, QStringLiteral("creator_notes"),
                T::pick("创作者备注 (creator_notes)", "Creator Notes (creator_notes)"),
                T::pick("请输入创作者备注，记录角色的创作背景、设计思路等信息",
                        "Please enter creator notes to record the character's creative background, "
                        "design ideas, and other information"),
                3);
    layout->addWidget(m_advanced);
}

// Builds the greeting cards anew from the state's list, or a placeholder when the list is empty.
// Each card holds its index from the moment it is built, so the cards must be rebuilt whenever a
// field is added or removed. With three fields, removing index 1 turns the former index 2 into 1,
// and an old card would then write to the wrong place.
void RoleConfigDialog::rebuildGreetings()
{
    // Both are reset before the rows go, so that no pointer to a widget awaiting deletion is left
    // behind.
    m_greetingAreas.clear();
    m_greetingPlaceholder = nullptr;
    clearRows(m_greetingLayout);
    const auto &scheme = ShellTheme::scheme();
    const QStringList &fields = m_state->greetingFields();
    if (fields.isEmpty()) {
        auto *placeholder = new QFrame(m_greetingBox);
        placeholder->setObjectName(QStringLiteral("greetingPlaceholder"));
        placeholder->setStyleSheet(
            QStringLiteral("QFrame#greetingPlaceholder { border: 1px solid %1; border-radius: 8px; }")
                .arg(scheme.outlineVariant.name()));
        auto *column = new QVBoxLayout(placeholder);
        column->setContentsMargins(16, 16, 16, 16);
        auto *icon = new QLabel(placeholder);
        icon->setPixmap(ShellTheme::icon(QStringLiteral("chat"), scheme.onSurfaceVariant, 40).pixmap(40, 40));
        column->addWidget(icon, 0, Qt::AlignHCenter);
        auto *text = new QLabel(T::pick("暂无备选问候语", "No alternate greetings"), placeholder);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(scheme.onSurfaceVariant.name()));
        column->addWidget(text, 0, Qt::AlignHCenter);
        auto *add = iconButton(QStringLiteral("add"), T::pick("添加备选问候语", "Add Alternate Greeting"),
                               placeholder);
        add->setObjectName(QStringLiteral("placeholderAddButton"));
        connect(add, &QPushButton::clicked, this, [this] { _addAlternateGreeting(); });
        column->addWidget(add, 0, Qt::AlignHCenter);
        m_greetingLayout->addWidget(placeholder);
        m_greetingPlaceholder = placeholder;
        return;
    }
    for (int i = 0; i < fields.size(); ++i) {
        auto *card = new QFrame(m_greetingBox);
        card->setObjectName(QStringLiteral("greetingCard"));
        card->setStyleSheet(QStringLiteral("QFrame#greetingCard { background: %1; border-radius: 10px; }")
                                .arg(scheme.surfaceContainerHigh.name()));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(12, 8, 12, 10);
        auto *head = new QHBoxLayout;
        // Titles count from 1 while the state and the object names count from 0: the first card
        // reads 1 and its text area is called greeting0.
        auto *title = new QLabel(T::pick("备选问候语 ", "Alternate Greeting ") + QString::number(i + 1), card);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        head->addWidget(title, 1);
        auto *remove = new QToolButton(card);
        remove->setObjectName(QStringLiteral("removeGreetingButton"));
        remove->setIcon(ShellTheme::icon(QStringLiteral("delete"), scheme.error));
        remove->setToolTip(T::pick("删除备选问候语", "Delete Alternate Greeting"));
        remove->setAccessibleName(remove->toolTip());
        connect(remove, &QToolButton::clicked, this, [this, i] { _removeAlternateGreeting(i); });
        head->addWidget(remove);
        column->addLayout(head);
        auto *area = new TextareaWithFullScreen(card);
        area->setObjectName(QStringLiteral("greeting%1").arg(i));
        area->setHint(T::pick("请输入备选问候语", "Please enter alternate greeting"));
        area->setMaxLines(3);
        // The text is set before the handler is connected, so filling the card does not write to
        // the state. That is why the handler does without the m_syncing check.
        area->setText(fields.at(i));
        connect(area, &TextareaWithFullScreen::textEdited, this,
                [this, i](const QString &text) { m_state->setGreetingField(i, text); });
        column->addWidget(area);
        m_greetingLayout->addWidget(card);
        m_greetingAreas << area;
    }
}

// Builds the recall settings and the empty frame for the list of books. The books arrive later
// through _loadKnowledgeBooks, and rebuildKnowledgeBooks fills the rows.
void RoleConfigDialog::buildKnowledge(QVBoxLayout *layout)
{
    m_knowledge = new CollapsibleSection(T::pick("知识库设置", "Knowledge settings"), layout->parentWidget());
    m_knowledge->setObjectName(QStringLiteral("knowledgeSection"));
    QWidget *body = m_knowledge->body();
    QVBoxLayout *column = m_knowledge->bodyLayout();

    m_thresholdLabel = new QLabel(body);
    m_thresholdLabel->setObjectName(QStringLiteral("thresholdLabel"));
    column->addWidget(m_thresholdLabel);
    m_slider = new EnhancedSlider(body);
    m_slider->setObjectName(QStringLiteral("thresholdSlider"));
    m_slider->setRange(0.0, 1.0);
    // Twenty divisions over the range from 0 to 1 are steps of 0.05, the same as the step set
    // below. The two have to be changed together, and two decimal places are just enough to show
    // such a step.
    m_slider->setDivisions(20);
    m_slider->setStep(0.05);
    m_slider->setDecimalPlaces(2);
    connect(m_slider, &EnhancedSlider::valueChanged, this, [this](double value) {
        // refreshThreshold moves the slider from code with the flag set. Without this check that
        // movement would be stored as a user's choice and call refreshThreshold again.
        if (m_syncing)
            return;
        m_state->setSimilarityThreshold(value);
        refreshThreshold();
    });
    column->addWidget(m_slider);
    column->addWidget(noteLine(T::pick("值越高，相似度要求越高，召回的内容越少",
                                       "The higher the value, the higher the similarity threshold, "
                                       "the less content is recalled"),
                               body));

    column->addWidget(fieldCaption(T::pick("最大召回条数", "Max recall count"), body));
    m_maxRecall = new QLineEdit(body);
    m_maxRecall->setObjectName(QStringLiteral("max_recall_count"));
    m_maxRecall->setPlaceholderText(T::pick("请输入最大召回条数", "Please enter max recall count"));
    m_maxRecall->setAccessibleName(T::pick("最大召回条数", "Max recall count"));
    m_maxRecall->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(m_maxRecall, &QLineEdit::textEdited, this, [this](const QString &text) {
        // The number is kept as typed text, so an empty or unfinished entry can stand while the
        // user edits. Its error comes from validation, through showValidation, and goes away with
        // the next keystroke.
        m_state->setText(QStringLiteral("max_recall_count"), text);
        m_maxRecallError->hide();
    });
    column->addWidget(m_maxRecall);
    m_maxRecallError = addErrorLine(body, column, QStringLiteral("maxRecallError"));
    column->addWidget(noteLine(T::pick("值越大，召回的内容越多，可能影响响应速度",
                                       "The larger the value, the more content is recalled, which "
                                       "may affect response speed"),
                               body));

    column->addWidget(fieldCaption(T::pick("选择启用的知识库: ", "Select enabled knowledge books: "), body));
    GroupSelector::Config config;
    config.insets = QMargins(0, 8, 0, 8);
    // Choosing a group only filters which books are listed. The enabled books are held separately
    // in the state, so a ticked book stays enabled while another group hides it.
    config.onGroupSelected = [this](const QString &group) {
        m_state->setSelectedGroup(group);
        rebuildKnowledgeBooks();
    };
    m_groups = new GroupSelector(config, body);
    m_groups->setObjectName(QStringLiteral("knowledgeGroups"));
    column->addWidget(m_groups);
    m_bookList = new QWidget(body);
    m_bookList->setObjectName(QStringLiteral("knowledgeBooks"));
    m_bookLayout = new QVBoxLayout(m_bookList);
    m_bookLayout->setContentsMargins(0, 0, 0, 0);
    m_bookLayout->setSpacing(2);
    column->addWidget(m_bookList);
    m_booksEmpty = noteLine(QString(), body);
    m_booksEmpty->setObjectName(QStringLiteral("knowledgeEmpty"));
    column->addWidget(m_booksEmpty);
    layout->addWidget(m_knowledge);
}

void RoleConfigDialog::rebuildKnowledgeBooks()
{
    // The group row: only with groups beyond "All".
    const QStringList &groups = m_state->knowledgeGroups();
    // Starts from the selector's present config and replaces only the groups and the selection, so
    // the margins and the callback given in buildKnowledge are kept.
    GroupSelector::Config config = m_groups->config();
    config.groups = QSet<QString>(groups.cbegin(), groups.cend());
    config.selectedGroup = m_state->selectedGroup();
    m_groups->setConfig(config);
    m_groups->setVisible(groups.size() >= 2);

    // The list is emptied before the old boxes are removed, so that m_bookBoxes holds just the
    // boxes of the rows built below.
    m_bookBoxes.clear();
    clearRows(m_bookLayout);
    const auto &scheme = ShellTheme::scheme();
    const QList<Record> books = m_state->filteredKnowledgeBooks();
    for (const Record &book : books) {
        const QString name = json::getString(book, "fileName");
        const QString group = json::getString(book, "group");
        auto *row = new QWidget(m_bookList);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        rowLayout->setSpacing(0);
        auto *box = new QCheckBox(name, row);
        box->setObjectName(name);
        // Set before toggled is connected, so showing a stored tick does not count as a change. A
        // book is identified by its file name alone, both here and when it is switched on or off.
        box->setChecked(m_state->enabledKnowledgeBooks.contains(name));
        connect(box, &QCheckBox::toggled, this,
                [this, name](bool on) { m_state->setKnowledgeBookEnabled(name, on); });
        rowLayout->addWidget(box);
        if (!group.isEmpty()) {
            auto *sub = PlainText::label(group, row);
            QFont small = sub->font();
            small.setPointSizeF(small.pointSizeF() * 0.85);
            sub->setFont(small);
            sub->setStyleSheet(QStringLiteral("color: %1; padding-left: 26px;").arg(scheme.primary.name()));
            rowLayout->addWidget(sub);
        }
        m_bookLayout->addWidget(row);
        m_bookBoxes << box;
    }
    m_bookList->setVisible(!books.isEmpty());
    m_booksEmpty->setVisible(books.isEmpty());
    // An empty list has two causes with different remedies: books exist but none is in the chosen
    // group, or there are no books at all. The text is set in every case, but the line is visible
    // only when no book is listed.
    m_booksEmpty->setText(!m_state->availableKnowledgeBooks().isEmpty()
                              ? T::pick("当前分组没有知识库", "Current group has no knowledge books")
                              : T::pick("暂无可用知识库，请先在设置中添加知识库并启用",
                                        "No available knowledge books set first"));
}

// ---- State -> screen ----

void RoleConfigDialog::refreshFromState()
{
    // Copies the whole state into the widgets, needed after the state was changed from outside the
    // form, as by a card import. The flag keeps the handlers that check it from writing these
    // values back.
    m_syncing = true;
    const QString name = m_state->text(QStringLiteral("name"));
    // Setting the same text again would move the cursor to the end and drop the undo history of
    // the line edit, so unchanged fields are left alone.
    if (m_name->text() != name)
        m_name->setText(name);
    for (auto it = m_areas.cbegin(); it != m_areas.cend(); ++it) {
        const QString value = m_state->text(it.key());
        if (it.value()->text() != value)
            it.value()->setText(value);
    }
    m_speechParams->setText(m_state->text(QStringLiteral("language_params")));
    const QString count = m_state->text(QStringLiteral("max_recall_count"));
    if (m_maxRecall->text() != count)
        m_maxRecall->setText(count);
    refreshSpeechFilter();
    m_regex->setRules(m_state->rules);
    m_regex->setRegexEnabled(m_state->regexEnabled);
    // Reset before the calls below, since refreshThreshold sets and clears the flag itself and
    // would end the guard early if it were called inside it. The rebuilt rows connect their
    // handlers after filling in their values and so need no guard.
    m_syncing = false;
    refreshThreshold();
    rebuildGreetings();
    rebuildKnowledgeBooks();
    refreshAvatar();
    refreshBackground();
}

// For an unknown or empty value findData gives -1, and setting that index leaves the box without a
// selection, showing its placeholder.
void RoleConfigDialog::refreshSpeechFilter()
{
    // A stored filter that is none of the four shows no choice and is written back unchanged.
    m_speechFilter->setCurrentIndex(m_speechFilter->findData(m_state->speechContentFilter));
}

void RoleConfigDialog::refreshThreshold()
{
    // Two fixed decimals, so 0.7 reads 0.70 and the label keeps its width while the slider moves.
    // The value comes from the state and not from the slider, so what is shown is what the state
    // holds.
    const QString shown = QString::number(m_state->similarityThreshold(), 'f', 2);
    m_thresholdLabel->setText(T::pick("相似度阈值: ", "Similarity threshold: ") + shown);
    m_syncing = true;
    m_slider->setValue(m_state->similarityThreshold());
    m_slider->setLabel(shown);
    m_syncing = false;
}

void RoleConfigDialog::refreshAvatar()
{
    m_avatar->setAvatar(m_state->avatar);
}

// An empty path means no background: the select button is shown and the preview with its change
// button is hidden. Otherwise it is the reverse, so exactly one way to pick a picture is offered.
void RoleConfigDialog::refreshBackground()
{
    const bool has = !m_state->background.isEmpty();
    m_selectBackground->setVisible(!has);
    m_backgroundBox->setVisible(has);
    m_backgroundPreview->setImagePath(m_state->background);
}

// Shows the outcome of a check of the fields. An empty message hides its line, so a passed check
// also clears errors left by an earlier one. Both errors can be visible together, but the cursor
// goes to the first in the form's order: the name, and the recall count only if the name is fine.
void RoleConfigDialog::showValidation(const RoleEditorState::Validation &result)
{
    m_nameError->setText(result.nameError);
    m_nameError->setVisible(!result.nameError.isEmpty());
    m_maxRecallError->setText(result.maxRecallError);
    m_maxRecallError->setVisible(!result.maxRecallError.isEmpty());
    if (!result.nameError.isEmpty())
        m_name->setFocus();
    else if (!result.maxRecallError.isEmpty())
        m_maxRecall->setFocus();
}

} // namespace vanti::ui
