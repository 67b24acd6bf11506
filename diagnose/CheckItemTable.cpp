#include "diagnose/CheckItemTable.h"

CCheckItemTable* CCheckItemTable::GetInstance() {
    static CCheckItemTable* table = [] {
        auto* t = new CCheckItemTable();  // lives until the process ends
        t->Fill();
        return t;
    }();
    return table;
}

void CCheckItemTable::Fill() {
    m_rows.clear();
    m_rows.reserve(12);
    m_rows.emplace_back(kPhaseSystem, 2, "");  // operating-system version
    m_rows.emplace_back(kPhaseSystem, 1, "");  // browser version
    m_rows.emplace_back(kPhaseSystem, 3, "");  // system time
    m_rows.emplace_back(kPhaseSystem, 4, "");  // browser control permissions and trusted sites
    m_rows.emplace_back(kPhaseSystem, 5, "");  // root and CA certificates
    m_rows.emplace_back(kPhaseDrivers, 7, "HT20485");
    m_rows.emplace_back(kPhaseDrivers, 8, "HuaHong");
    m_rows.emplace_back(kPhaseDrivers, 6, "HaiTai");
    m_rows.emplace_back(kPhaseDrivers, 9, "FeiTian");
    m_rows.emplace_back(kPhaseDrivers, 10, "KOAL");
    m_rows.emplace_back(kPhaseCertificates, 11, "");  // certificate control
    m_rows.emplace_back(kPhaseCertificates, 12, "");  // certificate on the token
}

CheckItemInfo* CCheckItemTable::Find(int item) {
    for (auto& row : m_rows)
        if (row.item == item)
            return &row;
    return nullptr;
}
