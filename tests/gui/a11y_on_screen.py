#!/usr/bin/python3
"""The launcher's window seen from outside, as assistive technology sees it.

Starts TarvexTool under a virtual X server of each size, in normal and full
mode, with the form in Tests and in Operations mode (through the settings it
keeps), and walks the window's accessibility tree over AT-SPI: every push
button, drop-down, text field and check box that is showing must lie on the
screen. Needs xvfb-run, dbus-run-session, at-spi2-core and python3-pyatspi.

Usage: a11y_on_screen.py BIN_DIR          (runs every case, prints a table)
       a11y_on_screen.py --case W H MODE FORM BIN_DIR   (one case, in the
       X server and session bus the first form sets up)
"""
import os
import subprocess
import sys
import tempfile
import time

SCREENS = [(1366, 768), (1280, 720)]
MODES = ["normal", "full"]
# What the launcher finds kept from an earlier launch.
FORMS = {
    "tests": "",
    "operations": "ToolUsageMode=Operations\nOperation=RUN_HW_LANE_MARGINING\n",
}
CLICKABLE = {"push button", "combo box", "text", "check box"}


def run_case(width, height, mode, form, bin_dir):
    import pyatspi  # only inside the session the outer form set up

    config = tempfile.mkdtemp(prefix="tarvex-a11y-")
    os.makedirs(os.path.join(config, "Tarvex"))
    with open(os.path.join(config, "Tarvex", "TarvexTool.conf"), "w") as conf:
        conf.write("[form]\n")
        for line in FORMS[form].splitlines():
            conf.write(f"{mode}\\{line}\n")
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               QT_ACCESSIBILITY="1", XDG_CONFIG_HOME=config, ASAN_OPTIONS="detect_leaks=0")
    args = [os.path.join(bin_dir, "TarvexTool")] + (["-debug"] if mode == "full" else [])
    launcher = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
    try:
        window = None
        deadline = time.time() + 60
        while window is None and time.time() < deadline:
            time.sleep(0.5)
            desktop = pyatspi.Registry.getDesktop(0)
            for app in desktop:
                if app is None or app.name != "TarvexTool":
                    continue
                for child in app:
                    if child is not None and child.getRoleName() == "frame":
                        window = child
        if window is None:
            return False, "the window never appeared on the accessibility bus"
        time.sleep(1.0)  # let the first layout settle

        problems = []
        seen = 0
        frame = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if frame.x < 0 or frame.y < 0 or frame.x + frame.width > width or frame.y + frame.height > height:
            problems.append(f"window {frame.width}x{frame.height} at {frame.x},{frame.y}")
        pending = [window]
        while pending:
            node = pending.pop()
            states = node.getState()
            if not states.contains(pyatspi.STATE_SHOWING):
                continue
            pending.extend(c for c in node if c is not None)
            role = node.getRoleName()
            if role not in CLICKABLE:
                continue
            # The menu bar's items and the tab bar are not the form's.
            seen += 1
            box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            name = node.name or node.description or role
            if box.width <= 0 or box.height <= 0:
                problems.append(f"{role} '{name}' has no extent")
            elif box.x < 0 or box.y < 0 or box.x + box.width > width or box.y + box.height > height:
                problems.append(f"{role} '{name}' at {box.x},{box.y} {box.width}x{box.height}")
        if seen < 10:
            problems.append(f"only {seen} buttons and fields showing")
        return not problems, f"{seen} buttons and fields" if not problems else "; ".join(problems)
    finally:
        launcher.terminate()
        try:
            launcher.wait(10)
        except subprocess.TimeoutExpired:
            launcher.kill()


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "--case":
        width, height = int(sys.argv[2]), int(sys.argv[3])
        ok, what = run_case(width, height, sys.argv[4], sys.argv[5], sys.argv[6])
        print(("ok   " if ok else "FAIL ") + f"{width}x{height} {sys.argv[4]:6} {sys.argv[5]:10} {what}")
        return 0 if ok else 1
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    failed = 0
    for width, height in SCREENS:
        for mode in MODES:
            for form in FORMS:
                failed += subprocess.call(
                    ["xvfb-run", "--auto-servernum", f"--server-args=-screen 0 {width}x{height}x24",
                     "dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--case",
                     str(width), str(height), mode, form, bin_dir]) != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
