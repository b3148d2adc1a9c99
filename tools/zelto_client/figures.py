"""Figures of a run: the clock every client process stamps with, and percentiles."""
import time

# Monotonic and the same in every process of a run, so that a stamp of one process can be
# compared with a stamp of another.
now = time.perf_counter


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]
