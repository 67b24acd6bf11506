/*
 * Resolves a request's function ID and port into the component slot, form, argument kinds and
 * result kind of its call. The tables are built by small constexpr helpers that fix the session
 * rule, so a row states only what differs. A lookup picks one table by ID range, scans it in order
 * and expands the row it finds into a PluginFunction of its own. Get/set pairs are stored as one
 * row and split only during that scan. The tables are constant and no state is kept between
 * lookups, so calls may come in any order.
 */
#include "plugin/PluginFunctions.h"

#include <initializer_list>

namespace {

using A = ArgKind;
using R = ResultKind;
using S = SessionRule;

// Arguments are appended in list order, and argCount marks how many entries count; the rest stay
// at ArgKind's zero value, String, and mean nothing. The array holds kMaxFunctionArgs (5) kinds:
// in a constexpr table a sixth would write past its end, which stops the build.
constexpr FunctionRow Row(int id, int slot, S session, R result, std::initializer_list<A> args = {},
                          bool plainOnly = false) {
    FunctionRow row;
    row.id = id;
    row.slot = slot;
    row.session = session;
    row.result = result;
    for (A a : args)
        row.args[row.argCount++] = a;
    row.plainOnly = plainOnly;
    return row;
}

// Has no plainOnly parameter: a stateless row to be kept off the TLS port must be written with
// Row, as ID 62 is.
constexpr FunctionRow Control(int id, int slot, R result, std::initializer_list<A> args = {}) {
    return Row(id, slot, S::None, result, args);
}
constexpr FunctionRow Ctx(int id, int slot, R result, std::initializer_list<A> args = {}) {
    return Row(id, slot, S::Context, result, args);
}
// The one shorthand that passes plainOnly on, for IDs 216 and 219.
constexpr FunctionRow Itm(int id, int slot, R result, std::initializer_list<A> args = {},
                          bool plainOnly = false) {
    return Row(id, slot, S::Item, result, args, plainOnly);
}
// Stores the getter's ID and slot only. The setter takes the next ID and the next slot, so getId +
// 1 must not have a row of its own. The argument list stays empty because Resolve derives the
// setter's argument from the value kind.
constexpr FunctionRow Pair(S session, int getId, int getterSlot, R value) {
    FunctionRow row = Row(getId, getterSlot, session, value);
    row.pair = true;
    return row;
}
constexpr FunctionRow CtxPair(int getId, int getterSlot, R value) {
    return Pair(S::Context, getId, getterSlot, value);
}
constexpr FunctionRow ItmPair(int getId, int getterSlot, R value) {
    return Pair(S::Item, getId, getterSlot, value);
}

// Short names for the argument lists below: {s, i} is a string followed by an integer. Unsigned
// needs none, as only setters take it and Resolve supplies it there.
constexpr A s = A::String;
constexpr A i = A::Integer;
constexpr A v = A::Variant;

// The certificate control: slot = ID + 6, but ID 56, whose form (one text in, a text out) is that
// of slot 61; ID 56 calls slot 62. ID 62 is the auxiliary object's one operation.
constexpr FunctionRow kStateless[] = {
    Control(1, 7, R::String),
    Control(2, 8, R::Hresult, {s}),
    Control(3, 9, R::Integer, {s}),
    Control(4, 10, R::String),
    Control(5, 11, R::Integer, {s}),
    Control(6, 12, R::String),
    Control(7, 13, R::String),
    Control(8, 14, R::String, {s}),
    Control(9, 15, R::String, {s}),
    Control(10, 16, R::String, {s, i}),
    Control(11, 17, R::String, {s, s}),
    Control(12, 18, R::Integer, {s}),
    Control(13, 19, R::String, {s, s}),
    Control(14, 20, R::Integer, {s, s, i, s}),
    Control(15, 21, R::String, {s, s}),
    Control(16, 22, R::Integer, {s, s, s}),
    Control(17, 23, R::String, {s, s}),
    Control(18, 24, R::String, {s, s}),
    Control(19, 25, R::Integer, {s, s, s}),
    Control(20, 26, R::Integer, {s, s, s}),
    Control(21, 27, R::String, {s, s}),
    Control(22, 28, R::String, {s, s}),
    Control(23, 29, R::String, {s, s}),
    Control(24, 30, R::Integer, {s, s}),
    Control(25, 31, R::String, {s, i}),
    Control(26, 32, R::String, {s, s}),
    Control(27, 33, R::Integer, {s}),
    Control(28, 34, R::String, {s, i}),
    Control(29, 35, R::String, {i}),
    Control(30, 36, R::Integer, {i}),
    Control(31, 37, R::String, {s, s}),
    Control(32, 38, R::String, {s}),
    Control(33, 39, R::String, {s, s, s}),
    Control(34, 40, R::String, {s}),
    Control(35, 41, R::Integer, {s, s, s}),
    Control(36, 42, R::Integer, {s, s}),
    Control(37, 43, R::Integer, {s, s, s, s}),
    Control(38, 44, R::Integer, {s, s}),
    Control(39, 45, R::String, {s}),
    Control(40, 46, R::String, {s}),
    Control(41, 47, R::String, {s}),
    Control(42, 48, R::Integer, {s, s, s}),
    Control(43, 49, R::Integer, {s, s}),
    Control(44, 50, R::Integer, {s, s, s}),
    Control(45, 51, R::Integer, {s, s, s}),
    Control(46, 52, R::String),
    Control(47, 53, R::Integer, {s, s}),
    Control(48, 54, R::Integer, {i, s}),
    Control(49, 55, R::Integer, {s, s}),
    Control(50, 56, R::Integer, {s, s, s}),
    Control(51, 57, R::String, {s, s}),
    Control(52, 58, R::String, {s, i}),
    Control(53, 59, R::String, {s, s}),
    Control(54, 60, R::Integer),
    Control(55, 61, R::String, {s}),
    Control(56, 62, R::String, {s}),
    Control(57, 63, R::Integer),
    Control(58, 64, R::String, {s, s}),
    Control(59, 65, R::String, {s, s}),
    Control(60, 66, R::String),
    Control(61, 67, R::Integer),
    Row(62, 16, S::AuxObject, R::String, {s, s}, /*plainOnly=*/true),
};

// Slots follow no single offset from the ID, so each is written out: ID 101 is slot 7, the pair at
// 108 starts at slot 16 and the pair at 110 at slot 20. IDs without a row, such as 106 or 136,
// resolve to none. The open and close rows carry slot 0, and their session rule tells them apart.
constexpr FunctionRow kContext[] = {
    Row(99, 0, S::CloseContext, R::Integer),
    Row(100, 0, S::OpenContext, R::String),
    Ctx(101, 7, R::Item),
    Ctx(102, 8, R::Integer),
    Ctx(103, 9, R::Item, {i}),
    Ctx(104, 10, R::Item, {s}),
    Ctx(105, 11, R::Item, {s}),
    Ctx(107, 13, R::Item, {s}),
    CtxPair(108, 16, R::Integer),
    CtxPair(110, 20, R::Integer),
    CtxPair(112, 24, R::Integer),
    CtxPair(114, 28, R::Integer),
    CtxPair(116, 32, R::String),
    CtxPair(118, 36, R::Integer),
    CtxPair(120, 40, R::String),
    CtxPair(122, 44, R::String),
    CtxPair(124, 48, R::Integer),
    CtxPair(126, 52, R::String),
    CtxPair(128, 56, R::String),
    Ctx(130, 58, R::String, {s, s, s, s, i}),
    Ctx(132, 60, R::String),
    CtxPair(134, 64, R::String),
    CtxPair(137, 69, R::String),
    Ctx(139, 71, R::Item, {s}),
    CtxPair(140, 74, R::Integer),
    CtxPair(144, 80, R::Integer),
    CtxPair(148, 86, R::String),
    CtxPair(150, 90, R::String),
};

// The same layout for item sessions: the offset holds from ID 201 (slot 7) to 222 (slot 28) and
// then changes, so a new row's slot cannot be worked out from its neighbour's.
constexpr FunctionRow kItem[] = {
    Row(200, 0, S::CloseItem, R::Integer),
    Itm(201, 7, R::String, {v}),
    Itm(202, 8, R::String, {s}),
    Itm(204, 10, R::String, {s}),
    Itm(205, 11, R::String, {v, s}),
    Itm(206, 12, R::Integer, {v, v}),
    Itm(207, 13, R::Integer, {v, s}),
    Itm(208, 14, R::Integer, {v, v}),
    Itm(209, 15, R::String, {v, i}),
    Itm(211, 17, R::String, {s, i}),
    Itm(212, 18, R::String, {v}),
    Itm(213, 19, R::Variant, {s}),
    Itm(214, 20, R::String, {v}),
    Itm(215, 21, R::Integer, {s, s}),
    Itm(216, 22, R::Integer, {s, s}, /*plainOnly=*/true),
    Itm(217, 23, R::Variant, {s}),
    Itm(218, 24, R::Integer, {s, s}),
    Itm(219, 25, R::Integer, {s, s}, /*plainOnly=*/true),
    Itm(222, 28, R::String, {s, i}),
    ItmPair(223, 31, R::Integer),
    ItmPair(225, 35, R::Integer),
    ItmPair(227, 39, R::Integer),
    ItmPair(229, 43, R::String),
    ItmPair(231, 47, R::String),
    ItmPair(233, 51, R::String),
    ItmPair(235, 55, R::String),
    ItmPair(237, 59, R::String),
    ItmPair(239, 63, R::String),
    ItmPair(241, 67, R::String),
    ItmPair(243, 71, R::String),
    ItmPair(245, 73, R::Unsigned),
    ItmPair(247, 79, R::String),
    ItmPair(249, 81, R::Unsigned),
    ItmPair(251, 85, R::Unsigned),
    ItmPair(253, 91, R::String),
    ItmPair(255, 95, R::String),
    ItmPair(257, 99, R::String),
    ItmPair(259, 103, R::String),
    ItmPair(261, 107, R::String),
    ItmPair(263, 111, R::String),
    ItmPair(265, 115, R::String),
    ItmPair(267, 119, R::String),
    ItmPair(269, 123, R::String),
    ItmPair(271, 127, R::String),
    ItmPair(273, 131, R::Boolean),
    ItmPair(275, 135, R::Integer),
    ItmPair(277, 139, R::String),
    ItmPair(279, 143, R::String),
    ItmPair(281, 147, R::Integer),
    ItmPair(283, 151, R::String),
    ItmPair(285, 155, R::String),
    ItmPair(287, 159, R::String),
    ItmPair(289, 163, R::String),
    Itm(291, 165, R::Integer, {v, v}),
    Itm(293, 167, R::String, {s}),
    Itm(294, 168, R::String, {s}),
    Itm(295, 169, R::String, {s}),
    Itm(296, 170, R::String, {s}),
    Itm(297, 171, R::String, {s}),
    ItmPair(298, 174, R::String),
    Itm(300, 176, R::String),
    Itm(301, 185, R::Integer),
};

// Scans for the row that covers the ID and copies it out in the form the ID asks for. The first
// match decides, so a row placed after a pair that already covers its ID would never be reached.
std::optional<PluginFunction> Resolve(std::span<const FunctionRow> table, int id, bool tls) {
    for (const FunctionRow& row : table) {
        // A pair row also answers to the ID after its own: 109 finds the row of 108.
        if (row.id != id && !(row.pair && row.id + 1 == id))
            continue;
        // Ends the search at once, so on the TLS port such an ID looks the same as an unknown one.
        if (tls && row.plainOnly)
            return std::nullopt;
        PluginFunction f;
        f.id = id;
        f.session = row.session;
        f.result = row.result;
        if (!row.pair) {
            f.form = FunctionForm::Call;
            f.slot = row.slot;
            f.args = row.args;
            f.argCount = row.argCount;
        } else if (row.id == id) {
            // A getter keeps argCount at 0.
            f.form = FunctionForm::Get;
            f.slot = row.slot;
        } else {
            // ID 109 comes from the row (108, 16, Integer): slot 17 with one Integer argument. The
            // result field still holds the value kind here, so the form has to be read with it.
            f.form = FunctionForm::Set;
            f.slot = row.slot + 1;
            f.argCount = 1;
            // Any kind other than String or Unsigned falls through to Integer; a pair of kind
            // Variant or Item would need a case of its own.
            f.args[0] = row.result == R::String     ? A::String
                        : row.result == R::Unsigned ? A::Unsigned
                                                    : A::Integer;  // integer and boolean pairs
        }
        return f;
    }
    return std::nullopt;
}

}  // namespace

// The spans view arrays that live as long as the program, so callers may keep them.
std::span<const FunctionRow> StatelessFunctionTable() {
    return kStateless;
}
std::span<const FunctionRow> ContextFunctionTable() {
    return kContext;
}
std::span<const FunctionRow> ItemFunctionTable() {
    return kItem;
}

std::optional<PluginFunction> FindPluginFunction(int id, bool tls) {
    // The ranges must enclose their tables: a row added outside them is never found, even though
    // it is in the table.
    if (id >= 1 && id <= 62)
        return Resolve(kStateless, id, tls);
    // The upper end is 151, not 150, because the last pair's setter has no row of its own.
    if (id >= 99 && id <= 151)
        return Resolve(kContext, id, tls);
    if (id >= 200 && id <= 301)
        return Resolve(kItem, id, tls);
    return std::nullopt;
}
