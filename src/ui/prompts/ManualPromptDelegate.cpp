/*
 * Turns one row of the prompt list into the look that the base delegate works with, and paints the
 * controls at its end. The prompt comes from the model, while its switch and fold states are read
 * from ManualPromptGroups on each call, so no copy here can go stale. lookFor sets the order of
 * the trailing controls, and paintControls walks the same list beside the geometry. The fold state
 * decides both the content in lookFor and the key in sizeKey, so these two must keep using the
 * same test.
 */
#include "ui/prompts/ManualPromptDelegate.h"

#include "core/platform/Bilingual.h"
#include "core/prompts/InjectedPrompt.h"
#include "core/prompts/ManualPromptGroups.h"
#include "ui/common/ShellTheme.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/prompts/InjectedPromptListModel.h"

namespace vanti::ui {

namespace {

// The cast is unchecked: the index must come straight from an InjectedPromptListModel, not from a
// proxy model placed over it.
const Record &manualRowPrompt(const QModelIndex &index)
{
    return static_cast<const InjectedPromptListModel *>(index.model())->prompt(index.row());
}

} // namespace

// Only a reference to the groups is kept, so they must outlive the delegate.
ManualPromptDelegate::ManualPromptDelegate(const ManualPromptGroups &groups, QObject *parent)
    : PromptRowDelegate(parent), m_groups(groups)
{
}

// An unfolded row is taller, so the two states need different keys: id "a1" gives "a1|open" or
// "a1|shut".
QString ManualPromptDelegate::sizeKey(const QModelIndex &index) const
{
    const QString id = InjectedPrompt::id(manualRowPrompt(index));
    return id + (m_groups.isExpanded(id) ? QStringLiteral("|open") : QStringLiteral("|shut"));
}

PromptRowLook ManualPromptDelegate::lookFor(const QModelIndex &index) const
{
    const ColorScheme &s = ShellTheme::scheme();
    const Record &prompt = manualRowPrompt(index);
    PromptRowLook look;
    look.title = InjectedPrompt::displayName(prompt);
    // The stored values as they are, not the library's localised labels.
    const QString position = InjectedPrompt::position(prompt);
    look.chips.append({InjectedPrompt::role(prompt), {}, s.primary, PromptRowPart::None});
    look.chips.append({position, {}, s.secondary, PromptRowPart::None});
    if (position == u"chat_history")
        look.chips.append({T::pick("深度: ", "Depth: ") +
                               QString::number(InjectedPrompt::depth(prompt, InjectedPrompt::kChatDepth)),
                           {}, PromptRowPainter::tertiaryColor(), PromptRowPart::None});
    // A prompt without a group gets no chip, rather than an empty one.
    if (const QString group = InjectedPrompt::group(prompt); !group.isEmpty())
        look.chips.append({group, {}, s.primary, PromptRowPart::None});
    // The switch's cell is 4 pixels larger than its track each way, about 2 on each side.
    look.trailing = {{PromptRowPart::Switch, ToggleSwitch::trackSize() + QSize(4, 4)},
                     {PromptRowPart::Fold, QSize(28, 28)}};
    look.unfolded = m_groups.isExpanded(InjectedPrompt::id(prompt));
    // A folded row leaves the content empty.
    if (look.unfolded)
        look.content = InjectedPrompt::content(prompt);
    return look;
}

void ManualPromptDelegate::paintControls(QPainter *painter, const PromptRowLook &look,
                                         const PromptRowGeometry &geometry,
                                         const QModelIndex &index, PromptRowPart hoveredPart) const
{
    const bool on = m_groups.isEnabled(InjectedPrompt::id(manualRowPrompt(index)));
    // Stops at the shorter of the two lists, so a control without a rectangle is not painted.
    for (qsizetype i = 0; i < look.trailing.size() && i < geometry.trailing.size(); ++i) {
        const QRect rect = geometry.trailing[i];
        if (look.trailing[i].part == PromptRowPart::Switch) {
            const QSize track = ToggleSwitch::trackSize();
            ToggleSwitch::paintTrack(*painter,
                                     QRectF(rect.center().x() - track.width() / 2.0 + 0.5,
                                            rect.center().y() - track.height() / 2.0 + 0.5,
                                            track.width(), track.height()),
                                     on, true, false);
        } else {
            PromptRowPainter::paintIconControl(
                painter, rect,
                look.unfolded ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"),
                ShellTheme::scheme().onSurfaceVariant, hoveredPart == PromptRowPart::Fold);
        }
    }
}

} // namespace vanti::ui
