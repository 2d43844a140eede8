#!/usr/bin/python3
"""Times the app's Whisper runtime beside whisper.cpp on the same ggml model file and WAV.

    side-by-side.py --ours build/bench/bench/bench_WhisperBench --whisper-cli PATH \\
        --model tiny=ggml-tiny.bin --model base=ggml-base.bin --wav speech.wav [--rounds 5]

whisper.cpp is not part of this repository: build its whisper-cli elsewhere and pass its path.
Each round runs every model at every thread count, the engines in turns (the order turns from one
cell to the next and from round to round), each run a process of its own. --ours-variant NAME=ARGS
and --whisper-variant NAME=ARGS (each repeatable) run more settings of either engine in the same
rounds, such as ours with --eight-bit or whisper.cpp with -fa and with -nfa; every setting of ours
is then tabled against every setting of whisper.cpp:

- ours, end to end: bench_WhisperBench --transcribe-only (load with its prewarm, then the WAV);
- ours, in pieces: bench_WhisperBench --phases (encoder with the audio's keys and values, the
  network per sampled token, the window's token ids);
- whisper.cpp: whisper-cli greedy (-bs 1 -bo 1) in the same language, its own timings
  (--whisper-args adds options, such as -fa for its flash attention).

End to end is the process's wall time from start to exit and peak RSS its own (wait4), for
both engines alike. The load average is read before and after every run. The tables give
medians over the rounds and ours ÷ whisper.cpp. Token ids of whisper.cpp come from one more run
per model with its full JSON (-ojf), kept out of the timed runs since it adds token timestamps.
"""
import argparse
import difflib
import json
import os
import re
import statistics
import subprocess
import sys
import time
import wave


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[:4]


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


class Measured(subprocess.Popen):
    """A process whose resource usage is kept when it is reaped (wait() alone drops it)."""

    rusage = None

    def _try_wait(self, wait_flags):
        try:
            pid, status, usage = os.wait4(self.pid, wait_flags)
        except ChildProcessError:
            return self.pid, 0
        if pid == self.pid:
            self.rusage = usage
        return pid, status


def run(command):
    """(stdout, stderr, wall seconds, peak RSS in MB) of one process."""
    start = time.monotonic()
    process = Measured(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    out, err = process.communicate()
    wall = time.monotonic() - start
    if process.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (" ".join(command), process.returncode, out, err))
    return out, err, wall, process.rusage.ru_maxrss / 1024.0


def number(pattern, text, group=1):
    match = re.search(pattern, text)
    if not match:
        raise ValueError("no match for %r in:\n%s" % (pattern, text))
    return float(match.group(group))


def ours_end_to_end(args, model, threads, extra=()):
    out, err, wall, rss = run([args.ours, "--model", model, "--wav", args.wav, "--threads", str(threads),
                               "--language", args.language, "--transcribe-only"] + list(extra))
    tokens = []
    for line in out.splitlines():
        if line.startswith("tokens:"):
            tokens += [int(x) for x in line.split()[1:]]
    text = " ".join(m.group(1).strip() for m in re.finditer(r"temperature [0-9.]+:(.*)", out))
    kernels = re.search(r"threads, (\S+) kernels", out).group(1)
    return {"wall_ms": wall * 1e3, "rss_mb": rss, "transcribe_ms": number(r"audio in ([0-9.]+) ms", out),
            "load_ms": number(r"prewarmed in ([0-9.]+) ms", out), "tokens": tokens, "text": text,
            "kernels": kernels}


def ours_phases(args, model, threads, extra=()):
    out, err, wall, rss = run([args.ours, "--model", model, "--wav", args.wav, "--threads", str(threads),
                               "--language", args.language, "--phases"] + list(extra))
    window = re.search(r"^window_tokens:(.*)$", out, re.M).group(1).split()
    return {"encoder_ms": number(r"encoder_ms ([0-9.]+)", out), "mel_ms": number(r"mel_ms ([0-9.]+)", out),
            "token_ms": number(r"decoder_ms_per_token ([0-9.]+)", out),
            "steps": int(number(r"decoder_steps ([0-9]+)", out)),
            "prompt_ms": number(r"prompt_ms ([0-9.]+)", out),
            "window_decode_ms": number(r"window_decode_ms ([0-9.]+)", out),
            "window_tokens": [int(x) for x in window], "kernels": re.search(r"kernels (\S+)", out).group(1),
            "closest": re.findall(r"^closest step .*$", out, re.M),
            "end_of_text": int(number(r"end_of_text ([0-9]+)", out)),
            "timestamp_begin": int(number(r"timestamp_begin ([0-9]+)", out))}


def whisper_cpp(args, model, threads, json_prefix=None, extra=None):
    command = [args.whisper_cli, "-m", model, "-f", args.wav, "-t", str(threads), "-l", args.language,
               "-bs", "1", "-bo", "1"] + (args.whisper_args.split() if extra is None else list(extra))
    if json_prefix:
        command += ["-ojf", "-of", json_prefix]
    out, err, wall, rss = run(command)
    decode = re.search(r"decode time =\s*([0-9.]+) ms /\s*([0-9]+) runs", err)
    batch = re.search(r"batchd time =\s*([0-9.]+) ms /\s*([0-9]+) runs", err)
    text = " ".join(m.group(1).strip() for m in re.finditer(r"^\[[^\]]*\]\s*(.*)$", out, re.M))
    level = "AVX512" if "AVX512 = 1" in err else "AVX2" if "AVX2 = 1" in err else "other"
    return {"wall_ms": wall * 1e3, "rss_mb": rss, "encoder_ms": number(r"encode time =\s*([0-9.]+) ms", err),
            "token_ms": float(decode.group(1)) / max(1, int(decode.group(2))), "steps": int(decode.group(2)),
            "batch_ms": float(batch.group(1)), "batch_runs": int(batch.group(2)),
            "mel_ms": number(r"mel time =\s*([0-9.]+) ms", err),
            "sample_ms": number(r"sample time =\s*([0-9.]+) ms", err),
            "load_ms": number(r"load time =\s*([0-9.]+) ms", err),
            "transcribe_ms": number(r"total time =\s*([0-9.]+) ms", err) - number(r"load time =\s*([0-9.]+) ms", err),
            "text": text, "kernels": level}


def median(rows, key):
    values = [r[key] for r in rows if r.get(key) is not None]
    return statistics.median(values) if values else float("nan")


def json_view(ids, timestamp_begin):
    """A sampled sequence as whisper.cpp's JSON lists it: after a timestamp that closes a segment,
    the timestamps that open the next one are left out."""
    out = []
    for i, x in enumerate(ids):
        if x > timestamp_begin and i > 0 and ids[i - 1] > timestamp_begin and out and out[-1] > timestamp_begin:
            continue
        out.append(x)
    return out


def sampled_tokens(args, model, threads, end_of_text, extra):
    """Every id whisper.cpp sampled in its last attempt, from a whisper-cli built with WHISPER_DEBUG."""
    command = [args.whisper_cli_tokens, "-m", model, "-f", args.wav, "-t", str(threads), "-l", args.language,
               "-bs", "1", "-bo", "1"] + list(extra)
    out, err, wall, rss = run(command)
    attempts = []
    for m in re.finditer(r"id =\s*([0-9]+), decoder = 0, token =\s*([0-9]+)", err):
        if int(m.group(1)) == 0:
            attempts.append([])
        attempts[-1].append(int(m.group(2)))
    if len(attempts) != 1:
        print("whisper.cpp decoded %d times (windows or fallbacks): the last one is compared" % len(attempts))
    return [x for x in attempts[-1] if x != end_of_text]


def differences(ours, theirs):
    """Lines naming where two id sequences differ."""
    lines = []
    matcher = difflib.SequenceMatcher(a=ours, b=theirs, autojunk=False)
    for tag, a0, a1, b0, b1 in matcher.get_opcodes():
        if tag != "equal":
            lines.append("  - %s: ours[%d:%d] %s, whisper.cpp[%d:%d] %s"
                         % (tag, a0, a1, ours[a0:a1], b0, b1, theirs[b0:b1]))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--whisper-cli", required=True)
    parser.add_argument("--model", action="append", required=True, help="NAME=ggml file")
    parser.add_argument("--whisper-args", default="", help="more options for whisper-cli, such as -fa")
    parser.add_argument("--whisper-cli-tokens", help="a whisper-cli built with -DWHISPER_DEBUG, whose log lists "
                        "every sampled token: the comparison takes whisper.cpp's ids from it instead of its JSON, "
                        "which leaves out a segment's opening timestamp")
    parser.add_argument("--wav", required=True)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--language", default="en")
    parser.add_argument("--out", default="side-by-side")
    parser.add_argument("--ours-variant", action="append", default=[],
                        help="NAME=ARGS: a setting of ours, its options after the usual ones (default: ours=)")
    parser.add_argument("--whisper-variant", action="append", default=[],
                        help="NAME=ARGS: a setting of whisper.cpp (default: whisper.cpp=--whisper-args)")
    args = parser.parse_args()
    ours_variants = [(v.split("=", 1)[0], v.split("=", 1)[1].split()) for v in args.ours_variant] or [("ours", [])]
    cpp_variants = [(v.split("=", 1)[0], v.split("=", 1)[1].split()) for v in args.whisper_variant] \
        or [("whisper.cpp", args.whisper_args.split())]
    kinds = {name: "ours" for name, _ in ours_variants}
    kinds.update({name: "whisper.cpp" for name, _ in cpp_variants})
    extras = dict(ours_variants + cpp_variants)
    engines = [name for name, _ in ours_variants] + [name for name, _ in cpp_variants]
    os.makedirs(args.out, exist_ok=True)
    models = [m.split("=", 1) for m in args.model]
    threads = [int(t) for t in args.threads.split(",")]
    log = open(os.path.join(args.out, "runs.jsonl"), "w")

    results = {}
    cell = 0
    started = uptime()
    for round_index in range(args.rounds):
        print("round %d, %s" % (round_index + 1, uptime()), flush=True)
        for name, path in models:
            for t in threads:
                turn = (cell + round_index) % len(engines)
                order = engines[turn:] + engines[:turn]
                if (cell + round_index) % 2 == 1:
                    order.reverse()
                cell += 1
                for engine in order:
                    before = load_average()
                    before_uptime = uptime()
                    if kinds[engine] == "ours":
                        row = ours_end_to_end(args, path, t, extras[engine])
                        row.update(ours_phases(args, path, t, extras[engine]))
                    else:
                        row = whisper_cpp(args, path, t, extra=extras[engine])
                    row.update({"engine": engine, "model": name, "threads": t, "round": round_index + 1,
                                "load_before": before, "load_after": load_average(), "uptime": before_uptime})
                    log.write(json.dumps(row) + "\n")
                    log.flush()
                    results.setdefault((name, t, engine), []).append(row)
                    print("  %s %d threads %-14s encoder %8.1f ms  token %6.2f ms  end to end %8.1f ms  RSS %6.1f MB"
                          "  load %s" % (name, t, engine, row["encoder_ms"], row["token_ms"], row["wall_ms"],
                                         row["rss_mb"], " ".join(before[:3])), flush=True)

    finished = uptime()
    report = []
    say = report.append
    say("# Whisper runtime beside whisper.cpp\n")
    say("First run: %s. Last run: %s.\n" % (started, finished))
    with wave.open(args.wav) as w:
        seconds = w.getnframes() / w.getframerate()
    say("WAV: %s (%.1f s); %d rounds, medians; ratio = ours ÷ whisper.cpp (below 1: ours faster or smaller); "
        "load = the 1-minute load average before the cell's runs, median (range), on %d cores.\n"
        % (args.wav, seconds, args.rounds, os.cpu_count()))
    levels = sorted({r["kernels"] for rows in results.values() for r in rows if kinds[r["engine"]] == "ours"})
    theirs = sorted({r["kernels"] for rows in results.values() for r in rows if kinds[r["engine"]] == "whisper.cpp"})
    say("Kernels: ours %s; whisper.cpp built with %s. Settings: %s.\n" % (
        ", ".join(levels), ", ".join(theirs),
        "; ".join("%s = %s" % (name, " ".join(extras[name]) or "no options") for name in engines)))
    metrics = [("encoder ms", "encoder_ms"), ("decoder ms/token", "token_ms"), ("end to end ms", "wall_ms"),
               ("peak RSS MB", "rss_mb")]
    pairs = [(o, c) for o, _ in ours_variants for c, _ in cpp_variants]
    for name, _ in models:
        say("\n## %s\n" % name)
        for o, c in pairs:
            say("\n%s against %s:\n" % (o, c))
            say("| threads | " + " | ".join("%s %s | %s | ratio" % (m, o, c) for m, _ in metrics) + " | load |")
            say("|---" * (2 + 3 * len(metrics)) + "|")
            for t in threads:
                ours, cpp = results[(name, t, o)], results[(name, t, c)]
                cells = []
                for _, key in metrics:
                    a, b = median(ours, key), median(cpp, key)
                    cells += ["%.2f" % a if key == "token_ms" else "%.1f" % a,
                              "%.2f" % b if key == "token_ms" else "%.1f" % b, "%.2f×" % (a / b)]
                # The cell's own load: the 1-minute average before each of its runs, median and range.
                loads = [float(r["load_before"][0]) for r in ours + cpp]
                cells.append("%.1f (%.1f–%.1f)" % (statistics.median(loads), min(loads), max(loads)))
                say("| %d | %s |" % (t, " | ".join(cells)))
        say("\nIn process, medians: ours transcribe (after load) / whisper.cpp total − load; the window's "
            "steps; log-mel.\n")
        say("| threads | setting | transcribe ms | load ms | steps | mel ms |")
        say("|---|---|---|---|---|---|")
        for t in threads:
            for engine in engines:
                rows = results[(name, t, engine)]
                say("| %d | %s | %.1f | %.1f | %d | %.1f |" % (
                    t, engine, median(rows, "transcribe_ms"), median(rows, "load_ms"), median(rows, "steps"),
                    median(rows, "mel_ms")))
        loads = [float(r["load_before"][0]) for t in threads for e in engines for r in results[(name, t, e)]]
        say("\nLoad average (1 min) before the %s runs: median %.1f, range %.1f–%.1f on %d cores.\n"
            % (name, statistics.median(loads), min(loads), max(loads), os.cpu_count()))

    say("\n## Transcripts\n")
    for name, path in models:
        for o, c in pairs:
            ours_runs = [r for t in threads for r in results[(name, t, o)]]
            cpp_runs = [r for t in threads for r in results[(name, t, c)]]
            ours_tokens = {tuple(r["tokens"]) for r in ours_runs}
            cpp_texts = {r["text"] for r in cpp_runs}
            say("### %s: %s against %s\n" % (name, o, c))
            say("- %s: %d distinct token sequence(s) over %d runs; text: %s" % (
                o, len(ours_tokens), len(ours_runs), ours_runs[0]["text"]))
            say("- %s: %d distinct text(s) over %d runs; text: %s" % (c, len(cpp_texts), len(cpp_runs),
                                                                    cpp_runs[0]["text"]))
            first = ours_runs[0]
            eot, stamp = first["end_of_text"], first["timestamp_begin"]
            if args.whisper_cli_tokens:
                cpp_tokens = sampled_tokens(args, path, threads[0], eot, extras[c])
                source = "its debug log, every sampled id"
                ours_compared, cpp_compared = first["window_tokens"], cpp_tokens
            else:
                prefix = os.path.join(args.out, "whisper-cpp-%s-%s" % (name, c))
                whisper_cpp(args, path, threads[0], json_prefix=prefix, extra=extras[c])
                with open(prefix + ".json") as f:
                    transcription = json.load(f)["transcription"]
                cpp_tokens = [tok["id"] for seg in transcription for tok in seg["tokens"]]
                source = "its JSON, without a segment's opening timestamp"
                ours_compared, cpp_compared = json_view(first["window_tokens"], timestamp_begin=stamp), cpp_tokens
            same_window = len({tuple(r["window_tokens"]) for r in ours_runs}) == 1
            say("- %s, the window's sampled ids (%d, %s at every thread count): %s"
                % (o, len(first["window_tokens"]), "the same" if same_window else "NOT the same",
                   first["window_tokens"]))
            say("- %s, from %s (%d): %s" % (c, source, len(cpp_tokens), cpp_tokens))
            found = differences(ours_compared, cpp_compared)
            ours_text = [x for x in first["window_tokens"] if x < eot]
            cpp_text = [x for x in cpp_tokens if x < eot]
            # Text tokens aligned as a diff does: one inserted comma is one difference, not a shift.
            text_matcher = difflib.SequenceMatcher(a=ours_text, b=cpp_text, autojunk=False)
            text_differences = sum(max(a1 - a0, b1 - b0) for tag, a0, a1, b0, b1 in text_matcher.get_opcodes()
                                   if tag != "equal")
            say("- token for token: %s (text tokens: %d %s, %d %s, %d differ; the rest are timestamps)"
                % ("the same" if not found else "they differ at", len(ours_text), o, len(cpp_text), c,
                   text_differences))
            report.extend(found)
            say("- %s, the text tokens sampled by the smallest lead:" % o)
            report.extend("  - " + line for line in first["closest"])
            say("")
    text = "\n".join(report) + "\n"
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
