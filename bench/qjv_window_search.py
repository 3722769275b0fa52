#!/usr/bin/env python3
"""The report window's search in the real program, as a user starts it.

  testing/sandbox bench/qjv_window_search.py [RECORDS] [--runs=N] [--pause=S] [--wm]

Per run, in fresh processes: build/bin/QJV on Xvfb (xcb platform; with openbox as window manager under
--wm): Ferramentas > Relatório opened with the mouse, "Data" switched off, S
seconds waited, "Pesquisar" clicked and the question answered Yes (Return). The window's time
runs from the Return to the end of the GUI thread's work that follows (the
table, memo, labels and both charts drawn, both chart pictures written,
the window repainted): the last moment its CPU time grew before it stayed
idle for 300 ms, after build/bin/Arquivos/Graficop.jpg was written. Then the
search alone (build/bench/reports_window_search_bench --alone), started as
long after the window's end as the window's search came after the end of the
process that searched before it. Also
printed: the page faults of the window's process over the search and the
huge pages it held at its peak. Runs only inside testing/sandbox: it writes
/etc/QJV.ini and /etc/Operador. Default: 10 000 000 records (810 MB), 3 runs,
no pause.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

KEY = "Tb5Wq2Lx7"  # the harness's record key
BENCH = "build/bench/reports_window_search_bench"
QJV = "build/bin/QJV"
PICTURE = "build/bin/Arquivos/Graficop.jpg"
SHOT = os.environ.get("QJV_SHOT")  # a screenshot after the search, for a look
PERF = os.environ.get("QJV_PERF")  # a perf profile of the window over the search


def X(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout


def wait_window(display, name, deadline=30):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        ids = X(display, "search", "--onlyvisible", "--name", name).split()
        if ids:
            return ids[-1]
        time.sleep(0.05)
    subprocess.run(["import", "-window", "root", "qjv-window-search-failed.png"], env={**os.environ, "DISPLAY": display})
    sys.exit(f"no window named {name!r} (screen in qjv-window-search-failed.png)")


def cpu_ns(pid):
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])


def faults(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[7]) + int(fields[9])  # minflt, majflt


def huge_mb(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("AnonHugePages:"):
                return int(line.split()[1]) / 1024
    return 0


def mtime(path):
    try:
        return os.stat(path).st_mtime_ns
    except FileNotFoundError:
        return 0


def window_search(display, pause, log):
    qjv = subprocess.Popen([QJV], env={**os.environ, "DISPLAY": display, "QT_QPA_PLATFORM": "xcb",
                                       "LANG": "pt_BR.UTF-8"},
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        main = wait_window(display, "QJV - Pesquisa")
        time.sleep(1.5)  # past the start-up's pauses
        X(display, "windowactivate", "--sync", main)
        # Ferramentas, then its second item, Relatório.
        X(display, "mousemove", "--window", main, "85", "10", "click", "1")
        time.sleep(0.3)
        X(display, "key", "Down", "Down", "Return")
        relat = wait_window(display, "Relatório - QJV")
        time.sleep(0.5)
        time.sleep(pause)
        # No filter: "Data" switched off.
        X(display, "mousemove", "--window", relat, "24", "38", "click", "1")
        time.sleep(0.3)
        before = mtime(PICTURE)
        shown = set(X(display, "search", "--onlyvisible", "--pid", str(qjv.pid), "").split())
        X(display, "mousemove", "--window", relat, "831", "81", "click", "1")
        # The question: a new window of the same program.
        end = time.monotonic() + 10
        while not set(X(display, "search", "--onlyvisible", "--pid", str(qjv.pid), "").split()) - shown:
            if time.monotonic() > end:
                sys.exit("no question after the click on Pesquisar")
            time.sleep(0.02)
        time.sleep(0.3)
        perf = None
        if PERF:
            perf = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "2000", "-p", str(qjv.pid), "-o", PERF],
                                    stdout=log, stderr=log)
            time.sleep(1)
        f0, h = faults(qjv.pid), 0.0
        start = time.monotonic()
        X(display, "key", "Return")
        while mtime(PICTURE) == before:
            h = max(h, huge_mb(qjv.pid))
            if time.monotonic() - start > 120:
                sys.exit("no chart picture after 120 s")
            time.sleep(0.002)
        pictured = time.monotonic() - start
        last, ns = time.monotonic(), cpu_ns(qjv.pid)
        while time.monotonic() - last < 0.3:
            time.sleep(0.002)
            now = cpu_ns(qjv.pid)
            if now - ns > 200_000:  # more than 0.2 ms of work since the last look
                last = time.monotonic()
            ns = now
        if perf:
            perf.send_signal(2)
            perf.wait(30)
        if SHOT:
            subprocess.run(["import", "-window", "root", SHOT], env={**os.environ, "DISPLAY": display})
            print(open(f"/proc/{qjv.pid}/smaps_rollup").read(), file=sys.stderr)
        return (last - start) * 1000, pictured * 1000, faults(qjv.pid) - f0, h, start
    finally:
        qjv.terminate()
        qjv.wait(10)


def search_alone(data, pause):
    out = subprocess.run([BENCH, f"--alone={data}", "--runs=1", f"--pause={pause:.2f}"],
                         capture_output=True, text=True, check=True).stdout.split("\n")[1].split()
    return float(out[1]), int(out[2]), float(out[3])


def main():
    if os.environ.get("QJV_IN_SANDBOX") != "1":
        sys.exit("run inside testing/sandbox: it writes /etc/QJV.ini")
    records, runs, pause, wm = 10_000_000, 3, 0, False
    for a in sys.argv[1:]:
        if a.startswith("--runs="):
            runs = int(a[7:])
        elif a.startswith("--pause="):
            pause = int(a[8:])
        elif a == "--wm":
            wm = True
        else:
            records = int(a)
    work = tempfile.mkdtemp(prefix="qjv-window-search.")
    procs = []
    try:
        data = os.path.join(work, "QJV_DB")
        subprocess.run([BENCH, f"--write={data}", str(records)], check=True)
        with open("/etc/QJV.ini", "w") as f:
            f.write(f"[DATABASE]\nCaminho={data}\nChave={KEY}\n\n[MENUS]\nAnima=0\nMessag=0\nScroll=0\n\n"
                    "[IDENTIFY]\nOPERA=Ana\n")
        with open("/etc/Operador", "w") as f:
            f.write("Ana\n")
        os.makedirs(os.path.dirname(PICTURE), exist_ok=True)
        log = open(os.path.join(work, "log"), "w")
        r, w = os.pipe()
        procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                                       "-nolisten", "tcp"], pass_fds=(w,), stdout=log, stderr=log))
        os.close(w)
        display = ":" + os.read(r, 16).decode().strip()
        os.close(r)
        if wm:
            procs.append(subprocess.Popen(["openbox"], env={**os.environ, "DISPLAY": display},
                                          stdout=log, stderr=log))
            time.sleep(1)
        with open(data, "rb") as f:  # the file in the page cache, as for the user's second search
            while f.read(1 << 24):
                pass
        print(f"{records} records, pause {pause} s, {'openbox' if wm else 'no window manager'}")
        print(f"{'run':4} {'window_ms':>10} {'charts_ms':>10} {'w_faults':>9} {'w_huge_MB':>9} "
              f"{'search_ms':>10} {'s_faults':>9} {'s_huge_MB':>9}")
        ended = time.monotonic()  # when the last process that searched ended
        for run in range(runs):
            w_ = window_search(display, pause, log)
            waited = w_[4] - ended
            ended = time.monotonic()
            # The search alone as long after the window's end as the window's
            # search came after the end of the one before: memory freed
            # seconds ago costs more to touch on some machines.
            s = search_alone(data, waited)
            ended = time.monotonic()
            print(f"{run + 1:<4} {w_[0]:10.0f} {w_[1]:10.0f} {w_[2]:9d} {w_[3]:9.0f} "
                  f"{s[0]:10.0f} {s[1]:9d} {s[2]:9.0f}", flush=True)
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(10)
        for f in ("/etc/QJV.ini", "/etc/Operador"):
            if os.path.exists(f):
                os.remove(f)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
