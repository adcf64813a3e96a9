#pragma once

#include <QString>

namespace vanti {

// Turns user text (a title) into a file name that is safe on every system.
class FileNameUtils
{
public:
    // Keeps ASCII letters and digits, "_", "." and the CJK characters U+4E00..U+9FA5; every other
    // UTF-16 code unit becomes "_"; runs of "_" become one and none lead or trail. An empty
    // text stays empty; a text with nothing left becomes "unnamed_file".
    static QString sanitizeFileName(const QString &text);
};

} // namespace vanti
