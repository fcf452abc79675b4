// Locating variables (simple DWARF location expressions: frame base, static address, register
// plus offset) and showing their values by the size of their base type.
#include "variables.h"

#include <dwarf.h>
#include <elfutils/libdw.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace kova::fault::crash {
namespace {

// A variable's place: an address, or a register (no address), or unknown.
struct Place {
    // reg marks a value held in a register, which has no memory address; symbolLine then prints
    // the name alone.
    enum Kind { none, address, reg } kind = none;
    std::uint64_t value = 0;
};

// Register numbers of the DWARF "bregN"/"regN" operations match Frame::registers.
std::optional<std::uint64_t> evaluateRegisterOp(const Dwarf_Op& op, const Frame& frame) {
    // bregN is the value of register N plus a signed offset. The offset is stored unsigned, so it
    // is cast to int64 first; breg6 (rbp on x86-64) with -24 yields rbp - 24. An unrecovered
    // register gives nullopt.
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) {
        const auto base = frame.reg(op.atom - DW_OP_breg0);
        if (!base) return std::nullopt;
        return *base + static_cast<std::int64_t>(op.number);
    }
    if (op.atom == DW_OP_bregx) {  // what the call frame information gives for a CFA rule
        const auto base = frame.reg(static_cast<unsigned>(op.number));
        if (!base) return std::nullopt;
        return *base + static_cast<std::int64_t>(op.number2);
    }
    return std::nullopt;
}

}  // namespace

// Tries .eh_frame first and .debug_frame second, each with the pc made module-relative by
// subtracting its bias. Only a CFA rule that is a single register-plus-offset operation is
// evaluated. An expression rule, or a register the unwinder could not recover, falls through to
// the next pass and finally to nullopt. The frame from dwarf_cfi_addrframe is malloc'd and freed
// here.
std::optional<std::uint64_t> frameCfa(Dwfl_Module* module, const Frame& frame) {
    for (int pass = 0; pass < 2; ++pass) {
        Dwarf_Addr bias = 0;
        Dwarf_CFI* cfi =
            pass == 0 ? dwfl_module_eh_cfi(module, &bias) : dwfl_module_dwarf_cfi(module, &bias);
        if (cfi == nullptr) continue;
        Dwarf_Frame* cfiFrame = nullptr;
        if (dwarf_cfi_addrframe(cfi, frame.lookupPc() - bias, &cfiFrame) != 0) continue;
        Dwarf_Op* ops = nullptr;
        std::size_t count = 0;
        std::optional<std::uint64_t> cfa;
        if (dwarf_frame_cfa(cfiFrame, &ops, &count) == 0 && count == 1)
            cfa = evaluateRegisterOp(ops[0], frame);
        std::free(cfiFrame);
        if (cfa) return cfa;
    }
    return std::nullopt;
}

namespace {

// bias converts between runtime addresses and the module's DWARF addresses. frameBase is filled
// per function by frameVariables and stays empty for globals, so fbreg locations then resolve to
// nothing.
struct Scope {
    Dwfl_Module* module;
    Dwarf_Addr bias;
    const Frame* frame;  // nullptr for globals
    std::optional<std::uint64_t> frameBase;
};

// In a frame scope, only the one location-list expression covering the module-relative pc is
// fetched; for globals the attribute must be a single expression. A first operation of regN or
// regx means a register value, even in a multi-piece expression. Otherwise only one-operation
// expressions are evaluated: addr plus the bias, fbreg plus the frame base, or bregN from the
// frame's registers.
Place placeOf(Dwarf_Die* die, const Scope& scope) {
    Dwarf_Attribute attribute;
    if (dwarf_attr_integrate(die, DW_AT_location, &attribute) == nullptr) return {};
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    const Dwarf_Addr pc = scope.frame ? scope.frame->lookupPc() - scope.bias : 0;
    if (scope.frame) {
        if (dwarf_getlocation_addr(&attribute, pc, &ops, &count, 1) != 1) return {};
    } else if (dwarf_getlocation(&attribute, &ops, &count) != 0) {
        return {};
    }
    if (count == 0) return {};
    const Dwarf_Op& op = ops[0];
    if ((op.atom >= DW_OP_reg0 && op.atom <= DW_OP_reg31) || op.atom == DW_OP_regx)
        return {Place::reg, 0};
    if (count != 1) return {};
    if (op.atom == DW_OP_addr) return {Place::address, op.number + scope.bias};
    if (op.atom == DW_OP_fbreg && scope.frameBase)
        return {Place::address, *scope.frameBase + static_cast<std::int64_t>(op.number)};
    if (scope.frame) {
        if (const auto at = evaluateRegisterOp(op, *scope.frame)) return {Place::address, *at};
    }
    return {};
}

// The frame base of a function: usually the canonical frame address, sometimes a register.
std::optional<std::uint64_t> frameBaseOf(Dwarf_Die* function, const Scope& scope) {
    Dwarf_Attribute attribute;
    if (dwarf_attr_integrate(function, DW_AT_frame_base, &attribute) == nullptr) return {};
    Dwarf_Op* ops = nullptr;
    std::size_t count = 0;
    if (dwarf_getlocation_addr(&attribute, scope.frame->lookupPc() - scope.bias, &ops, &count, 1) !=
            1 ||
        count != 1)
        return {};
    // call_frame_cfa defers to the call frame information. A regN frame base is the register's
    // value itself, and breg forms add their offset.
    if (ops[0].atom == DW_OP_call_frame_cfa) return frameCfa(scope.module, *scope.frame);
    if (ops[0].atom >= DW_OP_reg0 && ops[0].atom <= DW_OP_reg31)
        return scope.frame->reg(ops[0].atom - DW_OP_reg0);
    return evaluateRegisterOp(ops[0], *scope.frame);
}

// Peels typedefs and qualifiers, so tag, size and encoding are read from the underlying type.
bool typeOf(Dwarf_Die* die, Dwarf_Die* type) {
    Dwarf_Attribute attribute;
    if (dwarf_attr_integrate(die, DW_AT_type, &attribute) == nullptr) return false;
    if (dwarf_formref_die(&attribute, type) == nullptr) return false;
    return dwarf_peel_type(type, type) == 0;
}

bool isFloat(Dwarf_Die* type) {
    Dwarf_Attribute attribute;
    Dwarf_Word encoding = 0;
    return dwarf_tag(type) == DW_TAG_base_type &&
           dwarf_attr(type, DW_AT_encoding, &attribute) != nullptr &&
           dwarf_formudata(&attribute, &encoding) == 0 && encoding == DW_ATE_float;
}

// True only for a pointer to a one-byte signed or unsigned char base type. The pointee goes
// through typeOf, so a typedef'd or const char also counts.
bool isCharPointer(Dwarf_Die* type) {
    if (dwarf_tag(type) != DW_TAG_pointer_type) return false;
    Dwarf_Die pointee;
    if (!typeOf(type, &pointee) || dwarf_tag(&pointee) != DW_TAG_base_type) return false;
    Dwarf_Attribute attribute;
    Dwarf_Word encoding = 0;
    return dwarf_bytesize(&pointee) == 1 &&
           dwarf_attr(&pointee, DW_AT_encoding, &attribute) != nullptr &&
           dwarf_formudata(&attribute, &encoding) == 0 &&
           (encoding == DW_ATE_signed_char || encoding == DW_ATE_unsigned_char);
}

// " x y" for an aggregate's member names; empty when the type has no named members.
std::string memberNames(Dwarf_Die* type) {
    // Only direct children tagged as members and carrying a name are collected, so an aggregate is
    // shown by its member names instead of a value.
    const int tag = dwarf_tag(type);
    if (tag != DW_TAG_structure_type && tag != DW_TAG_class_type && tag != DW_TAG_union_type)
        return {};
    std::string names;
    Dwarf_Die child;
    if (dwarf_child(type, &child) != 0) return {};
    do {
        if (dwarf_tag(&child) != DW_TAG_member) continue;
        if (const char* name = dwarf_diename(&child)) names += std::string(" ") + name;
    } while (dwarf_siblingof(&child, &child) == 0);
    return names;
}

// " = \"text\"" for a character pointer whose first 32 characters can be read (at most 31 shown).
std::optional<std::string> pointedString(const ProcessImage& image, std::uint64_t pointer) {
    // All 32 bytes must be readable, so a short string lying just before an unreadable page shows
    // no text. strnlen over the first 31 bytes means no terminator is needed; a pointer to abc
    // gives = "abc".
    char s[32];
    if (!image.read(pointer, s, sizeof s)) return std::nullopt;
    return " = \"" + std::string(s, strnlen(s, sizeof s - 1)) + "\"";
}

// The value part of a line by the type's size; nullopt when the memory cannot be read.
std::optional<std::string> valueText(const ProcessImage& image, std::uint64_t address,
                                     Dwarf_Die* type) {
    // One- and two-byte values are read into a zeroed 16-bit word and printed as unsigned hex, so
    // a char of -1 prints FF. Four and eight bytes print as float or double when the encoding is
    // float, else as hex. Any other size, including an unknown size of -1, gives an empty value,
    // so the line keeps just the name.
    char text[96];
    const int size = dwarf_bytesize(type);
    const bool floating = isFloat(type);
    if (size == 1 || size == 2) {
        std::uint16_t v = 0;
        if (!image.read(address, &v, static_cast<std::size_t>(size))) return std::nullopt;
        std::snprintf(text, sizeof text, " = %X", static_cast<unsigned>(v));
        return text;
    }
    if (size == 4) {
        std::uint32_t v = 0;
        if (!image.read(address, &v, 4)) return std::nullopt;
        float f;
        std::memcpy(&f, &v, 4);
        if (floating)
            std::snprintf(text, sizeof text, " = %f", static_cast<double>(f));
        else
            std::snprintf(text, sizeof text, " = %X", v);
        // A four-byte char pointer is replaced by its string when that can be read; float-encoded
        // types skip this check.
        if (!floating && isCharPointer(type)) {
            if (auto string = pointedString(image, v)) return *string;
        }
        return text;
    }
    if (size == 8) {
        std::uint64_t v = 0;
        if (!image.read(address, &v, 8)) return std::nullopt;
        double d;
        std::memcpy(&d, &v, 8);
        if (isCharPointer(type)) {
            if (auto string = pointedString(image, v)) return *string;
        }
        if (floating)
            std::snprintf(text, sizeof text, " = %lf", d);
        else
            std::snprintf(text, sizeof text, " = %llX", static_cast<unsigned long long>(v));
        return text;
    }
    return std::string();
}

// One listing line, or "punting on symbol NAME" when its memory cannot be read.
std::string symbolLine(const ProcessImage& image, Dwarf_Die* die, const Scope& scope,
                       const char* kind) {
    // The line is kind plus the quoted name. It stays that way without an address or type, gains
    // member names for aggregates, and is wholly replaced by the punting text when the value's
    // memory cannot be read.
    const char* name = dwarf_diename(die);
    std::string line = std::string(kind) + "'" + (name ? name : "") + "'";
    const Place place = placeOf(die, scope);
    if (place.kind != Place::address) return line;
    Dwarf_Die type;
    if (!typeOf(die, &type)) return line;
    const std::string members = memberNames(&type);
    if (!members.empty()) return line + members;
    const auto value = valueText(image, place.value, &type);
    if (!value) return std::string("punting on symbol ") + (name ? name : "");
    return line + *value;
}

}  // namespace

// dwarf_getscopes lists the DIEs containing the pc, innermost first. The first subprogram or
// inlined subroutine marks the function. The frame base comes from the nearest subprogram at or
// outside it, which for inlined code is the function holding it. Parameters and variables are
// listed only as direct children of each scope up to the function, so blocks not enclosing the pc
// are skipped.
std::vector<std::string> frameVariables(const ProcessImage& image, const Frame& frame) {
    std::vector<std::string> lines;
    Dwfl_Module* module = dwfl_addrmodule(image.dwfl(), frame.lookupPc());
    if (module == nullptr) return lines;
    Dwarf_Addr bias = 0;
    Dwarf_Die* cu = dwfl_module_addrdie(module, frame.lookupPc(), &bias);
    if (cu == nullptr) return lines;
    Dwarf_Die* scopes = nullptr;
    // Scopes are looked up with the module-relative pc, using the bias from the compilation unit
    // lookup.
    const int count = dwarf_getscopes(cu, frame.lookupPc() - bias, &scopes);
    if (count <= 0) return lines;
    Scope scope{module, bias, &frame, std::nullopt};
    // Innermost scope outwards, up to and including the function (not into its callers'
    // inlined frames or the compilation unit).
    int function = -1;
    for (int i = 0; i < count; ++i) {
        const int tag = dwarf_tag(&scopes[i]);
        if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
            function = i;
            break;
        }
    }
    if (function >= 0) {
        for (int i = function; i < count; ++i) {
            if (dwarf_tag(&scopes[i]) == DW_TAG_subprogram) {
                Dwarf_Die origin;
                Dwarf_Attribute attribute;
                Dwarf_Die* subprogram = &scopes[i];
                scope.frameBase = frameBaseOf(subprogram, scope);
                // When the subprogram itself yields no frame base, the DIE named by its abstract
                // origin attribute is tried.
                if (!scope.frameBase && dwarf_attr(subprogram, DW_AT_abstract_origin, &attribute) &&
                    dwarf_formref_die(&attribute, &origin))
                    scope.frameBase = frameBaseOf(&origin, scope);
                break;
            }
        }
        for (int i = 0; i <= function; ++i) {
            Dwarf_Die child;
            if (dwarf_child(&scopes[i], &child) != 0) continue;
            do {
                const int tag = dwarf_tag(&child);
                if (tag == DW_TAG_formal_parameter)
                    lines.push_back(symbolLine(image, &child, scope, "Parameter "));
                else if (tag == DW_TAG_variable)
                    lines.push_back(symbolLine(image, &child, scope, "Local "));
            } while (dwarf_siblingof(&child, &child) == 0);
        }
    }
    // The scope array is malloc'd by libdw and freed once the lines are built.
    std::free(scopes);
    return lines;
}

namespace {

// Recurses into namespaces and keeps named variables whose location resolves to a static address;
// declarations without a location are skipped. The limit is checked before each child, so the
// recursion stops as soon as lines holds limit entries.
void collectGlobals(const ProcessImage& image, Dwarf_Die* parent, const Scope& scope,
                    std::vector<std::string>& lines, std::size_t limit) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
        if (lines.size() >= limit) return;
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_namespace) {
            collectGlobals(image, &child, scope, lines, limit);
        } else if (tag == DW_TAG_variable && dwarf_hasattr(&child, DW_AT_location)) {
            const Place place = placeOf(&child, scope);
            if (place.kind == Place::address && dwarf_diename(&child) != nullptr)
                lines.push_back(symbolLine(image, &child, scope, ""));
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

}  // namespace

// Walks each compilation unit of the module's DWARF in turn, stopping between units once limit
// lines exist. A module without DWARF yields no lines.
std::vector<std::string> moduleGlobals(const ProcessImage& image, Dwfl_Module* module,
                                       std::size_t limit) {
    std::vector<std::string> lines;
    if (module == nullptr) return lines;
    Dwarf_Addr bias = 0;
    Dwarf* dwarf = dwfl_module_getdwarf(module, &bias);
    if (dwarf == nullptr) return lines;
    const Scope scope{module, bias, nullptr, std::nullopt};
    Dwarf_CU* unit = nullptr;
    Dwarf_Die cu;
    while (lines.size() < limit &&
           dwarf_get_units(dwarf, unit, &unit, nullptr, nullptr, &cu, nullptr) == 0)
        collectGlobals(image, &cu, scope, lines, limit);
    return lines;
}

}  // namespace kova::fault::crash
