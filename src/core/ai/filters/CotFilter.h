#pragma once

#include <QString>

namespace vanti {

// Removes the fake chain-of-thought blocks of a reply: "<details ...>" blocks (any letter case)
// whose content holds a fakecot marker tag. Other details blocks stay. Each block ends at the
// first closing details tag after its opening tag.
QString filterCotDetails(const QString &text);

} // namespace vanti
