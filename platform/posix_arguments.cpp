// POSIX side of the platform layer: the arguments, what their wildcard
// expansion asks of the system, and the messages.
#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

// The rest of a short write follows.
void platform_write_error(const char *message) {
    size_t length = strlen(message);
    while (length > 0) {
        ssize_t written = write(STDERR_FILENO, message, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        message += written;
        length -= (size_t)written;
    }
}

int platform_is_separator(char c) {
    return c == '/';
}

size_t platform_pattern_root(const char *) {
    return 0;
}

int platform_wildcards_match_dot_names(void) {
    return 0;
}

int platform_same_character(uint32_t a, uint32_t b) {
    return a == b;
}

int platform_list_folder(const char *folder, FolderNameCall each, void *context) {
    DIR *listing = opendir(*folder ? folder : ".");
    if (!listing)
        return 1;
    int ok = 1;
    for (const dirent *entry; ok && (entry = readdir(listing)) != nullptr;)
        ok = each(context, entry->d_name);
    closedir(listing);
    return ok;
}

int platform_is_folder(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int platform_name_exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

char **platform_arguments(int argc, char **argv, int *count) {
    *count = argc;
    return argv;
}

void platform_release_arguments(char **) {}
