#pragma once

namespace vanti {

// Work that must land before the process ends, such as the last write of a reply that quitting
// cut short. Each piece holds the quit while it runs; once the event loop has ended, the quit
// runs the loop again until nothing holds it or a bound has passed, so that it waits for what
// would otherwise be lost and for nothing else (a peer that never answers, a stream that never
// ends). Used on the application's thread only.
class QuitHolds
{
public:
    QuitHolds() = delete;

    // Holds the quit while it lives. Movable, not copyable.
    class Hold
    {
    public:
        Hold();
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold();

    private:
        void release();
        bool m_holding = true;
    };

    // The holds alive now.
    static int count();
    // Runs the event loop until no hold is left or `waitMs` has passed; answers whether none is
    // left. Returns at once when none is.
    static bool waitForAll(int waitMs);
};

} // namespace vanti
