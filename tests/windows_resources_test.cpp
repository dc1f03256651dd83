// What Windows reads of zuruvar.exe before it runs it: the version resource
// that Explorer shows under Properties, Details, and the application
// manifest. Both are read back through the system's own functions, as
// Windows reads them, not by looking at the bytes of the file. The version
// expected is the one the build hands the usage text too (cli/version.h).
#include "cli/version.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::wstring tool_path() {
    return fs::absolute(fs::u8path(ZURUVAR_EXE)).make_preferred().wstring();
}

static std::wstring widen(const std::string &ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// The licence's copyright line, which the program states as its own.
static std::string copyright_line() {
    std::string licence = read_file(ZURUVAR_LICENSE);
    size_t start = licence.find("\nCopyright ");
    if (start == std::string::npos)
        return "";
    start++;
    return licence.substr(start, licence.find('\n', start) - start);
}

// The version resource as GetFileVersionInfoW reads it, or empty.
static std::vector<char> version_block(const std::wstring &path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        block.clear();
    return block;
}

static std::wstring version_string(std::vector<char> &block, const wchar_t *table,
                                   const std::string &name) {
    std::wstring query =
        std::wstring(L"\\StringFileInfo\\") + table + L"\\" + widen(name);
    void *value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value)
        return L"<missing>";
    return std::wstring((const wchar_t *)value);
}

TEST(WindowsResources, VersionResourceSaysWhatTheProgramIs) {
    std::vector<char> block = version_block(tool_path());
    ASSERT_FALSE(block.empty()) << "no version resource; error " << GetLastError();

    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(sscanf(ZURUVAR_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    void *value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    const VS_FIXEDFILEINFO *fixed = (const VS_FIXEDFILEINFO *)value;
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD)MAKELONG(minor, major));
    EXPECT_EQ(fixed->dwFileVersionLS, (DWORD)MAKELONG(0, patch));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, (DWORD)VFT_APP);
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u); // not a debug build

    // The strings are found in the table that the translation names, as
    // Explorer finds them.
    ASSERT_TRUE(
        VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, 4u);
    const WORD *translation = (const WORD *)value;
    wchar_t table[9];
    swprintf(table, 9, L"%04x%04x", translation[0], translation[1]);
    EXPECT_EQ(std::wstring(table), L"040904b0"); // U.S. English, Unicode

    const std::string copyright = copyright_line();
    ASSERT_EQ(copyright.rfind("Copyright ", 0), 0u) << "no copyright line in LICENSE";
    const struct {
        const char *name;
        std::string expected;
    } strings[] = {
        {"FileDescription", "Patch a mod's script files"},
        {"ProductName", "zuruvar"},
        {"OriginalFilename", "zuruvar.exe"},
        {"FileVersion", ZURUVAR_VERSION},
        {"ProductVersion", ZURUVAR_VERSION},
        {"LegalCopyright", copyright},
        {"CompanyName", "the zuruvar developers"},
    };
    for (const auto &string : strings)
        EXPECT_EQ(version_string(block, table, string.name), widen(string.expected))
            << string.name;
}

// The manifest resource's text, found as the loader finds it.
static std::string manifest_text(const std::wstring &path) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return "";
    std::string text;
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const char *bytes = loaded ? (const char *)LockResource(loaded) : nullptr;
    if (bytes)
        text.assign(bytes, SizeofResource(module, found));
    FreeLibrary(module);
    return text;
}

// The supported systems as the activation context lists them now; the
// headers here still describe the older entry, without MaxVersionTested.
struct CompatibilityElement {
    GUID id;
    DWORD type;
    ULONGLONG max_version_tested;
};
struct CompatibilityList {
    DWORD count;
    CompatibilityElement elements[16];
};

TEST(WindowsResources, ManifestIsEmbeddedAndSaysHowToRunTheProgram) {
    std::wstring path = tool_path();
    std::string text = manifest_text(path);
    ASSERT_FALSE(text.empty()) << "no manifest resource (RT_MANIFEST, 1)";
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);

    // The system's own reading of it: the activation context it makes for
    // the program.
    ACTCTXW request = {};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE)
        << "the manifest does not parse; error " << GetLastError();

    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level = {};
    EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext,
                             &run_level, sizeof run_level, nullptr));
    EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);

    wchar_t setting[16] = L"";
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxSettingsW(
        0, context, L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
        L"longPathAware", setting, 16, &written));
    EXPECT_EQ(std::wstring(setting), L"true");

    // Windows 7, 8, 8.1, and 10 and 11 (one entry for both).
    const GUID supported[] = {
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
    };
    CompatibilityList compatibility = {};
    SIZE_T needed = 0;
    EXPECT_TRUE(QueryActCtxW(0, context, nullptr,
                             CompatibilityInformationInActivationContext, &compatibility,
                             sizeof compatibility, &needed));
    ASSERT_LE(compatibility.count, 16u);
    ASSERT_EQ(needed, offsetof(CompatibilityList, elements) +
                          compatibility.count * sizeof(CompatibilityElement));
    std::vector<GUID> listed;
    for (DWORD i = 0; i < compatibility.count; i++)
        if (compatibility.elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS)
            listed.push_back(compatibility.elements[i].id);
    EXPECT_EQ(listed.size(), sizeof supported / sizeof supported[0]);
    for (const GUID &os : supported) {
        size_t found = 0;
        for (const GUID &id : listed)
            found += IsEqualGUID(id, os);
        EXPECT_EQ(found, 1u) << "supportedOS {" << std::hex << os.Data1 << "-...}";
    }
    ReleaseActCtx(context);
}
