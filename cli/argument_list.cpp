/*
 * Appends strings to a heap array that grows as needed and is set back to NULL-terminated after
 * each add; freeing releases every string and empties the list.
 */
#include "cli/argument_list.h"

#include <cstdlib>

int argument_list_add(ArgumentList *list, char *owned) {
    if (!owned)
        return 0;
    // The +1 keeps room for the terminating null; capacity grows 0, 8, 24, 56.
    if (list->count + 1 >= list->capacity) {
        int grown = list->capacity * 2 + 8;
        char **bigger = (char **)realloc(list->items, (size_t)grown * sizeof(char *));
        if (!bigger) {
            free(owned);
            return 0;
        }
        list->items = bigger;
        list->capacity = grown;
    }
    list->items[list->count++] = owned;
    list->items[list->count] = nullptr;
    return 1;
}

void argument_list_free(ArgumentList *list) {
    for (int i = 0; i < list->count; i++)
        free(list->items[i]);
    free(list->items);
    *list = ArgumentList{nullptr, 0, 0};
}
