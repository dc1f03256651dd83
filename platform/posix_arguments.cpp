// POSIX side of the platform layer: the arguments, what their wildcard
// expansion asks of the system, and the messages.
#include "platform/platform.h"

#include "platform/posix_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

// The folder is reached by the rule for links (walk_to_folder), then
// listed through the descriptor.
int platform_list_folder(const char *folder, FolderNameCall each, void *context) {
    int refused;
    int fd = walk_to_folder(folder, strlen(folder), O_RDONLY | O_DIRECTORY, &refused);
    DIR *listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            close(fd);
        return 1;
    }
    int ok = 1;
    for (const dirent *entry; ok && (entry = readdir(listing)) != nullptr;)
        ok = each(context, entry->d_name);
    closedir(listing);
    return ok;
}

int platform_folder_kind(const char *path) {
    int refused;
    int place = walk_to_folder(path, strlen(path), FOLDER_PLACE, &refused);
    if (place < 0)
        return refused ? LINK_REFUSED : NOT_A_FOLDER;
    close(place);
    return A_FOLDER;
}

// The folder part by the rule for links; the last part as it stands.
int platform_name_exists(const char *path) {
    const char *slash = strrchr(path, '/');
    size_t folder_length = slash ? (size_t)(slash - path) + 1 : 0;
    int refused;
    int place = walk_to_folder(path, folder_length, FOLDER_PLACE, &refused);
    if (place < 0)
        return 0;
    struct stat st;
    const char *name = path + folder_length;
    int exists = *name == '\0' || fstatat(place, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    close(place);
    return exists;
}

char **platform_arguments(int argc, char **argv, int *count) {
    *count = argc;
    return argv;
}

void platform_release_arguments(char **) {}
