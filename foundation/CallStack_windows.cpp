// Call stacks as text on Windows: frames walked with the GCC unwinder (it reads
// the modules' unwind tables, so frames without frame pointers are not lost),
// each named by its module and offset, and by function, file and line where
// dbghelp finds symbols for the address.
#include <windows.h>
// dbghelp.h needs the declarations of windows.h first.
#include <dbghelp.h>
#include <cxxabi.h>
#include <unwind.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CallStack.h"
#include "foundation/WindowsText.h"

namespace Vornet {
namespace {

constexpr std::size_t kMaxFrames = 128;

struct FrameCollector {
    std::vector<std::uintptr_t> addresses;
    // Frames to drop at the top: the collector's own ones.
    std::size_t skip = 0;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
    auto* collector = static_cast<FrameCollector*>(argument);
    const std::uintptr_t address = _Unwind_GetIP(context);
    if (address == 0) return _URC_END_OF_STACK;
    if (collector->skip > 0) {
        --collector->skip;
        return _URC_NO_REASON;
    }
    collector->addresses.push_back(address);
    return collector->addresses.size() < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// "GrabixFoundation.dll+0x1a2b": the module's file name and the offset of
// `address` in it; just the address when no module holds it.
std::string ModuleAndOffset(std::uintptr_t address) {
    char offset[32];
    HMODULE module = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(address), &module)) {
        wchar_t name[MAX_PATH];
        const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
        if (length > 0 && length < MAX_PATH) {
            std::wstring file(name, length);
            const std::size_t slash = file.find_last_of(L"\\/");
            if (slash != std::wstring::npos) file.erase(0, slash + 1);
            std::snprintf(offset, sizeof offset, "+0x%lx",
                          static_cast<unsigned long>(address - reinterpret_cast<std::uintptr_t>(module)));
            return Windows::ToUtf8(file) + offset;
        }
    }
    std::snprintf(offset, sizeof offset, "0x%lx", static_cast<unsigned long>(address));
    return offset;
}

// Export-table names of C++ functions are mangled; debug information gives
// plain names. Either way the result is for people.
std::string Demangled(const char* name) {
    if (name[0] != '_' || name[1] != 'Z') return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The dbghelp session of this library. dbghelp is single-threaded, so every
// call into it is made under `mutex`. The session uses its own duplicate of
// the process handle as its identifier, so that a host with a dbghelp session
// of its own on GetCurrentProcess() is not disturbed.
class SymbolSession {
public:
    static SymbolSession& Instance() {
        // Deliberately immortal: call stacks may be taken while static objects
        // of other modules are destroyed at exit.
        static SymbolSession* const session = new SymbolSession();
        return *session;
    }

    std::mutex mutex;

    // True when symbols can be looked up; picks up modules loaded since the
    // last call. Called with `mutex` held.
    bool ReadyLocked() {
        if (!tried) {
            tried = true;
            if (DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                                DUPLICATE_SAME_ACCESS)) {
                SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS |
                              SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
                ready = SymInitializeW(process, nullptr, TRUE) != FALSE;
            }
            return ready;
        }
        if (ready) SymRefreshModuleList(process);
        return ready;
    }

    // " at <function>" and " (<file>:<line>)" where the symbols tell them.
    // Called with `mutex` held and ReadyLocked() true.
    void DescribeLocked(std::uintptr_t address, std::string& function, std::string& location) {
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + kMaxName];
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = kMaxName;
        DWORD64 displacement = 0;
        if (SymFromAddr(process, address, &displacement, symbol) && symbol->NameLen > 0) {
            symbol->Name[kMaxName - 1] = '\0';
            function = Demangled(symbol->Name);
        }
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        if (SymGetLineFromAddr64(process, address, &column, &line) && line.FileName) {
            location = std::string(line.FileName) + ":" + std::to_string(line.LineNumber);
        }
    }

private:
    static constexpr DWORD kMaxName = 1024;

    SymbolSession() = default;

    bool tried = false;
    bool ready = false;
    HANDLE process = nullptr;
};

}  // namespace

std::string GetCallStack() {
    FrameCollector collector;
    collector.addresses.reserve(kMaxFrames);
    // This function's own frame: the stack starts at the caller.
    collector.skip = 1;
    _Unwind_Backtrace(&CollectFrame, &collector);

    std::string text;
    SymbolSession& symbols = SymbolSession::Instance();
    std::lock_guard<std::mutex> lock(symbols.mutex);
    const bool named = symbols.ReadyLocked();
    for (std::size_t index = 0; index < collector.addresses.size(); ++index) {
        // Each frame's address is a return address, just past the call: the
        // symbols are looked up for the call instruction itself.
        const std::uintptr_t address = collector.addresses[index];
        const std::uintptr_t inCall = address - 1;
        std::string function;
        std::string location;
        if (named) symbols.DescribeLocked(inCall, function, location);
        char number[16];
        std::snprintf(number, sizeof number, "%2u# ", static_cast<unsigned>(index));
        text += number;
        if (!function.empty()) text += function + " in ";
        text += ModuleAndOffset(address);
        if (!location.empty()) text += " at " + location;
        text += '\n';
    }
    return text;
}

}  // namespace Vornet
