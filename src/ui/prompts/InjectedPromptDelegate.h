#pragma once

#include "ui/prompts/PromptRowDelegate.h"

namespace vanti {
class InjectedPromptLibrary;
}

namespace vanti::ui {

// The rows of the injected prompt library. Normal mode: the name, the status, role, position,
// depth and group labels (status, role and group react to a click), and at the end the fold
// indicator, the "…" button and the drag handle; unfolded, the content. Multi-select mode: the
// drag handle and a tick box in front, the name, and the status, role and group labels.
class InjectedPromptDelegate : public PromptRowDelegate
{
    Q_OBJECT
public:
    InjectedPromptDelegate(const InjectedPromptLibrary &library, QObject *parent = nullptr);

    PromptRowLook lookFor(const QModelIndex &index) const override;
    QString sizeKey(const QModelIndex &index) const override;

    // The labels of the library's table, in the theme's colours.
    static PromptChip statusChip(const QString &status);
    static PromptChip roleChip(const QString &role);
    static PromptChip positionChip(const QString &position);
    static PromptChip depthChip(int depth);
    static PromptChip groupChip(const QString &group);

protected:
    void paintControls(QPainter *painter, const PromptRowLook &look,
                       const PromptRowGeometry &geometry, const QModelIndex &index,
                       PromptRowPart hoveredPart) const override;

private:
    const InjectedPromptLibrary &m_library;
};

} // namespace vanti::ui
