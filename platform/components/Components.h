// Stand-ins for the outside components the plug-in service calls: the certificate control, the
// auxiliary object and the VARDEX certificate component (its context and item objects).
//
// A test can have the operations recorded (StartRecording); the program never does. The operations that form
// get/set pairs keep their value as a property of the object; every other operation answers from the
// configuration, a JSON object with one member per component ("CertControl", "AuxObject", "VardexContext",
// "VardexItem"):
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
//
// A slot entry may also be an array of entries, one per call of that slot on one object: the
// first call gets the first entry, the next call the next, and once the array is used up its last
// entry answers every further call ("8": [{"result": 0}, {"result": 1}]: a read that succeeds
// once and then fails). A test that needs more than fixed answers installs a script (SetScript).
#pragma once

#include <functional>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Com.h"

namespace zeva::platform::components {

inline constexpr com::CLSID CLSID_CertControl = {
    0x8DD0214E, 0xC884, 0x4847, {0x90, 0xE7, 0x2F, 0x49, 0xDB, 0x3F, 0x0A, 0x2B}};
inline constexpr com::IID IID_ICertControl = {
    0xFC71C17A, 0xF031, 0x4CF5, {0xB3, 0x7D, 0x9D, 0x61, 0x8C, 0x51, 0x71, 0x69}};
inline constexpr com::CLSID CLSID_AuxObject = {
    0x5DE87F29, 0x01E0, 0x49F8, {0xA5, 0x57, 0x59, 0x36, 0xDC, 0xF2, 0x37, 0x6E}};
inline constexpr com::IID IID_IAuxObject = {
    0xBD96EB7B, 0xB6C1, 0x4128, {0xB7, 0x69, 0xBC, 0xBF, 0xDC, 0x95, 0x7F, 0xC9}};
inline constexpr com::CLSID CLSID_Vardex = {
    0x18201FEF, 0x1AC1, 0x4900, {0x88, 0x62, 0x5E, 0xC6, 0x15, 0x4B, 0xB3, 0x07}};
inline constexpr com::IID IID_IVardexContext = {
    0xFBD368F8, 0x7574, 0x4A14, {0xAA, 0xC9, 0xBB, 0xF6, 0x3C, 0x62, 0xB2, 0xD5}};
inline constexpr com::IID IID_IVardexItem = {
    0xDB0BB708, 0x29DA, 0x4A8E, {0xA6, 0xA0, 0xD6, 0x3D, 0x9E, 0xF5, 0xF4, 0x6E}};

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
// Clears the record and records every call from now on, the first `limit` of them (a test that
// loops over calls never grows the process without bound). Off until a test starts it.
inline constexpr size_t kDefaultRecordLimit = 100000;
void StartRecording(size_t limit = kDefaultRecordLimit);
// Stops recording and drops the record.
void StopRecording();
std::vector<CallRecord> RecordedCalls();

// A test's own answers: called for every call before the configuration is looked at,
// on the caller's thread and without the stand-ins' lock. True when the script answered (its
// HRESULT in `hr`, and the [out] value, when there is one, written in the kind the caller set);
// false lets the configuration answer. An empty function removes the script.
using Script = std::function<bool(const CallRecord& call, com::HRESULT* hr, com::Value* out)>;
void SetScript(Script script);

// Number of stand-in objects alive in the process.
int LiveObjects();

}  // namespace zeva::platform::components
