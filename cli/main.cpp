/*
 * Takes the arguments from the platform layer, runs the tool on them, then releases them; running
 * out of memory still exits with 0.
 */
#include "cli/entry.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    int count = 0;
    char **arguments = platform_arguments(argc, argv, &count);
    if (!arguments) {
        platform_write_error("Unable to expand the arguments: out of memory.\n");
        return 0;
    }
    int status = run_zuruvar(count, arguments);
    platform_release_arguments(arguments);
    return status;
}
