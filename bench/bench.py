#!/usr/bin/env python3
"""Save-to-output latency of proofkiln against latexmk -pvc and against the
limit (one pdftex run against the format proofkiln built), plus cold start,
idle cost and memory, and the idle cost of polling 500 files. Writes
bench/results/latest.md, polling.md and latency.png.

Usage: bench/bench.py PROOFKILN_BINARY [--edits N] [--idle SECONDS] [--docs a,b]
                     [--sync-rounds N] [--polling-only]
"""

import argparse
import os
import random
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESULTS = HERE / "results"
CLK_TCK = os.sysconf("SC_CLK_TCK")

# --------------------------------------------------------------------------
# Reference documents


def lorem(n, seed):
    words = ("the kiln keeps every page of this document fresh while its author "
             "writes equations tables figures and long paragraphs of careful prose "
             "about convergence stability bounds estimates and proofs").split()
    out = []
    for i in range(n):
        out.append(words[(i * 7 + seed * 13) % len(words)])
    return " ".join(out) + "."


def make_small(d: Path):
    (d / "chapters").mkdir(parents=True, exist_ok=True)
    (d / "doc.tex").write_text(
        "\\documentclass{article}\n"
        "\\usepackage{amsmath}\n"
        "\\begin{document}\n"
        "\\section{Small}\n" + lorem(80, 1) + "\n"
        "\\begin{equation} E = mc^2 \\end{equation}\n"
        "\\input{chapters/edit}\n"
        "\\end{document}\n")
    (d / "chapters" / "edit.tex").write_text("EDIT-0 " + lorem(60, 2) + "\n")


def make_heavy(d: Path):
    (d / "chapters").mkdir(parents=True, exist_ok=True)
    (d / "doc.tex").write_text(
        "\\documentclass{article}\n"
        "\\usepackage{amsmath}\n"
        "\\usepackage{amssymb}\n"
        "\\usepackage{tikz}\n"
        "\\usetikzlibrary{arrows.meta,positioning,calc,shapes.geometric,decorations.pathmorphing,patterns,matrix}\n"
        "\\usepackage{pgfplots}\n"
        "\\pgfplotsset{compat=1.18}\n"
        "\\usepackage{hyperref}\n"
        "\\begin{document}\n"
        "\\title{Heavy preamble}\\author{Bench}\\maketitle\n"
        "\\input{chapters/one}\n"
        "\\input{chapters/two}\n"
        "\\input{chapters/edit}\n"
        "\\bibliographystyle{plain}\n"
        "\\bibliography{refs}\n"
        "\\end{document}\n")
    (d / "chapters" / "one.tex").write_text(
        "\\section{One}\n" + lorem(200, 3) + " \\cite{knuth}\n"
        "\\begin{tikzpicture}\\node[draw,circle] (a) {A}; \\node[draw,right=of a] (b) {B};"
        "\\draw[-Stealth] (a) -- (b);\\end{tikzpicture}\n")
    (d / "chapters" / "two.tex").write_text(
        "\\section{Two}\n" + lorem(200, 4) + "\n"
        "\\begin{align} a^2 + b^2 &= c^2 \\\\ \\sum_{k=1}^n k &= \\frac{n(n+1)}{2} \\end{align}\n")
    (d / "chapters" / "edit.tex").write_text("\\section{Edited}\nEDIT-0 " + lorem(120, 5) + "\n")
    (d / "refs.bib").write_text(
        "@book{knuth, author={Donald E. Knuth}, title={The {\\TeX}book}, "
        "publisher={Addison-Wesley}, year={1984}}\n")


def make_long(d: Path):
    (d / "chapters").mkdir(parents=True, exist_ok=True)
    chapters = [f"ch{i:02d}" for i in range(1, 11)]
    (d / "doc.tex").write_text(
        "\\documentclass{report}\n"
        "\\usepackage{amsmath}\n"
        "\\usepackage{amssymb}\n"
        "\\begin{document}\n"
        "\\tableofcontents\n"
        + "".join(f"\\include{{chapters/{c}}}\n" for c in chapters)
        + "\\include{chapters/edit}\n"
        "\\end{document}\n")
    for i, c in enumerate(chapters):
        body = [f"\\chapter{{Chapter {i + 1}}}\n"]
        for s in range(8):
            body.append(f"\\section{{Part {s}}}\n{lorem(260, i * 10 + s)}\n")
            body.append("\\begin{equation} \\int_0^1 x^{%d}\\,dx = \\frac{1}{%d} \\end{equation}\n"
                        % (s + 1, s + 2))
        (d / "chapters" / f"{c}.tex").write_text("".join(body))
    (d / "chapters" / "edit.tex").write_text("\\chapter{Edited}\nEDIT-0 " + lorem(200, 99) + "\n")


def make_toc(d: Path):
    """A table of contents, cross-references, bookmarks and a citation: the
    document whose saves need more than one compilation."""
    (d / "chapters").mkdir(parents=True, exist_ok=True)
    sections = "".join(
        f"\\section{{Part {i}}}\\label{{sec:{i}}}\n{lorem(120, 20 + i)} "
        f"See Section~\\ref{{sec:{(i + 1) % 6}}} and Equation~\\eqref{{eq:{i}}}.\n"
        f"\\begin{{equation}} x_{i} = {i} \\label{{eq:{i}}} \\end{{equation}}\n"
        for i in range(6))
    (d / "doc.tex").write_text(
        "\\documentclass{article}\n"
        "\\usepackage{amsmath}\n"
        "\\usepackage{hyperref}\n"
        "\\begin{document}\n"
        "\\tableofcontents\n" + sections +
        "As Knuth shows~\\cite{knuth}.\n"
        "\\input{chapters/edit}\n"
        "\\bibliographystyle{plain}\n"
        "\\bibliography{refs}\n"
        "\\end{document}\n")
    (d / "chapters" / "edit.tex").write_text("EDIT-0 " + lorem(60, 7) + "\n")
    (d / "refs.bib").write_text(
        "@book{knuth, author={Donald E. Knuth}, title={The {\\TeX}book}, "
        "publisher={Addison-Wesley}, year={1984}}\n")


DOCS = {"small": make_small, "heavy": make_heavy, "long": make_long}

# --------------------------------------------------------------------------
# Helpers


def pdf_complete(path: Path, after_ns: int):
    """The PDF exists, was written after the edit, and is complete."""
    try:
        st = path.stat()
        if st.st_mtime_ns <= after_ns or st.st_size < 64:
            return False
        with open(path, "rb") as f:
            f.seek(max(0, st.st_size - 32))
            return b"%%EOF" in f.read()
    except OSError:
        return False


def wait_pdf(path: Path, after_ns: int, timeout=120.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pdf_complete(path, after_ns):
            return time.monotonic()
        time.sleep(0.001)
    return None


def edit(path: Path, n: int):
    text = path.read_text()
    text = re.sub(r"EDIT-\d+", f"EDIT-{n}", text)
    path.write_text(text)


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime = int(fields[11]), int(fields[12])
    return (utime + stime) / CLK_TCK


def proc_switches(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def proc_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Output:
    """Collects a child's output in the background."""

    def __init__(self, proc):
        self.proc = proc
        self.data = b""
        # (monotonic arrival time, end offset in the text) of each chunk.
        self.chunks = []
        self.lock = threading.Lock()
        self.t = threading.Thread(target=self._run, daemon=True)
        self.t.start()

    def _run(self):
        while True:
            b = self.proc.stdout.read1(65536) if hasattr(self.proc.stdout, "read1") else self.proc.stdout.read(4096)
            if not b:
                return
            with self.lock:
                self.data += b
                self.chunks.append((time.monotonic(), len(self.data)))

    def text(self):
        with self.lock:
            return self.data.decode("utf-8", "replace")

    def arrival(self, needle, start=0):
        """When the text holding needle (searched from offset start) came,
        or None."""
        text = self.data.decode("utf-8", "replace")
        at = text.find(needle, start)
        if at < 0:
            return None
        end = len(text[:at + len(needle)].encode("utf-8"))
        with self.lock:
            for when, offset in self.chunks:
                if offset >= end:
                    return when
        return None

    def wait_for(self, needle, timeout=300.0, start=0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.text()[start:]:
                return True
            time.sleep(0.01)
        return False


def children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                kids.append(int(entry))
        except OSError:
            pass
    return kids


def wait_quiet(pid, quiet=1.5, timeout=300.0):
    """Waits until the process has had no children for `quiet` seconds
    (latexmk buffers its output in a pipe, so its messages cannot tell)."""
    deadline = time.monotonic() + timeout
    since = time.monotonic()
    while time.monotonic() < deadline:
        if children(pid):
            since = time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
        time.sleep(0.05)
    return False


def idle_cost(pid, seconds):
    c0, s0 = proc_cpu_seconds(pid), proc_switches(pid)
    time.sleep(seconds)
    c1, s1 = proc_cpu_seconds(pid), proc_switches(pid)
    return (c1 - c0), (s1 - s0)


# --------------------------------------------------------------------------
# Measurements


def preamble_edit(path: Path, n: int):
    """Changes the text that the preamble's macro gives the document."""
    text = path.read_text()
    text = re.sub(r"PRE-\d+", f"PRE-{n}", text)
    path.write_text(text)


def standby_pid(pid):
    """The waiting standby engine of a proofkiln process, or None."""
    for kid in children(pid):
        try:
            with open(f"/proc/{kid}/cmdline", "rb") as f:
                if b"-interaction=scrollmode" in f.read():
                    return kid
        except OSError:
            pass
    return None


def proc_rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class KilnTool:
    """proofkiln in watch mode, driven through a pipe on stdin."""

    def __init__(self, binary, d: Path, *options):
        self.d = d
        self.proc, self.out = start_proofkiln(binary, d, *options)

    def pid(self):
        return self.proc.pid

    def after_save(self, mark, t_save, marker):
        """Waits for the build the save started; checks it and measures the
        program's own time around the engine: from the save to the engine's
        start (its running line), and from the engine's end (its last line)
        to the prompt the build gives back."""
        out = self.out
        if not out.wait_for("Transcript written on", 120, mark):
            raise RuntimeError("no compilation after a save:\n" + out.text()[mark:][-3000:])
        # The prompt loop waits for the build after the empty line, then
        # answers pwd: the build, reruns included, has ended.
        self.proc.stdin.write(b"\npwd\n")
        self.proc.stdin.flush()
        if not out.wait_for("Current document", 120, mark):
            raise RuntimeError("no answer after a build:\n" + out.text()[mark:][-3000:])
        text = out.text()[mark:]
        if "\n! " in text or "(errors) monitoring" in text or "died from" in text:
            raise RuntimeError("a build failed:\n" + text[-3000:])
        if marker not in pdf_text(self.d / "doc.pdf"):
            raise RuntimeError(f"the PDF lacks {marker}:\n" + text[-3000:])
        start = out.arrival("[running '", mark)
        engine_end = None
        at = mark
        while True:
            found = out.text().find("Transcript written on", at)
            if found < 0:
                break
            engine_end = out.arrival("Transcript written on", at)
            at = found + 1
        done = out.arrival("kiln@>", at)
        return (start - t_save if start else None,
                done - engine_end if done and engine_end else None)

    def stop(self):
        stop_proofkiln(self.proc)


def bench_saves(binary, base: Path, make, edits, idle, seed):
    """One save each in turn, in a new random order every round and with a
    random pause before each: proofkiln with its standby, proofkiln with
    standby=no, the limit (a fresh engine against the format, started by
    hand with proofkiln's command line) and latexmk -pvc, each in its own
    copy of the document. Then the same for preamble edits (without the
    limit, which has no format run of its own). Every save is checked: the
    build's (or run's) success and the PDF's text."""
    rnd = random.Random(seed)
    keys = ("sb", "no", "lim", "mk")
    dirs = {k: base / k for k in keys}
    for dd in dirs.values():
        make(dd)
        # The preamble gives the document a text that a preamble edit
        # changes.
        doc = dd / "doc.tex"
        text = doc.read_text().replace("\\begin{document}\n",
                                       "\\newcommand\\benchpre{PRE-0}\n\\begin{document}\n\\benchpre\n", 1)
        doc.write_text(text)
        if (dd / "refs.bib").exists():
            subprocess.run(["pdflatex", "-interaction=nonstopmode", "doc.tex"], cwd=dd,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["bibtex", "doc"], cwd=dd, stdout=subprocess.DEVNULL)
            for f in dd.glob("doc.*"):
                if f.suffix not in (".tex", ".bbl", ".bib"):
                    f.unlink()
    # The limit's format, made by proofkiln.
    subprocess.run([binary, "--watch=no", "--standby=no", "--ini=pdflatex", "doc.tex"],
                   cwd=dirs["lim"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    sb = KilnTool(binary, dirs["sb"])
    no = KilnTool(binary, dirs["no"], "--standby=no")
    mk, mk_out = start_latexmk(dirs["mk"])
    res = {k: [] for k in keys}
    pre = {k: [] for k in ("sb", "no", "mk")}
    over = {k: ([], []) for k in ("sb", "no")}
    line = None
    try:
        # The fresh line, from a save of the standby=no copy.
        mark = len(no.out.text())
        edit(dirs["no"] / "chapters" / "edit.tex", 999)
        no.after_save(mark, time.monotonic(), "EDIT-999")
        line = compile_line(no.out.text())
        if standby_pid(sb.pid()) is None:
            time.sleep(2.0)

        def save(key, i, preamble):
            d = dirs[key]
            time.sleep(rnd.uniform(0.3, 1.2))  # random spacing
            target = d / "doc.tex" if preamble else d / "chapters" / "edit.tex"
            marker = f"PRE-{i}" if preamble else f"EDIT-{i}"
            if key in ("sb", "no"):
                tool = sb if key == "sb" else no
                mark = len(tool.out.text())
                t_before = time.time_ns()
                time.sleep(0.02)  # a distinct modification time
                t0 = time.monotonic()
                (preamble_edit if preamble else edit)(target, i)
                t1 = wait_pdf(d / "doc.pdf", t_before)
                if t1 is None:
                    raise RuntimeError(f"{key}: no updated PDF after a save")
                to_start, to_done = tool.after_save(mark, t0, marker)
                if not preamble:
                    if to_start is not None:
                        over[key][0].append(to_start)
                    if to_done is not None:
                        over[key][1].append(to_done)
                return t1 - t0
            if key == "lim":
                edit(target, i)
                t0 = time.monotonic()
                r = subprocess.run(line, cwd=d, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
                t1 = time.monotonic()
                if r.returncode != 0 or marker not in pdf_text(d / "TeXAux" / "doc.pdf"):
                    raise RuntimeError("the limit's run failed")
                return t1 - t0
            t_before = time.time_ns()
            time.sleep(0.02)
            t0 = time.monotonic()
            mark = len(mk_out.text())
            (preamble_edit if preamble else edit)(target, i)
            t1 = wait_pdf(d / "doc.pdf", t_before)
            if t1 is None:
                raise RuntimeError("latexmk produced no updated PDF")
            wait_quiet(mk.pid, 1.5)
            if "Latexmk: Errors" in mk_out.text()[mark:] or marker not in pdf_text(d / "doc.pdf"):
                raise RuntimeError("latexmk's run failed:\n" + mk_out.text()[mark:][-3000:])
            return t1 - t0

        for i in range(1, edits + 1):
            order = list(keys)
            rnd.shuffle(order)
            for key in order:
                res[key].append(save(key, i, False))
        for i in range(1, max(3, edits // 3) + 1):
            order = ["sb", "no", "mk"]
            rnd.shuffle(order)
            for key in order:
                pre[key].append(save(key, i, True))
        time.sleep(2.0)
        standby = standby_pid(sb.pid())
        rss = proc_rss_kb(standby) if standby else 0
        c0 = proc_cpu_seconds(sb.pid()) + (proc_cpu_seconds(standby) if standby else 0)
        w0 = proc_switches(sb.pid()) + (proc_switches(standby) if standby else 0)
        time.sleep(idle)
        c1 = proc_cpu_seconds(sb.pid()) + (proc_cpu_seconds(standby) if standby else 0)
        w1 = proc_switches(sb.pid()) + (proc_switches(standby) if standby else 0)
        hwm = proc_hwm_kb(sb.pid())
        mk_cpu, mk_wake = idle_cost(mk.pid, idle)
        sb_line = compile_line(sb.out.text())
    finally:
        sb.stop()
        no.stop()
        stop_latexmk(mk)
    return dict(res=res, pre=pre, over=over, rss=rss, idle_cpu=c1 - c0, idle_wake=w1 - w0,
                hwm=hwm, mk_cpu=mk_cpu, mk_wake=mk_wake, line=line, sb_line=sb_line,
                standby_seen=standby is not None)


def compile_line(output):
    """The words of the last compilation command line proofkiln showed."""
    lines = re.findall(r"-- Compilation of doc\.tex \.\.\.\n\[running '(.*)'\]\n", output)
    if not lines:
        raise RuntimeError("proofkiln showed no compilation:\n" + output[-3000:])
    return shlex.split(lines[-1])


def bench_synctex(d: Path, rounds, cmd):
    """The cost of SyncTeX per compilation: proofkiln's command line with
    synctex=no (the default --src-specials in place of -synctex=-1), as it
    is (-synctex=-1, uncompressed), and with the compressed form
    (-synctex=1), the three in a new random order each round."""
    if "-synctex=-1" not in cmd:
        raise RuntimeError("proofkiln's line has no -synctex=-1: " + " ".join(cmd))
    variants = {name: [opt if w == "-synctex=-1" else w for w in cmd]
                for name, opt in (("no", "--src-specials"), ("plain", "-synctex=-1"),
                                  ("gz", "-synctex=1"))}
    times = {name: [] for name in variants}
    sizes = {}
    order = random.Random(23)
    for r in range(rounds + 1):
        names = list(variants)
        order.shuffle(names)
        for name in names:
            t0 = time.monotonic()
            subprocess.run(variants[name], cwd=d, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            if r > 0:  # the first round only warms the caches
                times[name].append(time.monotonic() - t0)
            for ext in (".synctex", ".synctex.gz"):
                f = d / "TeXAux" / ("doc" + ext)
                if f.exists():
                    sizes[ext] = f.stat().st_size
    return times, sizes


def cold_start(binary, d: Path):
    env = dict(os.environ, NO_COLOR="1")
    t0 = time.monotonic()
    subprocess.run([binary, "--watch=no", "--ini=pdflatex", "doc.tex"], cwd=d, env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t_pk = time.monotonic() - t0
    return t_pk


def cold_pdflatex(d: Path):
    t0 = time.monotonic()
    subprocess.run(["pdflatex", "-interaction=nonstopmode", "doc.tex"], cwd=d,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


def pdf_text(path: Path):
    r = subprocess.run(["pdftotext", "-q", str(path), "-"], capture_output=True)
    return r.stdout.decode("utf-8", "replace")


def add_section(path: Path, n: int):
    """Appends a section that the table of contents must list and that a
    reference in it names: right only after a second compilation."""
    with open(path, "a") as f:
        f.write(f"\\section{{Added {n}}}\\label{{sec:added{n}}}\n"
                f"This is Section~\\ref{{sec:added{n}}}.\n")


def settled_text_ok(pdf: Path, n: int):
    text = pdf_text(pdf)
    # In the table of contents and as the heading.
    return "??" not in text and text.count(f"Added {n}\n") >= 2 \
        and f"This is Section {6 + n}." in text


def start_proofkiln(binary, d: Path, *options):
    env = dict(os.environ, NO_COLOR="1")
    p = subprocess.Popen([binary, "--ini=pdflatex", *options, "doc.tex"], cwd=d,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, env=env)
    out = Output(p)
    if not out.wait_for("Watching files for change", 600):
        p.kill()
        raise RuntimeError("proofkiln did not start watching:\n" + out.text())
    return p, out


def stop_proofkiln(p):
    p.stdin.write(b"q\n")
    p.stdin.flush()
    p.stdin.close()
    try:
        p.wait(60)
    except subprocess.TimeoutExpired:
        p.kill()


def start_latexmk(d: Path):
    p = subprocess.Popen(["latexmk", "-pdf", "-pvc", "-view=none", "doc.tex"], cwd=d,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    out = Output(p)
    if wait_pdf(d / "doc.pdf", 0, 600) is None or not wait_quiet(p.pid, 3.0):
        os.killpg(p.pid, signal.SIGKILL)
        raise RuntimeError("latexmk did not build the document:\n" + out.text()[-3000:])
    return p, out


def stop_latexmk(p):
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)


def bench_settle(binary, base: Path, edits):
    """Saves that need several compilations, and saves that need one, each
    tool in its own copy of the toc document, interleaved round by round so
    that a slow moment of the machine falls on all of them.

    settled: a section, a label and a reference added; the time from the
    save to the last PDF written once the tool has gone quiet, checked for
    the new section in the table of contents and its resolved reference.
    already settled: a text-only edit, proofkiln with settle=yes against
    settle=no, the time to the first complete PDF after the save."""
    dirs = {k: base / k for k in ("pk", "mk", "yes", "no")}
    for dd in dirs.values():
        make_toc(dd)
    # The same settled document for settle=no to start from.
    subprocess.run([binary, "--ini=pdflatex", "--watch=no", "doc.tex"], cwd=dirs["no"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pk, pk_out = start_proofkiln(binary, dirs["pk"])
    mk, mk_out = start_latexmk(dirs["mk"])
    yes, yes_out = start_proofkiln(binary, dirs["yes"])
    no, no_out = start_proofkiln(binary, dirs["no"], "--settle=no")
    time.sleep(1.0)
    result = dict(pk=[], mk=[], yes=[], no=[], pk_compilations=[])
    try:
        for i in range(1, edits + 1):
            for key, proc in (("pk", pk), ("mk", mk)):
                d = dirs[key]
                mark = len(pk_out.text())
                time.sleep(0.02 + (i * 37 % 11) / 100)  # varied spacing
                t_save = time.time_ns()
                add_section(d / "chapters" / "edit.tex", i)
                if wait_pdf(d / "doc.pdf", t_save) is None:
                    raise RuntimeError(f"{key}: no settled PDF after a save")
                if key == "mk" and not wait_quiet(proc.pid, 1.5):
                    raise RuntimeError("mk: latexmk did not go quiet after a save")
                if key == "pk":
                    # The prompt loop waits for the build after the empty
                    # line, then answers pwd. (proofkiln always has a child:
                    # its standby, so it never looks quiet.)
                    proc.stdin.write(b"\npwd\n")
                    proc.stdin.flush()
                    if not pk_out.wait_for("Current document", 120, mark):
                        raise RuntimeError("pk: the build did not end after a save")
                    result["pk_compilations"].append(
                        pk_out.text()[mark:].count("-- Compilation of doc.tex"))
                if not settled_text_ok(d / "doc.pdf", i):
                    raise RuntimeError(f"{key}: the PDF is not settled after save {i}")
                result[key].append((d / "doc.pdf").stat().st_mtime_ns / 1e9 - t_save / 1e9)
            for key in ("yes", "no"):
                d = dirs[key]
                time.sleep(0.3 + (i * 53 % 7) / 100)
                t_before = time.time_ns()
                time.sleep(0.02)
                t0 = time.monotonic()
                edit(d / "chapters" / "edit.tex", i)
                t1 = wait_pdf(d / "doc.pdf", t_before)
                if t1 is None:
                    raise RuntimeError(f"settle={key}: no updated PDF after an edit")
                result[key].append(t1 - t0)
            time.sleep(0.5)
    finally:
        stop_proofkiln(pk)
        stop_proofkiln(yes)
        stop_proofkiln(no)
        stop_latexmk(mk)
    return result


def make_many(d: Path, count=500):
    """A document that reads `count` small files: what a watcher has to poll."""
    (d / "parts").mkdir(parents=True, exist_ok=True)
    for i in range(count):
        (d / "parts" / f"p{i:03d}.tex").write_text(f"Part {i}.\n")
    (d / "doc.tex").write_text(
        "\\documentclass{article}\n\\begin{document}\n"
        + "".join(f"\\input{{parts/p{i:03d}}}\n" for i in range(count))
        + "\\end{document}\n")


def bench_polling(binary, base: Path, idle, count=500):
    """Idle CPU and wakeups while watching a document of `count` files:
    proofkiln polling them (poll=yes, as on a FUSE or network file system),
    proofkiln with poll=auto on this local file system (notifications only),
    and latexmk -pvc, which always polls."""
    rows = {}
    for label, options in (("proofkiln poll=yes", ("--poll=yes",)),
                           ("proofkiln poll=auto (local)", ("--poll=auto",))):
        d = base / label.split()[1].split("=")[1]
        make_many(d, count)
        p, out = start_proofkiln(binary, d, *options)
        time.sleep(1.0)
        cpu, wakeups = idle_cost(p.pid, idle)
        polled = "Polling every" in out.text()
        stop_proofkiln(p)
        rows[label] = (cpu, wakeups, polled)
    d = base / "latexmk"
    make_many(d, count)
    p, out = start_latexmk(d)
    cpu, wakeups = idle_cost(p.pid, idle)
    stop_latexmk(p)
    rows["latexmk -pvc"] = (cpu, wakeups, True)
    return rows


def write_polling_report(rows, idle, count=500):
    date = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    scale = 60.0 / idle
    lines = [f"Measured {date} on {os.cpu_count()} cores: a document of {count} `\\input` files "
             f"left alone for {idle:.0f} s while watched.", "",
             "| watcher | polls | idle CPU (ms/min) | idle wakeups (/min) |", "|---|---|---|---|"]
    for label, (cpu, wakeups, polled) in rows.items():
        lines.append(f"| {label} | {'yes' if polled else 'no'} | {cpu * 1000 * scale:.1f} "
                     f"| {wakeups * scale:.0f} |")
    lines.append("")
    (RESULTS / "polling.md").write_text("\n".join(lines))
    print("\n".join(lines))


def pct(values, q):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * q
    lo, hi = int(k), min(int(k) + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--edits", type=int, default=15)
    ap.add_argument("--idle", type=float, default=30.0)
    ap.add_argument("--docs", default="small,heavy,long")
    ap.add_argument("--sync-rounds", type=int, default=30,
                    help="rounds of the SyncTeX cost measurement")
    ap.add_argument("--settle", default="yes", help="also measure the settling document (yes/no)")
    ap.add_argument("--polling-only", action="store_true",
                    help="only the idle cost of polling 500 files, against latexmk's")
    args = ap.parse_args()
    binary = str(Path(args.binary).resolve())
    RESULTS.mkdir(parents=True, exist_ok=True)

    polling_work = Path(tempfile.mkdtemp(prefix="pk-bench-poll-"))
    try:
        print("== polling 500 files", flush=True)
        write_polling_report(bench_polling(binary, polling_work, args.idle), args.idle)
    finally:
        shutil.rmtree(polling_work, ignore_errors=True)
    if args.polling_only:
        return

    rows = {}
    samples = {}
    settle = None
    work = Path(tempfile.mkdtemp(prefix="pk-bench-"))
    try:
        if args.settle == "yes":
            print("== toc (settling)", flush=True)
            settle = bench_settle(binary, work / "toc", args.edits)
            print(f"   settled save: proofkiln median {statistics.median(settle['pk']):.3f}s  "
                  f"latexmk {statistics.median(settle['mk']):.3f}s; already settled: "
                  f"settle=yes {statistics.median(settle['yes']):.3f}s  "
                  f"settle=no {statistics.median(settle['no']):.3f}s", flush=True)
        for name in [n for n in args.docs.split(",") if n]:
            print(f"== {name}", flush=True)
            base = work / name
            pk_dir, plain_dir = base / "proofkiln", base / "plain"
            for dd in (pk_dir, plain_dir):
                DOCS[name](dd)
            # The bibliography is made once, so that every tool compiles the
            # same thing.
            for dd in (pk_dir, plain_dir):
                if (dd / "refs.bib").exists():
                    subprocess.run(["pdflatex", "-interaction=nonstopmode", "doc.tex"], cwd=dd,
                                   stdout=subprocess.DEVNULL)
                    subprocess.run(["bibtex", "doc"], cwd=dd, stdout=subprocess.DEVNULL)
                    for f in dd.glob("doc.*"):
                        if f.suffix not in (".tex", ".bbl", ".bib"):
                            f.unlink()
            cold_pk = cold_start(binary, pk_dir)
            cold_plain = cold_pdflatex(plain_dir)
            saves = bench_saves(binary, base / "saves", DOCS[name], args.edits, args.idle,
                                seed=hash(name) % 1000)
            r = saves["res"]
            sync_times, sync_sizes = bench_synctex(pk_dir, args.sync_rounds, saves["line"])
            rows[name] = dict(cold_pk=cold_pk, cold_plain=cold_plain, saves=saves,
                              sync=sync_times, sync_sizes=sync_sizes)
            samples[name] = (r["sb"], r["no"], r["lim"], r["mk"])
            print(f"   standby median {statistics.median(r['sb']):.3f}s  standby=no "
                  f"{statistics.median(r['no']):.3f}s  limit {statistics.median(r['lim']):.3f}s  "
                  f"latexmk {statistics.median(r['mk']):.3f}s", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    write_report(rows, args, settle)
    if samples:
        write_plot(samples)


def write_report(rows, args, settle=None):
    date = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    cores = os.cpu_count()
    lines = [f"Measured {date} on {cores} cores, {args.edits} edits per document, "
             f"idle window {args.idle:.0f} s.", "",
             "Save to PDF, a text edit of a chapter file, the tools interleaved (one save each "
             "in a new random order every round, a random pause of 0.3 to 1.2 s before each):", "",
             "| document | standby median / p90 (s) | standby=no median / p90 (s) "
             "| limit median / p90 (s) | latexmk -pvc median / p90 (s) | standby / limit "
             "| standby / standby=no | latexmk / standby |",
             "|---|---|---|---|---|---|---|---|"]
    def mp(v):
        return f"{statistics.median(v):.3f} / {pct(v, .9):.3f}"

    def ratio(a, b):
        return statistics.median([x / y for x, y in zip(a, b)])

    for name, row in rows.items():
        r = row["saves"]["res"]
        lines.append(f"| {name} | {mp(r['sb'])} | {mp(r['no'])} | {mp(r['lim'])} | {mp(r['mk'])} "
                     f"| {ratio(r['sb'], r['lim']):.2f} | {ratio(r['sb'], r['no']):.2f} "
                     f"| {ratio(r['mk'], r['sb']):.1f} |")
    lines += ["", "A preamble edit (the text of a macro the preamble defines), interleaved the same "
              "way: proofkiln makes the format anew and then compiles.", "",
              "| document | standby median / p90 (s) | standby=no median / p90 (s) "
              "| latexmk -pvc median / p90 (s) |", "|---|---|---|---|"]
    for name, row in rows.items():
        p_ = row["saves"]["pre"]
        lines.append(f"| {name} | {mp(p_['sb'])} | {mp(p_['no'])} | {mp(p_['mk'])} |")
    lines += ["", "The program's own time per text save, median: from the save to the engine's "
              "start (the running line), and from the engine's end (its last line) to the prompt "
              "the build gives back.", "",
              "| document | standby: save to engine start (ms) | standby: engine end to prompt (ms) "
              "| standby=no: save to engine start (ms) | standby=no: engine end to prompt (ms) |",
              "|---|---|---|---|---|"]
    for name, row in rows.items():
        o = row["saves"]["over"]

        def ms(v):
            return f"{statistics.median(v) * 1000:.1f}" if v else "n/a"
        lines.append(f"| {name} | {ms(o['sb'][0])} | {ms(o['sb'][1])} | {ms(o['no'][0])} "
                     f"| {ms(o['no'][1])} |")
    lines += ["", "| document | cold start: proofkiln format + first compile (s) | one plain pdflatex (s) "
              "| idle CPU proofkiln + standby (ms/min) | idle wakeups proofkiln + standby (/min) "
              "| standby RSS (MB) | idle CPU latexmk (ms/min) | idle wakeups latexmk (/min) "
              "| proofkiln peak RSS (MB) |",
              "|---|---|---|---|---|---|---|---|---|"]
    for name, row in rows.items():
        s = row["saves"]
        scale = 60.0 / args.idle
        lines.append(
            f"| {name} | {row['cold_pk']:.2f} | {row['cold_plain']:.2f} "
            f"| {s['idle_cpu'] * 1000 * scale:.1f} | {s['idle_wake'] * scale:.0f} "
            f"| {s['rss'] / 1024:.1f} "
            f"| {s['mk_cpu'] * 1000 * scale:.1f} | {s['mk_wake'] * scale:.0f} "
            f"| {s['hwm'] / 1024:.1f} |")
    lines += ["", "| document | synctex=no (s) | synctex=yes: `-synctex=-1`, the default (s) "
              "| its cost per compilation (ms) | `-synctex=1`, compressed (s) "
              "| its cost per compilation (ms) | SyncTeX file: plain / compressed (KB) |",
              "|---|---|---|---|---|---|---|"]
    for name, r in rows.items():
        t = r["sync"]
        cost = {v: statistics.median([b - a for a, b in zip(t["no"], t[v])]) * 1000
                for v in ("plain", "gz")}
        size = r["sync_sizes"]
        lines.append(
            f"| {name} | {statistics.median(t['no']):.3f} | {statistics.median(t['plain']):.3f} "
            f"| {cost['plain']:+.0f} | {statistics.median(t['gz']):.3f} | {cost['gz']:+.0f} "
            f"| {size.get('.synctex', 0) / 1024:.0f} / {size.get('.synctex.gz', 0) / 1024:.0f} |")
    lines += ["", "Ratios are medians of the per-round ratios (save i of one tool against save i "
              "of the other). The limit is one fresh `pdftex \"&doc-pdflatex\" doc.tex` run against "
              "the format proofkiln built, started by hand with proofkiln's command line "
              "(standby=no): the typesetting alone, today's limit. Every save is checked: the "
              "build's success (no TeX error, no failed build), the run's exit status, and the "
              "save's text in the PDF. "
              "The SyncTeX costs are medians of the per-round differences against synctex=no "
              "(the line with `--src-specials` in place of `-synctex=-1`) over "
              f"{args.sync_rounds} rounds, the three lines run in a new order each round against "
              "the same format.", ""]
    if settle:
        mk_ratio = statistics.median([b / a for a, b in zip(settle["pk"], settle["mk"])])
        diffs = [(a - b) * 1000 for a, b in zip(settle["yes"], settle["no"])]
        lines += ["Settling, on the *toc* document (a table of contents, twelve cross-references, "
                  "hyperref's bookmarks and a citation), interleaved round by round:", "",
                  "| save | proofkiln median / p90 (s) | latexmk -pvc median / p90 (s) "
                  "| latexmk / proofkiln | proofkiln compilations per save |",
                  "|---|---|---|---|---|",
                  f"| a section, a label and a reference added, to the settled PDF "
                  f"| {statistics.median(settle['pk']):.3f} / {pct(settle['pk'], .9):.3f} "
                  f"| {statistics.median(settle['mk']):.3f} / {pct(settle['mk'], .9):.3f} "
                  f"| {mk_ratio:.1f} | {statistics.median(settle['pk_compilations']):.0f} |", "",
                  "| already settled save (text only) | settle=yes median / p90 (s) "
                  "| settle=no median / p90 (s) | yes - no, median of the per-round differences (ms) |",
                  "|---|---|---|---|",
                  f"| to the first complete PDF | {statistics.median(settle['yes']):.3f} / "
                  f"{pct(settle['yes'], .9):.3f} | {statistics.median(settle['no']):.3f} / "
                  f"{pct(settle['no'], .9):.3f} | {statistics.median(diffs):+.1f} |", "",
                  "A settled save is timed from the write to the last PDF the tool wrote, once it "
                  "is done (latexmk: quiet for 1.5 s; proofkiln: its build has ended, as its prompt "
                  "tells), and its text is checked: the new section in the table of contents and "
                  "its reference resolved. proofkiln runs with its standby (the default).", ""]
    (RESULTS / "latest.md").write_text("\n".join(lines))
    print("\n".join(lines))


def write_plot(samples):
    """One box per document and tool, on a log scale."""
    data = RESULTS / "latency.dat"
    boxes = []  # (position, label)
    with open(data, "w") as f:
        x = 0
        for name, (sb, no, lim, mk) in samples.items():
            for tool, vals in (("standby", sb), ("standby=no", no), ("limit", lim),
                               ("latexmk", mk)):
                x += 1
                boxes.append((x, f"{name}\\n{tool}"))
                f.write(f"# {name} {tool}\n")
                for v in vals:
                    f.write(f"{x} {v:.4f}\n")
                f.write("\n\n")
            x += 1
    tics = ", ".join(f'"{label}" {pos}' for pos, label in boxes)
    plots = ", ".join(
        f"'{data}' index {i} using ({pos}):2 with boxplot lc {1 + i % 4}"
        for i, (pos, _) in enumerate(boxes))
    script = f"""
set terminal pngcairo size 1100,600
set output '{RESULTS / "latency.png"}'
set title 'Save-to-output latency (s), log scale'
set logscale y
set style fill solid 0.4 border -1
set style boxplot outliers pointtype 7
set boxwidth 0.6
set xrange [0:{x}]
set xtics ({tics}) font ",9"
set key off
set bmargin 4
set grid ytics
plot {plots}
"""
    r = subprocess.run(["gnuplot"], input=script.encode(), capture_output=True)
    if r.returncode != 0:
        # pngcairo may be missing on a minimal gnuplot; fall back to png.
        subprocess.run(["gnuplot"], input=script.replace("pngcairo", "png").encode())


def samples_from_dat(path):
    """Reads the samples of an earlier run back (to redraw the plot)."""
    samples, order = {}, []
    for line in Path(path).read_text().splitlines():
        if line.startswith("# "):
            name, tool = line[2:].split(" ", 1)
            samples.setdefault(name, {})[tool] = []
            current = samples[name][tool]
            if name not in order:
                order.append(name)
        elif line.strip():
            current.append(float(line.split()[1]))
    return {n: (samples[n]["standby"], samples[n]["standby=no"], samples[n]["limit"],
                samples[n]["latexmk"]) for n in order}


if __name__ == "__main__":
    main()
