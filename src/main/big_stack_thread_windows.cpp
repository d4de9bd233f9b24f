// clang-format off
#include <windows.h>
#include <process.h>
// clang-format on

#include "common/windows/wide_text.h"
#include "main/big_stack_thread.h"

namespace corvane {

Result<> run_on_big_stack(std::size_t stack_bytes, std::function<void()> work) {
    // _beginthreadex, not CreateThread: the work uses the C runtime. The size is the stack's reservation.
    const uintptr_t thread = ::_beginthreadex(
        nullptr, static_cast<unsigned>(stack_bytes),
        [](void* data) -> unsigned {
            (*static_cast<std::function<void()>*>(data))();
            return 0;
        },
        &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) return fail(windows::system_error_text(::GetLastError()));
    const auto handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
    return {};
}

}  // namespace corvane
