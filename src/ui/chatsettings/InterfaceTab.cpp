/*
 * Lets the user set how a chat looks, through sliders, switches and pickers for colours and fonts,
 * with the shared ChatSettingsState as the one source of what they show. A control's signal writes
 * its key into the state; the state's changed signal then asks for a refresh, which reads the
 * values back into the controls. Six switches and the font size go through the applyNow callback
 * instead when one was given. The user's and the role's bubbles are built by the same code and
 * differ in the key prefix. Texts are set apart from values, in retranslate, so a language change
 * keeps what was edited.
 */
#include "ui/chatsettings/InterfaceTab.h"

#include "core/platform/Bilingual.h"
#include "core/platform/Text.h"
#include "core/shell/ToastUtils.h"
#include "ui/chatsettings/SettingRows.h"
#include "ui/common/ColorPickerDialog.h"
#include "ui/common/ConfirmBox.h"
#include "ui/common/EnhancedSlider.h"
#include "ui/common/RefreshWhenShown.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/TextStyleColorSelector.h"
#include "ui/common/TextStyleFontSelector.h"
#include "ui/common/ToggleSwitch.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace vanti::ui {

namespace {

// The state keeps a colour as a whole number in the form 0xAARRGGBB. The cast keeps the low 32
// bits, so 4278190080 (0xFF000000) gives opaque black, and the signed form -16777216 gives the
// same. fromRgba is needed to keep the alpha, which the plain QColor(QRgb) constructor ignores.
QColor colorOf(const ChatSettingsState &state, std::string_view key)
{
    return QColor::fromRgba(QRgb(quint32(state.whole(key))));
}

// The inverse of colorOf. The number is stored unsigned, so an opaque colour stays positive:
// opaque white becomes 4294967295 and not -1.
Record argbOf(const QColor &color)
{
    return Record(std::uint32_t(color.rgba()));
}

// The keys of one side: "user_…" or "role_…".
std::string sideKey(InterfaceTab::Side side, const char *rest)
{
    return std::string(side == InterfaceTab::User ? "user_" : "role_") + rest;
}
// The flag that goes with a value has the value's own key behind a fixed prefix: for Role and
// "text_color" the value is "role_text_color" and the flag "use_custom_role_text_color". Both are
// put together at run time, so a misspelt suffix is not caught by the compiler.
std::string customKey(InterfaceTab::Side side, const char *rest)
{
    return "use_custom_" + sideKey(side, rest);
}

} // namespace

// The tab keeps a reference to the state, which must therefore stay alive as long as the tab uses
// it. Widgets are built first with empty texts, then the changed signal is connected, and the
// texts and values are filled in at the end.
InterfaceTab::InterfaceTab(ChatSettingsState &state, ApplyNow applyNow, QWidget *parent)
    : QWidget(parent), m_state(state), m_applyNow(std::move(applyNow))
{
    setObjectName(QStringLiteral("interfaceTab"));
    QVBoxLayout *column = addScrollingColumn(this);
    // The controls become children of the widget the column lays out, not of the tab itself, so
    // that they scroll with it.
    QWidget *body = column->parentWidget();
    const QString dim = ShellTheme::scheme().onSurfaceVariant.name();

    // The display ratio.
    m_ratio = addSliderRow(body, column, &m_ratioHeading, &m_ratioValue,
                           QStringLiteral("ratioSlider"), 30, 100, 90, 1, 0);
    m_ratioNote = new QLabel(body);
    m_ratioNote->setObjectName(QStringLiteral("ratioNote"));
    m_ratioNote->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(dim));
    column->addWidget(m_ratioNote);
    connect(m_ratio, &EnhancedSlider::valueChanged, this,
            [this](double value) { m_state.setValue("chat_display_ratio", value); });

    // -8. The switches; all but the first reach the chat at once.
    for (const std::pair<const char *, bool> &initial : {std::pair{"allow_new_topic", false},
                                   {"concise_input_mode", true},
                                   {"auto_launch_livepage", true},
                                   {"show_role_avatar", true},
                                   {"show_mask_avatar", true},
                                   {"show_role_name", true},
                                   {"show_status_bar", true}}) {
        // The key points to a string literal, so the lambda and the Switch entry can keep the bare
        // pointer. The order of this list also matters: retranslate finds the texts of a switch by
        // its position.
        const char *key = initial.first;
        const bool now = initial.second;
        // The row is held by pointer, so it keeps its address when the entry is moved into
        // m_switches and when that vector grows.
        Switch entry{key, now, std::make_unique<SwitchRow>(SwitchRow::add(body, column, {}, {}))};
        entry.row->toggle->setObjectName(QString::fromLatin1(key));
        connect(entry.row->toggle, &QCheckBox::toggled, this, [this, key, now](bool on) {
            // With a callback the change is handed on at once and the state is not written here;
            // ChatManagementPage passes its immediateSave for this. Without one, the switch falls
            // back to the state like allow_new_topic and waits for Save.
            if (now && m_applyNow)
                m_applyNow(key, Record(on));
            else
                m_state.setValue(key, on);
        });
        m_switches.push_back(std::move(entry));
    }

    // The background image opacity.
    m_background = addSliderRow(body, column, &m_backgroundHeading, &m_backgroundValue,
                                QStringLiteral("backgroundSlider"), 0, 1, 100, 0.01, 2);
    connect(m_background, &EnhancedSlider::valueChanged, this,
            [this](double value) { m_state.setValue("background_opacity", value); });

    // The font size, applied at once.
    m_fontSize = addSliderRow(body, column, &m_fontSizeHeading, &m_fontSizeValue,
                              QStringLiteral("fontSizeSlider"), 12, 24, 12, 1, 0);
    // Works like the immediate switches: each value change goes to the callback, or into the state
    // when there is none.
    connect(m_fontSize, &EnhancedSlider::valueChanged, this, [this](double value) {
        if (m_applyNow)
            m_applyNow("font_size", Record(value));
        else
            m_state.setValue("font_size", value);
    });

    // -16. Both sides.
    buildSide(body, column, User);
    buildSide(body, column, Role);

    // -18. The default display settings of new chats.
    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().outlineVariant.name()));
    column->addWidget(divider);
    m_defaultsHeading = addCaption(body, column, {});
    m_defaultsHeading->setStyleSheet(QStringLiteral("font-size: 16px;"));
    m_defaultsNote = new QLabel(body);
    m_defaultsNote->setWordWrap(true);
    m_defaultsNote->setStyleSheet(QStringLiteral("color: grey; font-size: 12px;"));
    column->addWidget(m_defaultsNote);
    auto *buttons = new QHBoxLayout;
    const auto &scheme = ShellTheme::scheme();
    // Gives both buttons the same shape and leaves their labels empty; retranslate sets them.
    auto filledButton = [body](const QString &name, const QString &icon, const QColor &fill,
                               const QColor &ink) {
        auto *button = new QPushButton(body);
        button->setObjectName(name);
        button->setIcon(ShellTheme::icon(icon));
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; "
                                             "border-radius: 8px; padding: 8px; }")
                                  .arg(fill.name(), ink.name()));
        return button;
    };
    m_saveDefault = filledButton(QStringLiteral("saveDefaultButton"),
                                 QStringLiteral("check_circle"), scheme.primaryContainer,
                                 scheme.onPrimaryContainer);
    m_resetDefault = filledButton(QStringLiteral("resetDefaultButton"), QStringLiteral("restore"),
                                  scheme.errorContainer, scheme.onSurface);
    buttons->addWidget(m_saveDefault, 1);
    buttons->addWidget(m_resetDefault, 1);
    column->addLayout(buttons);
    column->addStretch(1);
    connect(m_saveDefault, &QPushButton::clicked, this,
            &InterfaceTab::_saveAsDefaultDisplaySettings);
    // Resetting clears the saved defaults, so it asks first, while saving them runs directly.
    connect(m_resetDefault, &QPushButton::clicked, this, &InterfaceTab::_confirmResetToDefault);

    // Behind another tab it follows the state once it is shown again: a keystroke elsewhere on
    // the page never redraws its colours, fonts and sliders.
    auto *refresher = new RefreshWhenShown(this, [this] { refresh(); });
    // The tab's own writes to the state come back through this signal too, which is one reason why
    // refresh has to set the controls without triggering their handlers.
    connect(&m_state, &ChatSettingsState::changed, refresher, &RefreshWhenShown::request);
    // Has to follow both buildSide calls, because it writes to the widgets of both sides.
    retranslate();
    refresh();
}

InterfaceTab::~InterfaceTab() = default;

// Builds the bubble controls of one side and records them in m_sides, where refresh and
// retranslate find them. The handlers capture the side or a finished key by value, since the local
// names are gone when a signal arrives.
void InterfaceTab::buildSide(QWidget *body, QVBoxLayout *column, Side side)
{
    SideWidgets &w = m_sides[side];
    const QString prefix = side == User ? QStringLiteral("user") : QStringLiteral("role");
    w.heading = addCaption(body, column, {});
    auto *row = new QHBoxLayout;
    w.swatch = new QToolButton(body);
    w.swatch->setObjectName(prefix + QStringLiteral("BubbleSwatch"));
    w.swatch->setFixedSize(30, 30);
    w.swatch->setCursor(Qt::PointingHandCursor);
    row->addWidget(w.swatch, 0, Qt::AlignTop);
    auto *opacityColumn = new QVBoxLayout;
    w.opacityLabel = new QLabel(body);
    opacityColumn->addWidget(w.opacityLabel);
    auto *sliderRow = new QHBoxLayout;
    w.opacity = makeSlider(body, 0.1, 1.0, 90, 0.1, 1);
    w.opacity->setObjectName(prefix + QStringLiteral("BubbleOpacitySlider"));
    w.opacityValue = valueLabel(body);
    sliderRow->addWidget(w.opacity, 1);
    sliderRow->addWidget(w.opacityValue);
    opacityColumn->addLayout(sliderRow);
    row->addLayout(opacityColumn, 1);
    column->addLayout(row);
    // The picker runs as a coroutine, so the click returns at once. Dropping the task does not
    // cancel it; pickBubbleColor itself guards against the tab being gone.
    connect(w.swatch, &QToolButton::clicked, this, [this, side] {
        auto picking = pickBubbleColor(side);
        Q_UNUSED(picking);
    });
    // The key is built once and copied into the handler, which needs its own string after this
    // method has returned.
    const std::string opacityKey = sideKey(side, "bubble_opacity");
    connect(w.opacity, &EnhancedSlider::valueChanged, this,
            [this, opacityKey](double value) { m_state.setValue(opacityKey, value); });

    w.colors = new TextStyleColorSelector({}, body);
    w.colors->setObjectName(prefix + QStringLiteral("ColorSelector"));
    column->addWidget(w.colors);
    // Each pick stores the colour with its flag.
    auto storeColor = [this, side](const char *rest) {
        // The outer call fixes the key suffix and returns the handler for the signal. On the
        // user's side, storeColor("italic_text_color") gives a handler that writes
        // "user_italic_text_color" and "use_custom_user_italic_text_color". The suffix is a string
        // literal, so capturing the pointer is enough.
        return [this, side, rest](const QColor &color, bool custom) {
            m_state.setValue(sideKey(side, rest), argbOf(color));
            m_state.setValue(customKey(side, rest), custom);
        };
    };
    connect(w.colors, &TextStyleColorSelector::normalColorChanged, this, storeColor("text_color"));
    connect(w.colors, &TextStyleColorSelector::italicColorChanged, this,
            storeColor("italic_text_color"));
    connect(w.colors, &TextStyleColorSelector::boldColorChanged, this,
            storeColor("bold_text_color"));
    connect(w.colors, &TextStyleColorSelector::blockquoteBackgroundChanged, this,
            storeColor("blockquote_background_color"));
    connect(w.colors, &TextStyleColorSelector::nicknameBackgroundChanged, this,
            storeColor("nickname_background_color"));

    w.fonts = new TextStyleFontSelector({}, body);
    w.fonts->setObjectName(prefix + QStringLiteral("FontSelector"));
    column->addWidget(w.fonts);
    // Same pattern as storeColor, with the font family stored as text in place of a colour number.
    auto storeFont = [this, side](const char *rest) {
        return [this, side, rest](const QString &family, bool custom) {
            m_state.setValue(sideKey(side, rest), Record(toStd(family)));
            m_state.setValue(customKey(side, rest), custom);
        };
    };
    connect(w.fonts, &TextStyleFontSelector::normalFontChanged, this,
            storeFont("normal_text_font"));
    connect(w.fonts, &TextStyleFontSelector::italicFontChanged, this,
            storeFont("italic_text_font"));
    connect(w.fonts, &TextStyleFontSelector::boldFontChanged, this, storeFont("bold_text_font"));
}

ToggleSwitch *InterfaceTab::toggle(std::string_view key) const
{
    return SwitchRow::toggleFor(m_switches, key);
}

// Copies the state into the controls and must not write anything back. Signals of the switches and
// of the colour and font selectors are therefore blocked while their values are set. It covers the
// whole tab on each call, whichever key changed.
void InterfaceTab::refresh()
{
    const double ratio = m_state.real("chat_display_ratio");
    showSlider(m_ratio, m_ratioValue, ratio, ChatSettingsState::percentLabel(ratio));
    m_ratioNote->setText(ChatSettingsState::ratioNote(ratio));
    for (const Switch &entry : m_switches) {
        // Without the blocker, a setChecked that flips the switch would emit toggled, and for most
        // switches that would hand a record over although the user touched nothing. The blocker
        // ends with each pass of the loop.
        const QSignalBlocker quiet(entry.row->toggle);
        entry.row->toggle->setChecked(m_state.flag(entry.key));
    }
    // Opacities are kept as fractions and need the factor 100 for the label: 0.25 is shown as 25
    // percent. The display ratio above is already a percentage and is passed on as it is.
    const double background = m_state.real("background_opacity");
    showSlider(m_background, m_backgroundValue, background,
               ChatSettingsState::percentLabel(background * 100));
    const double fontSize = m_state.real("font_size");
    // The label drops any fraction instead of rounding, so 14.9 would read 14.
    showSlider(m_fontSize, m_fontSizeValue, fontSize,
               QString::number(qint64(fontSize)));

    for (Side side : {User, Role}) {
        const SideWidgets &w = m_sides[side];
        const QColor bubble = colorOf(m_state, sideKey(side, "bubble_color"));
        // The radius of 15 is half of the swatch's fixed 30 pixels, which makes it a circle; the
        // two sizes have to change together. HexArgb keeps the alpha in the style sheet, so opaque
        // black is written as #ff000000, whereas the plain name() used for the outline leaves
        // alpha out.
        w.swatch->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border-radius: 15px; border: 1px "
                           "solid %2; }")
                .arg(bubble.name(QColor::HexArgb), ShellTheme::scheme().outline.name()));
        const double opacity = m_state.real(sideKey(side, "bubble_opacity"));
        showSlider(w.opacity, w.opacityValue, opacity,
                   ChatSettingsState::percentLabel(opacity * 100));

        // Keeps the setters below from reaching the storeColor handlers, which would write both
        // the colour and its custom flag back into the state. It holds until the end of this
        // side's pass.
        const QSignalBlocker quietColors(w.colors);
        w.colors->setNormalColor(colorOf(m_state, sideKey(side, "text_color")));
        w.colors->setItalicColor(colorOf(m_state, sideKey(side, "italic_text_color")));
        w.colors->setBoldColor(colorOf(m_state, sideKey(side, "bold_text_color")));
        // Here only italic and bold come with a custom flag; the normal text colour and the two
        // backgrounds are set by value alone.
        w.colors->setUseCustomItalicColor(m_state.flag(customKey(side, "italic_text_color")));
        w.colors->setUseCustomBoldColor(m_state.flag(customKey(side, "bold_text_color")));
        w.colors->setBlockquoteBackgroundColor(
            colorOf(m_state, sideKey(side, "blockquote_background_color")));
        w.colors->setNicknameBackgroundColor(
            colorOf(m_state, sideKey(side, "nickname_background_color")));

        // The fonts need the same protection, as storeFont would also write a flag next to the
        // family.
        const QSignalBlocker quietFonts(w.fonts);
        w.fonts->setNormalFont(m_state.text(sideKey(side, "normal_text_font")));
        w.fonts->setItalicFont(m_state.text(sideKey(side, "italic_text_font")));
        w.fonts->setBoldFont(m_state.text(sideKey(side, "bold_text_font")));
        w.fonts->setUseCustomItalicFont(m_state.flag(customKey(side, "italic_text_font")));
        w.fonts->setUseCustomBoldFont(m_state.flag(customKey(side, "bold_text_font")));
    }
}

// Sets the fixed texts in the current language. It is used both to fill the empty labels at
// construction and to replace them on a language change, so it must not depend on what the labels
// held before.
void InterfaceTab::retranslate()
{
    m_ratioHeading->setText(T::pick("聊天显示比例", "Chat display ratio"));
    struct Texts
    {
        const char *zh, *en, *subZh, *subEn;
    };
    // The entries follow the order of the switch list in the constructor: index 4 is
    // "show_mask_avatar" there and the mask avatar's texts here. The loop below runs over
    // m_switches, so a switch added there needs an entry at the same position, or the lookup would
    // read past the end.
    static const Texts texts[] = {
        {"显示新话题按钮", "Show new topic button", "开启后在输入框左侧显示按钮",
         "After enabling, a button will be displayed on the left side of the input box"},
        {"输入框简洁模式", "Simple input mode",
         "将左侧“新话题/重新生成”和右侧“建议”合并为更多菜单",
         "Merge New topic/Regenerate and Sugges into more menu"},
        {"自动弹出 LivePage", "Auto Launch LivePage", "AI回复完成后，如果包含LivePage将自动弹出",
         "Automatically launch LivePage after AI reply is complete"},
        {"显示角色头像", "Show role avatar", "在消息气泡中显示发送者的角色头像",
         "After enabling, the role avatar will be displayed in the message bubble"},
        {"显示面具头像", "Show mask avatar", "在对话启用面具时显示面具头像",
         "After enabling, the mask avatar will be displayed in the message bubble"},
        {"显示说话人名称", "Show role name", "在消息气泡上方显示说话人名称",
         "After enabling, the role name will be displayed in the message bubble"},
        {"显示状态栏", "Show status bar", "显示角色状态、属性等信息的状态栏",
         "After enabling, the status bar will be displayed in the message bubble"},
    };
    for (std::size_t i = 0; i < m_switches.size(); ++i)
        m_switches[i].row->setTexts(T::pick(texts[i].zh, texts[i].en),
                                    T::pick(texts[i].subZh, texts[i].subEn));
    m_backgroundHeading->setText(T::pick("背景图片透明度", "Background image opacity"));
    m_fontSizeHeading->setText(T::pick("文字大小", "Font size"));
    for (Side side : {User, Role}) {
        const SideWidgets &w = m_sides[side];
        const bool user = side == User;
        w.heading->setText(user ? T::pick("用户消息气泡", "User message bubble")
                                : T::pick("角色消息气泡", "Role message bubble"));
        w.swatch->setToolTip(T::pick("选择颜色", "Select color"));
        // The swatch has no text of its own, so it takes the heading as its accessible name; the
        // heading must already be set in the new language.
        w.swatch->setAccessibleName(w.heading->text());
        w.opacityLabel->setText(T::pick("透明度", "Opacity"));
        w.colors->setTitle(user ? T::pick("用户消息文字色", "User message text color")
                                : T::pick("角色消息文字色", "Role message text color"));
        w.fonts->setTitle(user ? T::pick("用户消息字体", "User message font")
                               : T::pick("角色消息字体", "Role message font"));
    }
    m_defaultsHeading->setText(T::pick("显示设置默认值", "Display settings default"));
    m_defaultsNote->setText(
        T::pick("可以将当前的显示设置保存为默认值，在创建新对话时会自动应用这些设置。",
                "You can save the current display settings as the default value, and these "
                "settings will be automatically applied when creating a new conversation."));
    m_saveDefault->setText(T::pick("设为默认", "Save as default"));
    m_resetDefault->setText(T::pick("重置默认", "Reset to default"));
    // The note under the ratio slider and the value labels get their text only in refresh, so they
    // would keep the old wording without this call.
    refresh();
}

void InterfaceTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// Opens the colour picker for one side's bubble and stores the outcome. A confirmed colour is
// written with its custom flag on, a reset writes the fallback with the flag off, and closing
// without a pick writes nothing more. The keys are worked out before the dialog opens, so the
// reset handler can carry its own copies.
QCoro::Task<void> InterfaceTab::pickBubbleColor(Side side)
{
    // The dialog can stay open for a long time, and the tab may be destroyed meanwhile.
    QPointer<InterfaceTab> self(this);
    const std::string colorKey = sideKey(side, "bubble_color");
    const std::string flagKey = customKey(side, "bubble_color");
    const QColor fallback = QColor::fromRgba(side == User ? ChatSettingKeys::kBlack
                                                          : ChatSettingKeys::kBlue);
    // Holds the guarded pointer instead of this, for the same reason. The colour passed in is
    // ignored: the side's own fallback is stored, black for the user and blue for the role.
    auto onReset = [self, colorKey, flagKey, fallback](const QColor &) {
        if (!self)
            return;
        self->m_state.setValue(colorKey, argbOf(fallback));
        self->m_state.setValue(flagKey, false);
    };
    auto picking = ColorPickerDialog::pick(this, T::pick("选择颜色", "Select color"),
                                           colorOf(m_state, colorKey), fallback, onReset);
    const std::optional<QColor> picked = co_await picking;
    // The check for the tab comes before any use of m_state, which is a member and gone with the
    // tab. An empty result means that no colour was confirmed.
    if (!self || !picked)
        co_return;
    // A confirmed pick is the user's colour even when it equals the default.
    m_state.setValue(colorKey, argbOf(*picked));
    m_state.setValue(flagKey, true);
}

void InterfaceTab::_saveAsDefaultDisplaySettings()
{
    // A returned value is the error text and an empty optional means success, so the first branch
    // is the failure.
    if (const auto error = m_state.saveAsDefaultDisplaySettings())
        ToastUtils::showError(T::pick("保存默认设置失败: ", "Save default settings failed: ") +
                              *error);
    else
        ToastUtils::showInfo(
            T::pick("显示设置已设为默认值", "Display settings has been set to default"));
}

// Only asks: the reset is passed along as a callback and runs on confirmation. The box is returned
// so that a caller can reach it.
QMessageBox *InterfaceTab::_confirmResetToDefault()
{
    return openConfirmBox(
        this, QStringLiteral("confirmResetDisplayDialog"), T::pick("确认重置", "Confirm Reset"),
        T::pick("确定要重置显示设置为系统默认值吗？这将清除您之前保存的默认设置。",
                "Are you sure you want to reset the display settings to the system default "
                "value? This will clear all your previous default settings."),
        [this] { _resetToDefaultDisplaySettings(); });
}

// Reports the outcome but does not touch the controls; if the reset alters the state, they follow
// through its changed signal.
void InterfaceTab::_resetToDefaultDisplaySettings()
{
    if (const auto error = m_state.resetToDefaultDisplaySettings())
        ToastUtils::showError(
            T::pick("重置默认设置失败: ", "Reset to default display settings failed: ") + *error);
    else
        ToastUtils::showInfo(T::pick("显示设置已重置为默认值",
                                     "Reset to default display settings success"));
}

} // namespace vanti::ui
