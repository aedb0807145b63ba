#!/usr/bin/env python3
"""The udev rule for the USB reader: `udevadm verify` where this system's udev has it, and
everywhere a check of the rule's syntax (every line a list of KEY[{attribute}] operator "value"
items with keys and operators udev takes, every GOTO with its LABEL) and of its meaning (the
hidraw node of vendor 0471, product 7003 gets the uaccess tag, in a file that sorts before
73-seat-late.rules, which applies the tag). A table of broken rules checks the checker.

Usage: check_udev_rule.py RULES_FILE
"""
import os
import re
import shutil
import subprocess
import sys

MATCH_ONLY = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER", "DRIVERS",
              "ATTRS", "TAGS", "TEST", "PROGRAM", "RESULT"}
ASSIGN_ONLY = {"OWNER", "GROUP", "MODE", "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS", "SECLABEL"}
BOTH = {"NAME", "SYMLINK", "ATTR", "SYSCTL", "ENV", "CONST", "TAG"}
WITH_ATTRIBUTE = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "IMPORT", "SECLABEL"}
MATCH_OPERATORS = {"==", "!="}
ASSIGN_OPERATORS = {"=", "+=", "-=", ":="}
ITEM = re.compile(r'\s*([A-Z_]+)(?:\{([^{}"]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')


def rules_of(text):
    """[(line number, [(key, attribute, operator, value)])] or raises ValueError naming the line."""
    rules = []
    for number, line in enumerate(text.replace("\\\n", "").split("\n"), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        items, at = [], 0
        while at < len(line):
            match = ITEM.match(line, at)
            if not match:
                raise ValueError("line %d: cannot read %r" % (number, line[at:]))
            key, attribute, operator, value, separator = match.groups()
            items.append((key, attribute, operator, value))
            at = match.end()
            if not separator and at < len(line):
                raise ValueError("line %d: no comma before %r" % (number, line[at:]))
        for key, attribute, operator, _ in items:
            if key not in MATCH_ONLY | ASSIGN_ONLY | BOTH:
                raise ValueError("line %d: unknown key %s" % (number, key))
            if key in MATCH_ONLY and operator not in MATCH_OPERATORS:
                raise ValueError("line %d: %s only matches, it takes no %s" % (number, key, operator))
            if key in ASSIGN_ONLY and operator not in ASSIGN_OPERATORS:
                raise ValueError("line %d: %s only assigns, it takes no %s" % (number, key, operator))
            if key in WITH_ATTRIBUTE and not attribute:
                raise ValueError("line %d: %s needs an {attribute}" % (number, key))
        rules.append((number, items))
    labels = {value for _, items in rules for key, _, _, value in items if key == "LABEL"}
    for number, items in rules:
        for key, _, _, value in items:
            if key == "GOTO" and value not in labels:
                raise ValueError("line %d: GOTO %s has no LABEL" % (number, value))
    return rules


def problems_of(path, text):
    try:
        rules = rules_of(text)
    except ValueError as error:
        return [str(error)]
    wanted = {("SUBSYSTEM", None, "==", "hidraw"), ("ATTRS", "idVendor", "==", "0471"),
              ("ATTRS", "idProduct", "==", "7003"), ("TAG", None, "+=", "uaccess")}
    problems = []
    if not any(wanted <= set(items) for _, items in rules):
        problems.append("no rule tags the hidraw node of 0471:7003 with uaccess")
    if not os.path.basename(path) < "73-seat-late.rules":
        problems.append("%s sorts after 73-seat-late.rules: the tag would come too late" % os.path.basename(path))
    return problems


BROKEN = [
    'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7003", TAG+="uaccess',
    'SUBSYSTEM=="hidraw" ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7003", TAG+="uaccess"',
    'SUBSYSTEM=="hidraw", ATTRS{idVendor}="0471", ATTRS{idProduct}=="7003", TAG+="uaccess"',
    'SUBSYSTEM=="hidraw", ATTRS=="0471", ATTRS{idProduct}=="7003", TAG+="uaccess"',
    'SUBSYSTEMZ=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7003", TAG+="uaccess"',
    'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7003", GOTO="nowhere"',
    'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7004", TAG+="uaccess"',
    'SUBSYSTEM=="usb", ATTRS{idVendor}=="0471", ATTRS{idProduct}=="7003", TAG+="uaccess"',
]


def main():
    path = sys.argv[1]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = problems_of(path, text)
    passed = [line for line in BROKEN if not problems_of(path, line + "\n")]
    problems += ["the check takes a broken rule: %s" % line for line in passed]
    if problems_of("80-late.rules", text) == []:
        problems.append("the check takes a rules file that sorts after 73-seat-late.rules")
    verified = bool(shutil.which("udevadm")) and subprocess.run(
        ["udevadm", "verify", "--help"], capture_output=True).returncode == 0
    if verified:
        result = subprocess.run(["udevadm", "verify", "--resolve-names=never", path], capture_output=True, text=True)
        if result.returncode != 0:
            problems.append("udevadm verify: " + (result.stdout + result.stderr).strip())
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("%s: %d rules; the hidraw node of 0471:7003 gets uaccess (%s)" % (
        os.path.basename(path), len(rules_of(text)), "udevadm verify" if verified else "syntax checked here"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
