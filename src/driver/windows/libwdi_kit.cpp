#include "driver/windows/libwdi_kit.h"

#include <windows.h>

#include <libwdi.h>

#include <memory>
#include <optional>
#include <string>

#include "driver/bus_access.h"
#include "driver/driver.h"
#include "driver/installer_exit_codes.h"
#include "driver/kit_result.h"
#include "driver/windows/private_folder.h"

namespace corvane::driver::windows_backend {
namespace {

constexpr const char* kInfName = "generated.inf";
constexpr UINT32 kPendingInstallationWaitMs = 120000;

// libwdi.dll, beside our program and nowhere else (no folder of the search path, not the current one),
// loaded when driver management first needs it: programs of ours that never check the driver do not
// depend on it being there.
struct Libwdi {
    decltype(&wdi_create_list) create_list = nullptr;
    decltype(&wdi_destroy_list) destroy_list = nullptr;
    decltype(&wdi_prepare_driver) prepare_driver = nullptr;
    decltype(&wdi_install_driver) install_driver = nullptr;
};

template <class Function>
bool resolve(HMODULE module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    return function != nullptr;
}

const Libwdi* libwdi() {
    static const std::optional<Libwdi> loaded = []() -> std::optional<Libwdi> {
        // By its full path: no folder is searched for it.
        auto program = make_system_paths()->executable();
        if (!program) return std::nullopt;
        const std::filesystem::path library = program->parent_path() / L"libwdi.dll";
        HMODULE module = ::LoadLibraryExW(library.c_str(), nullptr, 0);
        if (module == nullptr) return std::nullopt;
        Libwdi api;
        if (!resolve(module, "wdi_create_list", api.create_list) ||
            !resolve(module, "wdi_destroy_list", api.destroy_list) ||
            !resolve(module, "wdi_prepare_driver", api.prepare_driver) ||
            !resolve(module, "wdi_install_driver", api.install_driver))
            return std::nullopt;
        return api;  // kept loaded for the life of the process
    }();
    return loaded ? &*loaded : nullptr;
}

// libwdi's list, released when it goes out of scope.
struct ListDeleter {
    void operator()(wdi_device_info* list) const {
        if (list != nullptr) libwdi()->destroy_list(list);
    }
};
using DeviceList = std::unique_ptr<wdi_device_info, ListDeleter>;

// Every USB device but the hubs, already bound or not, names trimmed. `code` is libwdi's answer.
DeviceList create_list(const Libwdi& api, int& code) {
    wdi_options_create_list options{};
    options.list_all = TRUE;
    options.list_hubs = FALSE;
    options.trim_whitespaces = TRUE;
    wdi_device_info* list = nullptr;
    code = api.create_list(&list, &options);
    return DeviceList(code == WDI_SUCCESS ? list : nullptr);
}

bool is_calculator(const wdi_device_info& device) {
    return device.vid == kCalculatorVendorId && device.pid == kCalculatorProductId;
}

DeviceEntry entry_of(const wdi_device_info& device) {
    DeviceEntry entry;
    entry.vendor_id = device.vid;
    entry.product_id = device.pid;
    if (device.driver != nullptr) entry.driver = std::string(device.driver);
    if (device.device_id != nullptr) entry.instance_id = device.device_id;
    return entry;
}

// The calculator `entry` names, in `list`: the same device instance, or (where libwdi gave none) the first
// calculator.
wdi_device_info* find(wdi_device_info* list, const DeviceEntry& entry) {
    for (wdi_device_info* device = list; device != nullptr; device = device->next) {
        if (!is_calculator(*device)) continue;
        if (entry.instance_id.empty() ||
            (device->device_id != nullptr && entry.instance_id == device->device_id))
            return device;
    }
    return nullptr;
}

// libwdi's defaults but the driver: no vendor name, interface GUID or certificate subject of ours; the
// catalog made and signed with a certificate made on this computer; no WCID driver; libwdi's own INF.
int prepare(const Libwdi& api, wdi_device_info& device, const std::filesystem::path& folder) {
    wdi_options_prepare_driver options{};
    options.driver_type = WDI_WINUSB;
    // libwdi takes UTF-8 paths.
    const std::u8string path = folder.u8string();
    return api.prepare_driver(&device, reinterpret_cast<const char*>(path.c_str()), kInfName, &options);
}

}  // namespace

Result<std::vector<DeviceEntry>> LibwdiKit::list_calculators() {
    const Libwdi* api = libwdi();
    if (api == nullptr) return fail(kDriverToolsMissing);
    int code = WDI_SUCCESS;
    DeviceList list = create_list(*api, code);
    if (code == WDI_ERROR_NO_DEVICE) return std::vector<DeviceEntry>{};
    if (code != WDI_SUCCESS) return fail(enumeration_failure(code));
    std::vector<DeviceEntry> calculators;
    for (const wdi_device_info* device = list.get(); device != nullptr; device = device->next)
        if (is_calculator(*device)) calculators.push_back(entry_of(*device));
    return calculators;
}

OpenOutcome LibwdiKit::try_open() { return try_opening_calculator_on(usb_); }

Result<int> LibwdiKit::install(const DeviceEntry& entry) {
    const Libwdi* api = libwdi();
    if (api == nullptr) return fail(kDriverToolsMissing);
    int code = WDI_SUCCESS;
    DeviceList list = create_list(*api, code);
    if (code != WDI_SUCCESS) return code;
    wdi_device_info* device = find(list.get(), entry);
    if (device == nullptr) return kKitNoDevice;  // unplugged since the listing

    auto folder = PrivateFolder::create();
    if (!folder) return fail(kPackageFolderFailed);
    code = prepare(*api, *device, folder->path());
    if (code != WDI_SUCCESS) return code;
    wdi_options_install_driver options{};
    options.hWnd = nullptr;
    options.install_filter_driver = FALSE;
    options.pending_install_timeout = kPendingInstallationWaitMs;
    const std::u8string path = folder->path().u8string();
    return api->install_driver(device, reinterpret_cast<const char*>(path.c_str()), kInfName, &options);
}

Result<int> prepare_winusb_package(const DeviceEntry& entry, const std::filesystem::path& folder) {
    const Libwdi* api = libwdi();
    if (api == nullptr) return fail(kDriverToolsMissing);
    // A device of libwdi's own description, as the listing would give it: the package needs only the ids.
    wdi_device_info device{};
    device.vid = entry.vendor_id;
    device.pid = entry.product_id;
    std::string description = "TI-84 Plus CE";
    device.desc = description.data();
    return prepare(*api, device, folder);
}

}  // namespace corvane::driver::windows_backend
