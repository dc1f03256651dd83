/*
 * Grows, hands over and frees the heap argument list, each string owned by it; every add keeps a
 * null after the last item, which the free walks to.
 */
#include "platform/argument_list.h"

#include "platform/platform.h"

#include <cstdlib>

int argument_list_add(ArgumentList *list, char *owned) {
    if (!owned)
        return 0;
    // Room is needed for the new item and the null after it: an empty list (capacity 0) grows to
    // 8, then 24.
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

int argument_list_finish(ArgumentList *list, int ok, char ***expanded) {
    // A list that never took an item has no array, so it counts as a failure too.
    if (!ok || !list->items) {
        platform_free_arguments(list->items);
        return -1;
    }
    *expanded = list->items;
    return list->count;
}

void platform_free_arguments(char **expanded) {
    if (!expanded)
        return;
    for (char **p = expanded; *p; p++)
        free(*p);
    free(expanded);
}
