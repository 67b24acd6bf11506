// Named constants the whole program shares. Texts are in the program's code page (UTF-8).
#pragma once

#include <map>
#include <string>

// ---- Application, registry and programs ----
inline constexpr char APP_NAME[] = "ZEVA-MOLT";
// The version this program calls its own: the project's version, which is also its package's (the
// build gives it to Constants.cpp).
extern const char BUILTIN_VERSION[];
// Prefix of the program's key under HKEY_LOCAL_MACHINE; the key is this prefix followed directly by
// APP_NAME (it already ends with the separator).
inline constexpr char REG_APP_KEY[] = "SOFTWARE\\ZEVA\\App\\";
inline constexpr char UPDATER_EXE[] = "ZEVA-MOLTUpdater.exe";
// The authority's certificate renewal program, beside this program's own file.
inline constexpr char RENEWAL_PROGRAM[] = "ZEVA-MOLTRenewal.exe";
inline constexpr char IE_EXE[] = "iexplore.exe";
// The offline user-service page, relative to the roaming application-data folder.
inline constexpr char SERVICE_PAGE[] = "ZEVA\\Data\\service.html";

// ---- Platform server paths ----
inline constexpr char URL_TARNEL_AUTH[] = "/zevaCAS/tarnelAuth";
inline constexpr char URL_TARNEL_LOGOUT[] = "/zevaCAS/tarnelLogout";
inline constexpr char URL_GET_CHANNEL_LIST[] = "/zevaCAS/getChannelList";
inline constexpr char URL_GET_SERVICE_LIST[] = "/zevaCAS/getServiceList";
inline constexpr char URL_GET_EVENT_MSG[] = "/zevaCAS/getEventMsg";
inline constexpr char URL_CALL_CHANNEL[] = "/zevaCAS/callChannel";
inline constexpr char URL_CALL_SERVICE[] = "/zevaCAS/callService";
inline constexpr char URL_GET_VERSION[] = "/zevaCAS/getVersion";
inline constexpr char URL_NOTICE_DEFAULT[] = "/zevaCASData/client/notice/notice.html";
inline constexpr char URL_NOTICE_PREFIX[] = "/zevaCASData/client/notice/";
inline constexpr char URL_NOTICE_SUFFIX[] = "/notice.html";

// ---- Page, channel and service identifiers ----
inline constexpr char PAGE_ID_1000[] = "1000";    // page 0: UKey manager
inline constexpr char PAGE_ID_2000[] = "2000";    // page 1: diagnosis
inline constexpr char PAGE_ID_3000[] = "3000";    // page 2: business page
inline constexpr char PAGE_ID_4000[] = "4000";    // page 3: second business page
inline constexpr char PAGE_ID_5000[] = "5000";    // page 4: user service
inline constexpr char CHANNEL_RECOMMEND[] = "1";  // channel of the recommended applications
inline constexpr char SERVICE_TYPE_IE[] = "2";    // "ISNEEDCLIENT" value: open with IE_EXE

// ---- Status texts (the first two begin with a space) ----
inline constexpr char TEXT_CONNECTED[] = " √已连接至服务器";
inline constexpr char TEXT_DISCONNECTED[] = " ×未连接到服务器";
// The number is deployment data, replaced by the installation's own.
inline constexpr char TEXT_HOTLINE[] = "客服热线:400-000-0000";
inline constexpr char TEXT_NO_DEVICE[] = "当前未插入密码设备";
inline constexpr char BLANK_PAGE[] = "about:blank";

// ---- DirectUI windows: skin file and window class name ----
inline constexpr char ABOUT_SKIN[] = "about.xml";
inline constexpr char ABOUT_WND_CLASS[] = "ABOUT_DLG";
inline constexpr char CONFIG_SKIN[] = "config.xml";
inline constexpr char CONFIG_WND_CLASS[] = "CONFIG_DLG";
inline constexpr char BUSINESS_SKIN[] = "business.xml";
inline constexpr char BUSINESS_WND_CLASS[] = "BUSINESS_DLG";
inline constexpr char RIGHT_AREA_SKIN[] = "right.xml";
inline constexpr char RIGHT_AREA_WND_CLASS[] = "RIGHT_AREA_DLG";
inline constexpr char SERVICE_SKIN[] = "service.xml";
inline constexpr char SERVICE_WND_CLASS[] = "SERVICE_DLG";
inline constexpr char DIAGNOSE_SKIN[] = "diagnose.xml";
inline constexpr char DIAGNOSE_WND_CLASS[] = "DIAGNOSE_DLG";

// The token vendor's label for each known CSP name; names are compared exactly, case included.
extern const std::map<std::string, std::string> CSP_VENDOR_MAP;

// Certificates in one line of Base64 of their DER form (RSA keys, SHA-1 with RSA signatures).
// Deployment data: an installation supplies the authority's own certificates in this form.
extern const char ROOT_CERT_B64[];    // self-signed root that issued the CA; 1104 characters
extern const char CA_CERT_B64[];      // the authority's CA certificate; 1484 characters
extern const char SERVER_CERT_B64[];  // a server certificate; 936 characters
