// The process frame on Windows: the UTF-16 command line and environment, NUL
// for closed descriptors, no error dialog boxes.
#include "tools/common/Process.h"

// windows.h first: shellapi.h needs its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <memory>

#include "foundation/WindowsText.h"

namespace Vornet::Grabix::Tools {

// Adapts the process's surroundings on Windows for the tools. Command line, environment and paths
// are taken in their UTF-16 form and converted to UTF-8, and the standard descriptors and error
// mode are set up before a tool runs.
std::vector<std::string> CommandLineWords(int argc, char** argv) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!words) return {argv, argv + argc};
    struct LocalFreer {
        void operator()(wchar_t** memory) const noexcept { LocalFree(memory); }
    };
    // One LocalFree releases the array together with its strings, also when a conversion below
    // throws.
    const std::unique_ptr<wchar_t*, LocalFreer> owned(words);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(Windows::ToUtf8(words[i]));
    return result;
}

std::optional<std::string> EnvironmentVariable(const char* name) {
    // The path serves only as a converter from UTF-8 to UTF-16 here.
    const std::wstring wideName = std::filesystem::u8path(name).wstring();
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (!value) return std::nullopt;
    return Windows::ToUtf8(value);
}

std::filesystem::path PathFromUtf8(const std::string& text) { return std::filesystem::u8path(text); }

std::string PathToUtf8(const std::filesystem::path& path) { return Windows::ToUtf8(path.wstring()); }

void PrepareStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // -1 marks an invalid descriptor, -2 a standard one with no stream behind it.
        if (_get_osfhandle(fd) != -1 && _get_osfhandle(fd) != -2) continue;
        const int opened = _open("NUL", _O_RDONLY | _O_BINARY);
        // When _open already returned the wanted number, closing it would undo the work.
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
    // Adds to the current mode, so flags set earlier stay.
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace Vornet::Grabix::Tools
