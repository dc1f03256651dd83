// The wildcard expansion both systems share; what differs between them (the
// listing of a folder, separators, case, hidden names) comes from the
// platform layer.
#include "cli/wildcards.h"

#include "platform/platform.h"
#include "text/utf8.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static int is_wildcard(char c) {
    return c == '*' || c == '?';
}

static int has_wildcard(const char *from, const char *end) {
    for (; from < end; from++)
        if (is_wildcard(*from))
            return 1;
    return 0;
}

// 1 when the pattern's character at `part` ('?' or a character of a name)
// takes the name's character `have`; stores its length in *length.
static int takes(const char *part, const char *part_end, uint32_t have, size_t *length) {
    if (*part == '?') {
        *length = 1;
        return 1;
    }
    return platform_same_character(next_character(part, part_end, length), have);
}

int wildcards_part_matches(const char *part, const char *part_end, const char *name) {
    const char *name_end = name + strlen(name);
    const char *after_star = nullptr, *resume = nullptr;
    while (name < name_end) {
        size_t name_step, part_step;
        uint32_t have = next_character(name, name_end, &name_step);
        if (part < part_end && *part == '*') {
            after_star = ++part;
            resume = name;
        } else if (part < part_end && takes(part, part_end, have, &part_step)) {
            part += part_step;
            name += name_step;
        } else if (after_star) {
            // The last star takes one more character; the part goes on after it.
            next_character(resume, name_end, &name_step);
            resume += name_step;
            name = resume;
            part = after_star;
        } else {
            return 0;
        }
    }
    while (part < part_end && *part == '*')
        part++;
    return part == part_end;
}

// "<folder><name><separator>" on the heap (no separator where it is '\0'),
// or null when out of memory.
static char *join(const char *folder, const char *name, size_t name_length,
                  char separator) {
    size_t folder_length = strlen(folder);
    char *path = (char *)malloc(folder_length + name_length + 2);
    if (!path)
        return nullptr;
    memcpy(path, folder, folder_length);
    memcpy(path + folder_length, name, name_length);
    char *end = path + folder_length + name_length;
    if (separator)
        *end++ = separator;
    *end = '\0';
    return path;
}

// One pattern part matched in one folder.
struct PartSearch {
    const char *folder;
    const char *part;
    const char *part_end;
    char separator; // the one after the part in the pattern, or '\0'
    ArgumentList *into;
    ArgumentList *matches; // the pattern's own matches (`into` for its last part)
};

static int is_dot_or_dot_dot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A folder reached through a symbolic link that may not be followed (see
// platform_folder_kind) leads the expansion no further: it becomes a match of
// its own, the link's path with the rest of the pattern, which the pass then
// reports as a name it cannot open. Returns 0 when out of memory.
static int take_refused(const PartSearch *search, const char *path) {
    const char *rest = search->part_end + 1;
    return argument_list_add(search->matches, join(path, rest, strlen(rest), '\0'));
}

static int is_dot_dot(const char *part, const char *part_end) {
    return part_end - part == 2 && part[0] == '.' && part[1] == '.';
}

// 1 when `folder`, as a pattern spells it (empty for the current one), is
// an existing folder: a ".." after it leads back only then. Windows would
// fold "missing\.." or "file.xml\.." away by their text, where POSIX finds
// nothing there, and both must match the same.
static int leads_back(const char *folder) {
    return platform_folder_kind(*folder ? folder : ".") == A_FOLDER;
}

// Adds `name` to the matches when the part matches it (and, with more parts
// to come, it is a folder). Returns 0 when out of memory.
static int take_if_matched(void *context, const char *name) {
    const PartSearch *search = (const PartSearch *)context;
    if (is_dot_or_dot_dot(name) ||
        (name[0] == '.' && search->part[0] != '.' &&
         !platform_wildcards_match_dot_names()) ||
        !wildcards_part_matches(search->part, search->part_end, name))
        return 1;
    char *path = join(search->folder, name, strlen(name), search->separator);
    int kind = path && search->separator ? platform_folder_kind(path) : A_FOLDER;
    if (kind != A_FOLDER) {
        int ok = kind != LINK_REFUSED || take_refused(search, path);
        free(path);
        return ok;
    }
    return argument_list_add(search->into, path);
}

// Adds to `into` what the part names in `folder`. A part without wildcards
// is taken as it stands; as the last part, only if that exists (a folder,
// where a separator follows it). Returns 0 when out of memory.
static int search_part(const PartSearch *search, int last) {
    if (is_dot_dot(search->part, search->part_end) && !leads_back(search->folder))
        return 1;
    if (has_wildcard(search->part, search->part_end))
        return platform_list_folder(search->folder, take_if_matched, (void *)search);
    char *path = join(search->folder, search->part,
                      (size_t)(search->part_end - search->part), search->separator);
    if (path && last &&
        !(search->separator ? platform_folder_kind(path) == A_FOLDER
                            : platform_name_exists(path))) {
        free(path);
        return 1;
    }
    return argument_list_add(search->into, path);
}

// Part by part: a separator sorts below every other byte, and the end below
// both. Two matches of one pattern hold the same separators.
static int order_key(char c) {
    return c == '\0' ? 0 : platform_is_separator(c) ? 1 : (unsigned char)c + 2;
}

static int compare_matches(const void *a, const void *b) {
    const char *x = *(char *const *)a, *y = *(char *const *)b;
    for (;; x++, y++) {
        int difference = order_key(*x) - order_key(*y);
        if (difference != 0 || *x == '\0')
            return difference;
    }
}

// The length of the pattern's fixed folder: through its last separator
// before the first wildcard, and at least its root.
static size_t fixed_length(const char *pattern, size_t root) {
    size_t length = root;
    for (size_t i = root; pattern[i] && !is_wildcard(pattern[i]); i++)
        if (platform_is_separator(pattern[i]))
            length = i + 1;
    return length;
}

// 1 when each ".." part of the fixed folder `fixed` (past its root) follows
// an existing folder (see leads_back), each in turn: the folder is cut
// short before the part while it is looked at.
static int fixed_folder_leads_back(char *fixed, size_t root) {
    for (size_t start = root; fixed[start];) {
        size_t end = start;
        while (fixed[end] && !platform_is_separator(fixed[end]))
            end++;
        if (is_dot_dot(fixed + start, fixed + end)) {
            fixed[start] = '\0';
            int leads = leads_back(fixed);
            fixed[start] = '.';
            if (!leads)
                return 0;
        }
        start = fixed[end] ? end + 1 : end;
    }
    return 1;
}

// Appends the sorted matches of `pattern`, a part at a time: each part is
// searched in the folders the parts before it reached, starting from the
// fixed folder. Stores their number in *found; returns 0 when out of memory.
static int append_matches(ArgumentList *list, const char *pattern, size_t root,
                          int *found) {
    int first = list->count;
    size_t fixed = fixed_length(pattern, root);
    const char *part = pattern + fixed;
    ArgumentList folders = {nullptr, 0, 0};
    int ok = argument_list_add(&folders, join("", pattern, fixed, '\0'));
    if (ok && !fixed_folder_leads_back(folders.items[0], root))
        argument_list_free(&folders); // it matches nothing
    while (ok && folders.count > 0) {
        PartSearch search = {nullptr, part, part, '\0', list, list};
        while (*search.part_end && !platform_is_separator(*search.part_end))
            search.part_end++;
        search.separator = *search.part_end;
        // A separator that ends the pattern asks for folders; it starts no part.
        int last = !search.separator || !search.part_end[1];
        ArgumentList next = {nullptr, 0, 0};
        if (!last)
            search.into = &next;
        for (int i = 0; ok && i < folders.count; i++) {
            search.folder = folders.items[i];
            ok = search_part(&search, last);
        }
        argument_list_free(&folders);
        folders = next;
        part = search.part_end + 1;
    }
    argument_list_free(&folders);
    *found = list->count - first;
    if (*found > 1)
        qsort(list->items + first, (size_t)*found, sizeof(char *), compare_matches);
    return ok;
}

int wildcards_append(ArgumentList *list, const char *argument) {
    size_t root = platform_pattern_root(argument);
    if (has_wildcard(argument + root, argument + strlen(argument)) &&
        !platform_name_exists(argument)) {
        int found = 0;
        if (!append_matches(list, argument, root, &found))
            return 0;
        if (found > 0)
            return 1;
    }
    return argument_list_add(list, strdup(argument));
}
