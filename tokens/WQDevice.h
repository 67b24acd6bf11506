// Token device over a library with "HNXA_" entry points. The library registers the token's
// certificates itself. This device writes no log lines.
#pragma once

#include "tokens/DeviceBase.h"
#include "tokens/VendorApi.h"

class CWQDevice : public CDeviceBase {
public:
    // The pointers and the handle have no initialisers of their own; they must be null before
    // CloseDevice or OpenDevice tests them.
    CWQDevice() { ResetApi(); }
    ~CWQDevice() override;

    bool LoadProvider(std::string library) override;
    [[nodiscard]] bool GetCert(std::string& signCert, std::string& encCert) override;
    // In this and the next two methods, retryLeft stays untouched when no device can be opened.
    [[nodiscard]] bool VerifyPin(std::string pin, uint32_t& retryLeft) override;
    [[nodiscard]] bool ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) override;
    [[nodiscard]] bool GetRetryCount(uint32_t& retryLeft) override;
    bool RegistCert(std::string csp) override;
    // Registering a single certificate is not offered here, and false says so.
    bool RegistCurrentCert(std::string csp) override { return false; }
    bool UnRegistCert(std::string csp) override;

private:
    void ResetApi();
    // Returns at once when a handle is held, so operations can call it first each time.
    bool OpenDevice();
    void CloseDevice();
    // Needs an open device, as it passes m_hDevice on unchecked.
    [[nodiscard]] bool ReadCert(const std::string& container, ULONG kind, std::string& der);

    PFN_HNXA_ListDev m_pListDev;
    PFN_HNXA_EnumDev m_pEnumDev;
    PFN_HNXA_ConnectDev m_pConnectDev;
    PFN_HNXA_DisConnectDev m_pDisConnectDev;
    PFN_HNXA_Initialize m_pInitialize;
    PFN_HNXA_VerifyPIN m_pVerifyPIN;
    PFN_HNXA_ChangePIN m_pChangePIN;
    PFN_HNXA_GetPINCount m_pGetPINCount;
    PFN_HNXA_EnumContainer m_pEnumContainer;
    PFN_HNXA_ReadCert m_pReadCert;
    PFN_HNXA_RegisterAllCert m_pRegisterAllCert;
    PFN_HNXA_UnRegisterAllCert m_pUnRegisterAllCert;
    PFN_HNXA_RegisterSomeCert m_pRegisterSomeCert;
    PFN_HNXA_UnRegisterSomeCert m_pUnRegisterSomeCert;
    // Null while disconnected. It belongs to this object and must be closed while the library is
    // still loaded.
    HANDLE m_hDevice;
};
