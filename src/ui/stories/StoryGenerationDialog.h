#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vanti {
class StoryGenerator;
class StoryReaderState;
} // namespace vanti

namespace vanti::ui {

class ChoiceChip;
class EnhancedSlider;
class TextareaWithFullScreen;

// The dialogs that start a generation with the user's own settings: a custom continuation, a
// rewrite of the story from a chosen talk (with a warning that what follows is replaced) and a
// rewrite of one talk (its text quoted). The first two take a number of talks and the roles
// that take part, starting from the reader's remembered values; all three take a suggestion.
// Nothing reaches the reader before the action button, which remembers count and roles (not
// for the single rewrite) and starts the generation.
class StoryGenerationDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Kind {
        CustomContinue,
        RewriteFrom,
        RewriteSingle,
    };

    // `identity` and `talk`: the chosen talk of the rewrites (the talk only for the single one).
    StoryGenerationDialog(Kind kind, StoryReaderState *state,
                          std::shared_ptr<StoryGenerator> generator, const QString &identity,
                          const Record &talk, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    int count() const { return m_count; }
    QStringList roleIds() const { return m_roleIds; }
    QString suggestion() const;

    // Count and roles back to 6 and none; the suggestion stays.
    void reset();
    // The action button: closes the dialog, remembers and starts the generation.
    void act();

    QLabel *countLabel() const { return m_countLabel; }
    EnhancedSlider *slider() const { return m_slider; }
    const QList<ChoiceChip *> &chips() const { return m_chips; }
    TextareaWithFullScreen *suggestionField() const { return m_suggestion; }
    QPushButton *resetButton() const { return m_reset; }
    QPushButton *actionButton() const { return m_action; }
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void buildCountAndRoles(QWidget *form, QVBoxLayout *column);
    void setCount(int count);
    void syncChips();

    Kind m_kind;
    QPointer<StoryReaderState> m_state;
    std::shared_ptr<StoryGenerator> m_generator;
    QString m_identity;
    Record m_talk;
    int m_count = 6;
    QStringList m_roleIds;

    QLabel *m_countLabel = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QList<ChoiceChip *> m_chips;
    TextareaWithFullScreen *m_suggestion = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_action = nullptr;
};

} // namespace vanti::ui
