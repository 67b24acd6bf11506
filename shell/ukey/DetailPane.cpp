// The UKey manager's detail lists, the certificate dialog and the ".cer" export.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "foundation/Constants.h"
#include "platform/paths/FileSafety.h"
#include "platform/text/AsciiText.h"
#include "platform/window/Services.h"
#include "shell/ukey/UKeyMgrDlg.h"
#include "tokens/CertFields.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kSelectedValueColour = 0xFF0000;
constexpr char kSelectFirst[] = "请先点击选中需要导出的证书";
constexpr char kSignExported[] = "签名证书成功导出";
constexpr char kEncryptExported[] = "加密证书成功导出";
constexpr char kExportFailed[] = "证书导出失败";
constexpr char kReplaceQuestion[] = " 已存在。\n要替换它吗？";
constexpr char kCerFilter[] = "证书文件 (*.cer)|*.cer";
constexpr char kCerExtension[] = ".cer";

enum class WriteResult { NotOpened, Failed, Written };

// Writes `bytes` to a new hidden file beside `target` and renames it into place, so that the
// target is either the complete certificate or left as it was.
WriteResult WriteWhole(const fs::path& target, const std::string& bytes) {
    fs::path temp;
    const int fd = CreateTempBeside(target, 0666, &temp);
    if (fd < 0)
        return WriteResult::NotOpened;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temp, target, ec);
    if (!ok || ec) {
        fs::remove(temp, ec);
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

}  // namespace

void CUKeyMgrDlg::OnSignDetailSelect() {
    OnDetailSelect(0);
}

void CUKeyMgrDlg::OnEncryptDetailSelect() {
    OnDetailSelect(1);
}

void CUKeyMgrDlg::OnDetailSelect(int list) {
    m_selectedList = list;
    CListUI* selected = list == 0 ? m_signList : m_encryptList;
    CListUI* other = list == 0 ? m_encryptList : m_signList;
    if (other)
        other->SelectItem(-1);
    if (!selected)
        return;
    CListTextElementUI* row = selected->GetItemAt(selected->GetCurSel());
    if (!row || !m_detailText)
        return;
    // The window has one detail text, for either list.
    m_detailText->SetTextColor(kSelectedValueColour);
    m_detailText->SetText(row->GetText(1));
}

std::string CUKeyMgrDlg::SelectedCert() const {
    if (m_selectedList != 0 && m_selectedList != 1)
        return {};
    // One snapshot, so that the signing certificate and its encryption partner belong together.
    const UKeyView view = CUKeyModel::GetInstance()->GetView();
    const std::string sign = SignCertOf(view, m_currentCert);
    if (m_selectedList == 0)
        return sign;
    return EncryptCertOf(view, GetSubjectDN(sign), GetIssuerDN(sign));
}

void CUKeyMgrDlg::ViewSignCert() {
    const std::string cert = SelectedCert();
    if (!cert.empty())
        ViewCertificate(cert);
}

void CUKeyMgrDlg::ViewEncryptCert() {
    // The token's own encryption certificate, not the one the encryption list shows.
    const std::string cert = CUKeyModel::GetInstance()->GetInfo().EncCert;
    if (!cert.empty())
        ViewCertificate(cert);
}

void CUKeyMgrDlg::ExportSignCert() {
    if (m_selectedList != 0 && m_selectedList != 1) {
        MessageBox(0, kSelectFirst, APP_NAME, MB_OK);
        return;
    }
    ExportCert(SelectedCert(), m_selectedList == 0 ? kSignExported : kEncryptExported);
}

void CUKeyMgrDlg::ExportEncryptCert() {
    ExportCert(CUKeyModel::GetInstance()->GetInfo().EncCert, kEncryptExported);
}

void CUKeyMgrDlg::ExportCert(const std::string& der, const char* doneText) {
    if (der.empty())
        return;
    std::optional<std::string> chosen = FileDialogs().SaveFileName(m_hWnd, kCerFilter);
    if (!chosen || chosen->empty())
        return;
    std::string name = *chosen;
    const std::string_view ext(kCerExtension);
    if (name.size() < ext.size() ||
        !EqualsNoCase(std::string_view(name).substr(name.size() - ext.size()), ext))
        name += kCerExtension;
    const fs::path target(name);
    std::error_code ec;
    if (fs::exists(target, ec) && MessageBox(0, target.filename().string() + kReplaceQuestion, APP_NAME,
                                             MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    switch (WriteWhole(target, der)) {
        case WriteResult::NotOpened:
            return;  // a folder that takes no file: nothing was written, nothing to say
        case WriteResult::Failed:
            MessageBox(0, kExportFailed, APP_NAME, MB_OK | MB_ICONERROR);
            return;
        case WriteResult::Written:
            MessageBox(0, doneText, APP_NAME, MB_OK);
            return;
    }
}
