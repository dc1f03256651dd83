// The usage text.
#pragma once

// Writes the usage text to the standard output stream.
void print_usage();

// 1 when the argument asks for help: "/?" or "-?" at its start, or exactly
// "--help".
int is_help_request(const char *argument);
