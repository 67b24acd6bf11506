/*
 * Drives a token through function pointers resolved from a vendor library. LoadProvider has to
 * succeed first; after that, the calls that talk to the token go through OpenDevice, which
 * connects on first use and keeps the handle in m_hDevice for the next call. CloseDevice gives the
 * handle back, from the destructor or before another library is loaded.
 */
#include "tokens/WQDevice.h"

#include "tokens/CertStoreHelpers.h"

namespace {

constexpr ULONG kPinType = 1;
constexpr ULONG kListSize = 1024;

}  // namespace

// Clears the fields without disconnecting, so a live handle must go through CloseDevice first.
void CWQDevice::ResetApi() {
    m_pListDev = nullptr;
    m_pEnumDev = nullptr;
    m_pConnectDev = nullptr;
    m_pDisConnectDev = nullptr;
    m_pInitialize = nullptr;
    m_pVerifyPIN = nullptr;
    m_pChangePIN = nullptr;
    m_pGetPINCount = nullptr;
    m_pEnumContainer = nullptr;
    m_pReadCert = nullptr;
    m_pRegisterAllCert = nullptr;
    m_pUnRegisterAllCert = nullptr;
    m_pRegisterSomeCert = nullptr;
    m_pUnRegisterSomeCert = nullptr;
    m_hDevice = nullptr;
}

CWQDevice::~CWQDevice() {
    CloseDevice();
}

bool CWQDevice::LoadProvider(std::string library) {
    CloseDevice();  // handles of a library loaded before would outlive it
    if (!OpenModule(library))
        return false;
    // The chain stops at the first name that does not resolve; the library is accepted only when
    // all of them are found.
    bool all = Resolve("HNXA_ListDev", m_pListDev) && Resolve("HNXA_EnumDev", m_pEnumDev) &&
               Resolve("HNXA_ConnectDev", m_pConnectDev) && Resolve("HNXA_DisConnectDev", m_pDisConnectDev) &&
               Resolve("HNXA_Initialize", m_pInitialize) && Resolve("HNXA_VerifyPIN", m_pVerifyPIN) &&
               Resolve("HNXA_ChangePIN", m_pChangePIN) && Resolve("HNXA_GetPINCount", m_pGetPINCount) &&
               Resolve("HNXA_EnumContainer", m_pEnumContainer) && Resolve("HNXA_ReadCert", m_pReadCert) &&
               Resolve("HNXA_RegisterAllCert", m_pRegisterAllCert) &&
               Resolve("HNXA_UnRegisterAllCert", m_pUnRegisterAllCert) &&
               Resolve("HNXA_RegisterSomeCert", m_pRegisterSomeCert) &&
               Resolve("HNXA_UnRegisterSomeCert", m_pUnRegisterSomeCert);
    // Pointers resolved before the failure would lead into the unloaded module, so they are
    // cleared with it.
    if (!all) {
        FreeModule();
        ResetApi();
        return false;
    }
    m_bLoaded = true;
    return true;
}

bool CWQDevice::OpenDevice() {
    if (!m_bLoaded)
        return false;
    if (m_hDevice)
        return true;
    std::vector<std::string> names;
    if (!ReadFixedNameList(m_pEnumDev, kListSize, names) || names.empty())
        return false;
    // Connects to the first device listed; further tokens are not tried, even when this one fails.
    if (m_pConnectDev(names[0].c_str(), &m_hDevice) != 0) {
        // Null keeps the next OpenDevice from taking a failed connection for an open one.
        m_hDevice = nullptr;
        return false;
    }
    return true;
}

// A repeated call does nothing, since the first one leaves the handle null.
void CWQDevice::CloseDevice() {
    if (m_hDevice && m_pDisConnectDev)
        m_pDisConnectDev(m_hDevice);
    m_hDevice = nullptr;
}

bool CWQDevice::ReadCert(const std::string& container, ULONG kind, std::string& der) {
    return ReadCertBuffer(m_pReadCert, der, m_hDevice, container.c_str(), kind);
}

// Chooses by container name: "SIG" or "sig" is read with kind 2 into signCert, "ENC" or "enc" with
// kind 1 into encCert. If several names match, the last one read wins. True means that the
// containers were listed; an output without a match keeps the caller's value.
bool CWQDevice::GetCert(std::string& signCert, std::string& encCert) {
    if (!OpenDevice())
        return false;
    std::vector<std::string> names;
    if (!ReadFixedNameList(m_pEnumContainer, kListSize, names, m_hDevice))
        return false;
    for (const auto& name : names) {
        std::string der;
        if ((name.find("SIG") != std::string::npos || name.find("sig") != std::string::npos) &&
            ReadCert(name, 2, der))
            signCert = der;
        if ((name.find("ENC") != std::string::npos || name.find("enc") != std::string::npos) &&
            ReadCert(name, 1, der))
            encCert = der;
    }
    return true;
}

bool CWQDevice::VerifyPin(std::string pin, uint32_t& retryLeft) {
    if (!OpenDevice())
        return false;
    ULONG left = 0;
    ULONG code = m_pVerifyPIN(m_hDevice, kPinType, pin.c_str(), static_cast<ULONG>(pin.size()), &left);
    retryLeft = left;
    return code == 0;
}

bool CWQDevice::ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) {
    if (!OpenDevice())
        return false;
    // The caller sees this 10 if the library leaves the count unwritten.
    ULONG left = 10;
    ULONG code = m_pChangePIN(m_hDevice, kPinType, oldPin.c_str(), static_cast<ULONG>(oldPin.size()),
                              newPin.c_str(), static_cast<ULONG>(newPin.size()), &left);
    retryLeft = left;
    return code == 0;
}

bool CWQDevice::GetRetryCount(uint32_t& retryLeft) {
    if (!OpenDevice())
        return false;
    ULONG left = 10;
    ULONG code = m_pGetPINCount(m_hDevice, kPinType, &left);
    retryLeft = left;
    return code == 0;
}

bool CWQDevice::RegistCert(std::string csp) {
    if (!OpenDevice())
        return false;
    return m_pRegisterAllCert(m_hDevice) == 0;
}

// Works by provider name through DeleteMyCertsByProvider, so no token has to be connected.
bool CWQDevice::UnRegistCert(std::string csp) {
    DeleteMyCertsByProvider(csp);
    return true;
}
