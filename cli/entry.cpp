#include "cli/entry.h"

#include "cli/usage.h"
#include "script/file_pass.h"

int run_zuruvar(int argc, char **argv) {
    if (argc < 2 || is_help_request(argv[1])) {
        print_usage();
        return 0;
    }
    PendingFlush pending;
    pending_flush_init(&pending);
    for (int i = 1; i < argc; i++)
        process_script(argv[i], &pending);
    flush_pending(&pending);
    return 0;
}
