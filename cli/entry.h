// The tool's entry.
#pragma once

// Takes the program name and its arguments as they were typed (argv[argc] is
// null). Prints the usage text when there is no argument or the first asks
// for help; otherwise expands the wildcards of every argument and processes
// each name as a script. Returns the exit status, always 0.
int run_zuruvar(int argc, char **argv);
