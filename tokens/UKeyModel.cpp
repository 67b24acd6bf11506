/*
 * Keeps the current token of the process. Open lets the device factory build a device, copies what
 * the factory reported about it, then reads certificates from the device and from the user's "MY"
 * store. PIN and registration calls go on to that device. The operations share one recursive lock
 * because they call each other: Open runs Reset and ReadCerts while holding it. Getters return
 * copies, with the device as a shared pointer.
 */
#include "tokens/UKeyModel.h"

#include <chrono>
#include <thread>

#include "foundation/Util.h"
#include "platform/certstore/CertStore.h"
#include "platform/certstore/KeyProviders.h"
#include "tokens/DeviceFactory.h"

namespace zp = zeva::platform;

namespace {

std::mutex g_instanceLock;
CUKeyModel* g_instance = nullptr;

// Bits of the first byte of the X.509 key usage, counted from the top: digitalSignature is bit 0,
// 0x80 >> 0 = 0x80, and dataEncipherment is bit 3, 0x80 >> 3 = 0x10.
constexpr uint16_t kDigitalSignature = 0x80;
constexpr uint16_t kDataEncipherment = 0x10;

}  // namespace

CUKeyModel* CUKeyModel::GetInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance)
        g_instance = new CUKeyModel();
    return g_instance;
}

void CUKeyModel::DestroyInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

// Common body of both Open forms; `create` fills the KeyTypeInfo and returns a raw device that the
// model then owns. The lock is held throughout, the pause included, so other threads calling the
// model wait that long too.
template <typename Create>
void CUKeyModel::OpenWith(const std::string& vid, Create create, bool pause) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Reset();  // the old device goes before the new one is built
    KeyTypeInfo info;
    // On null the model stays as Reset left it, without device or texts. ReadCerts still runs,
    // since the store lists do not depend on a device.
    if (CDeviceBase* device = create(info)) {
        m_vid = vid;
        m_device.reset(device);
        m_csp = info.CSP;
        m_dllPath = info.Path;
    }
    if (pause)
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // this token needs time before reading
    ReadCerts();
}

void CUKeyModel::Open(const std::string& vid) {
    OpenWith(
        vid, [&](KeyTypeInfo& info) { return CDeviceFactory::CreateDevice(vid, info); }, false);
}

void CUKeyModel::Open(const std::string& vid, const std::string& pid, int index) {
    OpenWith(
        vid, [&](KeyTypeInfo& info) { return CDeviceFactory::CreateDevice(vid, pid, info, index); },
        vid == "155b" && pid == "8003");
}

void CUKeyModel::ReadCerts() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ReadDeviceCerts();
    LoadStoreCerts();
}

bool CUKeyModel::ReadDeviceCerts() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_device)
        return false;
    // Read into locals, so a failed read leaves the model's pair as it was.
    std::string sign, enc;
    if (!m_device->GetCert(sign, enc))
        return false;
    m_signCert = std::move(sign);
    m_encCert = std::move(enc);
    return true;
}

bool CUKeyModel::LoadStoreCerts() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Emptied before the store is opened, so a false return means two empty lists, not old ones.
    m_signStoreCerts.clear();
    m_encStoreCerts.clear();
    auto store = zp::CertStore::OpenCurrentUser("MY");
    if (!store)
        return false;
    for (const auto& cert : store->Certificates()) {
        // A certificate whose private key cannot be acquired is of no use for signing or
        // decrypting here and is left out.
        auto provider = zp::AcquirePrivateKey(*cert);
        if (!provider)
            continue;
        // Only the hardware bit is tested, so other type bits may be set beside it. The name
        // decides only when the provider gives no type at all.
        bool hardware = provider->implType ? (*provider->implType & zp::kImplHardware) != 0
                                           : provider->name == kNamedHardwareProvider;
        uint16_t usage = 0;
        if (!hardware || !CUtil::GetKeyUsage(*cert, usage))
            continue;
        // The two tests are independent: usage 0x90 puts the certificate in both lists, 0x80 in
        // the signing list only, 0x20 in neither.
        if (usage & kDigitalSignature)
            m_signStoreCerts.push_back(cert->Der());
        if (usage & kDataEncipherment)
            m_encStoreCerts.push_back(cert->Der());
    }
    return true;
}

// Leaves the store lists alone: Close empties them as well, and Open rebuilds them through
// LoadStoreCerts.
void CUKeyModel::Reset() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_vid.clear();
    m_dllPath.clear();
    m_csp.clear();
    m_signCert.clear();
    m_encCert.clear();
    m_device.reset();
}

void CUKeyModel::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Reset();
    m_encStoreCerts.clear();
    m_signStoreCerts.clear();
}

bool CUKeyModel::VerifyPin(const std::string& pin, int& retryLeft) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_device)
        return false;
    // The caller's count goes in and comes back whatever the result, so a device that does not set
    // it returns it unchanged: -1 becomes 0xFFFFFFFF and then -1 again. Without a device it is not
    // touched.
    uint32_t left = static_cast<uint32_t>(retryLeft);
    bool ok = m_device->VerifyPin(pin, left);
    retryLeft = static_cast<int>(left);
    return ok;
}

bool CUKeyModel::ChangePin(const std::string& oldPin, const std::string& newPin, int& retryLeft) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_device)
        return false;
    uint32_t left = static_cast<uint32_t>(retryLeft);
    bool ok = m_device->ChangePin(oldPin, newPin, left);
    retryLeft = static_cast<int>(left);
    return ok;
}

bool CUKeyModel::GetRetryCount(int& retryLeft) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_device)
        return false;
    uint32_t left = static_cast<uint32_t>(retryLeft);
    bool ok = m_device->GetRetryCount(left);
    retryLeft = static_cast<int>(left);
    return ok;
}

void CUKeyModel::RegistCert() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The device gets the CSP name the model holds now, from the last Open or a later SetCsp.
    if (m_device)
        m_device->RegistCert(m_csp);
}

void CUKeyModel::UnRegistCert() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_device)
        m_device->UnRegistCert(m_csp);
}

std::string CUKeyModel::GetDeviceType() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::string type;
    if (m_device)
        m_device->GetHTDeviceType(type);
    return type;
}

std::shared_ptr<CDeviceBase> CUKeyModel::GetDevice() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_device;
}

UKeyInfo CUKeyModel::GetInfo() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return UKeyInfo{m_vid, m_dllPath, m_csp, m_signCert, m_encCert, m_device};
}

// The outer lock spans GetInfo and both list copies; without it an Open on another thread could
// fall between them and mix two tokens.
UKeyView CUKeyModel::GetView() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return UKeyView{GetInfo(), m_signStoreCerts, m_encStoreCerts};
}

std::vector<std::string> CUKeyModel::GetSignStoreCerts() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_signStoreCerts;
}

std::vector<std::string> CUKeyModel::GetEncStoreCerts() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_encStoreCerts;
}

std::string CUKeyModel::GetCsp() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_csp;
}

void CUKeyModel::SetVid(const std::string& vid) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_vid = vid;
}

void CUKeyModel::SetDllPath(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_dllPath = path;
}

void CUKeyModel::SetCsp(const std::string& csp) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_csp = csp;
}

void CUKeyModel::SetSignCert(const std::string& der) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_signCert = der;
}

void CUKeyModel::SetEncCert(const std::string& der) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_encCert = der;
}

// Swaps the device only; VID, path, CSP and certificates keep their values until they are set or
// read again.
void CUKeyModel::SetDevice(std::shared_ptr<CDeviceBase> device) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_device = std::move(device);
}
