// POSIX side of the platform layer: the arguments and the messages.
#include "platform/platform.h"

#include "platform/argument_list.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <glob.h>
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

static int needs_expansion(const char *argument) {
    struct stat st;
    return strpbrk(argument, "*?") != nullptr && stat(argument, &st) != 0;
}

// Each argument is copied, so that the list is released in one way only.
static int append_expansion(ArgumentList *list, const char *pattern) {
    glob_t matches;
    int ok = 1;
    if (needs_expansion(pattern) && glob(pattern, 0, nullptr, &matches) == 0) {
        for (size_t i = 0; ok && i < matches.gl_pathc; i++)
            ok = argument_list_add(list, strdup(matches.gl_pathv[i]));
        globfree(&matches);
        return ok;
    }
    return argument_list_add(list, strdup(pattern));
}

int platform_expand_arguments(int argc, char **argv, char ***expanded) {
    ArgumentList list = {nullptr, 0, 0};
    int ok = argument_list_add(&list, strdup(argc > 0 ? argv[0] : "zuruvar"));
    for (int i = 1; ok && i < argc; i++)
        ok = append_expansion(&list, argv[i]);
    return argument_list_finish(&list, ok, expanded);
}
