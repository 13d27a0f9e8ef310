// The import engine's file operations on Windows: file handles, FlushFileBuffers,
// MoveFileExW with write-through, LockFileEx, long (\\?\) UTF-16 paths.
#include "support/FileIo.h"

#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace FileIo {

struct Access {
    static HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.handle); }
    static File Adopt(HANDLE handle) {
        File file;
        file.handle = reinterpret_cast<std::intptr_t>(handle);
        return file;
    }
};

namespace {

// The error of the last failed call: the conditions the engine tells apart
// in std::generic_category, any other code as the Windows error it is.
void SetLastError(std::error_code& error) {
    const DWORD code = GetLastError();
    switch (code) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            error = std::make_error_code(std::errc::file_exists);
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            break;
        case ERROR_ACCESS_DENIED:
            error = std::make_error_code(std::errc::permission_denied);
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            error = std::make_error_code(std::errc::no_space_on_device);
            break;
        case ERROR_LOCK_VIOLATION:
        case ERROR_SHARING_VIOLATION:
            error = std::make_error_code(std::errc::resource_unavailable_try_again);
            break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            error = std::make_error_code(std::errc::operation_not_supported);
            break;
        default:
            error.assign(static_cast<int>(code), std::system_category());
            break;
    }
}

// The path as the wide-character API takes it: absolute, with backslashes,
// and with the \\?\ prefix that lifts the MAX_PATH limit (the prefix also
// turns off the API's own normalisation, so the path is normalised here).
std::wstring SystemPath(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::path full = std::filesystem::absolute(path, ignored);
    if (full.empty()) full = path;
    std::wstring text = full.lexically_normal().make_preferred().wstring();
    if (text.rfind(L"\\\\?\\", 0) == 0) return text;
    if (text.size() >= 2 && text[1] == L':') return L"\\\\?\\" + text;
    if (text.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + text.substr(2);
    return text;
}

File Open(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
          std::error_code& error) {
    error.clear();
    const HANDLE handle = CreateFileW(SystemPath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return File();
    }
    return Access::Adopt(handle);
}

// The category of NotARegularFile.
class NotRegularCategoryType final : public std::error_category {
public:
    const char* name() const noexcept override { return "grabix-file-type"; }
    std::string message(int) const override { return "it is not a regular file (a pipe or a device)"; }
};

// Immortal: an import's thread may still describe an error while the
// process exits.
const std::error_category& NotRegularCategory() {
    static const NotRegularCategoryType* const category = new NotRegularCategoryType;
    return *category;
}

}  // namespace

void File::Close() noexcept {
    if (handle != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = kNone;
}

std::error_code NotARegularFile() { return std::error_code(1, NotRegularCategory()); }

File OpenForReading(const std::filesystem::path& path, std::error_code& error) {
    File file = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, error);
    // A pipe or a character device (a name such as CON) is no file to copy.
    if (file.IsOpen() && GetFileType(Access::Handle(file)) != FILE_TYPE_DISK) {
        file.Close();
        error = NotARegularFile();
    }
    return file;
}

File CreateForWriting(const std::filesystem::path& path, std::error_code& error) {
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken.
    return Open(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error);
}

std::size_t Read(File& file, void* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD count = 0;
        if (!ReadFile(Access::Handle(file), bytes + done, piece, &count, nullptr)) {
            SetLastError(error);
            return 0;
        }
        if (count == 0) break;
        done += count;
    }
    return done;
}

bool Write(File& file, const void* buffer, std::size_t size, std::error_code& error) {
    error.clear();
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t left = size - done;
        const DWORD piece = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD count = 0;
        if (!WriteFile(Access::Handle(file), bytes + done, piece, &count, nullptr)) {
            SetLastError(error);
            return false;
        }
        if (count == 0) {
            // A write that makes no progress is a full disk.
            error = std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        done += count;
    }
    return true;
}

bool Sync(File& file, std::error_code& error) {
    error.clear();
    if (FlushFileBuffers(Access::Handle(file))) return true;
    SetLastError(error);
    return false;
}

// Windows has no call to forget one file's cached pages; reads that must
// come from the disk would need an unbuffered handle.
void DropCache(File& /*file*/) noexcept {}

// Windows starts no write-back of a range on request; the final
// FlushFileBuffers writes everything.
void StartWriteBack(File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*length*/) noexcept {}

bool SyncDirectory(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    // Names are made durable by the write-through rename (Rename below); the
    // directory is still checked to be there, as on Linux.
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastError(error);
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

bool Rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error) {
    error.clear();
    if (MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    SetLastError(error);
    return false;
}

std::uint64_t FreeSpace(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    std::wstring directory = SystemPath(path);
    if (!directory.empty() && directory.back() != L'\\') directory += L'\\';
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr)) {
        SetLastError(error);
        return 0;
    }
    return available.QuadPart;
}

File LockExclusive(const std::filesystem::path& path, std::error_code& error) {
    File file = Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, error);
    if (!file.IsOpen()) return file;
    OVERLAPPED whole{};
    if (!LockFileEx(Access::Handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        SetLastError(error);
        return File();
    }
    return file;
}

std::string Describe(const std::error_code& error) {
    if (error.category() == std::system_category())
        return DescribeWindowsError(static_cast<unsigned long>(error.value()));
    return error.message();
}

}  // namespace FileIo
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
