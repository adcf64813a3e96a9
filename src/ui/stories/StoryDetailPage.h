#pragma once

#include "core/stories/StoryData.h"
#include "ui/stories/StoryGenerationDialog.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>

class QLabel;
class QToolButton;
class QDialog;

namespace vanti {
class StoryGenerator;
class StoryReaderState;
} // namespace vanti

namespace vanti::ui {

class PageTitleBar;
class StoryTalkView;
class StoryInfoPage;
class ThinkingLogDialog;

// The continue area of the reader: a wide button with the pulsing label, the generation caption
// at the end of the story and the "shown/total" counter. A right-click, or its small arrow,
// opens the custom continuation at the end of the story.
class StoryContinueButton : public QWidget
{
    Q_OBJECT
public:
    explicit StoryContinueButton(StoryReaderState *state, QWidget *parent = nullptr);

    void refresh();
    QToolButton *menuArrow() const { return m_arrow; }
    QString label() const;
    QString caption() const;
    QString counter() const;
    bool isTappable() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void openCustomMenu(const QPoint &globalPos);

    StoryReaderState *m_state;
    QToolButton *m_arrow = nullptr;
    QVariantAnimation m_pulse;
    qreal m_phase = 0;
};

// The story reader page: the story's talks shown one at a time, the continue button, and the
// menu to the story settings. Opened by the story list with the story config it holds.
class StoryDetailPage : public QWidget
{
    Q_OBJECT
public:
    explicit StoryDetailPage(StoryConfigRef story, QWidget *parent = nullptr);
    ~StoryDetailPage() override;

    StoryReaderState *state() const { return m_state; }
    StoryTalkView *talkView() const { return m_view; }
    StoryContinueButton *continueButton() const { return m_button; }
    PageTitleBar *titleBar() const { return m_bar; }
    QToolButton *menuButton() const { return m_menuButton; }

    // The edit dialog of a talk; the delete confirmation (tests reach them here).
    QDialog *showEditTextDialog(const QString &identity);
    void confirmDelete(const QString &identity);
    // Opens the settings page over the reader; the reader reads the story again when it closes.
    StoryInfoPage *openStoryInfo();
    // The menu's "Share story" and "Thinking log".
    void exportStory();
    ThinkingLogDialog *showThinkingLog();
    // The generation dialogs (the custom continuation, the rewrite from a talk and the rewrite
    // of one talk), opened over the reader.
    StoryGenerationDialog *showCustomContinueDialog();
    StoryGenerationDialog *showRewriteDialog(const QString &identity);
    StoryGenerationDialog *showRewriteSingleDialog(const Record &talk, const QString &identity);
    const std::shared_ptr<StoryGenerator> &generator() const { return m_generator; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StoryGenerationDialog *openGenerationDialog(StoryGenerationDialog::Kind kind,
                                                const QString &identity, const Record &talk);

    StoryReaderState *m_state;
    std::shared_ptr<StoryGenerator> m_generator;
    PageTitleBar *m_bar = nullptr;
    QToolButton *m_menuButton = nullptr;
    StoryTalkView *m_view = nullptr;
    StoryContinueButton *m_button = nullptr;
};

} // namespace vanti::ui
