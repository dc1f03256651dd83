// The tool's entry, after wildcard expansion.
#pragma once

// Takes the program name and its arguments (argv[argc] is null). Prints the
// usage text when there is no argument or the first asks for help; otherwise
// processes every argument as a script. Returns the exit status, always 0.
int run_zuruvar(int argc, char **argv);
