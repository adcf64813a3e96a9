#pragma once

namespace vanti {

// Memory the process freed, given back to the system. After a burst of large allocations (a
// chat of long replies that was left, every chat record read for the list) the allocator keeps
// what was freed in its heaps for later use, where it stays resident for as long as the
// process lives; these let it go.
namespace FreedMemory {

// Gives it back now, on the calling thread: it walks every heap, so call it on a worker.
void giveBack();
// Gives it back on a worker once the event loop has run again (so that what is being deleted
// now is freed by then); requests made before that are served together.
void giveBackSoon();

} // namespace FreedMemory

} // namespace vanti
