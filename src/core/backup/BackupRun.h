#pragma once

namespace vanti {

// Marks the one backup, preview or restore that may run at a time in the process: they share
// working folders (the database copy, the extraction folders), and two at once would mix
// them. Held for the life of the operation.
class BackupRun
{
public:
    // Throws VantiError (in the user's language) when another operation holds it.
    BackupRun();
    ~BackupRun();
    BackupRun(const BackupRun &) = delete;
    BackupRun &operator=(const BackupRun &) = delete;

    static bool isRunning();
};

} // namespace vanti
