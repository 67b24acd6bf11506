/*
 * Drives the older Koal tokens through the maker's CSP_ functions. LoadProvider resolves the whole
 * set or fails; OpenDevice then connects on first use and keeps the handle for later calls, until
 * a reload or the destructor closes it. Certificate work lists the containers and lets each name
 * decide which certificates to read. Removing registrations is the one operation that does not
 * open the token.
 */
#include "tokens/KoalDevice.h"

#include "foundation/Logger.h"
#include "tokens/CertStoreHelpers.h"

namespace {

constexpr ULONG kPinType = 2;
// ReadFixedNameList makes a single call with this many bytes, so a longer list is a failure, not a
// shortened result.
constexpr ULONG kListSize = 1024;
constexpr ULONG kMaxDevices = 8;

}  // namespace

// Forgets the handle without disconnecting it, so an open device must be closed before this is
// called.
void CKoalDevice::ResetApi() {
    m_pListDevice = nullptr;
    m_pConnectDevice = nullptr;
    m_pDisconnectDevice = nullptr;
    m_pVerifyPin = nullptr;
    m_pChangePin = nullptr;
    m_pGetPINInfo = nullptr;
    m_pEnumContainer = nullptr;
    m_pGetContainerState = nullptr;
    m_pReadCert = nullptr;
    m_hDevice = nullptr;
}

// The handle has to go back here: the base destructor, which runs afterwards, closes the module.
CKoalDevice::~CKoalDevice() {
    CloseDevice();
}

bool CKoalDevice::LoadProvider(std::string library) {
    ZEVA_TRACE_FUNCTION();
    ZEVA_LOG_INFO("DllName = %s. ", library.c_str());
    if (m_hDevice)
        CloseDevice();  // handles of a library loaded before would outlive it
    // OpenModule drops the previous module and clears m_bLoaded even when it fails, so after a
    // failed reload OpenDevice refuses to use the old pointers.
    if (!OpenModule(library))
        return false;
    // The chain stops at the first missing name, leaving some pointers set and others not;
    // ResetApi below clears that mixture.
    bool all = Resolve("CSP_ListDevice", m_pListDevice) && Resolve("CSP_ConnectDevice", m_pConnectDevice) &&
               Resolve("CSP_DisconnectDevice", m_pDisconnectDevice) &&
               Resolve("CSP_VerifyPin", m_pVerifyPin) && Resolve("CSP_ChangePin", m_pChangePin) &&
               Resolve("CSP_GetPINInfo", m_pGetPINInfo) && Resolve("CSP_EnumContainer", m_pEnumContainer) &&
               Resolve("CSP_GetContainerState", m_pGetContainerState) && Resolve("CSP_ReadCert", m_pReadCert);
    if (!all) {
        FreeModule();
        ResetApi();
        return false;
    }
    // Set only once every pointer is resolved, which is why the operations behind OpenDevice call
    // them without null tests.
    m_bLoaded = true;
    return true;
}

bool CKoalDevice::OpenDevice() {
    ZEVA_TRACE_FUNCTION();
    if (!m_bLoaded)
        return false;
    if (m_hDevice)
        return true;
    ULONG devices[kMaxDevices] = {};
    // In: the room in the array; out: the number of devices. A count of 0 or above 8 is refused.
    // With several tokens plugged in, the first one listed is used.
    ULONG count = kMaxDevices;
    ULONG code = m_pListDevice(devices, &count);
    if (code != 0 || count < 1 || count > kMaxDevices) {
        ZEVA_LOG_ERROR("CSP_ListDevice Failed! ulRet = %d.", static_cast<int>(code));
        return false;
    }
    if (m_pConnectDevice(devices[0], &m_hDevice) != 0) {
        // The failed call may have written to the handle, and a non-null value would pass for an
        // open device next time.
        m_hDevice = nullptr;
        ZEVA_LOG_ERROR("CSP_ConnectDevice Failed! DevList[0] = %ld.", static_cast<long>(devices[0]));
        return false;
    }
    ZEVA_LOG_INFO("CSP_ConnectDevice Successed! ");
    return true;
}

void CKoalDevice::CloseDevice() {
    ZEVA_TRACE_FUNCTION();
    if (m_hDevice && m_pDisconnectDevice)
        m_pDisconnectDevice(m_hDevice);
    m_hDevice = nullptr;
}

// Expects the device to be open already, as ReadCert does; the callers run OpenDevice first.
bool CKoalDevice::EnumContainers(std::vector<std::string>& names) {
    if (!ReadFixedNameList(m_pEnumContainer, kListSize, names, m_hDevice)) {
        ZEVA_LOG_ERROR("CSP_EnumContainer Failed!");
        return false;
    }
    return true;
}

// `kind` is 1 for the signature certificate and 2 for the encryption one. `der` keeps its old
// content on failure.
bool CKoalDevice::ReadCert(const std::string& container, ULONG kind, std::string& der) {
    return ReadCertBuffer(m_pReadCert, der, m_hDevice, container.c_str(), kind);
}

// True means the containers could be listed, not that a certificate was read. A failed read leaves
// the caller's string as it was, so pass empty strings and test them afterwards. If several
// containers supply the same kind, the last one read wins.
bool CKoalDevice::GetCert(std::string& signCert, std::string& encCert) {
    ZEVA_TRACE_FUNCTION();
    std::vector<std::string> names;
    if (!OpenDevice() || !EnumContainers(names))
        return false;
    auto readSign = [&](const std::string& name) {
        std::string der;
        if (ReadCert(name, 1, der)) {
            signCert = der;
            ZEVA_LOG_INFO("GetCert--Read sign certificate successed! ");
        } else {
            ZEVA_LOG_ERROR("GetCert--Read sign certificate failed! ");
        }
    };
    auto readEnc = [&](const std::string& name) {
        std::string der;
        if (ReadCert(name, 2, der)) {
            encCert = der;
            ZEVA_LOG_INFO("GetCert--Read encrypt certificate successed! ");
        } else {
            ZEVA_LOG_ERROR("GetCert--Read encrypt certificate failed! ");
        }
    };
    for (const auto& name : names) {
        ZEVA_LOG_INFO("GetCert--EnumContainer! ContName=%s! ", name.c_str());
        // The match is case-sensitive and SIG is tested first: "A1SIG" is read for signing only,
        // while "A1" or "a1sig" is read for both kinds.
        if (name.find("SIG") != std::string::npos) {
            readSign(name);
        } else if (name.find("ENC") != std::string::npos) {
            readEnc(name);
        } else {
            readSign(name);
            readEnc(name);
        }
    }
    return true;
}

// The query's own result is ignored so that it cannot hide the outcome of the PIN call. If it
// fails without writing, the 10 set here is returned.
uint32_t CKoalDevice::RetryAfterPinCall() {
    ULONG maxRetry = 10, left = 10, reserved = 0;
    m_pGetPINInfo(m_hDevice, kPinType, &maxRetry, &left, &reserved);
    return left;
}

bool CKoalDevice::VerifyPin(std::string pin, uint32_t& retryLeft) {
    ZEVA_TRACE_FUNCTION();
    if (!OpenDevice())
        return false;
    ULONG code = m_pVerifyPin(m_hDevice, pin.c_str(), static_cast<ULONG>(pin.size()), kPinType);
    // Asked after a right PIN as well as a wrong one. When the token cannot be opened, retryLeft
    // is left untouched.
    retryLeft = RetryAfterPinCall();
    return code == 0;
}

bool CKoalDevice::ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) {
    ZEVA_TRACE_FUNCTION();
    if (!OpenDevice())
        return false;
    ULONG code = m_pChangePin(m_hDevice, oldPin.c_str(), static_cast<ULONG>(oldPin.size()), newPin.c_str(),
                              static_cast<ULONG>(newPin.size()), kPinType);
    retryLeft = RetryAfterPinCall();
    return code == 0;
}

bool CKoalDevice::GetRetryCount(uint32_t& retryLeft) {
    ZEVA_TRACE_FUNCTION();
    if (!OpenDevice())
        return false;
    ULONG maxRetry = 10, left = 10, reserved = 0;
    ULONG code = m_pGetPINInfo(m_hDevice, kPinType, &maxRetry, &left, &reserved);
    // Set even when the query fails, so the count means something only if the result is true.
    retryLeft = left;
    return code == 0;
}

// Reads each certificate and adds it to the store together with the provider and container name of
// its key. True means the containers were listed, even if no certificate was added.
bool CKoalDevice::RegistCert(std::string csp) {
    ZEVA_TRACE_FUNCTION();
    std::vector<std::string> names;
    if (!OpenDevice() || !EnumContainers(names))
        return false;
    auto add = [&](const std::string& name, ULONG kind, uint32_t keySpec) {
        std::string der;
        // A certificate that cannot be registered leaves the others to go on.
        if (ReadCert(name, kind, der))
            (void)AddCertToMyWithKeyProv(der, csp, name, keySpec);
    };
    for (const auto& name : names) {
        if (name.find("SIG") != std::string::npos || name.find("sig") != std::string::npos) {
            // The two numbers cross: kind 1 goes with key spec 2, and kind 2 with key spec 1.
            // Swapping them would tie a certificate to the wrong key of the container.
            add(name, 1, 2);
        } else if (name.find("ENC") != std::string::npos || name.find("enc") != std::string::npos) {
            add(name, 2, 1);
        } else {
            // A name without a marker may hold either kind or both, so both are tried and an
            // unreadable one is skipped.
            add(name, 1, 2);
            add(name, 2, 1);
        }
    }
    return true;
}

bool CKoalDevice::UnRegistCert(std::string csp) {
    // Traced under the registration's name, as its log readers expect.
    CLogTrace trace("CKoalDevice::RegistCert", LogBaseName(__FILE__), __LINE__);
    // Works from the provider name alone, without OpenDevice, so it can run after the token is
    // pulled out.
    DeleteMyCertsByProvider(csp);
    return true;
}
