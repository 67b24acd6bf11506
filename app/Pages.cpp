/*
 * Builds the main window's pages on request. CreatePage scans the constant table from the top and
 * runs the factory of the first row that matches, so each successful call makes a new page that
 * the caller owns. Business and Cert share one class and differ only in the page number given to
 * its constructor.
 */
#include "app/Pages.h"

#include <functional>

#include "diagnose/page/DiagnoseDlg.h"
#include "foundation/Constants.h"
#include "shell/pages/BusinessDlg.h"
#include "shell/pages/RightAreaDlg.h"
#include "shell/pages/UserServiceDlg.h"
#include "shell/ukey/UKeyPage.h"

namespace {

using Factory = std::function<std::unique_ptr<CPage>(CAppContext&)>;

// The diagnosis page knows nothing of the main window: it is hosted through this.
class CDiagnosePage : public CPage {
public:
    void Attach(QWidget* host, zeva::platform::HWND) override { m_dlg.Attach(host); }
    zeva::platform::HWND Window() const override { return m_dlg.GetHWND(); }

private:
    CDiagnoseDlg m_dlg;
};

// Factories that need no context still take it, so that every row has the same signature.
struct PageEntry {
    PageId id;
    Factory make;
};

// One line per page.
const PageEntry kPages[] = {
    {PageId::UKey, [](CAppContext&) { return std::make_unique<CUKeyPage>(); }},
    {PageId::Check, [](CAppContext&) { return std::make_unique<CDiagnosePage>(); }},
    {PageId::Business, [](CAppContext& c) { return std::make_unique<CBusinessDlg>(c, PAGE_ID_3000); }},
    {PageId::Cert, [](CAppContext& c) { return std::make_unique<CBusinessDlg>(c, PAGE_ID_4000); }},
    {PageId::Service, [](CAppContext& c) { return std::make_unique<CUserServiceDlg>(c); }},
    {PageId::Right, [](CAppContext& c) { return std::make_unique<CRightAreaDlg>(c); }},
};

}  // namespace

std::unique_ptr<CPage> CreatePage(PageId id, CAppContext& context) {
    for (const PageEntry& entry : kPages) {
        // PageId::Cert, for example, passes three rows and is built by the fourth.
        if (entry.id == id)
            return entry.make(context);
    }
    return nullptr;
}
