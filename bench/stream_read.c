/* Read bandwidth of the cache level a working set of a given size lives in:
   the best time to sum a float buffer that is read over and over. Four
   independent 8-float accumulators keep several vector adds in flight, so the
   loop is bound by loads, not by the add latency. */
#include <stddef.h>
#include <string.h>
#include <time.h>

typedef float vec8 __attribute__((vector_size(32)));

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

static float sum_once(const float *data, size_t count) {
    vec8 acc[4] = {{0}};
    for (size_t i = 0; i + 32 <= count; i += 32)
        for (int k = 0; k < 4; ++k) {
            vec8 v;
            memcpy(&v, data + i + 8 * k, sizeof v);
            acc[k] += v;
        }
    vec8 all = acc[0] + acc[1] + acc[2] + acc[3];
    float total = 0;
    for (int k = 0; k < 8; ++k) total += all[k];
    return total;
}

/* Best of `repeats` timed passes over data[0 .. count), count a multiple of 32. */
double best_read_seconds(const float *data, size_t count, int repeats, float *sink) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        double start = now();
        *sink += sum_once(data, count);
        double elapsed = now() - start;
        if (elapsed < best) best = elapsed;
    }
    return best;
}
