#pragma once

#include "core/platform/Json.h"
#include "ui/moments/MomentsFeedDelegate.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace vanti {
class MomentsPageState;
}

namespace vanti::ui {

class CommentActionDialog;
class ImageSelectorDialog;
class MarkdownBubbleText;
class MomentsFeedModel;
class MomentsFeedView;
class MomentsSettingsPage;
class PageTitleBar;
class ThinkingLogDialog;

// The moments feed of one role: a transparent app bar (title, share, menu: settings, edit
// header, thinking log) over a painted list whose rows are the header, the empty block or the
// spinner, the moments, the load-more button and the logo. Only the one open comment input is
// a real editor. The page binds to its MomentsPageState, which holds the data and does the work.
class CharacterMomentsPage : public QWidget
{
    Q_OBJECT
public:
    // Stores the role config the page changed; throws when it could not be stored.
    using RoleChanged = std::function<QCoro::Task<void>(Record)>;

    CharacterMomentsPage(Record roleConfig, RoleChanged onRoleChanged, QWidget *parent = nullptr);
    ~CharacterMomentsPage() override;

    // The role list's moments button opens this page (RolePages::setMomentsOpener).
    static void install();

    MomentsPageState &state() const { return *m_state; }
    MomentsFeedModel *model() const { return m_model; }
    MomentsFeedDelegate *delegate() const { return m_delegate; }
    MomentsFeedView *feed() const { return m_feed; }
    PageTitleBar *titleBar() const { return m_bar; }
    QToolButton *menuButton() const { return m_menuButton; }
    // The open comment input (hidden while none is open) and its field.
    QWidget *commentInput() const { return m_input; }
    QPlainTextEdit *commentField() const { return m_inputField; }
    QPushButton *publishButton() const { return m_publish; }
    QPushButton *cancelCommentButton() const { return m_cancelComment; }

    // What a click at `pos` (relative to the row's top left) on a row does.
    void activate(int row, const QPoint &pos);
    // The row's rectangle in the feed's viewport.
    QRect rowRect(int row) const;
    // Whether the feed repaints for turning spinners (only while one is on screen).
    bool spinnersTurning() const;

    // The menu entries by their value: "settings", "edit_header", "thinking_log".
    QWidget *openMenuEntry(const QString &value);
    MomentsSettingsPage *_showMomentsSettings();
    ThinkingLogDialog *_showThinkingLog();
    ImageSelectorDialog *_editHeaderImage();
    // The menu of a moment: Edit and Delete.
    QMenu *momentMenu(const QString &momentId);
    void _editMoment(const QString &momentId);
    void _confirmDeleteMoment(const QString &momentId);
    // Captures the whole loaded feed (at a pixel ratio of 3) into a PNG in the temporary folder
    // and shares it; a second press while one runs does nothing.
    QCoro::Task<void> _shareScreenshot();
    // The feed as the capture draws it: its rows laid out for the feed's width, one below the
    // other (the band laid out first), and its whole height.
    void paintFeed(QPainter &painter, const QRectF &band);
    int feedHeight() const;
    QToolButton *shareButton() const { return m_shareButton; }

    // The actions of a moment's comment (its index in the moment's list as shown now).
    CommentActionDialog *_showCommentActions(const QString &momentId, int commentIndex);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Every row of the feed laid out once for the capture, a few strips' height at a time with
    // a turn of the event loop between, so that a long feed does not hold the window; false
    // when the page closed meanwhile.
    QCoro::Task<bool> measureFeed();
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildAppBar();
    void showMenu();
    void placeCommentInput();
    // The view laid out now (rows may have changed their height), then the input placed.
    void relayout();
    void commentingChanged();
    QString momentIdAt(int row) const;
    MarkdownBubbleText *textOfMoment(const QString &momentId) const;
    void openPictures(const QString &momentId, int index);

    std::unique_ptr<MomentsPageState> m_state;
    RoleChanged m_onRoleChanged;
    MomentsFeedModel *m_model = nullptr;
    MomentsFeedDelegate *m_delegate = nullptr;
    MomentsFeedView *m_feed = nullptr;
    QWidget *m_appBar = nullptr;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_shareButton = nullptr;
    QToolButton *m_menuButton = nullptr;
    QWidget *m_input = nullptr;
    QPlainTextEdit *m_inputField = nullptr;
    QPushButton *m_cancelComment = nullptr;
    QPushButton *m_publish = nullptr;
    QString m_inputMoment;
    // The moment whose text was last pressed (selected in), and whether the press lasts.
    QString m_selectedMoment;
    bool m_pressingText = false;
};

} // namespace vanti::ui
