// Shared set-up of the UKey manager's tests: a temporary folder map with the built skin, the SKF
// software token library in a one-vendor catalogue under a hardware key provider, settings written
// per test, and the page inside a plain host widget, with a recording main window.
#pragma once

#include <gtest/gtest.h>

#include <QWidget>

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/AppSettings.h"
#include "platform/certstore/KeyProviders.h"
#include "platform/components/Components.h"
#include "platform/paths/Paths.h"
#include "platform/window/Message.h"
#include "shell/ukey/UKeyPage.h"
#include "softtoken/common/SoftToken.h"
#include "softtoken/common/TokenMaker.h"
#include "tests/certs/CertMaker.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowFakes.h"
#include "tokens/CertStoreHelpers.h"
#include "tokens/ProviderCatalog.h"
#include "tokens/UKeyModel.h"
#include "tokens/UsbThread.h"

namespace zeva::test {

namespace zp = zeva::platform;
namespace dui = zeva::platform::dui;

inline constexpr char kHardwareCsp[] = "HW Token CSP";

class UKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        zp::EnsureApplication();
        // The window's renewal worker looks for the certificate component when it is built.
        zeva::platform::components::RegisterStandIns();
        zeva::platform::components::SetConfigText("{}");
        CProviderCatalog::DestroyInstance();
        CUKeyModel::DestroyInstance();
        std::error_code ec;
        fs::create_directories(folders.program() / "skin", ec);
        fs::copy(fs::path(BuiltFile("skin")), folders.program() / "skin", fs::copy_options::recursive, ec);
        fs::copy_file(BuiltFile("libzeva_skf.so"), folders.program() / "libzeva_skf.so");
        fs::copy_file(BuiltFile("zeva-molt-renewal"), folders.program() / "zeva-molt-renewal");
        WriteFile(folders.program() / "config" / "provider.xml",
                  std::string("<Provider>\n") +
                      "  <Vendor VID=\"5448\" PID=\"0004\" Type=\"SKF\" Path=\"libzeva_skf.so\" CSP=\"" +
                      kHardwareCsp + "\" Remark=\"软件令牌\"/>\n" +
                      "  <Vendor VID=\"155b\" PID=\"0004\" Type=\"SKF\" Path=\"libzeva_skf.so\" CSP=\"" +
                      kHardwareCsp + "\"/>\n</Provider>\n");
        ASSERT_TRUE(zp::RegisterKeyProvider({kHardwareCsp, zp::kProvRsaFull, zp::kImplHardware}));
        Settings("");
        main.SetReaction([this](zp::UINT msg, zp::WPARAM wParam, zp::LPARAM) -> zp::LRESULT {
            if (msg == WM_KEY_INSERTED || msg == WM_KEY_REMOVED) {
                const char* text = reinterpret_cast<const char*>(wParam);
                std::lock_guard lock(mutex);
                sent.push_back(std::string(msg == WM_KEY_INSERTED ? "in:" : "out:") + (text ? text : ""));
            }
            return 0;
        });
    }
    void TearDown() override {
        page.reset();
        CUKeyModel::DestroyInstance();
        CProviderCatalog::DestroyInstance();
        CAppSettings::DestroyInstance();
    }

    // Writes the settings file: `app` lines under the program's section, `strings` under "STRING".
    void Settings(const std::string& app, const std::string& strings = "") {
        WriteFile(folders.appdata() / "Config" / "ZEVA-MOLT.ini",
                  "[ZEVA-MOLT]\nProjectID=P01\n" + app + "\n[STRING]\n" + strings + "\n");
        CAppSettings::DestroyInstance();
        ASSERT_NE(CAppSettings::GetInstance(), nullptr);
    }

    void OpenPage() {
        host = std::make_unique<QWidget>();
        host->resize(CUKeyPage::kWidth, CUKeyPage::kHeight);
        page = std::make_unique<CUKeyPage>();
        page->Attach(host.get(), main.hwnd());
    }
    CUKeyMgrDlg& Dlg() { return page->Dialog(); }
    template <typename T>
    T* Control(const char* name) {
        auto* c = dynamic_cast<T*>(Dlg().PaintManager().FindControl(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }

    // A software token of the SKF family, made and plugged in.
    softtoken::TokenSpec MakeToken(const std::string& name, int validDays = 365, uint32_t maxRetry = 10,
                                   const std::string& vid = "") {
        softtoken::TokenSpec spec;
        spec.name = name;
        spec.holder = "Holder " + name;
        spec.validDays = validDays;
        spec.maxRetry = maxRetry;
        spec.vid = vid;
        EXPECT_EQ(softtoken::MakeToken(spec), "");
        EXPECT_EQ(softtoken::PlugToken("SKF", name), "");
        return spec;
    }
    // What the key watcher does for a plugged token: open it, register its certificates, send 2029.
    void Insert(const std::string& vid = "5448") {
        CUKeyModel* model = CUKeyModel::GetInstance();
        model->Open(vid);
        model->RegistCert();
        model->LoadStoreCerts();
        zp::SendMessage(page->Window(), WM_KEY_INSERTED, reinterpret_cast<zp::WPARAM>(vid.c_str()),
                        static_cast<zp::LPARAM>(main.hwnd()));
    }
    void Remove(const std::string& vid = "5448") {
        zp::SendMessage(page->Window(), WM_KEY_REMOVED, reinterpret_cast<zp::WPARAM>(vid.c_str()),
                        static_cast<zp::LPARAM>(main.hwnd()));
    }
    std::vector<std::string> Sent() {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::vector<std::string> SentAndClear() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    static size_t MyCount() {
        auto store = zp::CertStore::OpenCurrentUser("MY");
        return store ? store->Certificates().size() : 0;
    }
    // The detail rows of a list as "label=value".
    static std::vector<std::string> Rows(dui::CListUI* list) {
        std::vector<std::string> rows;
        for (int i = 0; list && i < list->GetCount(); ++i)
            rows.push_back(list->GetItemAt(i)->GetText(0) + "=" + list->GetItemAt(i)->GetText(1));
        return rows;
    }
    // Pumps until no renewal program this process started still runs, so that each start has
    // written its line (false after a bound).
    static bool RenewalProgramsEnded() {
        return zp::PumpUntil([] { return CountDescendants(::getpid(), "zeva-molt-renew", true) == 0; },
                             30000);
    }
    static std::vector<std::string> RenewalStarts() {
        std::vector<std::string> lines;
        std::string text = ReadFile(zp::TempFolder() / "renewal-starts.log");
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        return lines;
    }

    ScopedFolderMap folders;
    zp::RecordingWindow main;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<CUKeyPage> page;
    std::mutex mutex;
    std::vector<std::string> sent;
};

// A signing (or encryption) certificate of the hardware provider in "MY", made here.
inline std::string AddStoreCert(const std::string& cn, bool sign, std::time_t notAfter = 1900000000,
                                const std::string& serial = "\x01") {
    CertSpec spec;
    spec.subject = {{"O", "ZEVA"}, {"CN", cn}};
    spec.issuer = {{"CN", "ZEVA CA"}};
    spec.serial = serial;
    spec.notAfter = notAfter;
    spec.extensions.push_back(
        {"2.5.29.15", KeyUsageValue({static_cast<uint8_t>(sign ? 0x80 : 0x10)}, sign ? 7 : 4), true});
    std::string der = MakeCert(spec);
    EXPECT_TRUE(AddCertToMyWithKeyProv(der, kHardwareCsp, "C-" + cn, sign ? 2 : 1));
    return der;
}

}  // namespace zeva::test
