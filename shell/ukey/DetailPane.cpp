// The UKey manager's detail lists, the certificate dialog and the ".cer" export.

#include <atomic>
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
        ViewCertificate(cert, m_hWnd);
}

void CUKeyMgrDlg::ViewEncryptCert() {
    // The token's own encryption certificate, not the one the encryption list shows.
    const std::string cert = CUKeyModel::GetInstance()->GetInfo().EncCert;
    if (!cert.empty())
        ViewCertificate(cert, m_hWnd);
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
    // A new hidden file beside the target, renamed into place: the target is either the complete
    // certificate or left as it was.
    switch (WriteReplacing(target, der, 0666)) {
        case ReplaceResult::NotOpened:
            return;  // a folder that takes no file: nothing was written, nothing to say
        case ReplaceResult::Failed:
            MessageBox(0, kExportFailed, APP_NAME, MB_OK | MB_ICONERROR);
            return;
        case ReplaceResult::Written:
            MessageBox(0, doneText, APP_NAME, MB_OK);
            return;
    }
}
