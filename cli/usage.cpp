/*
 * Holds the usage text, with the version macros spliced in, and recognises the arguments that ask
 * for it.
 */
#include "cli/usage.h"
#include "cli/version.h"

#include <cstdio>
#include <cstring>

static const char usage_text[] =
    "zuruvar - mod script patcher, by the zuruvar developers "
    "<zuruvar@users.noreply.example.org>\n"
    "Version " ZURUVAR_VERSION ", " ZURUVAR_DATE "\n"
    "https://zuruvar.example.org/\n"
    "\n"
    "Patch a mod's script files for VORN compatibility.\n"
    "\n"
    "zuruvar mods\\mod\\*.xml\n"
    "\n"
    "The original script has \".sdk\" appended.";

void print_usage() {
    puts(usage_text); // puts adds the final line feed
}

int is_help_request(const char *argument) {
    // Only the first two characters count, so "-?x" or "/?foo" also ask for help; "--help" must
    // match whole.
    if ((argument[0] == '/' || argument[0] == '-') && argument[1] == '?')
        return 1;
    return strcmp(argument, "--help") == 0;
}
