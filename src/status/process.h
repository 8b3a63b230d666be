#pragma once
// The process's own figures, read from the kernel when asked (any thread, no lock).
#include <cstdint>

namespace status {

// Resident memory in bytes (0 when it cannot be read).
uint64_t ResidentBytes();
// User and system CPU time so far, in seconds.
double CpuSeconds();

}  // namespace status
