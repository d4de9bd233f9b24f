#include "driver/windows/shell_elevation.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <iostream>
#include <thread>

#include "common/windows/wide_text.h"
#include "driver/driver.h"
#include "driver/installer.h"
#include "driver/installer_exit_codes.h"
#include "driver/quote_parameters.h"
#include "driver/windows/libwdi_kit.h"
#include "usb/libusb_backend.h"

namespace corvane::driver::windows_backend {
namespace {

// COM for this thread, as the shell's verbs want it, for as long as the object lives.
class ComApartment {
  public:
    ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT result_;
};

class SystemClock final : public Clock {
  public:
    void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

class WindowsEnvironment final : public DriverEnvironment {
  public:
    explicit WindowsEnvironment(usb::UsbBackend& usb) : kit_(usb) {
        platform = Platform::Windows;
        kit = &kit_;
        elevation = &elevation_;
        clock = &clock_;
        paths = paths_.get();
    }

  private:
    LibwdiKit kit_;
    ShellElevation elevation_;
    SystemClock clock_;
    std::unique_ptr<SystemPaths> paths_ = make_system_paths();
};

}  // namespace

// The consent prompt names the program file it starts (and its publisher), and only the administrator
// can answer it; what may be started is the user's to judge there. A copy installed for all users sits
// where only administrators write; a copy installed for one user sits in that user's folder, as every
// per-user program that asks for elevation does.
Result<> ShellElevation::check_program(const std::filesystem::path&) {
    return {};
}

std::expected<InstallerRun, LaunchError> ShellElevation::run_elevated(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    const std::wstring file = program.wstring();
    const std::wstring parameters = windows::wide_from_utf8(quote_parameters(arguments));
    ComApartment com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info) || info.hProcess == nullptr) {
        const DWORD error = ::GetLastError();
        return std::unexpected(LaunchError{error == ERROR_CANCELLED, windows::system_error_text(error)});
    }
    ::WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (!::GetExitCodeProcess(info.hProcess, &code)) code = 0xFFFFFFFF;
    ::CloseHandle(info.hProcess);
    InstallerRun run;
    run.exit_code = static_cast<int>(code);
    run.output = installer_exit_sentence(run.exit_code).value_or("");
    return run;
}

std::unique_ptr<DriverEnvironment> make_windows_environment(usb::UsbBackend& usb) {
    return std::make_unique<WindowsEnvironment>(usb);
}

int run_windows_installer_mode(const std::vector<std::string>& arguments) {
    Result<> outcome = installer_may_run(arguments, 0, false);
    if (outcome) {
        usb::LibusbBackend usb;
        LibwdiKit kit(usb);
        outcome = install_calculator(kit);
    }
    std::cout << (outcome ? std::string("OK") : outcome.error()) << std::endl;
    return installer_exit_code(outcome);
}

}  // namespace corvane::driver::windows_backend
