#include "cli/entry.h"
#include "cli/usage.h"
#include "platform/platform.h"

#include <cstdio>

int main(int argc, char **argv) {
    char **arguments = nullptr;
    // A request for help is never expanded: "-?" asks for help even where a
    // file "-a" would match it.
    int count = platform_expand_arguments(argc, argv, is_help_request, &arguments);
    if (count < 0) {
        fputs("Unable to expand the arguments: out of memory.\n", stderr);
        return 0;
    }
    int status = run_zuruvar(count, arguments);
    platform_free_arguments(arguments);
    return status;
}
