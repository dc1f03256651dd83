// The floor the tool is measured against: what any program doing the tool's
// work must do, without the work itself. For each script it reads every
// byte, as a scan must. For a script the tool commits it also writes as
// many bytes as the tool's copy holds to a new file, flushes them to the
// disk, links the backup and renames the new file over the script, as the
// tool's commit does, and once the last script of a folder is committed it
// flushes the folder, as the tool does. It parses nothing.
//
// Usage: zuruvar_floor SIZE SCRIPT [SIZE SCRIPT]...
// SIZE is the length of the tool's copy of SCRIPT, or -1 where the tool
// leaves the script as it is.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Every byte, a word at a time: about the cheapest read there is.
static uint64_t read_all(const char *bytes, size_t size) {
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        sum += word;
    }
    for (; i < size; i++)
        sum += (unsigned char)bytes[i];
    return sum;
}

// `size` bytes taken from the script's own, over and over where the copy is
// the longer, in writes of up to 1 MB.
static bool write_copy(const char *name, const char *bytes, size_t have, size_t size) {
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        size_t from = have ? done % have : 0;
        size_t chunk = size - done;
        if (chunk > have - from)
            chunk = have - from;
        if (chunk > (1u << 20))
            chunk = 1u << 20;
        ssize_t n = write(fd, bytes + from, chunk);
        ok = n > 0;
        done += ok ? (size_t)n : 0;
    }
    ok = ok && fdatasync(fd) == 0;
    return close(fd) == 0 && ok;
}

static bool pass(const char *path, long long copy_size, uint64_t *sum) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0)
        return false;
    size_t size = (size_t)st.st_size;
    void *view = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (view == MAP_FAILED)
        return false;
    *sum += read_all((const char *)view, size);
    char copy[4096], backup[4096];
    snprintf(copy, sizeof copy, "%s.new", path);
    snprintf(backup, sizeof backup, "%s.sdk", path);
    bool ok =
        copy_size < 0 || write_copy(copy, (const char *)view, size, (size_t)copy_size);
    munmap(view, size);
    close(fd);
    if (ok && copy_size >= 0)
        ok = link(path, backup) == 0 && rename(copy, path) == 0;
    return ok;
}

// The folder of `path`, as its path gives it ("." for none).
static void folder_of(const char *path, char *folder, size_t size) {
    const char *slash = strrchr(path, '/');
    if (!slash)
        snprintf(folder, size, ".");
    else
        snprintf(folder, size, "%.*s", (int)(slash - path + 1), path);
}

static bool flush_folder(const char *folder) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// Where the sum goes, so that the reads are not optimised away.
static volatile uint64_t read_sum;

int main(int argc, char **argv) {
    uint64_t sum = 0;
    static char pending[4096], folder[4096]; // the folder of the last commits
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!pass(argv[i + 1], atoll(argv[i]), &sum)) {
            fprintf(stderr, "zuruvar_floor: cannot pass %s\n", argv[i + 1]);
            return 1;
        }
        folder_of(argv[i + 1], folder, sizeof folder);
        if (pending[0] && strcmp(pending, folder) != 0) {
            flush_folder(pending);
            pending[0] = '\0';
        }
        if (atoll(argv[i]) >= 0)
            snprintf(pending, sizeof pending, "%s", folder);
    }
    if (pending[0])
        flush_folder(pending);
    read_sum = sum;
    return 0;
}
