// The expanded argument list both platforms build: a NULL-terminated array
// of strings on the heap, each owned by the list.
#pragma once

struct ArgumentList {
    char **items; // NULL-terminated once anything was added
    int count;
    int capacity;
};

// Adds `owned` (a heap string, or null when its making ran out of memory)
// at the end. Returns 1, or 0 with `owned` freed and the list as it was.
int argument_list_add(ArgumentList *list, char *owned);

// Hands the list over as the platform_expand_arguments result: stores it in
// *expanded and returns its length when `ok`, else frees it and returns -1.
int argument_list_finish(ArgumentList *list, int ok, char ***expanded);
