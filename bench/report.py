#!/usr/bin/env python3
"""Reads the JSON of the benchmark programs and writes one table of ratios (module / peer)
with the machine it ran on, the targets met or missed, and the data and script of the plots.

Usage: report.py RESULTS_DIR [DOCS_DIR]

Everything is written into RESULTS_DIR: the table (table.md), the plots' data and script
(plots.gp, drawn there by bench/run). With DOCS_DIR the table also goes into
DOCS_DIR/performance.md between its markers, and the script draws the plots into DOCS_DIR.
"""
import json
import os
import sys

PROGRAMS = ("session", "log", "config", "async", "http")
COUNTS = (0, 1, 4, 16)
LOG_THREADS = (1, 4, 8)
CONFIG_KEYS = (1000, 10000, 100000)
# The client library whose entry points do nothing (bench/idle_ksvc.cpp), against which the
# module's own cost shows, and those that do some work.
DO_NOTHING_LIBRARY = "idle"
WORKING_LIBRARIES = ("ksvc", "fake")


class Results:
    """Every benchmark of the run by name: its median (or its only run), each repetition, and
    the error of one that failed."""

    def __init__(self, folder):
        self.medians, self.repetitions, self.errors, self.context = {}, {}, {}, {}
        for program in PROGRAMS:
            path = os.path.join(folder, program + ".json")
            if not os.path.exists(path):
                continue
            with open(path) as f:
                data = json.load(f)
            self.context = self.context or data.get("context", {})
            for b in data.get("benchmarks", []):
                run = b.get("run_name", b["name"])
                if run.endswith(("_BigO", "_RMS")) or b["name"].endswith(("_BigO", "_RMS")):
                    continue
                if b.get("error_occurred"):
                    self.errors[run] = b.get("error_message", "error")
                    continue
                if b.get("run_type") == "aggregate":
                    if b.get("aggregate_name") == "median":
                        self.medians[run] = b
                    continue
                self.repetitions.setdefault(run, []).append(b)
                self.medians.setdefault(run, b)  # replaced by the median where there is one

    def names(self):
        return set(self.medians) | set(self.errors)

    def get(self, name):
        """(median, None) or (None, why there is none)."""
        if name in self.errors:
            return None, "ERROR: " + self.errors[name]
        b = self.medians.get(name)
        return (b, None) if b else (None, "not measured")

    def spread(self, name, value):
        """Least and greatest of value(repetition) over the repetitions of name."""
        values = [value(b) for b in self.repetitions.get(name, [])]
        return (min(values), max(values)) if values else (None, None)


def questions(n):
    return "%d question%s" % (n, "" if n == 1 else "s")


def threads(n):
    return "%d thread%s" % (n, "" if n == 1 else "s")


def fmt_seconds(s, unit=None):
    if unit == "ms" or s >= 1e-3:
        return "%.2f ms" % (s * 1e3)
    if s >= 1e-5:
        return "%.1f µs" % (s * 1e6)
    if s >= 1e-7:
        return "%.0f ns" % (s * 1e9)
    return "%.1f ns" % (s * 1e9)


def fmt_rate(per_second):
    return "%.2f M lines/s" % (per_second / 1e6)


def fmt_spread(low, high, digits=2):
    return "" if low is None else "%.*f to %.*f" % (digits, low, digits, high)


def seconds(b):
    return b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]


class Table:
    HEAD = ("measure", "module", "peer", "module / peer", "over the repetitions", "target", "")

    def __init__(self, results):
        self.results, self.rows, self.missed, self.unmeasured = results, [], [], []

    def add(self, measure, module="", peer="", ratio="", spread="", target="", ok=None):
        """ok: True met, False missed, None no target; a target without a figure is not measured."""
        verdict = ""
        if target:
            if ok is None:
                verdict = "not measured"
                self.unmeasured.append(measure)
            else:
                verdict = "met" if ok else "MISSED"
                if not ok:
                    self.missed.append(measure)
        self.rows.append((measure, module, peer, ratio, spread, target, verdict))

    def paired(self, measure, name, module_key, peer_key, scale, limit=None, sign="<=", unit=None):
        """A side-by-side benchmark: both times and their ratio are its counters."""
        b, why = self.results.get(name)
        target = limit_text(limit, sign)
        if b is None:
            self.add(measure, why, target=target)
            return
        ratio = b["ratio"]
        low, high = self.results.spread(name, lambda r: r["ratio"])
        self.add(measure, fmt_seconds(b[module_key] * scale, unit), fmt_seconds(b[peer_key] * scale, unit),
                 "%.2f" % ratio, fmt_spread(low, high), target, within(ratio, limit, sign))

    def paired_rates(self, measure, name, limit=None):
        """Lines per second of a side-by-side benchmark (its counters: the time of one line of
        each side); the ratio is the module's rate over the peer's, the target at least limit."""
        b, why = self.results.get(name)
        target = limit_text(limit, ">=")
        if b is None:
            self.add(measure, why, target=target)
            return
        speedup = lambda r: r["spdlog_ns"] / r["module_ns"]
        low, high = self.results.spread(name, speedup)
        self.add(measure, fmt_rate(1e9 / b["module_ns"]), fmt_rate(1e9 / b["spdlog_ns"]), "%.2f" % speedup(b),
                 fmt_spread(low, high), target, within(speedup(b), limit, ">="))

    def allocations(self, measure, name):
        b, why = self.results.get(name)
        if b is None:
            self.add(measure, why, target="0")
            return
        allocs = b.get("allocs", float("nan"))
        self.add(measure, "%g per call" % round(allocs, 3), target="0", ok=abs(allocs) < 0.005)

    def markdown(self):
        lines = ["| " + " | ".join(self.HEAD) + " |", "|" + "---|" * len(self.HEAD)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def limit_text(limit, sign):
    return "" if limit is None else "%s %g" % ("≤" if sign == "<=" else "≥", limit)


def within(value, limit, sign):
    if limit is None:
        return None
    return value <= limit if sign == "<=" else value >= limit


def ask_libraries(results):
    """The client libraries that the ask benchmarks of the run asked, in a fixed order."""
    names = results.names()
    known = (DO_NOTHING_LIBRARY,) + WORKING_LIBRARIES
    return [lib for lib in known if any(n.startswith(("ask_sync/%s/" % lib, "push/%s/" % lib)) for n in names)]


def add_ask_targets(t):
    """The module's own cost, on the client library that does nothing: a synchronous ask, a
    push and the asynchronous hand-over against the direct call, log off, with both direct
    callers (arrays from operator new, arrays from malloc); then the host SDK against the raw
    interface."""
    callers = (("paired_log_off", ""), ("paired_malloc_log_off", ", direct caller of malloc"))
    for form, what in (("ask_sync", "sync ask"), ("push", "push"), ("ask_async", "async hand-over")):
        for variant, caller in callers:
            for n in COUNTS:
                t.paired("%s, log off, do-nothing library, %s%s" % (what, questions(n), caller),
                         "%s/%s/%s/%d/real_time" % (form, DO_NOTHING_LIBRARY, variant, n), "module_ns",
                         "direct_ns", 1e-9, 2.0 if n <= 1 else 1.3)
    for n in COUNTS:
        t.paired("SDK sync ask / raw interface, do-nothing library, %s" % questions(n),
                 "sdk_sync/%s/paired/%d/real_time" % (DO_NOTHING_LIBRARY, n), "module_ns", "raw_ns", 1e-9, 1.02)
    for n in COUNTS:
        name = "sdk_async/%s/allocations/%d" % (DO_NOTHING_LIBRARY, n)
        b, why = t.results.get(name)
        if b is None:
            t.add("SDK async ask, allocations, %s" % questions(n), why, target="≤ 1")
            continue
        allocs = b.get("allocs", float("nan"))
        t.add("SDK async ask, allocations, %s" % questions(n), "%g per ask" % round(allocs, 3), target="≤ 1",
              ok=allocs <= 1.005)


def add_async_targets(t):
    """The reference library's own asks from four threads (async_pool.cpp), through its entry
    points without the module: the asynchronous rate, with the hand-over to the client SDK's
    workers, against the synchronous one. The spread pairs the repetitions in their order."""
    measure = "reference library, async / sync asks per second, 4 threads"
    names = ["%s/real_time/threads:4" % n for n in ("BM_ReferenceAskAsync", "BM_ReferenceAsk")]
    (a, why_a), (s, why_s) = (t.results.get(n) for n in names)
    if a is None or s is None:
        t.add(measure, why_a or why_s, target="≥ 0.5")
        return
    rate = lambda b: "%.2f M asks/s" % (b["items_per_second"] / 1e6)
    ratio = a["items_per_second"] / s["items_per_second"]
    pairs = zip(*(t.results.repetitions.get(n, []) for n in names))
    ratios = [x["items_per_second"] / y["items_per_second"] for x, y in pairs]
    low, high = (min(ratios), max(ratios)) if ratios else (None, None)
    t.add(measure, rate(a), rate(s), "%.2f" % ratio, fmt_spread(low, high), "≥ 0.5", ratio >= 0.5)


def add_log_targets(t):
    for n, limit in zip(LOG_THREADS, (2.0, None, 1.5)):
        t.paired_rates("log lines/s, %s" % threads(n), "log/paired/real_time/threads:%d" % n, limit)


def add_trace_targets(t):
    """What the trace adds to an ask (its request and response lines to the file) against
    spdlog writing the same lines."""
    for n in COUNTS:
        t.paired("trace of an ask, %s" % questions(n), "trace_ask/paired/%d" % n, "module_ns", "spdlog_ns", 1e-9,
                 0.5)


def add_config_targets(t):
    results = t.results
    for keys in CONFIG_KEYS:
        t.paired("config load, %s keys" % format(keys, ","), "config/paired/%d/real_time" % keys, "module_ns",
                 "inih_ns", 1e-9, 0.7 if keys == 100000 else None, unit="ms")
    # Linear is 100: the growth is measured within one benchmark, both sizes alternating, once
    # with the memory of the load before kept and once from fresh memory (config_bench.cpp).
    name = "config/growth/real_time"
    b, why = results.get(name)
    # The target is on the loads that find the memory of the load before, as the loads of one
    # size in a loop do; from fresh memory the kernel's cost of a page is part of the growth.
    rows = (("config growth, 100,000 / 1,000 keys, memory kept", "growth", 110),
            ("config growth, the same, from fresh memory (a first Init)", "growth_fresh", None))
    if b is None:
        t.add(rows[0][0], why, target="≤ 110")
        return
    for measure, counter, limit in rows:
        module, inih = b["module_" + counter], b["inih_" + counter]
        low, high = results.spread(name, lambda r: r["module_" + counter])
        t.add(measure, "%.0f" % module, "%.0f" % inih, "%.2f" % (module / inih), fmt_spread(low, high, 0),
              "≤ %d (module)" % limit if limit else "", module <= limit if limit else None)
    # Pages the kernel hands a load from fresh memory, per 1,000 keys: the same at both sizes
    # when the memory a load needs grows as its file does.
    t.add("config page faults per 1,000 keys, fresh memory, 1,000 / 100,000-key load",
          "%.1f / %.1f" % (b["module_faults_small"], b["module_faults_large"] / 100),
          "%.1f / %.1f" % (b["inih_faults_small"], b["inih_faults_large"] / 100))


def add_figures(t, libs):
    """Figures without a target: the working libraries, allocations, the trace's parts."""
    for lib in [lib for lib in libs if lib in WORKING_LIBRARIES]:
        for form, what in (("sync", "sync ask"), ("async", "async ask")):
            for log in ("off", "on"):
                for n in COUNTS:
                    t.paired("%s, log %s, %s, %s" % (what, log, lib, questions(n)),
                             "ask_%s/%s/paired_log_%s/%d/real_time" % (form, lib, log, n), "module_ns",
                             "direct_ns", 1e-9)
    for lib in libs:
        for n in COUNTS:
            t.allocations("module's allocations, sync ask, log off, %s, %s" % (lib, questions(n)),
                          "ask_sync/%s/module_log_off/%d" % (lib, n))
    for n in LOG_THREADS:
        t.allocations("allocations per DumpLog::Print, %s" % threads(n), "log/module/real_time/threads:%d" % n)
    for size in (1, 22, 23, 1048576):
        b, why = t.results.get("hex_preview/%d" % size)
        t.add("HexPreview of %s byte%s" % (format(size, ","), "s" if size > 1 else ""),
              fmt_seconds(seconds(b)) if b else why)
    for n in COUNTS:
        b, why = t.results.get("trace_request/%d" % n)
        t.add("TraceRequest, %s, file sink" % questions(n),
              "%s (%s)" % (fmt_seconds(seconds(b)), fmt_rate(b["items_per_second"])) if b else why)


def add_http_figures(t):
    """ksvc-http's lookups through the module against the same GETs by libcurl alone, on
    loopback (http_bench.cpp; measured with KS_BENCH_PROGRAMS=http, left out otherwise)."""
    sync = "http_lookup_sync/side_by_side/real_time"
    if sync not in t.results.names():
        return
    t.paired("ksvc-http lookup, one at a time / libcurl", sync, "module_ns", "curl_ns", 1e-9)
    b, why = t.results.get(sync)
    t.add("ksvc-http lookup latency p50 / p99", "%s / %s" % (fmt_seconds(b["module_p50_us"] * 1e-6),
                                                            fmt_seconds(b["module_p99_us"] * 1e-6)) if b else why,
          "%s / %s" % (fmt_seconds(b["curl_p50_us"] * 1e-6), fmt_seconds(b["curl_p99_us"] * 1e-6)) if b else "")
    t.paired("ksvc-http lookup, 64 in flight, per ask / libcurl multi", "http_lookup_async/side_by_side/64/real_time",
             "module_ns", "curl_ns", 1e-9)


def build_table(results):
    t = Table(results)
    libs = ask_libraries(results)
    add_ask_targets(t)
    add_async_targets(t)
    add_log_targets(t)
    add_trace_targets(t)
    add_config_targets(t)
    add_figures(t, libs)
    add_http_figures(t)
    return t


def machine(context):
    text = "%s cores" % (context.get("num_cpus") or os.cpu_count())
    if context.get("mhz_per_cpu"):
        text += " at %s MHz" % context["mhz_per_cpu"]
    if context.get("load_avg"):
        text += ", load average %s while measuring" % " ".join("%.1f" % x for x in context["load_avg"])
    return text


def triple(results, name, value):
    """median, least and greatest of value over the repetitions, as gnuplot reads them."""
    b = results.medians.get(name)
    if b is None:
        return "NaN NaN NaN"
    low, high = results.spread(name, value)
    return "%g %g %g" % (value(b), low if low is not None else value(b), high if high is not None else value(b))


def write_plots(results, data_dir, plot_dir):
    """The plots' data files and gnuplot script in data_dir, drawing into plot_dir."""
    with open(os.path.join(data_dir, "log.dat"), "w") as f:
        f.write("# threads module(median min max) spdlog(median min max), million lines per second\n")
        for n in LOG_THREADS:
            name = "log/paired/real_time/threads:%d" % n
            f.write("%d %s %s\n" % (n, triple(results, name, lambda b: 1e3 / b["module_ns"]),
                                    triple(results, name, lambda b: 1e3 / b["spdlog_ns"])))
    with open(os.path.join(data_dir, "config.dat"), "w") as f:
        f.write("# keys ratio(median min max) module_ms(median min max) inih_ms(median min max)\n")
        for keys in CONFIG_KEYS:
            name = "config/paired/%d/real_time" % keys
            f.write("%d %s %s %s\n" % (keys, triple(results, name, lambda b: b["ratio"]),
                                       triple(results, name, lambda b: b["module_ns"] / 1e6),
                                       triple(results, name, lambda b: b["inih_ns"] / 1e6)))
    cores = results.context.get("num_cpus") or os.cpu_count()
    plots = ["""# Bars: least and greatest of the repetitions; points: their median.
set terminal pngcairo size 800,500 font "sans,11"
set key top left
set grid
"""]
    drawn = []
    if any("log/paired/real_time/threads:%d" % n in results.medians for n in LOG_THREADS):
        drawn.append("log-throughput.png")
        plots.append("""
set output "{out}/log-throughput.png"
set title "Log lines per second to the file, {cores} cores (higher is better)"
set xlabel "threads"
set ylabel "million lines per second"
set xrange [0.5:8.5]
set xtics ("1" 1, "4" 4, "8" 8)
set yrange [0:*]
plot "{data}/log.dat" using 1:2:3:4 with yerrorlines lw 2 pt 7 title "module (DumpLog::Print)", \\
     "{data}/log.dat" using 1:5:6:7 with yerrorlines lw 2 pt 5 title "spdlog basic file sink"
""")
    if any("config/paired/%d/real_time" % keys in results.medians for keys in CONFIG_KEYS):
        drawn.append("config-load.png")
        plots.append("""
set output "{out}/config-load.png"
set title "Configuration load time, module / inih, by key count, {cores} cores (lower is better)"
set xlabel "keys in the file"
set ylabel "module's time / inih's time"
set logscale x
set xrange [700:140000]
set xtics ("1,000" 1000, "10,000" 10000, "100,000" 100000)
set yrange [0:1.2]
plot "{data}/config.dat" using 1:2:3:4 with yerrorlines lw 2 pt 7 title "HostConfig::Load / inih into a std::map", \\
     0.7 with lines dt 2 lc "red" title "target at 100,000 keys (0.7)", \\
     1 with lines lw 1 lc "gray40" title "as fast as inih"
""")
    script = os.path.join(data_dir, "plots.gp")
    with open(script, "w") as f:
        f.write("".join(plots).format(out=plot_dir, data=data_dir, cores=cores))
    return script, drawn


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
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    folder = sys.argv[1]
    docs = sys.argv[2] if len(sys.argv) == 3 else None
    results = Results(folder)
    table = build_table(results)
    text = "Measured on %s.\n\n%s" % (machine(results.context), table.markdown())
    if table.missed:
        text += "\n\nTargets missed: " + "; ".join(table.missed) + "."
    if table.unmeasured:
        text += "\n\nTargets not measured: " + "; ".join(table.unmeasured) + "."
    print(text)
    with open(os.path.join(folder, "table.md"), "w") as f:
        f.write(text + "\n")
    script, drawn = write_plots(results, folder, docs or folder)
    print("\nplots (gnuplot %s): %s" % (script, ", ".join(drawn) or "none, no figures for them"))
    if docs:
        if not update_doc(docs, text):
            sys.stderr.write("report.py: %s/performance.md has no table markers\n" % docs)
            return 1
        print("table written into %s" % os.path.join(docs, "performance.md"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
