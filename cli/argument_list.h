// The expanded argument list: a NULL-terminated array of strings on the
// heap, each owned by the list.
#pragma once

struct ArgumentList {
    char **items; // NULL-terminated once anything was added
    int count;
    int capacity;
};

// Adds `owned` (a heap string, or null when its making ran out of memory)
// at the end. Returns 1, or 0 with `owned` freed and the list as it was.
int argument_list_add(ArgumentList *list, char *owned);

// Frees every string and the array; the list is then empty.
void argument_list_free(ArgumentList *list);
