#pragma once

#include "core/chat/ChatEventBookState.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

class PageTitleBar;
class ToggleSwitch;

// A chat's event book settings: event books on or off for the chat, the AI completion check,
// the book, and every event of the book with its conditions and its three switches (unlocked,
// completed, in progress); the title bar's reset action wipes the chat's progress in the book
// after the typed word "reset". Each change stores the chat's event data at once; `onClosed`
// runs exactly once when the page goes, whatever happened.
class ChatEventBookPage : public QWidget
{
    Q_OBJECT
public:
    explicit ChatEventBookPage(Record chatRecord, std::function<void()> onClosed = {},
                               QWidget *parent = nullptr);
    ~ChatEventBookPage() override;

    ChatEventBookState &state() { return *m_state; }
    bool hasLoaded() const { return m_loaded; }
    PageTitleBar *titleBar() const { return m_titleBar; }
    QToolButton *resetButton() const { return m_reset; }
    ToggleSwitch *enableSwitch() const { return m_enable; }
    ToggleSwitch *autoDetectSwitch() const { return m_autoDetect; }
    QComboBox *bookPicker() const { return m_books; }
    QLabel *noBookLabel() const { return m_noBook; }
    QWidget *eventList() const { return m_events; }

    // ---- What the controls do ----
    QCoro::Task<void> setEnabled(bool on);
    QCoro::Task<void> setAutoDetect(bool on);
    QCoro::Task<void> selectBook(QString bookId);
    QCoro::Task<void> setFlag(QString eventId, QString flag, bool value);
    QCoro::Task<void> askReset();

Q_SIGNALS:
    void refreshed();
    // A save the page started was stored or refused (its toast is shown).
    void saveFinished();

private:
    void refresh();
    QWidget *makeRow(const Record &event, QWidget *parent);
    void start(QCoro::Task<void> task);
    void tell(const ChatEventBookState::Saved &saved);
    QCoro::Task<void> run(QCoro::Task<ChatEventBookState::Saved> saving);

    std::shared_ptr<ChatEventBookState> m_state;
    std::function<void()> m_onClosed;
    bool m_loaded = false;
    QSet<QString> m_expanded;
    PageTitleBar *m_titleBar = nullptr;
    QToolButton *m_reset = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_loading = nullptr;
    QWidget *m_content = nullptr;
    ToggleSwitch *m_enable = nullptr;
    QWidget *m_enabledPart = nullptr;
    ToggleSwitch *m_autoDetect = nullptr;
    QComboBox *m_books = nullptr;
    QLabel *m_noBook = nullptr;
    QLabel *m_pickerLabel = nullptr;
    QWidget *m_events = nullptr;
};

} // namespace vanti::ui
