#!/usr/bin/env python3
"""The studio's window, driven for real under its own Xvfb: size, policy, schemes, zoom, drops, close,
second launch. Usage: window_test.py <zorvane> <tour.js> <screens folder>."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import struct
import unittest
import wave

PROGRAM, TOUR, SCREENS = sys.argv[1:4]
del sys.argv[1:4]
BOUND = 120  # seconds: generous bounds for a loaded machine; nothing here measures time


def wait_for(cond, what, bound=BOUND):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Display:
    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.name = ":" + number.decode().strip()
        # A window manager, so that full screen, presenting and focus behave as on a desktop.
        self.wm_home = tempfile.mkdtemp(prefix="zv-wm-")
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL,
                                   env={"DISPLAY": self.name, "HOME": self.wm_home, "PATH": os.environ["PATH"]})
        wait_for(lambda: xdotool(self, "get_num_desktops").returncode == 0, "the window manager")

    def close(self):
        for p in (self.wm, self.proc):
            p.terminate()
            p.wait(20)
        shutil.rmtree(self.wm_home, ignore_errors=True)


class Run:
    """One `zorvane` in an isolated home, with the e2e seams."""

    def __init__(self, display, mode, home=None, extra_env=None, tour_extra=None):
        self.home = home or tempfile.mkdtemp(prefix="zv-window-")
        self.root = os.path.join(self.home, "zorvane-home")
        self.out = os.path.join(self.home, "out")
        self.covers = os.path.join(self.root, "covers")
        os.makedirs(os.path.join(self.covers, "sub"), exist_ok=True)
        icon = os.path.join(os.path.dirname(os.path.abspath(TOUR)), "..", "..", "..", "..", "..",
                            "packaging", "icons", "32x32.png")
        shutil.copy(icon, os.path.join(self.covers, "cover.png"))
        shutil.copy(icon, os.path.join(self.covers, "sub", "x.png"))
        drop_dir = os.path.join(self.home, "dépôt")
        os.makedirs(drop_dir, exist_ok=True)
        self.drop_paths = [os.path.join(drop_dir, "a b.wav"), drop_dir]
        script = os.path.join(self.home, "tour.js")
        with open(script, "w") as f:
            f.write("globalThis.__tour = " + json.dumps(
                {"mode": mode, "covers": self.covers, "dropPaths": self.drop_paths,
                 **(tour_extra or {})}) + ";\n")
            with open(TOUR) as t:
                f.write(t.read())
        self.fifo = os.path.join(self.home, "control")
        if not os.path.exists(self.fifo):
            os.mkfifo(self.fifo)
        devices = os.path.join(self.home, "devices.json")
        with open(devices, "w") as f:
            json.dump({"clock": "paced", "devices": [{
                "id": "virtual:Sortie", "name": "Sortie virtuelle", "direction": "output", "default": True,
                "format": "f32", "channels": 2, "rate": 48000, "minRate": 44100, "maxRate": 48000,
                "minChannels": 1, "maxChannels": 2, "buffer": 256}]}, f)
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": display.name,
            "ZORVANE_HOME": self.root, "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": runtime,
            "ZORVANE_AUDIO_HOST": "virtual:" + devices,
            "ZORVANE_E2E_SCRIPT": script, "ZORVANE_E2E_OUT": self.out, "ZORVANE_E2E_CONTROL": self.fifo,
            # The page draws in software: Xvfb has no GPU.
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        self.env.update(extra_env or {})
        self.err_path = os.path.join(self.home, "stderr.txt")
        self.err = open(self.err_path, "wb")
        self.launched = time.time()  # wall clock, as the page's performance.timeOrigin
        self.proc = subprocess.Popen([PROGRAM], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.err)

    def reports(self):
        try:
            with open(os.path.join(self.out, "report.jsonl")) as f:
                return [json.loads(l) for l in f if l.strip()]
        except FileNotFoundError:
            return []

    def step(self, name, bound=BOUND):
        found = lambda: next((r for r in self.reports() if r.get("step") == name), None)
        try:
            return wait_for(found, "step " + name, bound)
        except AssertionError:
            raise AssertionError("no step %s; reports: %s\nstderr: %s" % (
                name, json.dumps(self.reports())[-1500:], self.stderr()[-1500:]))

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_exit(self, bound=BOUND):
        try:
            return self.proc.wait(bound)
        except subprocess.TimeoutExpired:
            raise AssertionError("zorvane did not end; its stderr:\n" + self.stderr()[-3000:])

    def control(self, line):
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, (line + "\n").encode())
        os.close(fd)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(20)
        self.err.close()
        shutil.rmtree(self.home, ignore_errors=True)


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={"DISPLAY": display.name, "PATH": os.environ["PATH"]},
                          capture_output=True, text=True, timeout=BOUND)


def windows_named(display, name, visible):
    r = xdotool(display, "search", *(["--onlyvisible"] if visible else []), "--name", "^" + name + "$")
    return [w for w in r.stdout.split() if w]


def children(pid, comm_prefix):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid and comm.startswith(comm_prefix):
            found.append(int(entry))
    return found


def write_wav(path, seconds):
    frames = int(48000 * seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(48000)
        one = struct.pack("<hh", 3000, -3000) * 24 + struct.pack("<hh", -3000, 3000) * 24  # 1 kHz square
        w.writeframes(one * (frames // 48))


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_frames_while_playing_and_importing(self):
        media = tempfile.mkdtemp(prefix="zv-media-")
        try:
            play = os.path.join(media, "lecture.wav")
            write_wav(play, 30)
            files = []
            for i in range(200):
                files.append(os.path.join(media, "import-%03d.wav" % i))
                write_wav(files[-1], 0.25)
            run = Run(self.display, "frames", tour_extra={"playFile": play, "importFiles": files})
            try:
                frames = run.step("frames", bound=300)
                self.assertTrue(frames["imported"], frames)
                print("animation frames while playing and importing 200 files: p95 %.1f ms over %d frames, "
                      "%.1f player:state/s" % (frames["p95"], frames["frames"], frames["statesPerSecond"]))
                self.assertEqual(run.wait_exit(), 0)
            finally:
                run.stop()
        finally:
            shutil.rmtree(media, ignore_errors=True)

    def test_version(self):
        r = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True, timeout=BOUND,
                           env={"PATH": os.environ["PATH"]})
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, "ZORVANE 1.0.0\n")

    def test_tour(self):
        # The shell's trace has the start-up's steps in it.
        run = Run(self.display, "tour", extra_env={"ZORVANE_TRACE": "shell"})
        try:
            loaded = run.step("loaded")
            # Recorded, never asserted: from the launch to the first painted page, the part of it before
            # the page's own navigation began, and where the time went on both sides.
            print("first painted page %.2f s after the launch (navigation began at %.2f s)"
                  % (loaded["painted"] / 1000 - run.launched, loaded["navigationStart"] / 1000 - run.launched))
            print("  the program, in ms from its process's start:")
            for line in run.stderr().splitlines():
                if line.startswith("shell: startup "):
                    print("    " + line[len("shell: startup "):])
            steps = sorted((v, k) for k, v in loaded["page"].items() if v is not None)
            print("  the page, in ms from its navigation: " + ", ".join("%s %.0f" % (k, v) for v, k in steps))
            self.assertEqual(loaded["href"], "zorvane://localhost/index.html")
            self.assertEqual(loaded["title"], "ZORVANE")
            self.assertTrue(loaded["shell"])
            size = run.step("size")
            self.assertEqual(size["inner"], [1440, 900])
            self.assertEqual(windows_named(self.display, "ZORVANE", True) != [], True)
            minimum = run.step("min")
            self.assertGreaterEqual(minimum["window"]["width"], 1100)
            self.assertGreaterEqual(minimum["window"]["height"], 680)

            run.step("press zoom keys")
            wid = windows_named(self.display, "ZORVANE", True)[0]
            xdotool(self.display, "windowfocus", "--sync", wid)
            for key in ("ctrl+equal", "ctrl+plus", "ctrl+0", "ctrl+minus"):
                xdotool(self.display, "key", "--window", wid, key)
            keys = run.step("zoom keys")
            self.assertEqual(keys["inner"], 1440)
            self.assertEqual(keys["ratio"], 1)

            zoom = run.step("zoom")
            self.assertEqual(zoom["answer"], {"ok": None})
            self.assertEqual(zoom["at125"], 1152)
            self.assertEqual(zoom["at100"], 1440)

            policy = run.step("policy")
            self.assertEqual(policy["web"], "blocked")
            self.assertEqual(policy["moduleFetch"], "blocked")
            self.assertEqual(policy["sheet"], "blocked")
            self.assertEqual(policy["inlineWidth"], 37)
            blocked = {v["uri"] for v in policy["violations"]}
            self.assertIn("zorvane-module://localhost/x/y", blocked)

            covers = run.step("covers")
            self.assertEqual(covers, {"step": "covers", "cover": "loaded 32", "sub": "refused",
                                      "climb": "refused"})
            self.assertIn("shell: asset refused", run.stderr())
            self.assertIn("zorvane.db", run.stderr())

            access = run.step("access")
            self.assertIn("plugin:window|close", access["close"]["err"])

            self.assertEqual(run.step("dialog open")["during"], {"ok": "1.0.0"})
            box = wait_for(lambda: windows_named(self.display, "Supprimer le morceau \\?", True), "the message box")
            xdotool(self.display, "windowfocus", "--sync", box[0])
            xdotool(self.display, "key", "--window", box[0], "Return")
            self.assertEqual(run.step("dialog")["pressed"], {"ok": "Supprimer"})

            # The file choosers' buttons are French whatever the system's language (no LANG here).
            for step, title in (("file chooser open", "Importer des fichiers"), ("save chooser open", "Exporter le mixage")):
                run.step(step)
                chooser = wait_for(lambda: windows_named(self.display, title, True), "the chooser " + title)
                xdotool(self.display, "windowfocus", "--sync", chooser[0])
                # Typed at the keyboard, not sent to the window: a key sent to a window that its press
                # destroys is never released, and the page would get Escape repeated.
                xdotool(self.display, "key", "Escape")
            self.assertEqual(run.step("file choosers"), {"step": "file choosers", "open": {"ok": None},
                                                         "save": {"ok": None}})
            self.assertIn('shell: file chooser "Importer des fichiers" accept "_Ouvrir" cancel "_Annuler"', run.stderr())
            self.assertIn('shell: file chooser "Exporter le mixage" accept "_Enregistrer" cancel "_Annuler"',
                          run.stderr())

            drop = run.step("drop")
            self.assertEqual(drop["dropped"], {"paths": run.drop_paths})
            self.assertTrue(drop["stayed"])

            trip = run.step("round trip")
            self.assertEqual(trip["version"], "1.0.0")
            print("app_version round trip in the window: p50 %.3f ms, p99 %.3f ms, mean %.3f ms"
                  % (trip["p50"], trip["p99"], trip["mean"]))

            screens = run.step("screens")
            os.makedirs(SCREENS, exist_ok=True)
            for shot in screens["shots"]:
                self.assertIn("path", shot["result"], shot)
                self.assertEqual((shot["result"]["width"], shot["result"]["height"]), (1440, 900))
                shutil.copy(shot["result"]["path"], os.path.join(SCREENS, shot["name"] + ".png"))
            self.assertEqual([s["name"] for s in screens["shots"] if s["drawer"]], ["bibliotheque"])

            # Nobody listens to the close request: the window closes at once and the program ends well.
            run.step("closing")
            self.assertEqual(run.wait_exit(), 0)
            fullscreen = run.step("fullscreen")
            self.assertEqual((fullscreen["on"], fullscreen["off"]), (True, True))
            self.assertNotIn("timeout", json.dumps(run.reports()))
        finally:
            run.stop()

    def test_the_cache_stays_the_programs_whatever_its_view_writes_first(self):
        # The view keeps its cache in the program's cache folder: what a view wrote there before the
        # folder was marked (an earlier start) and what is written there while this start runs leave it
        # the program's, which is marked before its view exists.
        home = tempfile.mkdtemp(prefix="zv-window-")
        cache = os.path.join(home, "zorvane-home", "cache")
        # Beside WebKit's own files, not among them.
        earlier = os.path.join(cache, "webview", "earlier")
        racing = os.path.join(cache, "webview", "racing")
        os.makedirs(earlier)
        os.makedirs(racing)
        with open(os.path.join(earlier, "record"), "wb") as f:
            f.write(b"12345678")
        stop = threading.Event()

        def race():
            i = 0
            while not stop.is_set():
                with open(os.path.join(racing, "r%d" % (i % 64)), "wb") as f:
                    f.write(b"r")
                i += 1

        writer = threading.Thread(target=race)
        writer.start()
        try:
            run = Run(self.display, "cache", home=home, extra_env={"ZORVANE_TRACE": "shell"})
            try:
                run.step("loaded")
                stop.set()
                writer.join()
                cleared = run.step("cache cleared")
                self.assertEqual((cleared["state"], cleared["error"]), ("done", None), run.stderr()[-2000:])
                self.assertTrue(os.path.isfile(os.path.join(cache, ".zorvane-cache")))
                self.assertNotIn("not the program's cache", run.stderr())
                steps = [l.split(": ", 2)[-1] for l in run.stderr().splitlines() if l.startswith("shell: startup ")]
                self.assertIn("cache folder prepared", steps)
                self.assertLess(steps.index("cache folder prepared"), steps.index("view made, page load requested"),
                                steps)
                self.assertEqual(run.wait_exit(), 0)
            finally:
                run.stop()
        finally:
            stop.set()
            writer.join()

    def test_a_listening_page_with_nothing_unsaved_closes_at_the_first_request(self):
        # The studio's own close guard listens too: with no unsaved project it lets the window go at
        # once, before the tour's listener could answer.
        run = Run(self.display, "guard")
        try:
            run.step("listening")
            self.assertEqual(run.wait_exit(), 0)
        finally:
            run.stop()

    def test_a_page_that_destroys_the_window_and_the_autosave_at_exit(self):
        run = Run(self.display, "destroy")
        try:
            dirty = run.step("dirty")
            self.assertEqual(dirty["masterDb"], -2.5)
            self.assertEqual(run.wait_exit(), 0)
            with open(os.path.join(dirty["folder"], "autosave.json")) as f:
                self.assertEqual(json.load(f)["masterDb"], -2.5)
            # Only the exit hook lets the project's lock go.
            self.assertFalse(os.path.exists(os.path.join(dirty["folder"], ".lock")))
        finally:
            run.stop()

    def test_second_launch_and_a_dead_page(self):
        run = Run(self.display, "crash")
        try:
            run.step("listening")
            wid = wait_for(lambda: windows_named(self.display, "ZORVANE", True), "the window")[0]
            # Hidden behind the program's back, then a second launch for the same user.
            xdotool(self.display, "windowunmap", "--sync", wid)
            self.assertEqual(windows_named(self.display, "ZORVANE", True), [])
            second = subprocess.run([PROGRAM], env=run.env, capture_output=True, timeout=BOUND)
            self.assertEqual(second.returncode, 0)
            self.assertEqual(wait_for(lambda: windows_named(self.display, "ZORVANE", True), "the window back"),
                             [wid])
            self.assertEqual(windows_named(self.display, "ZORVANE", True), [wid])

            # The page's process dies while the page listened to the close request: a close now closes.
            pages = wait_for(lambda: children(run.proc.pid, "WebKitWebProces"), "the page's process")
            for pid in pages:
                os.kill(pid, signal.SIGKILL)
            wait_for(lambda: "the page's process ended" in run.stderr(), "the view to see its page end")
            run.control("close")
            self.assertEqual(run.wait_exit(), 0)
            self.assertNotIn("asked after crash?", json.dumps(run.reports()))
        finally:
            run.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
