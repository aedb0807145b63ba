#!/usr/bin/env python3
"""Compares the Pascal, C# and Python bindings with the functions korvel.h and orvane.h declare:
every function present with its name, parameter count and types, the calling convention on each
Pascal and C# declaration, the card_user_info slot widths, every constant korvel.h names (result codes,
reason kinds) under its name with its value, and a constant for every code orvane.h documents. Then
checks itself: a header with a function added, a parameter type changed and a constant added must
fail in every binding.

Usage: check_declarations.py <source root>
"""
import ctypes
import importlib
import os
import re
import sys
import tempfile

PASCAL_CALL = "{$IFDEF MSWINDOWS}stdcall{$ELSE}cdecl{$ENDIF}"


def c_declarations(header_text):
    """[(name, result type, [(parameter type, parameter name)])] of the header, comments left out."""
    text = re.sub(r"/\*.*?\*/", " ", header_text, flags=re.S)
    found = []
    pattern = r"^(?:KORVEL|ORVANE)_API\s+([^;]*?)\bKORVEL_CALL\s+(\w+)\s*\((.*?)\)\s*;"
    for result, name, params in re.findall(pattern, text, flags=re.S | re.M):
        parameters = []
        for param in params.split(","):
            param = " ".join(param.split())
            if param in ("", "void"):
                continue
            kind, pname = re.match(r"(.*?)(\w+)$", param).groups()
            parameters.append((normal_type(kind), pname))
        found.append((name, normal_type(result), parameters))
    # Every `KORVEL_CALL name(` is a declaration, as the export list reads it: none may be lost here.
    named = re.findall(r"KORVEL_CALL\s+(\w+)\s*\(", text)
    if named != [name for name, _, _ in found]:
        raise ValueError("declarations the parser could not read: %s" % sorted(set(named) - {n for n, _, _ in found}))
    return found


def normal_type(text):
    return " ".join(text.replace("*", " * ").split()).replace(" *", " *")


def result_codes(header_text):
    """The negative codes the header's comments document after '->'."""
    codes = set()
    for comment in re.findall(r"/\*(.*?)\*/", header_text, flags=re.S):
        for results in re.findall(r"->(.*)", comment, flags=re.S):
            codes.update(int(n) for n in re.findall(r"(?<![\w.+])(-\d+)\b", results))
    return codes


def header_constants(header_text):
    """{name: value} of the header's QX_ macros."""
    return {name: int(value) for name, value in
            re.findall(r"^#define\s+(QX_\w+)\s+\(?(-?\d+)\)?", header_text, flags=re.M)}


def csharp_constant_name(header_name):
    """QX_RESULT_READ_BACK_DIFFERS -> ResultCode.ReadBackDiffers, QX_REASON_NO_ANSWER -> Reason.NoAnswer."""
    group, rest = re.match(r"QX_(RESULT|REASON)_(\w+)", header_name).groups()
    return ("ResultCode" if group == "RESULT" else "Reason"), "".join(w.capitalize() for w in rest.split("_"))


def missing_constants(binding, named, bound):
    """Problems where a binding's {name: value} lacks a header constant or gives it another value."""
    return ["%s: %s is %s, the header %d" % (binding, name, bound.get(name, "missing"), value)
            for name, value in sorted(named.items()) if bound.get(name) != value]


def slot_widths(header_text):
    return [int(w) for w in re.findall(r"char\s+slot\d\[(\d+)\];", header_text)]


def single_value(pname):
    """A uint8_t * that is one value written back rather than a buffer."""
    return pname.endswith("_length") or pname == "protocol"


IN_OUT = {"size"}

PASCAL_TYPES = {
    "int32_t": {"int32"},
    "uint32_t": {"uint32"},
    "int16_t": {"smallint"},
    "uint16_t": {"word"},
    "uint8_t": {"byte"},
    "intptr_t": {"nativeint"},
    "const char *": {"pansichar"},
    "char *": {"pansichar"},
    "const uint8_t *": {"pbyte"},
    "uint16_t *": {"out word", "var word"},
    "int32_t *": {"pinteger"},
    "card_user_info *": {"var tcarduserinfo", "out tcarduserinfo"},
    "void": {"procedure"},
}


def pascal_allowed(ctype, pname):
    if ctype == "uint8_t *":
        return {"out byte", "var byte"} if single_value(pname) else {"pbyte"}
    if ctype == "uint32_t *":
        return {"var uint32"} if pname in IN_OUT else {"out uint32", "var uint32"}
    return PASCAL_TYPES[ctype]


CSHARP_TYPES = {
    "int32_t": {"int"},
    "uint32_t": {"uint"},
    "int16_t": {"short"},
    "uint16_t": {"ushort"},
    "uint8_t": {"byte"},
    "intptr_t": {"IntPtr"},
    "const char *": {"string", "byte[]"},
    "char *": {"byte[]"},
    "const uint8_t *": {"byte[]"},
    "uint16_t *": {"out ushort", "ref ushort"},
    "int32_t *": {"out int", "ref int", "IntPtr"},
    "card_user_info *": {"ref CardUserInfo", "out CardUserInfo"},
}
CSHARP_RESULTS = {"int32_t": "int", "intptr_t": "IntPtr", "void": "void"}


def csharp_allowed(ctype, pname):
    if ctype == "uint8_t *":
        return {"out byte", "ref byte"} if single_value(pname) else {"byte[]"}
    if ctype == "uint32_t *":
        return {"ref uint"} if pname in IN_OUT else {"out uint", "ref uint"}
    return CSHARP_TYPES[ctype]


def compare(binding, declared, bound, allowed, allowed_result):
    """Problems between the header's declarations and a binding's {name: (result, [parameters])}."""
    problems = []
    names = [name for name, _, _ in declared]
    for name in names:
        if name not in bound:
            problems.append("%s: %s is not declared" % (binding, name))
    for name in bound:
        if name not in names:
            problems.append("%s: %s is not in the header" % (binding, name))
    for name, result, parameters in declared:
        if name not in bound:
            continue
        bound_result, bound_parameters = bound[name]
        if bound_result not in allowed_result(result):
            problems.append("%s: %s returns %s for %s" % (binding, name, bound_result, result))
        if len(bound_parameters) != len(parameters):
            problems.append("%s: %s takes %d parameters, the header %d" % (
                binding, name, len(bound_parameters), len(parameters)))
            continue
        for (ctype, pname), kind in zip(parameters, bound_parameters):
            if kind not in allowed(ctype, pname):
                problems.append("%s: %s parameter %s is %s for %s" % (binding, name, pname, kind, ctype))
    return problems


# ---- Pascal ----

def pascal_functions(unit_text, library_constant):
    problems = []
    # Comments out, compiler directives kept.
    text = re.sub(r"\{(?!\$)[^}]*\}", " ", unit_text)
    text = re.sub(r"\(\*.*?\*\)", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    bound = {}
    pattern = (r"\b(function|procedure)\s+(\w+)\s*(?:\(([^)]*)\))?\s*(?::\s*(\w+))?\s*;"
               r"((?:(?!\bfunction\b|\bprocedure\b).)*?)\bexternal\s+(\w+)\s*;")
    for kind, name, params, result, directives, library in re.findall(pattern, text, flags=re.S | re.I):
        if " ".join(directives.split()) != PASCAL_CALL + ";":
            problems.append("pascal: %s is not declared %s" % (name, PASCAL_CALL))
        if library != library_constant:
            problems.append("pascal: %s is taken from %s" % (name, library))
        parameters = []
        for group in filter(None, (g.strip() for g in params.split(";"))):
            names, ptype = group.rsplit(":", 1)
            modifier = ""
            words = names.split()
            if words[0].lower() in ("var", "out", "const"):
                modifier = words[0].lower() + " "
                names = names.split(None, 1)[1]
            for _ in names.split(","):
                parameters.append(modifier + ptype.strip().lower())
        bound[name] = ("procedure" if kind.lower() == "procedure" else result.lower(), parameters)
    return bound, problems


def pascal_result(ctype):
    return PASCAL_TYPES[ctype] if ctype != "char *" else {"pansichar"}


def pascal_constants(unit_text):
    return {int(v) for v in re.findall(r"^\s*\w+\s*=\s*(-\d+)\s*;", unit_text, flags=re.M)}


def pascal_named_constants(unit_text):
    return {name.upper(): int(v) for name, v in re.findall(r"^\s*(\w+)\s*=\s*(-?\d+)\s*;", unit_text, flags=re.M)}


def pascal_slots(unit_text):
    return [int(last) + 1 for last in re.findall(r"Slot\d:\s*array\[0\.\.(\d+)\]\s+of\s+AnsiChar", unit_text)]


# ---- C# ----

def csharp_functions(source_text, library_constant, class_name):
    problems = []
    text = re.sub(r"//[^\n]*", " ", source_text)
    body = re.search(r"class\s+%s\b(.*?)\n    }" % class_name, text, flags=re.S)
    if not body:
        return {}, ["csharp: no class %s" % class_name]
    text = body.group(1)
    bound = {}
    externs = re.findall(r"static\s+extern\s+[\w\[\]]+\s+(\w+)\s*\(", text)
    pattern = (r"\[DllImport\((\w+),\s*CallingConvention\s*=\s*Convention\)\]\s*"
               r"public\s+static\s+extern\s+([\w\[\]]+)\s+(\w+)\s*\(([^)]*)\)\s*;")
    for library, result, name, params in re.findall(pattern, text):
        if library != library_constant:
            problems.append("csharp: %s is imported from %s" % (name, library))
        parameters = []
        for param in filter(None, (p.strip() for p in params.split(","))):
            param = re.sub(r"\[\w+(?:\([^\]]*\))?\]\s*", "", param)
            parameters.append(param.rsplit(None, 1)[0])
        bound[name] = (result, parameters)
    for name in externs:
        if name not in bound:
            problems.append("csharp: %s is not imported with CallingConvention = Convention" % name)
    return bound, problems


def csharp_result(ctype):
    return {CSHARP_RESULTS.get(ctype, "IntPtr" if ctype.endswith("*") else ctype)}


def csharp_constants(source_text, class_name):
    body = re.search(r"class\s+%s\b(.*?)\n    }" % class_name, source_text, flags=re.S)
    return {int(v) for v in re.findall(r"const\s+int\s+\w+\s*=\s*(-\d+)\s*;", body.group(1))} if body else set()


def csharp_named_constants(source_text, named):
    """{header name: value} of the C# constants that carry the header's names."""
    bound = {}
    for name in named:
        class_name, member = csharp_constant_name(name)
        body = re.search(r"class\s+%s\b(.*?)\n    }" % class_name, source_text, flags=re.S)
        found = body and re.search(r"const\s+int\s+%s\s*=\s*(-?\d+)\s*;" % member, body.group(1))
        if found:
            bound[name] = int(found.group(1))
    return bound


def csharp_slots(source_text):
    return [int(w) for w in re.findall(r"SizeConst\s*=\s*(\d+)\)\]\s*public\s+byte\[\]\s+Slot\d", source_text)]


# ---- Python ----

def python_module(python_root):
    sys.path.insert(0, python_root)
    try:
        for name in [m for m in sys.modules if m == "korvel" or m.startswith("korvel.")]:
            del sys.modules[name]
        return importlib.import_module("korvel.native"), importlib.import_module("korvel.errors")
    finally:
        sys.path.remove(python_root)


def python_functions(table, native):
    c_types = {
        "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int16_t": ctypes.c_int16,
        "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8, "intptr_t": ctypes.c_ssize_t,
        "const char *": ctypes.c_char_p, "char *": ctypes.c_char_p,
        "const uint8_t *": ctypes.POINTER(ctypes.c_uint8), "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
        "uint16_t *": ctypes.POINTER(ctypes.c_uint16), "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
        "int32_t *": ctypes.POINTER(ctypes.c_int32), "card_user_info *": ctypes.POINTER(native.CardUserInfo),
        "void": None,
    }
    bound = {name: (result, list(arguments)) for name, (result, arguments) in table.items()}
    return bound, (lambda ctype, pname: {c_types[ctype]}), (lambda ctype: {c_types[ctype]})


# ---- all bindings against a pair of headers ----

def check(root, korvel_header_text, orvane_header_text):
    problems = []
    korvel = c_declarations(korvel_header_text)
    orvane = c_declarations(orvane_header_text)
    named = header_constants(korvel_header_text)
    problems += ["korvel.h: result code %d has no name" % c
                 for c in sorted(result_codes(korvel_header_text) - set(named.values()))]
    orvane_codes = result_codes(orvane_header_text)
    widths = slot_widths(orvane_header_text)

    def read(*path):
        with open(os.path.join(root, *path), encoding="utf-8") as f:
            return f.read()

    korvel_pas, orvane_pas = read("bindings", "pascal", "Korvel.pas"), read("bindings", "pascal", "Orvane.pas")
    for declared, unit, constant in ((korvel, korvel_pas, "KorvelLibrary"), (orvane, orvane_pas, "OrvaneLibrary")):
        bound, found = pascal_functions(unit, constant)
        problems += found + compare("pascal", declared, bound, pascal_allowed, pascal_result)
    problems += missing_constants("pascal", named, pascal_named_constants(korvel_pas))
    problems += ["pascal: no constant for result code %d" % c
                 for c in sorted(orvane_codes - pascal_constants(orvane_pas))]
    if pascal_slots(orvane_pas) != widths:
        problems.append("pascal: TCardUserInfo slots %s, the header %s" % (pascal_slots(orvane_pas), widths))

    cs = read("bindings", "csharp", "Korvel.cs")
    for declared, class_name, constant in ((korvel, "KorvelNative", "KorvelLibrary"),
                                           (orvane, "OrvaneNative", "OrvaneLibrary")):
        bound, found = csharp_functions(cs, constant, class_name)
        problems += found + compare("csharp", declared, bound, csharp_allowed, csharp_result)
    problems += missing_constants("csharp", named, csharp_named_constants(cs, named))
    problems += ["csharp: no constant for result code %d" % c
                 for c in sorted(orvane_codes - csharp_constants(cs, "OrvaneNative"))]
    if csharp_slots(cs) != widths:
        problems.append("csharp: CardUserInfo slots %s, the header %s" % (csharp_slots(cs), widths))

    native, errors = python_module(os.path.join(root, "bindings", "python"))
    for declared, table in ((korvel, native.KORVEL_FUNCTIONS), (orvane, native.ORVANE_FUNCTIONS)):
        bound, allowed, allowed_result = python_functions(table, native)
        problems += compare("python", declared, bound, allowed, allowed_result)
    problems += missing_constants("python", named, {k: v for k, v in vars(errors).items() if k.startswith("QX_")})
    python_slots = [kind._length_ for _, kind in native.CardUserInfo._fields_]
    if python_slots != widths:
        problems.append("python: CardUserInfo slots %s, the header %s" % (python_slots, widths))
    return problems, len(korvel) + len(orvane)


def self_check(root, korvel_header_text, orvane_header_text):
    """A header that gained a function and a constant and changed a parameter type must fail in every
    binding."""
    changed = korvel_header_text.replace(
        "qx_beep(int32_t handle, uint16_t duration)", "qx_beep(int32_t handle, uint32_t duration)")
    changed = changed.replace(
        "#ifdef __cplusplus\n}", "KORVEL_API int32_t KORVEL_CALL qx_added(int32_t handle);\n#ifdef __cplusplus\n}")
    changed = changed.replace("#define QX_RESULT_OK 0\n", "#define QX_RESULT_OK 0\n#define QX_RESULT_ADDED (-200)\n")
    problems, _ = check(root, changed, orvane_header_text)
    missing = []
    for binding in ("pascal", "csharp", "python"):
        for name in ("qx_added", "qx_beep", "QX_RESULT_ADDED"):
            if not any(p.startswith(binding + ": " + name) for p in problems):
                missing.append("%s does not notice the header's change of %s" % (binding, name))
    return missing


def main():
    root = sys.argv[1]
    with open(os.path.join(root, "include", "korvel.h"), encoding="utf-8") as f:
        korvel_header_text = f.read()
    with open(os.path.join(root, "include", "orvane.h"), encoding="utf-8") as f:
        orvane_header_text = f.read()
    problems, count = check(root, korvel_header_text, orvane_header_text)
    problems += self_check(root, korvel_header_text, orvane_header_text)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("Pascal, C# and Python declare the %d functions of korvel.h and orvane.h as the headers do" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
