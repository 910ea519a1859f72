// Wall and CPU time per frame of the mutter capture's tile comparison, for the frame sizes the
// sender uses, on one thread and on the helper threads it picks by itself. The two frames differ
// in one pixel, so that every tile is read in full (the common case: little changed).
// Run: build/default/bench/mutter/bench_tile_comparator [rounds]

#include "sender/pipewire/TileComparator.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using orvane::sender::DirtyRect;
using orvane::sender::pipewire::TileComparator;

namespace {

double processCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void measure(int width, int height, int threads, int rounds) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> a(stride * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::vector<std::uint8_t> b = a;
    b[stride * static_cast<std::size_t>(height / 2) + static_cast<std::size_t>(width / 2) * 4] ^= 1;
    TileComparator comparator(width, height, threads);
    std::vector<DirtyRect> rects;
    rects.reserve(64);
    for (int i = 0; i < 5; ++i) {
        comparator.compare(a.data(), stride, b.data(), stride, rects);
    }
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCPUSeconds();
    for (int i = 0; i < rounds; ++i) {
        // Alternate the roles so that neither frame stays warm in the caches more than the other.
        const bool even = i % 2 == 0;
        comparator.compare(even ? a.data() : b.data(), stride, even ? b.data() : a.data(), stride, rects);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCPUSeconds() - cpuStart;
    std::printf("%5d × %-5d %d thread%s  wall %6.2f ms  CPU %6.2f ms per frame  (%zu rectangle)\n", width,
                height, comparator.threads(), comparator.threads() == 1 ? " " : "s", wall / rounds * 1e3,
                cpu / rounds * 1e3, rects.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    std::printf("tile comparison of two BGRx frames, %d rounds each\n", rounds);
    for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{1728, 1117}, std::pair{3456, 2234}}) {
        measure(width, height, 1, rounds);
        if (TileComparator::threadsFor(width, height) > 1) {
            measure(width, height, TileComparator::threadsFor(width, height), rounds);
        }
    }
    for (int threads : {2, 4}) {
        measure(3456, 2234, threads, rounds);
    }
    return 0;
}
