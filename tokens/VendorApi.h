// The calling interfaces of the three token library families the program speaks: the SKF
// cryptographic token interface, the "CSP_" library and the "HNXA_" library. Every call returns 0
// for success and another value as its failure code. ULONG is 32 bits wide on every platform.
#pragma once

#include <cstdint>

extern "C" {

// A fixed-width type, because unsigned long has 64 bits on 64-bit Linux: the libraries write
// through ULONG pointers, and a wider type would also move the fields of DEVINFO.
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef void* HANDLE;
// All handle types are the same void*, so the compiler does not notice a device handle passed
// where an application or container handle is due.
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

// ---- SKF ----

#pragma pack(push, 1)
typedef struct Struct_Version {
    BYTE major;
    BYTE minor;
} VERSION;

// The library fills this structure by byte offset, so order, sizes and packing must stay. The
// fields before AlgSymCap take 2 + 64 + 64 + 32 + 32 + 2 + 2 = 198 bytes; default alignment would
// move it to 200. With eight ULONGs and the reserved bytes the whole is 198 + 32 + 64 = 294 bytes.
typedef struct Struct_DEVINFO {
    VERSION Version;
    char Manufacturer[64];
    char Issuer[64];
    char Label[32];
    char SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    BYTE Reserved[64];
} DEVINFO;
#pragma pack(pop)

#define SAR_OK 0x00000000u
#define SAR_FAIL 0x0A000001u
#define SAR_INVALIDPARAMERR 0x0A000006u
#define SAR_BUFFER_TOO_SMALL 0x0A000020u
#define SAR_DEVICE_REMOVED 0x0A000023u
// Kept apart from SAR_PIN_LOCKED: after a wrong PIN another try is possible, after a lock it is
// not.
#define SAR_PIN_INCORRECT 0x0A000024u
#define SAR_PIN_LOCKED 0x0A000025u
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002Eu

// Goes in as ulPINType of the SKF PIN calls.
#define SKF_USER_TYPE 1u  // the user PIN

// Names come back one after another, each ended by a zero byte, with one more zero after the last:
// "A" and "BC" need 2 + 3 + 1 = 6 bytes. A null list asks only for the size, which pulSize then
// holds.
typedef ULONG (*PFN_SKF_EnumDev)(BOOL bPresent, char* szNameList, ULONG* pulSize);
typedef ULONG (*PFN_SKF_ConnectDev)(const char* szName, DEVHANDLE* phDev);
typedef ULONG (*PFN_SKF_DisConnectDev)(DEVHANDLE hDev);
typedef ULONG (*PFN_SKF_GetDevInfo)(DEVHANDLE hDev, DEVINFO* pDevInfo);
typedef ULONG (*PFN_SKF_EnumApplication)(DEVHANDLE hDev, char* szAppName, ULONG* pulSize);
// Opens the second level of the SKF chain: device, application, container. Each handle comes from
// the one above it, so they are closed in the reverse order.
typedef ULONG (*PFN_SKF_OpenApplication)(DEVHANDLE hDev, const char* szAppName, HAPPLICATION* phApplication);
typedef ULONG (*PFN_SKF_CloseApplication)(HAPPLICATION hApplication);
typedef ULONG (*PFN_SKF_ChangePIN)(HAPPLICATION hApplication, ULONG ulPINType, const char* szOldPin,
                                   const char* szNewPin, ULONG* pulRetryCount);
// Reads the remaining tries without presenting a PIN, so asking does not use one up.
typedef ULONG (*PFN_SKF_GetPINInfo)(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                    ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
// Takes the application handle, not the device handle: in SKF the PIN belongs to an application.
typedef ULONG (*PFN_SKF_VerifyPIN)(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN,
                                   ULONG* pulRetryCount);
typedef ULONG (*PFN_SKF_OpenContainer)(HAPPLICATION hApplication, const char* szContainerName,
                                       HCONTAINER* phContainer);
typedef ULONG (*PFN_SKF_CloseContainer)(HCONTAINER hContainer);
typedef ULONG (*PFN_SKF_EnumContainer)(HAPPLICATION hApplication, char* szContainerName, ULONG* pulSize);
typedef ULONG (*PFN_SKF_GetContainerType)(HCONTAINER hContainer, ULONG* pulContainerType);
// bSignFlag chooses the signing certificate when true and the encryption certificate when false. A
// null pbCert asks for the length only.
typedef ULONG (*PFN_SKF_ExportCertificate)(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                           ULONG* pulCertLen);
typedef ULONG (*PFN_SKF_ReadPCODE)(DEVHANDLE hDev, ULONG* pulPCode);

// ---- "CSP_" ----
// Certificate kinds of CSP_ReadCert: 1 signing, 2 encryption.

typedef ULONG (*PFN_CSP_ListDevice)(ULONG* pulDevList, ULONG* pulCount);
// Takes a device number, as the ULONG list of CSP_ListDevice holds, where the other two families
// connect by name.
typedef ULONG (*PFN_CSP_ConnectDevice)(ULONG ulDevNo, HANDLE* phDev);
typedef ULONG (*PFN_CSP_DisconnectDevice)(HANDLE hDev);
// Has no output for the tries left; CSP_GetPINInfo gives them. Length and PIN type are both ULONG,
// so swapping them compiles without complaint.
typedef ULONG (*PFN_CSP_VerifyPin)(HANDLE hDev, const char* szPin, ULONG ulPinLen, ULONG ulPinType);
typedef ULONG (*PFN_CSP_ChangePin)(HANDLE hDev, const char* szOldPin, ULONG ulOldLen, const char* szNewPin,
                                   ULONG ulNewLen, ULONG ulPinType);
typedef ULONG (*PFN_CSP_GetPINInfo)(HANDLE hDev, ULONG ulPinType, ULONG* pulMaxRetry, ULONG* pulRetryLeft,
                                    ULONG* pulReserved);
typedef ULONG (*PFN_CSP_EnumContainer)(HANDLE hDev, char* szNameList, ULONG* pulSize);
typedef ULONG (*PFN_CSP_GetContainerState)(HANDLE hDev, const char* szContainer, ULONG* pulState);
// The container is given by name with the device handle; this family has no container handle to
// open or close.
typedef ULONG (*PFN_CSP_ReadCert)(HANDLE hDev, const char* szContainer, ULONG ulKind, BYTE* pbCert,
                                  ULONG* pulCertLen);

// ---- "HNXA_" ----
// Certificate kinds of HNXA_ReadCert: 2 signing, 1 encryption.

typedef ULONG (*PFN_HNXA_ListDev)(char* szNameList, ULONG* pulSize);
// Has the same signature as PFN_HNXA_ListDev, so the compiler does not notice one used for the
// other.
typedef ULONG (*PFN_HNXA_EnumDev)(char* szNameList, ULONG* pulSize);
typedef ULONG (*PFN_HNXA_ConnectDev)(const char* szName, HANDLE* phDev);
typedef ULONG (*PFN_HNXA_DisConnectDev)(HANDLE hDev);
typedef ULONG (*PFN_HNXA_Initialize)(HANDLE hDev);
// The PIN type comes before the PIN here but last in the "CSP_" calls, and the tries left come
// back from the call itself.
typedef ULONG (*PFN_HNXA_VerifyPIN)(HANDLE hDev, ULONG ulPinType, const char* szPin, ULONG ulPinLen,
                                    ULONG* pulRetryLeft);
typedef ULONG (*PFN_HNXA_ChangePIN)(HANDLE hDev, ULONG ulPinType, const char* szOldPin, ULONG ulOldLen,
                                    const char* szNewPin, ULONG ulNewLen, ULONG* pulRetryLeft);
typedef ULONG (*PFN_HNXA_GetPINCount)(HANDLE hDev, ULONG ulPinType, ULONG* pulRetryLeft);
typedef ULONG (*PFN_HNXA_EnumContainer)(HANDLE hDev, char* szNameList, ULONG* pulSize);
// The kind numbers are the reverse of CSP_ReadCert: 1, the signing certificate there, gives the
// encryption certificate here.
typedef ULONG (*PFN_HNXA_ReadCert)(HANDLE hDev, const char* szContainer, ULONG ulKind, BYTE* pbCert,
                                   ULONG* pulCertLen);
typedef ULONG (*PFN_HNXA_RegisterAllCert)(HANDLE hDev);
typedef ULONG (*PFN_HNXA_UnRegisterAllCert)(HANDLE hDev);
// Works on one named container, where PFN_HNXA_RegisterAllCert takes just the device.
typedef ULONG (*PFN_HNXA_RegisterSomeCert)(HANDLE hDev, const char* szContainer);
typedef ULONG (*PFN_HNXA_UnRegisterSomeCert)(HANDLE hDev, const char* szContainer);

}  // extern "C"
