// Process-wide allocator tuning, called first thing in main().
#pragma once

namespace vorin {

// The program allocates and frees arrays of hundreds of kilobytes many times a second (plot
// refresh, live analysis). By default glibc hands such blocks back to the system at once and
// every new one costs page faults; keeping freed memory for reuse makes those passes several
// times faster. Elsewhere this does nothing.
void configure_memory_reuse();

// The allocator's own defaults: freed blocks go back to the system. For a program that runs
// for weeks without passes over large arrays (the recorder), whose peaks come from a slow
// disk, not from its steady work.
void return_freed_memory();

// Hands memory kept for reuse back to the system (after a run is cleared: a long run's
// buffers would otherwise stay with the process until it ends).
void release_free_memory();

}  // namespace vorin
