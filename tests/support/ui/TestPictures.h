#pragma once

#include <QImage>
#include <QSize>

namespace vanti::test {

// A picture worth looking at in screenshots and crops: an evening sky, a sun, dark hills.
QImage scenery(QSize size);

} // namespace vanti::test
