#pragma once

namespace merovan::bench {

// Hands the pages the allocator holds free back to the system, so that a
// resident-memory figure taken next counts what the program still holds.
void release_free_memory();

}  // namespace merovan::bench
