/*
 * Drives a token through function pointers resolved from a vendor's SKF library. LoadProvider must
 * succeed first; after that the certificate, serial and PIN calls go through OpenDevice, which
 * connects on first use and keeps the device and application handles in members for later calls.
 * RegistCert and OpenDeviceTo work on handles of their own and leave those members alone. Handles
 * nest as device, application and container, and are closed from the inside out. Library failures
 * are reported as false, in places with a log line, and not as exceptions.
 */
#include "tokens/SKFDevice.h"

#include <cstring>

#include "foundation/Logger.h"
#include "tokens/CertStoreHelpers.h"

namespace {

// Both forms narrow the value to fit the %d of the log texts. A handle may lose its upper half in
// a 64-bit process, so the result is good only for logging.
int Num(ULONG value) {
    return static_cast<int>(value);
}
int Num(const void* handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

CSKFDevice::CSKFDevice() = default;

CSKFDevice::CSKFDevice(std::string vid) : m_vid(std::move(vid)) {}

// Runs before the base class is destroyed, while this class's handles and function pointers still
// exist.
CSKFDevice::~CSKFDevice() {
    CloseDevice();
}

bool CSKFDevice::LoadProvider(std::string library) {
    ZEVA_TRACE_FUNCTION();
    ZEVA_LOG_INFO("DllName = %s. ", library.c_str());
    CloseDevice();  // handles of a library loaded before would outlive it
    if (!OpenModule(library))
        return false;
    // The result is not tested: this call is optional, and a library without it still loads.
    if (m_vid == "5448")
        Resolve("SKF_ReadPCODE", m_pReadPCODE);
    // The chain stops at the first name that is missing, and one missing name rejects the whole
    // library. That is why the methods below test m_bLoaded and not each pointer.
    bool all = Resolve("SKF_EnumDev", m_pEnumDev) && Resolve("SKF_ConnectDev", m_pConnectDev) &&
               Resolve("SKF_DisConnectDev", m_pDisConnectDev) && Resolve("SKF_GetDevInfo", m_pGetDevInfo) &&
               Resolve("SKF_EnumApplication", m_pEnumApplication) &&
               Resolve("SKF_OpenApplication", m_pOpenApplication) &&
               Resolve("SKF_CloseApplication", m_pCloseApplication) &&
               Resolve("SKF_ChangePIN", m_pChangePIN) && Resolve("SKF_GetPINInfo", m_pGetPINInfo) &&
               Resolve("SKF_VerifyPIN", m_pVerifyPIN) && Resolve("SKF_OpenContainer", m_pOpenContainer) &&
               Resolve("SKF_CloseContainer", m_pCloseContainer) &&
               Resolve("SKF_EnumContainer", m_pEnumContainer) &&
               Resolve("SKF_GetContainerType", m_pGetContainerType) &&
               Resolve("SKF_ExportCertificate", m_pExportCertificate);
    if (!all) {
        FreeModule();
        // The address would point into the freed library, and GetHTDeviceType decides by this
        // pointer whether to make the call.
        m_pReadPCODE = nullptr;
        return false;
    }
    m_bLoaded = true;
    return true;
}

// The leading arguments are passed unchanged to both calls. For the names "A" and "B" the first
// call sets size to 5 (two names with their terminators and a closing zero), the second fills a
// 5-byte buffer, and the split gives two names. A size of 0 is a success with an empty list, so
// callers that need a name must test for that themselves.
template <typename Fn, typename... Args>
bool CSKFDevice::ReadNameList(Fn fn, std::vector<std::string>& names, ULONG& code, ULONG& size,
                              Args... args) {
    names.clear();
    size = 0;
    code = fn(args..., nullptr, &size);
    if (code != SAR_OK)
        return false;
    if (size == 0)
        return true;
    std::vector<char> list(size, '\0');
    ULONG given = size;
    code = fn(args..., list.data(), &size);
    // A size above the buffer's would make the split read past its end.
    if (code != SAR_OK || size > given)
        return false;
    names = SplitNameList(list.data(), size);
    return true;
}

// Handles already held are reused without a call to the library. Otherwise the result is all or
// nothing: either both handles are set or both are null.
bool CSKFDevice::OpenDevice() {
    if (!m_bLoaded)
        return false;
    if (m_hApplication && m_hDevice)
        return true;
    CLogger* log = CLogger::GetInstance(0);
    bool ok = false;
    // The loop runs once; each break leads to the one cleanup after it.
    do {
        std::vector<std::string> devices;
        ULONG code = 0, size = 0;
        // The shortest list with a name in it takes 3 bytes: one character, its terminator and the
        // closing zero.
        if (!ReadNameList(m_pEnumDev, devices, code, size, BOOL(1)) || size < 3 || devices.empty()) {
            log->Info("SKF_EnumDev Failed! errCode:%d ulDevListSize:%d", Num(code), Num(size));
            break;
        }
        code = m_pConnectDev(devices[0].c_str(), &m_hDevice);
        if (code != SAR_OK) {
            log->Info("SKF_ConnectDev Failed! errCode:%d szDevList:%s m_hDevice:%d", Num(code),
                      devices[0].c_str(), Num(m_hDevice));
            // Whatever the failed call left in the handle must not reach CloseDevice, which would
            // disconnect it. The application handle below is cleared for the same reason.
            m_hDevice = nullptr;
            break;
        }
        std::vector<std::string> apps;
        if (!ReadNameList(m_pEnumApplication, apps, code, size, m_hDevice) || apps.empty()) {
            log->Info("SKF_EnumApplication Failed! errCode:%d m_hDevice:%d ulAppNameSize:%d", Num(code),
                      Num(m_hDevice), Num(size));
            break;
        }
        code = m_pOpenApplication(m_hDevice, apps[0].c_str(), &m_hApplication);
        if (code != SAR_OK) {
            log->Info("SKF_OpenApplication Failed! errCode:%d szAppName:%s m_hApplication:%d", Num(code),
                      apps[0].c_str(), Num(m_hApplication));
            m_hApplication = nullptr;
            break;
        }
        ok = true;
    } while (false);
    // A device that connected but whose application did not open is disconnected here.
    if (!ok)
        CloseDevice();
    return ok;
}

// The application is closed before the device it belongs to. Both handles are then nulled, so a
// repeated call does nothing and the next OpenDevice connects anew.
void CSKFDevice::CloseDevice() {
    if (!m_bLoaded)
        return;
    if (m_hApplication)
        m_pCloseApplication(m_hApplication);
    m_hApplication = nullptr;
    if (m_hDevice)
        m_pDisConnectDev(m_hDevice);
    m_hDevice = nullptr;
}

// Takes the first container of type 1 or 2 that holds a signing certificate. On true the container
// is still open and the caller must close it; on false none is left open and the outputs are
// unchanged.
bool CSKFDevice::FindCertContainer(HAPPLICATION application, HCONTAINER& container, std::string& name) {
    if (!m_bLoaded)
        return false;
    std::vector<std::string> names;
    ULONG code = 0, size = 0;
    if (!ReadNameList(m_pEnumContainer, names, code, size, application) || size == 0 || names.empty())
        return false;
    for (const auto& candidate : names) {
        HCONTAINER handle = nullptr;
        if (m_pOpenContainer(application, candidate.c_str(), &handle) != SAR_OK)
            continue;
        ULONG type = 0;
        ULONG length = 0;
        // The export with a null buffer only asks for the certificate's length. A container that
        // holds just an encryption certificate fails this test and is passed over.
        if (m_pGetContainerType(handle, &type) != SAR_OK || (type != 1 && type != 2) ||
            m_pExportCertificate(handle, 1, nullptr, &length) != SAR_OK || length == 0) {
            m_pCloseContainer(handle);
            continue;
        }
        container = handle;
        name = candidate;
        return true;
    }
    return false;
}

bool CSKFDevice::ExportCert(HCONTAINER container, bool sign, std::string& der) {
    return ReadCertBuffer(m_pExportCertificate, der, container, sign ? 1 : 0);
}

// True means that a container was found, not that both certificates were read. A certificate that
// fails to export leaves its output string as it was, so the caller should pass empty strings and
// look at each one.
bool CSKFDevice::GetCert(std::string& signCert, std::string& encCert) {
    ZEVA_TRACE_FUNCTION();
    if (!OpenDevice()) {
        ZEVA_LOG_ERROR("GetCert--Open device failed! ");
        return false;
    }
    ZEVA_LOG_INFO("GetCert--Open device successed! ");
    HCONTAINER container = nullptr;
    std::string name;
    if (!FindCertContainer(m_hApplication, container, name)) {
        ZEVA_LOG_ERROR("GetCert--Open container failed! ");
        return false;
    }
    ZEVA_LOG_INFO("GetCert--Open container successed! ContName=%s! ", name.c_str());
    std::string der;
    if (ExportCert(container, true, der)) {
        signCert = der;
        ZEVA_LOG_INFO("GetCert--Read sign certificate successed! ");
    } else {
        ZEVA_LOG_ERROR("GetCert--Read sign certificate failed! ");
    }
    if (ExportCert(container, false, der)) {
        encCert = der;
        ZEVA_LOG_INFO("GetCert--Read encrypt certificate successed! ");
    } else {
        ZEVA_LOG_ERROR("GetCert--Read encrypt certificate failed! ");
    }
    // Only the container is closed; the device and application stay open for the next call.
    m_pCloseContainer(container);
    return true;
}

bool CSKFDevice::GetDeviceSn(std::string& serial) {
    ZEVA_TRACE_FUNCTION();
    bool open = OpenDevice();
    if (open) {
        // The whole record, so that a library writing all of it stays inside our memory.
        DEVINFO info;
        // The call's result is not tested, so zeroed memory makes the serial empty when the
        // library writes nothing.
        std::memset(&info, 0, sizeof(info));
        m_pGetDevInfo(m_hDevice, &info);
        // The length is bounded because a serial that fills the field may have no terminator.
        serial.assign(info.SerialNumber, strnlen(info.SerialNumber, sizeof(info.SerialNumber)));
    }
    ZEVA_LOG_INFO("DeviceSn = %s. ", serial.c_str());
    return open;
}

// The code is told as a signed decimal text: 0xFFFFFFFF becomes "-1". It stays "0" when the
// library's call sets nothing. The product is left unchanged if the token cannot be opened.
bool CSKFDevice::GetHTDeviceType(std::string& product) {
    ZEVA_TRACE_FUNCTION();
    bool open = OpenDevice();
    if (open) {
        ULONG code = 0;
        if (m_pReadPCODE)
            m_pReadPCODE(m_hDevice, &code);
        // Without the product-code call the token has no product code to tell.
        product = m_pReadPCODE ? std::to_string(static_cast<int32_t>(code)) : std::string();
    }
    ZEVA_LOG_INFO("HTDeviceType = %s. ", product.c_str());
    return open;
}

// The output is written only on success, so the starting value of 10 never stands in for a failed
// query.
bool CSKFDevice::GetRetryCount(uint32_t& retryLeft) {
    ULONG maxRetry = 10, left = 10;
    BOOL defaultPin = 0;
    if (!OpenDevice() ||
        m_pGetPINInfo(m_hApplication, SKF_USER_TYPE, &maxRetry, &left, &defaultPin) != SAR_OK)
        return false;
    retryLeft = left;
    return true;
}

// The count is handed out only when the library refuses the PIN, and is 10 if the library did not
// set it. After a success, or when the token cannot be opened, retryLeft keeps the caller's value,
// so false alone does not prove that a try was used up.
bool CSKFDevice::VerifyPin(std::string pin, uint32_t& retryLeft) {
    if (!OpenDevice())
        return false;
    ULONG count = 10;
    if (m_pVerifyPIN(m_hApplication, SKF_USER_TYPE, pin.c_str(), &count) == SAR_OK)
        return true;
    retryLeft = count;
    return false;
}

// Reports the tries left by the same rules as VerifyPin; they count for the old PIN.
bool CSKFDevice::ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) {
    if (!OpenDevice())
        return false;
    ULONG count = 10;
    if (m_pChangePIN(m_hApplication, SKF_USER_TYPE, oldPin.c_str(), newPin.c_str(), &count) == SAR_OK)
        return true;
    retryLeft = count;
    return false;
}

// Opens and closes each container itself, while the application stays the caller's to close. A
// container that fails to open or has type 0 is skipped. Unlike FindCertContainer it does not ask
// for a signing certificate, so one with only an encryption certificate is still registered.
void CSKFDevice::RegistContainers(HAPPLICATION application, const std::vector<std::string>& containers,
                                  const std::string& csp) {
    for (const auto& name : containers) {
        HCONTAINER container = nullptr;
        if (m_pOpenContainer(application, name.c_str(), &container) != SAR_OK)
            continue;
        ULONG type = 0;
        if (m_pGetContainerType(container, &type) != SAR_OK || type == 0) {
            m_pCloseContainer(container);
            continue;
        }
        std::string der;
        // A certificate that cannot be registered leaves the others to go on.
        if (ExportCert(container, true, der))
            (void)AddCertToMyWithKeyProv(der, csp, name, 2);
        if (ExportCert(container, false, der))
            (void)AddCertToMyWithKeyProv(der, csp, name, 1);
        m_pCloseContainer(container);
    }
}

// Covers each listed device and each of its applications, not just the first ones. A device or
// application that fails is skipped, and the result is true once the devices could be listed, even
// if nothing was registered.
bool CSKFDevice::RegistCert(std::string csp) {
    ZEVA_TRACE_FUNCTION();
    if (!m_bLoaded)
        return false;
    std::vector<std::string> devices;
    ULONG code = 0, size = 0;
    if (!ReadNameList(m_pEnumDev, devices, code, size, BOOL(1))) {
        ZEVA_LOG_ERROR("RegistCert--Enum device failed! ");
        return false;
    }
    for (const auto& deviceName : devices) {
        DEVHANDLE device = nullptr;
        if (m_pConnectDev(deviceName.c_str(), &device) != SAR_OK)
            continue;
        ZEVA_LOG_INFO("RegistCert--Open Dev successed! ");
        std::vector<std::string> apps;
        if (ReadNameList(m_pEnumApplication, apps, code, size, device)) {
            for (const auto& appName : apps) {
                HAPPLICATION application = nullptr;
                if (m_pOpenApplication(device, appName.c_str(), &application) != SAR_OK)
                    continue;
                ZEVA_LOG_INFO("RegistCert--Open App successed! ");
                std::vector<std::string> containers;
                if (ReadNameList(m_pEnumContainer, containers, code, size, application))
                    RegistContainers(application, containers, csp);
                m_pCloseApplication(application);
            }
        }
        // Reached also when the applications could not be listed, so each connected device is
        // released.
        m_pDisConnectDev(device);
    }
    return true;
}

// Registers only the containers of the application that OpenDevice holds, and leaves it open
// afterwards.
bool CSKFDevice::RegistCurrentCert(std::string csp) {
    // Traced under the name of the full registration, as its log readers expect.
    CLogTrace trace("CSKFDevice::RegistCert", LogBaseName(__FILE__), __LINE__);
    if (!OpenDevice()) {
        ZEVA_LOG_ERROR("RegistCert--Open device failed! ");
        return false;
    }
    ZEVA_LOG_INFO("RegistCert--Open device successed! ");
    std::vector<std::string> names;
    // The list goes into a fixed 1024-byte buffer, where RegistCert asks for the size first.
    if (!ReadFixedNameList(m_pEnumContainer, 1024, names, m_hApplication)) {
        ZEVA_LOG_ERROR("RegistCert--SKF_EnumContainer failed! ");
        return false;
    }
    RegistContainers(m_hApplication, names, csp);
    return true;
}

// Needs neither a token nor a loaded library. The first deletion depends on the given CSP, the
// second only on the issuer, and the result is true whatever they find.
bool CSKFDevice::UnRegistCert(std::string csp) {
    DeleteMyCertsByProvider(csp);
    DeleteAddressBookCertsByIssuer("ZEVA");
    return true;
}

// On true the caller owns both handles and must close the application, then the device;
// CloseDevice knows nothing of them. If no library is loaded, the outputs are not touched; any
// later failure leaves both null.
bool CSKFDevice::OpenDeviceTo(DEVHANDLE& device, HAPPLICATION& application) {
    if (!m_bLoaded)
        return false;
    device = nullptr;
    application = nullptr;
    char devList[128] = {};
    char appList[128] = {};
    ULONG size = sizeof(devList);
    bool ok = false;
    do {
        // The size goes in as the buffer's room and comes back as the list's length. A length
        // above the room is refused before the split can read beyond the array.
        if (m_pEnumDev(1, devList, &size) != SAR_OK || size > sizeof(devList))
            break;
        auto devices = SplitNameList(devList, size);
        if (devices.empty() || m_pConnectDev(devices[0].c_str(), &device) != SAR_OK) {
            device = nullptr;
            break;
        }
        // Set again because the device listing replaced it with its own length, which would
        // misstate the room in appList.
        size = sizeof(appList);
        if (m_pEnumApplication(device, appList, &size) != SAR_OK || size > sizeof(appList))
            break;
        auto apps = SplitNameList(appList, size);
        if (apps.empty() || m_pOpenApplication(device, apps[0].c_str(), &application) != SAR_OK) {
            application = nullptr;
            break;
        }
        ok = true;
    } while (false);
    // When the application step fails, the device connected above is released here, so a false
    // result leaves the caller nothing to close.
    if (!ok) {
        if (application)
            m_pCloseApplication(application);
        if (device)
            m_pDisConnectDev(device);
        device = nullptr;
        application = nullptr;
    }
    return ok;
}
