// Token device over the older Koal tokens' own "CSP_" library. It works on the first token the
// library lists.
#pragma once

#include "tokens/DeviceBase.h"
#include "tokens/VendorApi.h"

class CKoalDevice : public CDeviceBase {
public:
    CKoalDevice() { ResetApi(); }
    ~CKoalDevice() override;

    bool LoadProvider(std::string library) override;
    [[nodiscard]] bool GetCert(std::string& signCert, std::string& encCert) override;
    [[nodiscard]] bool VerifyPin(std::string pin, uint32_t& retryLeft) override;
    [[nodiscard]] bool ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) override;
    [[nodiscard]] bool GetRetryCount(uint32_t& retryLeft) override;
    bool RegistCert(std::string csp) override;
    bool RegistCurrentCert(std::string csp) override { return false; }
    bool UnRegistCert(std::string csp) override;

private:
    void ResetApi();
    bool OpenDevice();
    void CloseDevice();
    // The container names of the open token (a 1024-byte list).
    [[nodiscard]] bool EnumContainers(std::vector<std::string>& names);
    // One certificate (kind 1 signing, 2 encryption) into a 4096-byte buffer.
    [[nodiscard]] bool ReadCert(const std::string& container, ULONG kind, std::string& der);
    // The PIN tries left after a PIN call, from "CSP_GetPINInfo" (10 when it tells none).
    uint32_t RetryAfterPinCall();

    PFN_CSP_ListDevice m_pListDevice;
    PFN_CSP_ConnectDevice m_pConnectDevice;
    PFN_CSP_DisconnectDevice m_pDisconnectDevice;
    PFN_CSP_VerifyPin m_pVerifyPin;
    PFN_CSP_ChangePin m_pChangePin;
    PFN_CSP_GetPINInfo m_pGetPINInfo;
    PFN_CSP_EnumContainer m_pEnumContainer;
    PFN_CSP_GetContainerState m_pGetContainerState;
    PFN_CSP_ReadCert m_pReadCert;
    HANDLE m_hDevice;
};
