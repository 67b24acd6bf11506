// The check items of the workstation diagnosis and the verdict each last got.
//
// One table for the process, made on first use and kept until the process ends. Its rows are
// fixed once filled; only their states change, each by one atomic store from the check thread
// that tested the item, so the full check and a repair's single check may test at the same time.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// Verdicts and row states.
inline constexpr int kItemNormal = 1;
inline constexpr int kItemAbnormal = 3;
inline constexpr int kItemUntested = 4;

// Phases (groups) of the check.
inline constexpr int kPhaseSystem = 1;
inline constexpr int kPhaseDrivers = 2;
inline constexpr int kPhaseCertificates = 3;

struct CheckItemInfo {
    int group = 0;
    int item = 0;
    std::string vendor;  // the token vendor's catalogue name for the driver items
    std::atomic<int> state{kItemUntested};

    CheckItemInfo(int g, int i, std::string v) : group(g), item(i), vendor(std::move(v)) {}
    CheckItemInfo(const CheckItemInfo& o)
        : group(o.group), item(o.item), vendor(o.vendor), state(o.state.load()) {}
};

class CCheckItemTable {
public:
    static CCheckItemTable* GetInstance();

    // Empties the table and appends the twelve items, each untested. Called once by GetInstance;
    // tests call it again between cases (never while a check runs).
    void Fill();

    int GetCount() const { return static_cast<int>(m_rows.size()); }
    CheckItemInfo& GetAt(int index) { return m_rows[static_cast<size_t>(index)]; }
    // The row of an item number; nullptr when no row bears it.
    CheckItemInfo* Find(int item);

private:
    CCheckItemTable() = default;
    std::vector<CheckItemInfo> m_rows;
};
