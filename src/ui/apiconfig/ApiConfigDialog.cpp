/*
 * Edits one API configuration in a form whose widgets mirror m_state. Text fields and dropdowns
 * are registered in m_fieldWidgets under the key their text has in m_state: a user's edit goes
 * through fieldEdited() into the state and then refresh() redraws what depends on it, while a
 * change made by code goes through setFieldText(), which also writes the state back into the
 * widgets. m_syncing is set while widgets are being written, so that their signals do not count as
 * edits. The save button runs validate(), checks the parameters, builds a record from the state,
 * hands it to the callback and closes the dialog.
 */
#include "ui/apiconfig/ApiConfigDialog.h"

#include "core/ai/ApiProvider.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Log.h"
#include "core/shell/ToastUtils.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/FullScreenTextEditor.h"
#include "ui/common/PageTitle.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ParameterEditorDialog.h"
#include "ui/common/QueryParameterEditor.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextareaWithFullScreen.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/RegexRulesWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace vanti::ui {

namespace {

// One choice of an API-family dropdown: value goes into the state and is what syncSpecBox()
// searches for, while zh and en are only labels.
struct SpecEntry
{
    const char *value;
    const char *zh;
    const char *en;
};
constexpr SpecEntry kSpecs[] = {{"openai", "OpenAI", "OpenAI"},
                                {"claude", "Claude", "Claude"},
                                {"gemini", "Gemini", "Gemini"},
                                {"coze", "CozeBot", "CozeBot"},
                                {"default", "默认", "Default"}};

QString baseKeyHint()
{
    return T::pick("不填则使用基础API密钥", "If not filled, the base API key will be used");
}

QString queryHint()
{
    return T::pick("使用query格式，如: quality=hd&role.name=xiaoxiao",
                   "Use query format, e.g.: quality=hd&role.name=xiaoxiao");
}

// The caption above a field, a little apart from the field before it.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setContentsMargins(0, 6, 0, 0);
    return label;
}

// A rounded card of the form (agent mode, regex rules).
void styleCard(QFrame *card, const QColor &background, bool border)
{
    const auto &s = ShellTheme::scheme();
    // The selector names the card's object, so setObjectName() has to come before this call or the
    // rule matches nothing. It also keeps the style off the children: QLabel is a QFrame too and
    // would otherwise get its own border. The transparent border takes the same one pixel as the
    // visible one.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 12px; border: 1px solid %3; }")
                            .arg(card->objectName(), background.name(QColor::HexArgb),
                                 border ? s.outlineVariant.name() : QStringLiteral("transparent")));
}

} // namespace

ApiConfigDialog::ApiConfigDialog(const std::optional<Record> &config, SaveCallback onSave, QWidget *parent)
    : QDialog(parent), m_state(config), m_onSave(std::move(onSave)), m_alive(std::make_shared<bool>(true))
{
    setObjectName(QStringLiteral("ApiConfigDialog"));
    setWindowTitle(T::pick("API配置", "API Configuration"));
    // refresh() walks these names and uses the toggle and details box of each without a null
    // check, so every name here needs an addModelSection() call with the same name in
    // buildAdvanced().
    for (const char *section : {"embedding", "summary", "speech", "image", "vision", "asr"})
        m_sectionOpen.insert(QLatin1String(section), false);
    // The order counts: the widgets must exist before the state is copied into them, and refresh()
    // comes last since it fills an empty apiSpec and sets what is visible.
    buildUi();
    syncFieldsFromState();
    refresh();
    resize(760, 860);
}

// A copy of the shared pointer outlives the dialog, so code that holds one can read false and
// leave the dialog alone.
ApiConfigDialog::~ApiConfigDialog()
{
    *m_alive = false;
}

// Opens a dialog that owns itself and returns at once. onSave receives the record on a save;
// onClosed runs after the dialog finishes, whether it was accepted or rejected.
void ApiConfigDialog::show(QWidget *parent, const std::optional<Record> &config,
                           std::function<void(const Record &)> onSave, std::function<void()> onClosed)
{
    auto *dialog = new ApiConfigDialog(config, std::move(onSave), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (onClosed) {
        // The function is moved out of the shared slot before it is called, so it runs once even
        // if finished() is emitted again.
        auto once = std::make_shared<std::function<void()>>(std::move(onClosed));
        connect(dialog, &QDialog::finished, dialog, [once] {
            if (*once)
                std::exchange(*once, nullptr)();
        });
    }
    // The show() of this class hides the inherited one, so the base class has to be named.
    dialog->QDialog::show();
}

// Null when no field has this key or when its widget is of another kind; specBox() behaves the
// same way for dropdowns.
QLineEdit *ApiConfigDialog::lineEdit(const QString &key) const
{
    return qobject_cast<QLineEdit *>(m_fieldWidgets.value(key));
}

QComboBox *ApiConfigDialog::specBox(const QString &key) const
{
    return qobject_cast<QComboBox *>(m_fieldWidgets.value(key));
}

// ---- layout ----

void ApiConfigDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(buildForm());
    layout->addWidget(scroll, 1);

    // The button is a child of the dialog but in no layout, so it can float over the form;
    // resizeEvent() places it.
    m_floating = new QToolButton(this);
    m_floating->setObjectName(QStringLiteral("providerFab"));
    const auto &scheme = ShellTheme::scheme();
    m_floating->setIcon(ShellTheme::icon(QStringLiteral("cloud"), scheme.onPrimaryContainer, 26));
    m_floating->setIconSize(QSize(26, 26));
    m_floating->setToolTip(T::pick("常用服务商", "Providers"));
    m_floating->setAccessibleName(m_floating->toolTip());
    m_floating->setCursor(Qt::PointingHandCursor);
    m_floating->setFixedSize(56, 56);
    m_floating->setStyleSheet(QStringLiteral("QToolButton { border-radius: 16px; background: %1; border: none; }"
                                             "QToolButton:hover { background: %2; }")
                                  .arg(scheme.primaryContainer.name(), scheme.primaryContainer.lighter(115).name()));
    m_floating->setContextMenuPolicy(Qt::CustomContextMenu);
    // A click lists the "cn" presets; the right click (the desktop's long press) lists all.
    connect(m_floating, &QToolButton::clicked, this, [this] { _showProviderList(false); });
    connect(m_floating, &QToolButton::customContextMenuRequested, this, [this] { _showProviderList(true); });
    m_floating->raise();
}

void ApiConfigDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    placeFloatingButton();
}

void ApiConfigDialog::placeFloatingButton()
{
    // Keeps 24 pixels to the right and bottom edges: at 760 by 860 the 56-pixel button lands at x
    // = 760 - 56 - 24 = 680, y = 780. The null check covers a resize before the button exists.
    if (m_floating)
        m_floating->move(width() - m_floating->width() - 24, height() - m_floating->height() - 24);
}

// isEditing() is read once, while the bar is built: when it is false, the duplicate button and the
// JSON and QR export entries are absent, not disabled, and m_duplicate is not assigned here.
QWidget *ApiConfigDialog::buildAppBar()
{
    auto *bar = new PageTitleBar(T::pick("API配置", "API Configuration"), this);
    bar->setObjectName(QStringLiteral("appBar"));
    bar->setLeading(PageTitleBar::Leading::Close);
    bar->backButton()->setObjectName(QStringLiteral("closeButton"));
    // Closing rejects the dialog, so edits not yet saved are dropped without a call of onSave.
    connect(bar, &PageTitleBar::backRequested, this, &QDialog::reject);

    if (m_state.isEditing()) {
        m_duplicate = bar->addAction(QStringLiteral("copy"), T::pick("创建副本", "Create Duplicate"));
        m_duplicate->setObjectName(QStringLiteral("duplicateButton"));
        connect(m_duplicate, &QToolButton::clicked, this, &ApiConfigDialog::_createDuplicate);
    }

    QToolButton *more = bar->addAction(QStringLiteral("more"), T::pick("更多选项", "More options"));
    more->setObjectName(QStringLiteral("moreButton"));
    more->setPopupMode(QToolButton::InstantPopup);
    m_menu = new QMenu(more);
    m_menu->setObjectName(QStringLiteral("moreMenu"));
    auto addEntry = [this](const char *id, const char *icon, const QString &label, auto slot) {
        QAction *action = m_menu->addAction(ShellTheme::icon(QLatin1String(icon)), label);
        action->setData(QLatin1String(id));
        connect(action, &QAction::triggered, this, slot);
    };
    addEntry("import", "import", T::pick("导入API配置", "Import API Config"), &ApiConfigDialog::_buildImportDialog);
    if (m_state.isEditing())
        addEntry("export_json", "export", T::pick("导出API配置", "Export API Config"), &ApiConfigDialog::_exportAsJson);
    addEntry("scan_qr", "scan", T::pick("扫码导入", "Scan QR Import"), &ApiConfigDialog::_scanQRCode);
    if (m_state.isEditing())
        addEntry("generate_qr", "qr", T::pick("生成二维码", "Generate QR Code"), &ApiConfigDialog::_generateQrCode);
    more->setMenu(m_menu);

    QPushButton *save = bar->addTextAction(T::pick("保存", "Save"));
    save->setObjectName(QStringLiteral("saveButton"));
    save->setShortcut(QKeySequence::Save);
    connect(save, &QPushButton::clicked, this, &ApiConfigDialog::_handleSubmit);
    return bar;
}

// Adds the hidden line that validate() fills when the field is empty. Labels are found by key, so
// a key checked there has to come from addLine() or addSpecBox(); addParams() makes no such label.
void ApiConfigDialog::addErrorLabel(QWidget *parent, QVBoxLayout *layout, const QString &key)
{
    auto *error = new QLabel(parent);
    error->setObjectName(key + QStringLiteral("Error"));
    error->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    error->setVisible(false);
    m_errorLabels.insert(key, error);
    layout->addWidget(error);
}

// Builds caption, field and error label, in this order. The key serves as object name, as key in
// m_fieldWidgets and as the name of the text in m_state, so it must be unique in the dialog.
QLineEdit *ApiConfigDialog::addLine(QWidget *parent, QVBoxLayout *layout, const QString &key, const QString &label,
                                    const QString &hint)
{
    QLabel *title = caption(label, parent);
    layout->addWidget(title);
    auto *field = new QLineEdit(parent);
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    title->setBuddy(field);
    // Masking follows secretKeys(): a new field for a secret is shown in clear text until its key
    // is in that set.
    if (ApiConfigEditorState::secretKeys().contains(key))
        field->setEchoMode(QLineEdit::Password);
    // textEdited comes from typing only, not from setText(), so writing the state into the field
    // does not come back as an edit.
    connect(field, &QLineEdit::textEdited, this, [this, key](const QString &text) { fieldEdited(key, text); });
    m_fieldWidgets.insert(key, field);
    layout->addWidget(field);
    addErrorLabel(parent, layout, key);
    return field;
}

QComboBox *ApiConfigDialog::addSpecBox(QWidget *parent, QVBoxLayout *layout, const QString &key, const QString &label)
{
    QLabel *title = caption(label, parent);
    layout->addWidget(title);
    auto *box = new QComboBox(parent);
    box->setObjectName(key);
    box->setAccessibleName(label);
    title->setBuddy(box);
    for (const SpecEntry &entry : kSpecs)
        box->addItem(T::pick(entry.zh, entry.en), QLatin1String(entry.value));
    // activated is emitted for a choice by the user only; setCurrentIndex() in syncSpecBox() does
    // not trigger it.
    connect(box, &QComboBox::activated, this, [this, key, box](int index) {
        if (index >= 0)
            fieldEdited(key, box->itemData(index).toString());
    });
    m_fieldWidgets.insert(key, box);
    layout->addWidget(box);
    addErrorLabel(parent, layout, key);
    return box;
}

QueryParameterEditor *ApiConfigDialog::addParams(QWidget *parent, QVBoxLayout *layout, const QString &key,
                                                 const QString &label, const QString &hint)
{
    auto *editor = new QueryParameterEditor(parent);
    editor->setObjectName(key);
    editor->setLabel(label);
    editor->setHint(hint);
    connect(editor, &QueryParameterEditor::textEdited, this, [this, key](const QString &text) { fieldEdited(key, text); });
    m_fieldWidgets.insert(key, editor);
    layout->addWidget(editor);
    return editor;
}

QWidget *ApiConfigDialog::buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto *layout = new QVBoxLayout(form);
    // The wide bottom margin lets the end of the form scroll clear of the floating button, which
    // covers 56 + 24 = 80 pixels from the bottom edge.
    layout->setContentsMargins(16, 12, 16, 96);

    addLine(form, layout, QStringLiteral("name"), T::pick("名称", "Name"));
    addSpecBox(form, layout, QStringLiteral("apiSpec"), T::pick("API规范", "API Specification"));

    QLineEdit *key = addLine(form, layout, QStringLiteral("apiKey"), T::pick("API密钥", "API Key"),
                             T::pick("选常用服务商后，右侧会显示注册链接",
                                     "After selecting a common provider, the registration link will be displayed on the right"));
    {
        // The key-page link sits at the right end of the key field.
        const int index = layout->indexOf(key);
        // The index is read before removeWidget(), since indexOf() gives -1 for a widget that has
        // left the layout. The key field is item 7 here (three items each for name and apiSpec,
        // then its own caption), and the new row goes back to 7, between caption and error label.
        auto *row = new QHBoxLayout;
        layout->removeWidget(key);
        row->addWidget(key, 1);
        m_keyLink = new QPushButton(form);
        m_keyLink->setObjectName(QStringLiteral("keyLink"));
        m_keyLink->setProperty("link", true);
        // In a QDialog a push button is auto-default unless told otherwise, and Enter in a line
        // edit could then press it. The other push buttons made for the form are set the same way.
        m_keyLink->setAutoDefault(false);
        m_keyLink->setCursor(Qt::PointingHandCursor);
        connect(m_keyLink, &QPushButton::clicked, this, &ApiConfigDialog::_launchKeyUrl);
        row->addWidget(m_keyLink);
        layout->insertLayout(index, row);
    }

    addLine(form, layout, QStringLiteral("apiBaseUrl"), T::pick("API基础URL", "API Base URL"));
    QLineEdit *model = addLine(form, layout, QStringLiteral("chatModel"), T::pick("对话模型", "Chat Model"));
    {
        const int index = layout->indexOf(model);
        auto *row = new QHBoxLayout;
        layout->removeWidget(model);
        row->addWidget(model, 1);
        m_modelPicker = new QToolButton(form);
        m_modelPicker->setObjectName(QStringLiteral("modelPicker"));
        m_modelPicker->setIcon(ShellTheme::icon(QStringLiteral("chevron-down")));
        m_modelPicker->setToolTip(T::pick("选择模型", "Select model"));
        m_modelPicker->setAccessibleName(m_modelPicker->toolTip());
        connect(m_modelPicker, &QToolButton::clicked, this, &ApiConfigDialog::_showModelPicker);
        row->addWidget(m_modelPicker);
        layout->insertLayout(index, row);
    }

    m_fetchModels = new QPushButton(ShellTheme::icon(QStringLiteral("list")), T::pick("获取模型列表", "Get Model List"), form);
    m_fetchModels->setObjectName(QStringLiteral("fetchModels"));
    m_fetchModels->setAutoDefault(false);
    connect(m_fetchModels, &QPushButton::clicked, this, [this] { _fetchModelList(); });
    layout->addWidget(m_fetchModels);

    auto *pair = new QHBoxLayout;
    auto *providers = new QPushButton(ShellTheme::icon(QStringLiteral("cloud")), T::pick("常用服务商", "Providers"), form);
    providers->setObjectName(QStringLiteral("providersButton"));
    providers->setAutoDefault(false);
    providers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(providers, &QPushButton::clicked, this, [this] { _showProviderList(true); });
    connect(providers, &QPushButton::customContextMenuRequested, this, [this] { _showProviderList(true); });
    auto *test = new QPushButton(ShellTheme::icon(QStringLiteral("bolt")), T::pick("测试API", "Test API"), form);
    m_test = test;
    test->setObjectName(QStringLiteral("testButton"));
    test->setAutoDefault(false);
    test->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(test, &QPushButton::clicked, this, [this] { _testApiConfig(); });
    connect(test, &QPushButton::customContextMenuRequested, this, [this] { _showProviderList(true); });
    pair->addWidget(providers, 1);
    pair->addWidget(test, 1);
    layout->addLayout(pair);

    m_advancedHeader = new QToolButton(form);
    m_advancedHeader->setObjectName(QStringLiteral("advancedHeader"));
    m_advancedHeader->setText(T::pick("进阶设置", "Advanced Settings"));
    m_advancedHeader->setCheckable(true);
    m_advancedHeader->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_advancedHeader->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_advancedHeader->setCursor(Qt::PointingHandCursor);
    QFont headerFont = m_advancedHeader->font();
    headerFont.setBold(true);
    m_advancedHeader->setFont(headerFont);
    m_advancedHeader->setStyleSheet(
        QStringLiteral("QToolButton#advancedHeader { background: %1; border-radius: 12px; padding: 10px 12px;"
                       " text-align: left; margin-top: 8px; }"
                       "QToolButton#advancedHeader:hover { background: %2; }")
            .arg(ShellTheme::scheme().surfaceContainerHigh.name(),
                 ShellTheme::scheme().surfaceContainerHigh.lighter(120).name()));
    layout->addWidget(m_advancedHeader);
    // Built even when the section starts closed, so that its fields are in m_fieldWidgets and take
    // part in every sync.
    m_advancedBody = buildAdvanced(form);
    layout->addWidget(m_advancedBody);
    auto applyAdvanced = [this](bool open) {
        m_advancedHeader->setIcon(ShellTheme::icon(open ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right")));
        m_advancedBody->setVisible(open);
    };
    connect(m_advancedHeader, &QToolButton::toggled, this, applyAdvanced);
    m_advancedHeader->setChecked(m_state.advancedInitiallyOpen());
    // setChecked(false) on a button that is already unchecked emits no toggled signal, so the
    // first icon and visibility are set by hand.
    applyAdvanced(m_state.advancedInitiallyOpen());

    // Agent mode card.
    auto *agent = new QFrame(form);
    agent->setObjectName(QStringLiteral("agentCard"));
    QColor tint = ShellTheme::scheme().primaryContainer;
    // Alpha 110 of 255 gives a weak tint; styleCard() writes the colour as #AARRGGBB so that it
    // survives in the style sheet.
    tint.setAlpha(110);
    styleCard(agent, tint, false);
    auto *agentLayout = new QVBoxLayout(agent);
    agentLayout->setContentsMargins(14, 12, 14, 12);
    auto *agentHead = new QHBoxLayout;
    auto *agentIcon = new QLabel(agent);
    agentIcon->setPixmap(ShellTheme::icon(QStringLiteral("robot"), ShellTheme::scheme().primary, 22).pixmap(22, 22));
    agentHead->addWidget(agentIcon);
    agentHead->addWidget(makeBoldLabel(T::pick("Agent 模式", "Agent Mode"), agent), 1);
    m_agentSwitch = new ToggleSwitch(agent);
    m_agentSwitch->setObjectName(QStringLiteral("agentMode"));
    m_agentSwitch->setAccessibleName(T::pick("Agent 模式", "Agent Mode"));
    agentHead->addWidget(m_agentSwitch);
    agentLayout->addLayout(agentHead);
    auto *agentText = new QLabel(T::pick("启用增强型 AI 服务，支持工具调用、多步推理等高级功能。可能增加额外的调用次数",
                                         "Enable enhanced AI services with support for tool calling, multi-step reasoning, "
                                         "and other advanced features. May result in additional API calls"),
                                 agent);
    agentText->setWordWrap(true);
    agentLayout->addWidget(agentText);
    connect(m_agentSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_syncing)
            m_state.agentMode = on;
    });
    layout->addWidget(agent);

    // Regex rules card.
    auto *regexCard = new QFrame(form);
    regexCard->setObjectName(QStringLiteral("regexCard"));
    styleCard(regexCard, ShellTheme::scheme().surfaceContainer, true);
    auto *regexLayout = new QVBoxLayout(regexCard);
    m_regex = new RegexRulesWidget(regexCard);
    m_regex->setOnChanged([this](const QList<RegexScript> &rules) { m_state.rules = rules; });
    m_regex->setOnEnabledChanged([this](bool on) { m_state.regexEnabled = on; });
    m_regex->setOnAutoSave([this] { _autoSaveConfig(); });
    m_regex->setStoredListUnreadable(!m_state.storedRulesReadable());
    regexLayout->addWidget(m_regex);
    layout->addWidget(regexCard);
    layout->addStretch(1);
    return form;
}

// Adds a model field that stays in view, plus a box of further fields that the button beside it
// opens. details is called once, right here, and fills the box; it is not kept. The box starts
// hidden, and from then on refresh() shows or hides it from m_sectionOpen.
void ApiConfigDialog::addModelSection(QWidget *parent, QVBoxLayout *layout, const QString &section,
                                      const QString &modelKey, const QString &label,
                                      const std::function<void(QWidget *, QVBoxLayout *)> &details)
{
    QLineEdit *field = addLine(parent, layout, modelKey, label);
    const int index = layout->indexOf(field);
    auto *row = new QHBoxLayout;
    layout->removeWidget(field);
    row->addWidget(field, 1);
    auto *toggle = new QToolButton(parent);
    toggle->setObjectName(section + QStringLiteral("Toggle"));
    toggle->setIcon(ShellTheme::icon(QStringLiteral("add")));
    toggle->setAccessibleName(label);
    toggle->setToolTip(T::pick("更多设置", "More settings"));
    row->addWidget(toggle);
    layout->insertLayout(index, row);
    auto *box = new QWidget(parent);
    box->setObjectName(section + QStringLiteral("Details"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 0, 0, 0);
    details(box, boxLayout);
    box->setVisible(false);
    layout->addWidget(box);
    m_sectionToggles.insert(section, toggle);
    m_sectionDetails.insert(section, box);
    // The click flips the stored value, not the box: setSectionOpen() lets refresh() do the
    // drawing, so the icon and the box cannot disagree.
    connect(toggle, &QToolButton::clicked, this, [this, section] { setSectionOpen(section, !m_sectionOpen.value(section)); });
}

// Builds the six model sections, then temperature, chat parameters, the prompt and its templates.
// Section names and field keys are plain strings that must match those in the constructor and in
// refresh(), where summaryApiSpec and visionApiSpec are named.
QWidget *ApiConfigDialog::buildAdvanced(QWidget *parent)
{
    auto *body = new QWidget(parent);
    body->setObjectName(QStringLiteral("advancedBody"));
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(8, 0, 0, 0);

    addModelSection(body, layout, QStringLiteral("embedding"), QStringLiteral("embeddingModel"),
                    T::pick("嵌入模型", "Embedding Model"), [this](QWidget *w, QVBoxLayout *l) {
                        addLine(w, l, QStringLiteral("embeddingApiUrl"), T::pick("嵌入API URL", "Embedding API URL"));
                        addLine(w, l, QStringLiteral("embeddingApiKey"), T::pick("嵌入API密钥", "Embedding API Key"), baseKeyHint());
                    });
    addModelSection(body, layout, QStringLiteral("summary"), QStringLiteral("summaryModel"),
                    T::pick("总结模型", "Summary Model"), [this](QWidget *w, QVBoxLayout *l) {
                        addSpecBox(w, l, QStringLiteral("summaryApiSpec"), T::pick("总结API规范", "Summary API Specification"));
                        addLine(w, l, QStringLiteral("summaryApiUrl"), T::pick("总结API URL", "Summary API URL"));
                        addLine(w, l, QStringLiteral("summaryApiKey"), T::pick("总结API密钥", "Summary API Key"), baseKeyHint());
                    });
    addModelSection(body, layout, QStringLiteral("speech"), QStringLiteral("speechModel"),
                    T::pick("语音模型", "Speech Model"), [this](QWidget *w, QVBoxLayout *l) {
                        addLine(w, l, QStringLiteral("speechApiUrl"), T::pick("语音API URL", "Speech API URL"));
                        addLine(w, l, QStringLiteral("speechApiKey"), T::pick("语音API密钥", "Speech API Key"), baseKeyHint());
                        addParams(w, l, QStringLiteral("speechModelParams"), T::pick("语音模型参数", "Speech Model Parameters"), queryHint());
                    });
    addModelSection(body, layout, QStringLiteral("image"), QStringLiteral("imageModel"),
                    T::pick("生图模型", "Image Model"), [this](QWidget *w, QVBoxLayout *l) {
                        addLine(w, l, QStringLiteral("imageApiUrl"), T::pick("生图API URL", "Image API URL"));
                        addLine(w, l, QStringLiteral("imageApiKey"), T::pick("生图API密钥", "Image API Key"), baseKeyHint());
                        addParams(w, l, QStringLiteral("imageModelParams"), T::pick("生图模型参数", "Image Model Parameters"), queryHint());
                    });
    addModelSection(body, layout, QStringLiteral("vision"), QStringLiteral("visionModel"),
                    T::pick("视觉模型", "Vision model"), [this](QWidget *w, QVBoxLayout *l) {
                        addSpecBox(w, l, QStringLiteral("visionApiSpec"), T::pick("视觉API规范", "Vision API Specification"));
                        addLine(w, l, QStringLiteral("visionApiUrl"), T::pick("视觉API地址", "Vision API URL"));
                        addLine(w, l, QStringLiteral("visionApiKey"), T::pick("视觉API密钥", "Vision API key"),
                                T::pick("输入视觉API密钥", "Input Vision API key"));
                    });
    addModelSection(body, layout, QStringLiteral("asr"), QStringLiteral("asrModel"),
                    T::pick("语音识别模型", "ASR Model"), [this](QWidget *w, QVBoxLayout *l) {
                        addLine(w, l, QStringLiteral("asrApiUrl"), T::pick("语音识别API URL", "ASR API URL"));
                        addLine(w, l, QStringLiteral("asrApiKey"), T::pick("语音识别API密钥", "ASR API Key"), baseKeyHint());
                        addParams(w, l, QStringLiteral("asrModelParams"), T::pick("语音识别模型参数", "ASR Model Parameters"), queryHint());
                    });

    // Temperature.
    auto *tempHead = new QHBoxLayout;
    tempHead->addWidget(makeBoldLabel(T::pick("温度控制", "Temperature Control"), body), 1);
    m_tempSwitch = new ToggleSwitch(body);
    m_tempSwitch->setObjectName(QStringLiteral("enableTemperature"));
    m_tempSwitch->setAccessibleName(T::pick("温度控制", "Temperature Control"));
    tempHead->addWidget(m_tempSwitch);
    layout->addLayout(tempHead);
    m_tempRow = new QWidget(body);
    auto *tempRow = new QHBoxLayout(m_tempRow);
    tempRow->setContentsMargins(0, 0, 0, 0);
    m_slider = new EnhancedSlider(m_tempRow);
    m_slider->setObjectName(QStringLiteral("temperatureSlider"));
    // Range, divisions and step describe one grid: (2.0 - 0.0) / 20 = 0.1. Change one and the
    // others have to follow, as does the rounding in the valueChanged handler.
    m_slider->setRange(0.0, 2.0);
    m_slider->setDivisions(20);
    m_slider->setStep(0.1);
    m_slider->setDecimalPlaces(1);
    m_tempText = new QLabel(m_tempRow);
    m_tempText->setObjectName(QStringLiteral("temperatureText"));
    tempRow->addWidget(m_slider, 1);
    tempRow->addWidget(m_tempText);
    layout->addWidget(m_tempRow);
    connect(m_tempSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (m_syncing)
            return;
        m_state.enableTemperature = on;
        refresh();
    });
    connect(m_slider, &EnhancedSlider::valueChanged, this, [this](double value) {
        if (m_syncing)
            return;
        // Rounded to one decimal and kept as text: 1.26 * 10 = 12.6 rounds to 13 and is stored as
        // "1.3". refresh() then writes 1.3 back to the slider, and m_syncing stops that from
        // entering here again.
        m_state.setText(QStringLiteral("temperature"), QString::number(std::round(value * 10.0) / 10.0, 'f', 1));
        refresh();
    });

    auto *chatParams = addParams(body, layout, QStringLiteral("chatModelParams"), T::pick("对话模型参数", "Chat Model Parameters"),
                                 T::pick("使用query格式，如: max_tokens=4096&top_p=0.9",
                                         "Use query format, e.g.: max_tokens=4096&top_p=0.9"));
    chatParams->setNote(T::pick("此参数仅对OpenAI规范接口有效", "This parameter is only valid for OpenAI specification interfaces"));

    auto *prompt = new TextareaWithFullScreen(body);
    prompt->setObjectName(QStringLiteral("apiSystemPrompt"));
    prompt->setLabel(T::pick("API提示词", "API System Prompt"));
    prompt->setHint(T::pick("使用本API时会生效的系统提示词，将在全局系统提示词之后添加",
                            "The system prompt that will be added after the global system prompt when using this API"));
    prompt->setMaxLines(5);
    connect(prompt, &TextareaWithFullScreen::textEdited, this,
            [this](const QString &text) { fieldEdited(QStringLiteral("apiSystemPrompt"), text); });
    // The area is built by hand rather than by a helper, so its registration is done here; without
    // it syncFieldsFromState() would pass it by.
    m_fieldWidgets.insert(QStringLiteral("apiSystemPrompt"), prompt);
    layout->addWidget(prompt);

    auto *templates = new QHBoxLayout;
    for (const ApiPromptTemplate &entry : apiPromptTemplatesEN()) {
        auto *button = new QPushButton(entry.name, body);
        button->setObjectName(QStringLiteral("template_") + entry.name);
        button->setAutoDefault(false);
        // A template replaces the whole prompt, whatever was typed before. The content is captured
        // by value, since entry ends with the loop.
        connect(button, &QPushButton::clicked, this, [this, content = entry.content] {
            setFieldText(QStringLiteral("apiSystemPrompt"), content);
        });
        templates->addWidget(button);
    }
    templates->addStretch(1);
    layout->addLayout(templates);
    return body;
}

// ---- state <-> widgets ----

void ApiConfigDialog::fieldEdited(const QString &key, const QString &text)
{
    if (m_syncing)
        return;
    // The field itself is not written back, so the cursor stays where the user is typing.
    m_state.setText(key, text);
    refresh();
}

// For changes made by code, such as a template button: the widget does not know the new text yet,
// so the state is copied into all fields before the refresh.
void ApiConfigDialog::setFieldText(const QString &key, const QString &text)
{
    m_state.setText(key, text);
    syncFieldsFromState();
    refresh();
}

void ApiConfigDialog::syncSpecBox(const QString &key)
{
    QComboBox *box = specBox(key);
    if (!box)
        return;
    // findData() gives -1 for a value outside kSpecs; the box then shows no choice and the state
    // keeps its value.
    box->setCurrentIndex(box->findData(m_state.text(key)));
}

// Copies the state into every registered widget and the switches. m_syncing is a plain flag that
// both this method and refresh() clear at the end, so they may run one after the other but not
// inside each other.
void ApiConfigDialog::syncFieldsFromState()
{
    m_syncing = true;
    for (auto it = m_fieldWidgets.cbegin(); it != m_fieldWidgets.cend(); ++it) {
        const QString value = m_state.text(it.key());
        if (auto *line = qobject_cast<QLineEdit *>(it.value())) {
            // setText() moves the cursor to the end and drops the undo history, so a field that
            // already shows the value is left alone.
            if (line->text() != value)
                line->setText(value);
        } else if (auto *params = qobject_cast<QueryParameterEditor *>(it.value())) {
            params->setText(value);
        } else if (auto *area = qobject_cast<TextareaWithFullScreen *>(it.value())) {
            if (area->text() != value)
                area->setText(value);
        } else if (qobject_cast<QComboBox *>(it.value())) {
            syncSpecBox(it.key());
        }
    }
    // setChecked() emits toggled on a change; with m_syncing set, the handlers neither touch the
    // half-copied state nor call refresh().
    m_tempSwitch->setChecked(m_state.enableTemperature);
    m_agentSwitch->setChecked(m_state.agentMode);
    m_regex->setRules(m_state.rules);
    m_regex->setRegexEnabled(m_state.regexEnabled);
    m_syncing = false;
}

void ApiConfigDialog::setSectionOpen(const QString &section, bool open)
{
    m_sectionOpen[section] = open;
    refresh();
}

// Derives what depends on the state: dropdowns, open sections, which buttons are visible, and the
// temperature row. It runs after each field edit, so it must stay cheap and must not write the
// text fields the user types in.
void ApiConfigDialog::refresh()
{
    m_syncing = true;
    // An API-family dropdown ("apiSpec" and its kin) that is drawn never shows an empty field: it becomes "openai".
    auto drawSpec = [this](const QString &key) {
        // This writes to the state, not just the box, so later reads see "openai" as well. A
        // closed section is not drawn, and its empty spec stays empty.
        if (m_state.text(key).isEmpty())
            m_state.setText(key, QStringLiteral("openai"));
        syncSpecBox(key);
    };
    drawSpec(QStringLiteral("apiSpec"));
    for (auto it = m_sectionOpen.cbegin(); it != m_sectionOpen.cend(); ++it) {
        m_sectionDetails.value(it.key())->setVisible(it.value());
        QToolButton *toggle = m_sectionToggles.value(it.key());
        // The last drawn value is kept as a property, so an icon is made again only when the
        // section has changed, not on each key stroke.
        if (toggle->property("open") != QVariant(it.value())) {
            toggle->setProperty("open", it.value());
            toggle->setIcon(ShellTheme::icon(it.value() ? QStringLiteral("remove") : QStringLiteral("add")));
        }
    }
    if (m_sectionOpen.value(QStringLiteral("summary")))
        drawSpec(QStringLiteral("summaryApiSpec"));
    if (m_sectionOpen.value(QStringLiteral("vision")))
        drawSpec(QStringLiteral("visionApiSpec"));

    // The apiSpec test already holds here, because drawSpec() above has filled an empty one; in
    // effect the key and the base URL decide.
    m_fetchModels->setVisible(!m_state.text(QStringLiteral("apiKey")).isEmpty()
                              && !m_state.text(QStringLiteral("apiBaseUrl")).isEmpty()
                              && !m_state.text(QStringLiteral("apiSpec")).isEmpty());
    m_modelPicker->setVisible(!modelSource().isEmpty());

    const bool hasLink = m_selectedPreset && m_selectedPreset->contains("keyApplyUrl");
    m_keyLink->setVisible(hasLink);
    if (hasLink) {
        const QString text = json::getString(*m_selectedPreset, "keyApplyText");
        // A preset may bring its own link text, and that wins even when it is empty; the default
        // label is used only when the key is absent.
        m_keyLink->setText(m_selectedPreset->contains("keyApplyText") ? text : T::pick("申请", "Apply"));
    }

    const QString temperature = m_state.text(QStringLiteral("temperature"));
    m_tempRow->setVisible(m_state.enableTemperature);
    m_tempText->setText(temperature);
    bool ok = false;
    const double value = temperature.toDouble(&ok);
    m_slider->setValue(ok && std::isfinite(value) ? value : 0.0);
    m_slider->setLabel(temperature);
    m_syncing = false;
}

// A fetched list wins over the preset's models, unless it came back empty. An empty result hides
// the picker button in refresh().
QStringList ApiConfigDialog::modelSource() const
{
    if (m_fetchedModels && !m_fetchedModels->isEmpty())
        return *m_fetchedModels;
    if (m_selectedPreset)
        return json::getStringList(*m_selectedPreset, "models");
    return {};
}

// ---- saving ----

bool ApiConfigDialog::validate()
{
    struct Check
    {
        const char *key;
        const char *zh;
        const char *en;
    };
    // The order is that of the form, so focus goes to the topmost empty field. All five fields sit
    // outside the advanced section, which may be closed and could not take focus.
    static constexpr Check checks[] = {{"name", "请输入名称", "Please enter name"},
                                       {"apiSpec", "请选择API规范", "Please select API spec"},
                                       {"apiKey", "请输入API密钥", "Please enter API key"},
                                       {"apiBaseUrl", "请输入API基础URL", "Please enter API base URL"},
                                       {"chatModel", "请输入对话模型", "Please enter chat model"}};
    bool ok = true;
    QWidget *first = nullptr;
    // The loop goes on after a failure so that every empty field is marked in one pass, and it
    // also clears marks left from the last try. With name and chatModel empty, both are marked and
    // name gets the focus.
    for (const Check &check : checks) {
        const QString key = QLatin1String(check.key);
        QLabel *label = m_errorLabels.value(key);
        const bool failed = m_state.text(key).isEmpty();
        label->setText(failed ? T::pick(check.zh, check.en) : QString());
        label->setVisible(failed);
        if (failed && !first)
            first = m_fieldWidgets.value(key);
        ok = ok && !failed;
    }
    if (first)
        first->setFocus();
    return ok;
}

void ApiConfigDialog::_handleSubmit()
{
    if (!validate())
        return;
    _saveConfig(true, false);
}

// Stores the state through onSave. A parameter error or a missing record ends it early: nothing is
// handed over and the dialog stays open.
void ApiConfigDialog::_saveConfig(bool closeDialog, bool showToast)
{
    // Parameters a chat could not use are kept out of the stored list.
    if (const QString error = m_state.paramsError(); !error.isEmpty()) {
        ToastUtils::showError(error);
        return;
    }
    const std::optional<Record> map = m_state.buildSaveMap(!closeDialog);
    if (!map)
        return;
    // Called before accept(), so the record reaches the caller before finished() runs onClosed.
    if (m_onSave)
        m_onSave(*map);
    if (showToast)
        ToastUtils::showInfo(T::pick("配置保存成功", "Configuration saved successfully"));
    // The callback may have closed the dialog already; accept() on a hidden dialog would emit
    // finished() a second time.
    if (closeDialog && isVisible())
        accept();
}

} // namespace vanti::ui
