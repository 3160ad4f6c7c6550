// The allocation cap in a ThreadSanitizer build: compiled uninstrumented,
// forwarding to the sanitizer's allocator.
#define TESK_ALLOC_VIA_SANITIZER 1
#include "decode_cap.cpp"
