// Prints the tracked workloads' figures, one line each, for bench/compare.sh:
//   zolva_workloads [SECONDS] [RATE...]
// "rt RATE NAME FACTOR" gives real-time factors, "reset RATE ORDINARY_US RESET_US WORST_US" the
// reset block cost, "wake RATE ..." the same for a chord after a long silence (48 kHz only).
// "asleep PRESET|SECONDS" gives the time from one short note's start to the sleep (48 kHz only).
// ZOLVA_WORKLOAD=NAME runs only that workload ("reset" for the reset block, "wake" for the wake,
// "asleep" for the sleep times), for profiling. Many instances and after one short note run at
// 48 kHz only.

#include "Workloads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static bool wanted (const char* name)
{
    const char* only = std::getenv ("ZOLVA_WORKLOAD");
    return only == nullptr || *only == 0 || std::strcmp (only, name) == 0;
}

int main (int argc, char** argv)
{
    using namespace zolva::bench;
    const double seconds = argc > 1 ? std::atof (argv[1]) : 5.0;
    std::vector<double> rates;
    for (int i = 2; i < argc; ++i)
        rates.push_back (std::atof (argv[i]));
    if (rates.empty())
        rates = { 48000.0, 96000.0, 192000.0 };

    for (const double rate : rates)
    {
        for (const auto w : allWorkloads)
            if (wanted (nameOf (w)) && (! fixedLength (w) || rate == 48000.0))
                std::printf ("rt %.0f %s|%.3f\n", rate, nameOf (w), realtimeFactor (w, rate, seconds));
        if (wanted ("reset"))
        {
            const auto cost = resetCost (rate, std::max (3, (int) seconds * 2));
            std::printf ("reset %.0f|%.2f %.2f %.2f\n", rate, cost.ordinaryMicros, cost.resetMicros, cost.worstMicros);
            std::fflush (stdout);
        }
        if (rate != 48000.0)
            continue;
        // The first preset, a long reverb (Distant Monolith), delay feedback (Deepwater Arp).
        if (wanted ("asleep"))
            for (const int preset : { 0, 81, 36 })
                std::printf ("asleep %d|%.2f\n", preset + 1, secondsToSleep (preset, rate));
        if (! wanted ("wake"))
            continue;
        const auto wake = wakeCost (rate, 5);
        std::printf ("wake %.0f|%.2f %.2f %.2f\n", rate, wake.ordinaryMicros, wake.resetMicros, wake.worstMicros);
        std::fflush (stdout);
    }
    return 0;
}
