#!/usr/bin/env python3
"""Reads the JSON of the benchmark executables and prints one table of ratios (module / peer)
with the machine it ran on; writes the table into docs/performance.md between its markers and
the data and script of the two plots for gnuplot.

Usage: report.py RESULTS_DIR DOCS_DIR
"""
import json
import os
import sys


def load(results):
    """Median (or the only run) of every benchmark, by run name, and the context of the run."""
    runs, errors, context = {}, {}, {}
    for name in ("session", "log", "config"):
        path = os.path.join(results, name + ".json")
        if not os.path.exists(path):
            continue
        with open(path) as f:
            data = json.load(f)
        context = context or data.get("context", {})
        for b in data.get("benchmarks", []):
            run = b.get("run_name", b["name"])
            if b.get("error_occurred"):
                errors[run] = b.get("error_message", "error")
                continue
            aggregate = b.get("aggregate_name")
            if b.get("run_type") == "aggregate" and aggregate != "median":
                continue
            # A median replaces a single run of the same name; complexity rows are skipped.
            if aggregate in (None, "median") and not run.endswith(("_BigO", "_RMS")):
                if aggregate == "median" or run not in runs:
                    runs[run] = b
    return runs, errors, context


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


class Table:
    def __init__(self, runs, errors):
        self.runs, self.errors, self.rows, self.missed = runs, errors, [], []

    def get(self, name):
        if name in self.errors:
            return None, "ERROR: " + self.errors[name]
        b = self.runs.get(name)
        return (b, None) if b else (None, "not measured")

    def add(self, measure, module, peer, ratio, target, ok):
        verdict = "" if ok is None else ("met" if ok else "MISSED")
        if ok is False:
            self.missed.append(measure)
        self.rows.append((measure, module, peer, ratio, target, verdict))

    def paired(self, measure, name, module_key, peer_key, scale, limit=None, unit="ns"):
        """A side-by-side benchmark: both times and their ratio are its counters."""
        b, err = self.get(name)
        if b is None:
            self.add(measure, err, "", "", target(limit, "<="), False if limit else None)
            return
        ratio = b["ratio"]
        self.add(measure, fmt_seconds(b[module_key] * scale, unit), fmt_seconds(b[peer_key] * scale, unit),
                 "%.2f" % ratio,
                 target(limit, "<="), None if limit is None else ratio <= limit)

    def rate_ratio(self, measure, module_name, peer_name, limit=None):
        """Lines per second, module over peer; the target is a ratio at least limit."""
        m, merr = self.get(module_name)
        p, perr = self.get(peer_name)
        if m is None or p is None:
            self.add(measure, fmt_rate(m) if m else merr, fmt_rate(p) if p else perr, "",
                     target(limit, ">="), False if limit else None)
            return
        ratio = m["items_per_second"] / p["items_per_second"]
        self.add(measure, fmt_rate(m), fmt_rate(p), "%.2f" % ratio, target(limit, ">="),
                 None if limit is None else ratio >= limit)

    def allocations(self, measure, name):
        b, err = self.get(name)
        if b is None:
            self.add(measure, err, "", "", "0", False)
            return
        allocs = b.get("allocs", float("nan"))
        self.add(measure, "%g per call" % round(allocs, 3), "", "", "0", abs(allocs) < 0.005)

    def markdown(self):
        head = ("measure", "module", "peer", "module / peer", "target", "")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        for row in self.rows:
            lines.append("| " + " | ".join(row) + " |")
        return "\n".join(lines)


def questions(n):
    return "%d question%s" % (n, "" if n == 1 else "s")


def target(limit, sign):
    return "" if limit is None else "%s %g" % ("≤" if sign == "<=" else "≥", limit)


def fmt_time(b, unit="ns"):
    return fmt_seconds(seconds(b), unit)


def fmt_seconds(s, unit="ns"):
    if unit == "ms" or s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    if s >= 1e-5:
        return "%.1f µs" % (s * 1e6)
    return "%.0f ns" % (s * 1e9)


def fmt_rate(b):
    return "%.2f M lines/s" % (b["items_per_second"] / 1e6)


def libraries(runs, errors):
    names = set(runs) | set(errors)
    return [lib for lib in ("ksvc", "fake") if any(n.startswith("ask_sync/%s/" % lib) for n in names)]


def build_table(runs, errors):
    t = Table(runs, errors)
    counts = (0, 1, 4, 16)
    for lib in libraries(runs, errors):
        for form, what in (("sync", "sync ask"), ("async", "async ask")):
            for log in ("off", "on"):
                for n in counts:
                    t.paired("%s, log %s, %s, %s" % (what, log, lib, questions(n)),
                             "ask_%s/%s/paired_log_%s/%d/real_time" % (form, lib, log, n), "module_ns", "direct_ns",
                             1e-9, 1.2 if (form, log) == ("sync", "off") else None)
    for threads in (1, 4, 8):
        t.rate_ratio("log lines/s, %d thread%s" % (threads, "s" if threads > 1 else ""),
                     "log/module/real_time/threads:%d" % threads, "log/spdlog/real_time/threads:%d" % threads,
                     1.0 if threads in (1, 8) else None)
    for keys in (1000, 10000, 100000):
        t.paired("config load, %s keys" % format(keys, ","), "config/paired/%d/real_time" % keys, "module_ms",
                 "inih_ms", 1e-3, 2.0, "ms")
    # Linear is 100 from 1,000 keys and 10 from 10,000; the smallest file alone fits in the caches.
    for small_keys, limit in ((1000, 100), (10000, 10)):
        small, _ = t.get("config/paired/%d/real_time" % small_keys)
        large, _ = t.get("config/paired/100000/real_time")
        measure = "config growth, 100,000 / %s keys" % format(small_keys, ",")
        if not (small and large):
            t.add(measure, "not measured", "not measured", "", "", None)
            continue
        module = large["module_ms"] / small["module_ms"]
        inih = large["inih_ms"] / small["inih_ms"]
        # The target is set from 1,000 keys; the step from 10,000 shows the growth past the caches.
        if small_keys == 1000:
            t.add(measure, "%.0f" % module, "%.0f" % inih, "%.2f" % (module / inih), "≤ ~%d (linear)" % limit,
                  module <= limit * 1.1)
        else:
            t.add(measure, "%.1f" % module, "%.1f" % inih, "%.2f" % (module / inih), "(%d is linear)" % limit, None)
    for lib in libraries(runs, errors):
        for n in (0, 1):
            t.allocations("module's allocations, sync ask, log off, %s, %s" % (lib, questions(n)),
                          "ask_sync/%s/module_log_off/%d" % (lib, n))
    for threads in (1, 4, 8):
        t.allocations("allocations per DumpLog::Print, %d thread%s" % (threads, "s" if threads > 1 else ""),
                      "log/module/real_time/threads:%d" % threads)
    for size in (1, 22, 23, 1048576):
        b, err = t.get("hex_preview/%d" % size)
        t.add("HexPreview of %s byte%s" % (format(size, ","), "s" if size > 1 else ""), fmt_time(b) if b else err,
              "", "", "", None)
    for n in counts:
        b, err = t.get("trace_request/%d" % n)
        t.add("TraceRequest, %s, file sink" % questions(n),
              "%s (%s)" % (fmt_time(b), fmt_rate(b)) if b else err, "", "", "", None)
    return t


def machine(context):
    cpus = context.get("num_cpus") or os.cpu_count()
    mhz = context.get("mhz_per_cpu")
    load = context.get("load_avg")
    text = "%s cores" % cpus
    if mhz:
        text += " at %s MHz" % mhz
    if load:
        text += ", load average %s while measuring" % " ".join("%.1f" % x for x in load)
    return text


def write_plots(runs, docs, data_dir, cores):
    """The data files and the gnuplot script of the two plots; returns the script's path."""
    with open(os.path.join(data_dir, "log.dat"), "w") as f:
        f.write("# threads module_lines_per_s spdlog_lines_per_s\n")
        for threads in (1, 4, 8):
            m = runs.get("log/module/real_time/threads:%d" % threads)
            p = runs.get("log/spdlog/real_time/threads:%d" % threads)
            f.write("%d %s %s\n" % (threads, m["items_per_second"] / 1e6 if m else "NaN",
                                    p["items_per_second"] / 1e6 if p else "NaN"))
    with open(os.path.join(data_dir, "config.dat"), "w") as f:
        f.write("# keys module_ms inih_ms\n")
        for keys in (1000, 10000, 100000):
            b = runs.get("config/paired/%d/real_time" % keys)
            f.write("%d %s %s\n" % (keys, b["module_ms"] if b else "NaN", b["inih_ms"] if b else "NaN"))
    script = os.path.join(data_dir, "plots.gp")
    with open(script, "w") as f:
        f.write("""set terminal pngcairo size 800,500 font "sans,11"
set key top left
set grid

set output "{docs}/log-throughput.png"
set title "Log lines per second to the file sink, {cores} cores (higher is better)"
set xlabel "threads"
set ylabel "million lines per second"
set xtics ("1" 1, "4" 4, "8" 8)
set yrange [0:*]
plot "{data}/log.dat" using 1:2 with linespoints lw 2 pt 7 title "module (DumpLog::Print)", \\
     "{data}/log.dat" using 1:3 with linespoints lw 2 pt 5 title "spdlog basic file sink"

set output "{docs}/config-load.png"
set title "Configuration load time by key count, {cores} cores (lower is better)"
set xlabel "keys in the file"
set ylabel "milliseconds per load"
set logscale xy
set xrange [700:140000]
set xtics ("1,000" 1000, "10,000" 10000, "100,000" 100000)
set yrange [*:*]
plot "{data}/config.dat" using 1:2 with linespoints lw 2 pt 7 title "module (HostConfig::Load)", \\
     "{data}/config.dat" using 1:3 with linespoints lw 2 pt 5 title "inih into a std::map", \\
     "{data}/config.dat" using 1:($1 * {slope}) with lines dt 2 lc "gray" title "linear from the module's 1,000 keys"
""".format(docs=docs, data=data_dir, slope=linear_slope(runs), cores=cores))
    return script


def linear_slope(runs):
    b = runs.get("config/paired/1000/real_time")
    return "%g" % (b["module_ms"] / 1000) if b else "NaN"


def update_doc(docs, table_text):
    path = os.path.join(docs, "performance.md")
    begin, end = "<!-- bench/run table begin -->", "<!-- bench/run table end -->"
    if not os.path.exists(path):
        return False
    with open(path) as f:
        text = f.read()
    if begin not in text or end not in text:
        return False
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(head + begin + "\n" + table_text + "\n" + end + tail)
    return True


def main():
    results, docs = sys.argv[1], sys.argv[2]
    runs, errors, context = load(results)
    table = build_table(runs, errors)
    text = "Measured on %s.\n\n%s" % (machine(context), table.markdown())
    if table.missed:
        text += "\n\nTargets missed: " + "; ".join(table.missed) + "."
    print(text)
    script = write_plots(runs, docs, results, context.get("num_cpus") or os.cpu_count())
    print("\nplots: gnuplot %s" % script)
    if update_doc(docs, text):
        print("table written into %s" % os.path.join(docs, "performance.md"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
