// Stand-ins for the outside components the plug-in service calls: the certificate control, the
// auxiliary object and the VARDEX certificate component (its context and item objects).
//
// Every operation is recorded. The operations that form get/set pairs keep their value as a
// property of the object; every other operation answers from the configuration, a JSON object
// with one member per component ("CertControl", "AuxObject", "VardexContext", "VardexItem"):
//
//   { "VardexItem": { "slots": { "7": { "result": "text" }, "8": { "hr": -2147467259 } } },
//     "AuxObject": { "registered": false } }
//
// A slot entry (it also overrides a property slot) gives the HRESULT ("hr", default 0) and the
// value written to the [out] value ("result"), converted to the kind the caller expects: a string
// or null for a BSTR (null is a NULL BSTR), a number for a long, true/false or a number for a
// VARIANT_BOOL, and for a VARIANT a string (VT_BSTR), a number (VT_I4), true/false (VT_BOOL), null
// (VT_EMPTY) or {"vt": 8, "value": null} (a VT_BSTR whose BSTR is NULL). An operation that hands
// out an interface returns a new item object unless its "result" is null. Without an entry an
// operation succeeds with "" or 0. "registered": false makes creating that class fail.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace zeva::platform::components {

extern const com::CLSID CLSID_CertControl;
extern const com::IID IID_ICertControl;
extern const com::CLSID CLSID_AuxObject;
extern const com::IID IID_IAuxObject;
extern const com::CLSID CLSID_Vardex;
extern const com::IID IID_IVardexContext;
extern const com::IID IID_IVardexItem;

// Registers the factories of the three classes with the component registry.
void RegisterStandIns();

// Replaces the configuration. False (configuration unchanged) when the file cannot be read or
// does not hold a JSON object.
bool LoadConfigFile(const std::filesystem::path& file);
bool SetConfigText(std::string_view json);
// "config/components.json" in the program folder when it exists; an empty configuration else.
void LoadDefaultConfig();

struct CallRecord {
    std::string component;  // "CertControl", "AuxObject", "VardexContext", "VardexItem"
    int slot = 0;
    std::vector<com::Value> in;
};
std::vector<CallRecord> RecordedCalls();
void ClearRecordedCalls();

// Number of stand-in objects alive in the process.
int LiveObjects();

}  // namespace zeva::platform::components
