#pragma once

#include <QString>
#include <QStringList>

namespace vanti {

// What the chat input box shows, apart from its widgets: the state of its text field, the four
// availability values, which bar buttons are present and enabled, the right-hand button, the
// concise quick button's ids and the Ctrl/Meta+Enter rule. The page fills the inputs on every
// build.
class ChatInputRules
{
public:
    ChatInputRules() = delete;

    struct Inputs
    {
        bool isLoading = false;
        bool allowNewTopic = false;
        bool rolePlayEnabled = false;
        bool isConversationEmpty = true;
        int messageCount = 0;
        bool isRequesting = false;
        bool isGeneratingSuggestions = false;
        // The page offers regenerate (its last message is the assistant's).
        bool hasRegenerate = false;
        QString text;
        int imageCount = 0;
        bool hasVisionModel = false;
        // A send waits for the chat's set-up (its services, an MCP server's tool list) to end.
        bool sendPending = false;
    };

    // The text field, one state at a time. It is editable unless a send waits for the set-up
    // (the text stays as it was sent, and goes once the chat is ready) or a reply or another
    // page operation is being produced. A field that cannot be edited looks so and says why.
    enum class FieldState { Editable, WaitingForSetUp, Busy };
    static FieldState fieldState(const Inputs &in);
    // Why the field cannot be edited, in the user's language (empty when it can).
    static QString fieldNotice(const Inputs &in);

    struct Availability
    {
        bool newTopic = false;
        bool regenerate = false;
        bool suggestions = false;
        bool image = false;
    };
    static Availability availability(const Inputs &in);

    struct Button
    {
        bool present = false;
        bool enabled = false;
        bool operator==(const Button &) const = default;
    };
    enum class RightButton { Send, Suggestions };
    // The bar in the ordinary mode (the concise mode keeps only the send button on the right).
    struct Bar
    {
        Button newTopic;
        Button regenerate;
        Button image;
        RightButton right = RightButton::Send;
        bool rightEnabled = false;
    };
    static Bar ordinaryBar(const Inputs &in);
    static bool sendEnabled(const Inputs &in);

    // Whether Ctrl/Meta+Enter sends (otherwise the key goes on to the field).
    static bool shortcutSends(const Inputs &in);

    // The concise quick button's ids.
    static const QString kMore, kImage, kNewTopic, kRegenerate, kSuggestions;
    // "more" first, then each available action in a fixed order.
    static QStringList availableQuickIds(const Availability &a);
    // The label of an id; any unknown id reads as "more".
    static QString labelForId(const QString &id);
};

// The concise quick button's choice, shared by every chat page of the process: read once from
// "concise_left_action_id", then changed only by a right-click, which stores it.
class ConciseQuickButton
{
public:
    static ConciseQuickButton &instance();

    QString id() const { return m_id; }
    int index() const { return m_index; }
    bool loaded() const { return m_loaded; }

    // The first build in the process reads the stored id: kept when available, replaced by
    // (and stored as) "more" when not; nothing stored changes nothing. Later calls do nothing.
    // Returns whether the choice changed.
    bool loadOnce(const QStringList &available);
    // The next available id, stored without waiting and announced by a toast.
    QString cycle(const QStringList &available);

    // A fresh process (tests).
    void reset();

    static const QString kPreferenceKey;

private:
    QString m_id = ChatInputRules::kMore;
    int m_index = 0;
    bool m_loaded = false;
};

} // namespace vanti
