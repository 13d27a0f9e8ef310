// The load routine of the capture factory module on Windows.
#include <windows.h>

// The factory keeps no per-thread state, so the loader need not call into it
// each time a thread of the host starts or ends: on process attach those
// notifications are turned off. The loader declines for a module with static
// thread-local storage, and every DLL that the GNU toolchain links carries the
// C runtime's TLS directory (for thread_local destructors): built with
// mingw-w64 the request has no effect, and the notifications keep reaching
// this routine, which ignores them. Static objects are built and destroyed by the
// C++ runtime's own entry point around this routine. Called by the Windows
// loader only, with its loader lock held: it must not load libraries, wait or
// take locks.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
