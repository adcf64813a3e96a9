#pragma once

#include "core/chatsettings/ChatSettingsState.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>

class QLabel;
class QMessageBox;
class QPushButton;
class QToolButton;

namespace vanti::ui {

class EnhancedSlider;
class TextStyleColorSelector;
class TextStyleFontSelector;
class ToggleSwitch;
struct SwitchRow;

// The Interface tab of the chat settings page: the display ratio, the input box and bubble
// switches, the background opacity, the font size, the bubble colours, text colours and fonts
// of both sides, and the default display settings of new chats. Values go to the page's state;
// the six bubble and input switches and the font size also reach the chat at once through
// `applyNow` (the page's immediate save).
class InterfaceTab : public QWidget
{
    Q_OBJECT
public:
    using ApplyNow = std::function<void(std::string_view key, const Record &value)>;
    enum Side { User = 0, Role = 1 };

    InterfaceTab(ChatSettingsState &state, ApplyNow applyNow, QWidget *parent = nullptr);
    ~InterfaceTab() override;

    void refresh();

    // "Save as default": stores the working values as the defaults of new chats.
    void _saveAsDefaultDisplaySettings();
    // "Reset to default": asks first; Confirm clears the stored defaults and restores the
    // built-in values.
    QMessageBox *_confirmResetToDefault();
    void _resetToDefaultDisplaySettings();
    // The bubble swatch of a side: the colour picker.
    QCoro::Task<void> pickBubbleColor(Side side);

    EnhancedSlider *ratioSlider() const { return m_ratio; }
    QLabel *ratioValue() const { return m_ratioValue; }
    QLabel *ratioNote() const { return m_ratioNote; }
    EnhancedSlider *backgroundSlider() const { return m_background; }
    QLabel *backgroundValue() const { return m_backgroundValue; }
    EnhancedSlider *fontSizeSlider() const { return m_fontSize; }
    ToggleSwitch *toggle(std::string_view key) const;
    QToolButton *bubbleSwatch(Side side) const { return m_sides[side].swatch; }
    EnhancedSlider *bubbleOpacitySlider(Side side) const { return m_sides[side].opacity; }
    TextStyleColorSelector *colorSelector(Side side) const { return m_sides[side].colors; }
    TextStyleFontSelector *fontSelector(Side side) const { return m_sides[side].fonts; }
    QPushButton *saveDefaultButton() const { return m_saveDefault; }
    QPushButton *resetDefaultButton() const { return m_resetDefault; }

protected:
    void changeEvent(QEvent *event) override;

private:
    struct SideWidgets
    {
        QLabel *heading = nullptr;
        QToolButton *swatch = nullptr;
        QLabel *opacityLabel = nullptr;
        EnhancedSlider *opacity = nullptr;
        QLabel *opacityValue = nullptr;
        TextStyleColorSelector *colors = nullptr;
        TextStyleFontSelector *fonts = nullptr;
    };
    struct Switch
    {
        const char *key;
        bool applyNow;
        std::unique_ptr<SwitchRow> row;
    };

    void buildSide(QWidget *body, class QVBoxLayout *column, Side side);
    void retranslate();
    void setSwitch(const Switch &entry, bool on);

    ChatSettingsState &m_state;
    ApplyNow m_applyNow;
    QLabel *m_ratioHeading = nullptr;
    EnhancedSlider *m_ratio = nullptr;
    QLabel *m_ratioValue = nullptr;
    QLabel *m_ratioNote = nullptr;
    std::vector<Switch> m_switches;
    QLabel *m_backgroundHeading = nullptr;
    EnhancedSlider *m_background = nullptr;
    QLabel *m_backgroundValue = nullptr;
    QLabel *m_fontSizeHeading = nullptr;
    EnhancedSlider *m_fontSize = nullptr;
    QLabel *m_fontSizeValue = nullptr;
    SideWidgets m_sides[2];
    QLabel *m_defaultsHeading = nullptr;
    QLabel *m_defaultsNote = nullptr;
    QPushButton *m_saveDefault = nullptr;
    QPushButton *m_resetDefault = nullptr;
};

} // namespace vanti::ui
