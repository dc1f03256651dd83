/*
 * Stands in for the platform's file primitives over one in-memory folder, `fake`, whose names map
 * to shared FakeFile objects: two names holding one pointer are hard links of one file, and a file
 * lives on while any name or handle holds it. Handles are 1-based positions in `handles` and are
 * not reused until fake_reset. Every platform_ function except platform_write_pieces and
 * platform_write_error first passes through fails(), which logs it in `fake.trace`, counts it, and
 * either throws FakeKill before it acts or makes it report failure. Identities carry only the
 * file's id, so a renamed or relinked file keeps its identity.
 */
#include "fake_platform.h"

#include "platform/platform.h"

#include <cstring>

FakeFolder fake;

namespace {

// An open file: what it is, and whether it is still open.
struct FakeHandle {
    std::shared_ptr<FakeFile> file;
    bool open;
};

// Index plus one is the handle; closed entries stay, so later handles keep their numbers.
std::vector<FakeHandle> handles;
// fake_reset leaves this as it is, so file ids stay unique across tests in one process.
int next_id = 1;

} // namespace

void fake_reset() {
    fake = FakeFolder();
    handles.clear();
}

static std::shared_ptr<FakeFile> new_file(const std::string &bytes) {
    std::shared_ptr<FakeFile> file = std::make_shared<FakeFile>();
    file->id = next_id++;
    file->bytes = bytes;
    return file;
}

// A name already in use gets a new file with a new id; the old file survives only through other
// names or handles still holding it.
void fake_put(const std::string &name, const std::string &bytes, bool owned) {
    fake.names[name] = new_file(bytes);
    fake.names[name]->owned = owned;
}

bool fake_has(const std::string &name) {
    return fake.names.count(name) > 0;
}

std::string fake_bytes(const std::string &name) {
    return fake_has(name) ? fake.names[name]->bytes : std::string();
}

static intptr_t open_handle(std::shared_ptr<FakeFile> file) {
    handles.push_back({file, true});
    return (intptr_t)handles.size(); // never PLATFORM_NO_HANDLE
}

static FakeFile *file_of(intptr_t handle) {
    if (handle < 1 || (size_t)handle > handles.size() || !handles[handle - 1].open)
        return nullptr;
    return handles[handle - 1].file.get();
}

intptr_t fake_hold(const std::string &name) {
    return open_handle(fake.names.at(name));
}

// Counts the call; true when it is the one that fails. The call that stops
// the run does not happen.
static bool fails(const char *call) {
    fake.trace.push_back(call);
    int n = ++fake.calls;
    // Checked before fail_at, so a call numbered both kill_at and fail_at stops the run. E.g.
    // fail_at = 3 makes the third primitive called, whichever it is, report failure.
    if (n == fake.kill_at)
        throw FakeKill();
    return n == fake.fail_at;
}

static std::shared_ptr<FakeFile> at(const char *path) {
    auto found = fake.names.find(path);
    return found == fake.names.end() ? nullptr : found->second;
}

static uint32_t links_of(const FakeFile *file) {
    uint32_t links = 0;
    // Each name sharing this object counts as one link: after platform_link_beside the script's
    // file shows 2.
    for (const auto &name : fake.names)
        links += name.second.get() == file;
    return links;
}

static void identify(const FakeFile *file, FileIdentity *identity) {
    *identity = FileIdentity();
    // The other parts stay zero, so identities compare by file id alone.
    identity->part[0] = (uint64_t)file->id;
}

static void describe(const FakeFile *file, NameStatus *status) {
    status->kind = file->link ? NAME_LINK : NAME_FILE;
    identify(file, &status->identity);
    status->size = file->bytes.size();
    status->links = links_of(file);
    status->owned = file->owned;
    status->removable = 1;
}

int platform_is_script_unchanged(const ScriptFile *script, const char *path) {
    if (fails("is_script_unchanged"))
        return 0;
    FakeFile *held = file_of(script->lock);
    std::shared_ptr<FakeFile> named = at(path);
    // Same object at the name and same size; the bytes themselves are not compared.
    return held && named.get() == held && held->bytes.size() == script->size;
}

int platform_look_at(const ScriptFile *, const char *path, NameStatus *status) {
    *status = NameStatus();
    if (fails("look_at"))
        return 0;
    std::shared_ptr<FakeFile> file = at(path);
    if (file)
        describe(file.get(), status);
    // A missing name still returns 1, with the status left as a default NameStatus.
    return 1;
}

intptr_t platform_open_beside(const ScriptFile *, const char *path, NameStatus *status) {
    *status = NameStatus();
    if (fails("open_beside"))
        return PLATFORM_NO_HANDLE;
    std::shared_ptr<FakeFile> file = at(path);
    // Symbolic links are never opened here, only described by platform_look_at.
    if (!file || file->link)
        return PLATFORM_NO_HANDLE;
    describe(file.get(), status);
    return open_handle(file);
}

intptr_t platform_create_beside(const ScriptFile *, const char *path, int *taken,
                                FileIdentity *made) {
    *taken = 0;
    if (fails("create_beside"))
        return PLATFORM_NO_HANDLE;
    // Any existing name, link or file, counts as taken.
    if (at(path)) {
        *taken = 1;
        return PLATFORM_NO_HANDLE;
    }
    fake.names[path] = new_file("");
    identify(fake.names[path].get(), made);
    return open_handle(fake.names[path]);
}

int platform_link_beside(ScriptFile *, const char *path, const char *backup,
                         FileIdentity *made) {
    if (fails("link_beside"))
        return LINK_FAILED;
    if (!fake.hard_links)
        return LINK_UNSUPPORTED;
    if (at(backup))
        return LINK_NAME_TAKEN;
    std::shared_ptr<FakeFile> file = at(path);
    if (!file)
        return LINK_FAILED;
    fake.names[backup] = file;
    identify(file.get(), made);
    return LINK_MADE;
}

int platform_remove_beside(const ScriptFile *, const char *path,
                           const FileIdentity *identity) {
    if (fails("remove_beside"))
        return REMOVE_FAILED;
    std::shared_ptr<FakeFile> file = at(path);
    // A name now held by another file is refused, so this never removes what someone else put
    // there.
    if (!file || (uint64_t)file->id != identity->part[0])
        return REMOVE_OTHER;
    fake.names.erase(path);
    return REMOVE_DONE;
}

int platform_replace_file(ScriptFile *, const char *from, const char *to,
                          const FileIdentity *made) {
    if (fails("replace_file"))
        return REPLACE_FAILED;
    std::shared_ptr<FakeFile> copy = at(from);
    if (!copy || (uint64_t)copy->id != made->part[0])
        return REPLACE_FAILED;
    // Assigning `to` drops that name's hold on the old script, which survives only where a backup
    // name shares it.
    fake.names[to] = copy;
    fake.names.erase(from);
    return REPLACE_DONE;
}

void platform_restore_attributes(const char *, const ScriptFile *, int) {
    // Counted only: it changes nothing, but a kill or failure can be placed here.
    fails("restore_attributes");
}

int64_t platform_read_at(intptr_t handle, uint64_t offset, char *bytes, size_t length) {
    if (fails("read_at"))
        return -1;
    FakeFile *file = file_of(handle);
    if (!file)
        return -1;
    // Reading at or past the end returns 0, as end of file.
    if (offset >= file->bytes.size())
        return 0;
    size_t n = std::min(length, (size_t)(file->bytes.size() - offset));
    memcpy(bytes, file->bytes.data() + offset, n);
    return (int64_t)n;
}

int platform_write(intptr_t handle, const char *bytes, size_t length) {
    if (fails("write"))
        return WRITE_FAILED;
    FakeFile *file = file_of(handle);
    if (!file)
        return WRITE_FAILED;
    // Every write appends: handles keep no position, so the copy grows in call order.
    file->bytes.append(bytes, length);
    return WRITE_DONE;
}

int platform_write_pieces(intptr_t handle, const WritePiece *pieces, int count) {
    // Each piece is a separate counted write, so fail_at can land between pieces.
    for (int i = 0; i < count; i++)
        if (platform_write(handle, pieces[i].bytes, pieces[i].length) != WRITE_DONE)
            return WRITE_FAILED;
    return WRITE_DONE;
}

int platform_close_copy(intptr_t handle) {
    // Counted before closing: a kill leaves the handle open, a failure still closes it.
    bool failed = fails("close");
    if (handle >= 1 && (size_t)handle <= handles.size())
        handles[handle - 1].open = false;
    return !failed;
}

int platform_copy_permissions(intptr_t, const ScriptFile *) {
    return !fails("copy_permissions");
}

void platform_finish_permissions(intptr_t, const ScriptFile *) {
    fails("finish_permissions");
}

int platform_sync_copy(intptr_t) {
    return !fails("sync");
}

void platform_write_error(const char *message) {
    fake.said += message;
}
