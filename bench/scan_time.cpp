// The CPU time of the scan alone: one script read into memory once, then
// scanned again and again into an output opened on SINK (/dev/null, say),
// with no mapping, no commit and no flush to the disk around it. Its figure
// moves far less from one run to the next than a whole run's does, which
// makes it the measure for comparing two builds of the rules.
//
// Usage: zuruvar_scan_time SCRIPT SINK [RUNS]
// Prints the least CPU time of RUNS scans (5 by default) in milliseconds.
#include "platform/platform.h"
#include "script/scanner.h"
#include "text/output.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

static double cpu_seconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// The whole file, or false.
static bool read_file(const char *path, std::vector<char> *bytes) {
    FILE *file = fopen(path, "rb");
    if (!file)
        return false;
    char block[1 << 16];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: zuruvar_scan_time SCRIPT SINK [RUNS]\n");
        return 2;
    }
    std::vector<char> script;
    if (!read_file(argv[1], &script) || script.empty()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    static Output out; // (its buffer is large)
    output_start(&out, platform_open_existing(argv[2]), 0);
    if (out.handle == PLATFORM_NO_HANDLE) {
        fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    int runs = argc == 4 ? atoi(argv[3]) : 5;
    double least = 0;
    for (int i = 0; i < runs; i++) {
        double start = cpu_seconds();
        scan_script(script.data(), script.size(), &out);
        output_flush(&out);
        double spent = cpu_seconds() - start;
        least = i == 0 || spent < least ? spent : least;
    }
    output_close(&out);
    printf("%.2f\n", least * 1e3);
    return 0;
}
