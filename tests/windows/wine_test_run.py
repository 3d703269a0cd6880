#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs one GoogleTest executable of the Windows build under Wine and judges its results.

    wine_test_run.py --wine WINE64 --expected LIST [--xml-dir DIR] [--pty] -- TEST.exe [ARGS...]

With --pty the program runs on a pseudo-terminal (through script(1)), which Wine turns into a
console: standard output is then a character device and WriteConsoleW works.

Every test runs. A failing test whose name matches a line of the expected-failures list is an
expected failure of the Wine leg (reported with the list's reason, "XFAIL"); any other failure,
a crash, or a run that leaves no result file makes this script exit 1. A listed test that
passes is reported as "XPASS" so that the list can be kept honest; it does not fail the run.

List lines: a gtest name pattern (Suite.Test, fnmatch wildcards allowed), white space, then the
reason. Blank lines and lines starting with '#' are ignored.
"""
import argparse
import fnmatch
import os
import shlex
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

RUN_TIMEOUT_SECONDS = 600


def read_expected(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 1)
            if len(parts) != 2:
                sys.exit(f"{path}:{number}: a pattern needs a reason")
            entries.append((parts[0], parts[1]))
    return entries


def reason_for(name, expected):
    for pattern, reason in expected:
        if fnmatch.fnmatchcase(name, pattern):
            return reason
    return None


def results(xml_file):
    """(name, failed, message) for every test that ran."""
    out = []
    for case in ET.parse(xml_file).getroot().iter("testcase"):
        if case.get("result", "completed") == "skipped" or case.get("status") == "notrun":
            out.append((f"{case.get('classname')}.{case.get('name')}", None, "skipped"))
            continue
        failures = case.findall("failure")
        message = failures[0].get("message", "").splitlines()[0] if failures else ""
        out.append((f"{case.get('classname')}.{case.get('name')}", bool(failures), message))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--xml-dir")
    parser.add_argument("--pty", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no test executable")
    expected = read_expected(args.expected)
    xml_dir = args.xml_dir or tempfile.mkdtemp(prefix="wine-gtest-")
    os.makedirs(xml_dir, exist_ok=True)
    name = os.path.splitext(os.path.basename(command[0]))[0]
    xml_file = os.path.join(xml_dir, name + ".xml")
    for stale in (xml_file, os.path.join(xml_dir, name + ".summary")):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(os.environ, WINEDEBUG=os.environ.get("WINEDEBUG", "-all"))
    argv = [args.wine] + command + [f"--gtest_output=xml:Z:{xml_file}"]
    if args.pty:
        argv = ["script", "-qec", shlex.join(argv), "/dev/null"]
    # A terminal's output is full of cursor sequences: it goes to a log beside the results.
    terminal_log = os.path.join(xml_dir, name + ".terminal.log") if args.pty else None
    try:
        if terminal_log:
            with open(terminal_log, "wb") as out:
                run = subprocess.run(argv, env=env, timeout=RUN_TIMEOUT_SECONDS,
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        else:
            run = subprocess.run(argv, env=env, timeout=RUN_TIMEOUT_SECONDS,
                                 stdin=subprocess.DEVNULL)
        status = run.returncode
    except subprocess.TimeoutExpired:
        print(f"{name}: FAILED: no result within {RUN_TIMEOUT_SECONDS} s")
        return 1
    if not os.path.exists(xml_file):
        line = f"{name}: FAILED: the run ended (status {status}) without a result file"
        print(line)
        with open(os.path.join(xml_dir, name + ".summary"), "w", encoding="utf-8") as f:
            f.write(line + "\n")
        return 1

    lines = []
    unexpected, xfail, xpass, passed, skipped = [], [], [], 0, 0
    for test, failed, message in results(xml_file):
        reason = reason_for(test, expected)
        if failed is None:
            skipped += 1
            lines.append(f"SKIPPED {test}")
        elif failed and reason:
            xfail.append(test)
            lines.append(f"XFAIL   {test}: {reason}")
        elif failed:
            unexpected.append(test)
            lines.append(f"FAIL    {test}: {message}")
        elif reason:
            xpass.append(test)
            lines.append(f"XPASS   {test}: listed as a Wine limitation ({reason}) but passed")
        else:
            passed += 1
    lines.append(f"{name}: {passed} passed, {len(xfail)} expected failures (Wine), "
                 f"{len(xpass)} unexpected passes, {skipped} skipped, {len(unexpected)} failed")
    verdict = 1 if unexpected else 0
    if terminal_log and unexpected:
        lines.append(f"{name}: the program's terminal output is in {terminal_log}")
    if status not in (0, 1) or (status == 1 and not (unexpected or xfail)):
        lines.append(f"{name}: FAILED: exit status {status} does not match the results")
        verdict = 1
    print("\n".join(lines))
    # The same lines beside the result file, for a summary of the whole run.
    with open(os.path.join(xml_dir, name + ".summary"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return verdict


if __name__ == "__main__":
    sys.exit(main())
