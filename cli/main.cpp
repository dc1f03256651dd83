#include "cli/entry.h"
#include "platform/platform.h"

#include <cstdio>

int main(int argc, char **argv) {
    char **arguments = nullptr;
    int count = platform_expand_arguments(argc, argv, &arguments);
    if (count < 0) {
        fputs("Unable to expand the arguments: out of memory.\n", stderr);
        return 0;
    }
    int status = run_zuruvar(count, arguments);
    platform_free_arguments(arguments);
    return status;
}
