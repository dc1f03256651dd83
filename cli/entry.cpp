#include "cli/entry.h"

#include "cli/argument_list.h"
#include "cli/usage.h"
#include "cli/wildcards.h"
#include "platform/platform.h"
#include "script/file_pass.h"

// Help is asked for by the first argument as it was typed, never by a name
// that a pattern expands to.
int run_zuruvar(int argc, char **argv) {
    if (argc < 2 || is_help_request(argv[1])) {
        print_usage();
        return 0;
    }
    ArgumentList names = {nullptr, 0, 0};
    int expanded = 1;
    for (int i = 1; expanded && i < argc; i++)
        expanded = wildcards_append(&names, argv[i]);
    if (!expanded) {
        argument_list_free(&names);
        platform_write_error("Unable to expand the arguments: out of memory.\n");
        return 0;
    }
    RunState run;
    run_state_init(&run);
    for (int i = 0; i < names.count; i++)
        process_script(names.items[i], &run);
    finish_run(&run);
    argument_list_free(&names);
    return 0;
}
