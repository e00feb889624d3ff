#include "memory.h"

#include <cstdlib>  // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vorin {

void configure_memory_reuse()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 0);                         // large arrays come from the reusable heap, not fresh mappings
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);  // and freed ones stay there for the next pass
#endif
}

void return_freed_memory()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void release_free_memory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace vorin
