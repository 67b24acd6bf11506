// The function tables of the plug-in service: for each function ID the component operation it
// calls (by slot), the kinds of its arguments and result, and how it uses a session. One table
// each for the stateless functions (certificate control, auxiliary object), the context-session
// functions and the item-session functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

// How a request value is read and handed to the component.
enum class ArgKind : std::uint8_t {
    String,    // BSTR
    Integer,   // 32-bit signed
    Unsigned,  // 32-bit unsigned
    Variant,   // VARIANT holding a BSTR
};

// What the operation hands back and how "RetVal" is made from it.
enum class ResultKind : std::uint8_t {
    Hresult,   // no [out] value: "RetVal" is the success code itself
    String,    // BSTR
    Integer,   // long
    Unsigned,  // unsigned long
    Boolean,   // VARIANT_BOOL, answered as a signed number
    Variant,   // VARIANT, its text when it holds a BSTR
    Item,      // an item object, which becomes a new item session
};

// The session a function works on.
enum class SessionRule : std::uint8_t {
    None,          // the certificate control
    AuxObject,     // a fresh auxiliary object for the one request
    OpenContext,   // creates a context session
    CloseContext,  // "iccx_guid"
    Context,       // "iccx_guid"
    CloseItem,     // "icx_guid"
    Item,          // "icx_guid"
};

enum class FunctionForm : std::uint8_t {
    Call,  // arguments required in order, result by its kind
    Get,   // getter of a get/set pair: no argument
    Set,   // setter of a pair: "parameterValue1", read after the session lookup
};

inline constexpr int kMaxFunctionArgs = 5;

// One row of a table. A pair row stands for two IDs: the getter (id, slot) and the setter
// (id + 1, slot + 1); `value` is the kind of the value the pair keeps.
struct FunctionRow {
    int id = 0;
    int slot = 0;
    SessionRule session = SessionRule::None;
    bool pair = false;
    ResultKind result = ResultKind::Hresult;  // of a call; the value kind of a pair
    std::array<ArgKind, kMaxFunctionArgs> args{};
    int argCount = 0;
    bool plainOnly = false;  // not served on the TLS port
};

// One function ID resolved from its row.
struct PluginFunction {
    int id = 0;
    int slot = 0;
    SessionRule session = SessionRule::None;
    FunctionForm form = FunctionForm::Call;
    ResultKind result = ResultKind::Hresult;  // for a pair: the value kind
    std::array<ArgKind, kMaxFunctionArgs> args{};
    int argCount = 0;
};

std::span<const FunctionRow> StatelessFunctionTable();
std::span<const FunctionRow> ContextFunctionTable();
std::span<const FunctionRow> ItemFunctionTable();

// The function of an ID on the plain port (tls false) or the TLS port; none for the IDs that have
// no function there.
std::optional<PluginFunction> FindPluginFunction(int id, bool tls);
