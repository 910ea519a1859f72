#pragma once

#include <cstdint>
#include <sys/types.h>

namespace orvane::platform::testing {

// What another process holds and has used, read from /proc/PID: for watching a child from
// outside (the reliability tests and the benchmarks). A process that is gone reads as zero.

// Resident memory (VmRSS) and its peak (VmHWM), in bytes.
std::uint64_t residentBytes(pid_t pid);
std::uint64_t peakResidentBytes(pid_t pid);
// Open file descriptors and threads.
int openDescriptors(pid_t pid);
int threadCount(pid_t pid);
// User plus system CPU time, in seconds.
double cpuSeconds(pid_t pid);

} // namespace orvane::platform::testing
