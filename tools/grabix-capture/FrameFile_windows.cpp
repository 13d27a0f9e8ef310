// Frame files over CreateFileW, WriteFile and MoveFileExW.
#include "FrameFile.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "foundation/WindowsText.h"

namespace Vornet::Grabix::CaptureTool {
namespace {

// Converts UTF-8 paths to the UTF-16 the file calls take; messages keep the UTF-8 form.
// WriteFileComplete fills a .part file beside the target, closes it and then moves it over the
// final name, deleting it when a later step fails. CheckWritableFolder goes through the same
// conversion for its trial file.
std::wstring Wide(const std::string& path) { return std::filesystem::u8path(path).wstring(); }

}  // namespace

std::string WriteFileComplete(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const std::string temporary = path + ".part";
    const std::wstring wideTemporary = Wide(temporary);
    // Share mode 0 keeps others from opening the file while it is written. CREATE_ALWAYS empties a
    // .part file that is already there.
    const HANDLE file =
        CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "cannot create " + temporary + ": " + Windows::DescribeError(GetLastError(), temporary);
    }
    std::size_t done = 0;
    while (done < size) {
        DWORD count = 0;
        // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 << 24 bytes
        // (16 MiB): 40 MiB takes pieces of 16, 16 and 8.
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 24));
        if (!::WriteFile(file, data + done, piece, &count, nullptr) || count == 0) {
            // Read before the clean-up calls, which may replace the last error.
            const DWORD error = GetLastError();
            CloseHandle(file);
            DeleteFileW(wideTemporary.c_str());
            return "cannot write " + temporary + ": " +
                   (count == 0 && error == 0 ? "no progress" : Windows::DescribeError(error));
        }
        done += count;
    }
    // The handle must be closed before the move and the delete: with share mode 0 an open handle
    // would make both fail.
    if (!CloseHandle(file)) {
        const DWORD error = GetLastError();
        DeleteFileW(wideTemporary.c_str());
        return "cannot write " + temporary + ": " + Windows::DescribeError(error);
    }
    if (!MoveFileExW(wideTemporary.c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        const DWORD error = GetLastError();
        DeleteFileW(wideTemporary.c_str());
        return "cannot rename " + temporary + " to " + path + ": " + Windows::DescribeError(error);
    }
    return {};
}

std::string CheckWritableFolder(const std::string& path) {
    // Access rights on Windows come from ACLs, which only a try tells.
    const std::string probe = (std::filesystem::u8path(path) / ".grabix-capture-check").u8string();
    // CREATE_NEW fails when the name exists, so the trial never overwrites a file.
    // FILE_FLAG_DELETE_ON_CLOSE lets the CloseHandle below remove it.
    const HANDLE file = CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "cannot write into " + path + ": " + Windows::DescribeError(GetLastError(), path);
    }
    CloseHandle(file);
    return {};
}

}  // namespace Vornet::Grabix::CaptureTool
