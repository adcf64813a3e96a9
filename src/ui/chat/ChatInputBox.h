#pragma once

#include "core/chat/ChatInputRules.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <optional>

class QAbstractAnimation;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

// The input area at the foot of the single-role chat page: the thumbnails of the images for
// the next turn, the bar (quick buttons, the text field, send or reply suggestions) and the
// suggested replies. While the field cannot be edited (a send waits for the chat's set-up, a
// reply is being produced) it looks read-only and a line over the bar says why. The page owns
// the text, images, flags and suggestions, hands them over with setState() on every change and
// receives every action through the callbacks; the box keeps only the process-wide concise
// quick button.
class ChatInputBox : public QFrame
{
    Q_OBJECT
public:
    struct State
    {
        ChatInputRules::Inputs inputs; // its text is taken from the field
        bool conciseInputMode = false;
        bool showSuggestedReplies = false;
        // An empty entry is a suggestion still being generated.
        QStringList suggestedReplies;
        QStringList selectedImages;
    };
    struct Callbacks
    {
        // No title: the confirmation; a title: the new topic at once.
        std::function<void(std::optional<QString>)> onNewTopic;
        // Empty when the last message is not a reply.
        std::function<void()> onRegenerate;
        std::function<void()> onGenerateSuggestions;
        std::function<void()> onSend;
        std::function<void(const QString &, bool requestFocus)> onSelectSuggestedReply;
        std::function<void(const QString &)> onTextChanged;
        std::function<void()> onSelectImages;
        std::function<void(int)> onRemoveImage;
    };

    static const QString kCancelled; // "__CANCEL__"
    static constexpr int kMaxFieldHeight = 150;
    static constexpr int kMaxFieldLines = 5;
    static constexpr int kThumbnailSide = 80;
    static constexpr int kSuggestionAreaHeight = 120;

    explicit ChatInputBox(QWidget *parent = nullptr);

    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    void setState(const State &state);
    const State &state() const { return m_state; }

    QPlainTextEdit *field() const { return m_field; }
    // The line that says why the field cannot be edited (empty while it can).
    QString noticeText() const;

    // The title dialog of a new topic: the trimmed title, none (empty, or closed), or
    // kCancelled.
    static std::optional<QString> _askNewTopicTitle(QWidget *parent);
    // The concise mode's "more" menu, built from the current availability (tests read it).
    void openMoreMenu();
    // The action of the concise quick button's current id.
    void runQuickAction(const QString &id);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The inputs as they stand, with the field's text.
    ChatInputRules::Inputs inputs() const;
    void rebuild();
    void rebuildThumbnails();
    void rebuildSuggestions();
    void fitField();
    void relabel();
    QToolButton *barButton(const QString &objectName, const QString &icon);

    State m_state;
    Callbacks m_callbacks;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QWidget *m_thumbnails = nullptr;
    QHBoxLayout *m_thumbnailRow = nullptr;
    QToolButton *m_newTopic = nullptr;
    QToolButton *m_regenerate = nullptr;
    QToolButton *m_image = nullptr;
    QToolButton *m_quick = nullptr;
    QPlainTextEdit *m_field = nullptr;
    QToolButton *m_send = nullptr;
    QToolButton *m_suggest = nullptr;
    QWidget *m_suggestionArea = nullptr;
    QVBoxLayout *m_suggestionColumn = nullptr;
    QStringList m_shownImages;
    QStringList m_shownSuggestions;
    bool m_shownSuggestionsGenerating = false;
    bool m_suggestionsOpen = false; // where the area is, or is going
    QPointer<QAbstractAnimation> m_suggestionMotion;
};

} // namespace vanti::ui
