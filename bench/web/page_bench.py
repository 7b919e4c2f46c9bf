#!/usr/bin/python3
"""The page's figures in headless Chromium on this machine: the whole
page's transfer (raw and gzip-compressed), the time from navigation to the
first picture, the main thread's busy time over 10 s of running (Chrome
DevTools Protocol Performance.getMetrics, TaskDuration), the CPU and the
wake-ups of all the browser's processes over the same seconds (from /proc,
every thread, and by thread for the median window), and the rate and
cadence of the pictures as the page shows them.

Usage: page_bench.py PAGE_DIR [--runs N] [--windows N] [--inspect]
(N loads for the first picture, default 5; N windows of 10 s, default 3;
--inspect: the page with its inside view open)
"""
import gzip
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'web'))
import page_test  # noqa: E402  (the test's server and browser set-up)

RETRACE_MS = 800 * 449 / 25.175e6 * 1000  # 14.268 ms at 70.086 Hz

TIMES = """
window.benchPictureTimes = [];
document.addEventListener('unchained-picture', e => window.benchPictureTimes.push(performance.now()));
"""


def transfer(folder):
    rows = []
    for name in ('index.html', 'unchained.js', 'unchained.wasm'):
        with open(os.path.join(folder, name), 'rb') as f:
            data = f.read()
        rows.append((name, len(data), len(gzip.compress(data, 9))))
    return rows


def browser_processes(driver):
    """The browser's processes: every descendant of the driver's process."""
    parents = {}
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open('/proc/%s/stat' % name) as f:
                    parents[int(name)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except (FileNotFoundError, ProcessLookupError, IndexError):
                pass
    found, todo = [], [driver.service.process.pid]
    while todo:
        parent = todo.pop()
        children = [pid for pid, ppid in parents.items() if ppid == parent]
        found += children
        todo += children
    return found


def process_kind(pid):
    """The browser's name for the process: browser, renderer, gpu-process, ..."""
    with open('/proc/%d/cmdline' % pid) as f:
        words = f.read().replace('\0', ' ').split()
    return next((w.split('=', 1)[1] for w in words if w.startswith('--type=')), 'browser')


def thread_figures(pids):
    """{(pid, thread id): (process kind, thread name, voluntary context
    switches, CPU ns)} over every thread of pids."""
    figures = {}
    for pid in pids:
        try:
            kind = process_kind(pid)
            for task in os.listdir('/proc/%d/task' % pid):
                with open('/proc/%d/task/%s/comm' % (pid, task)) as f:
                    name = f.read().strip()
                switches = 0
                with open('/proc/%d/task/%s/status' % (pid, task)) as f:
                    for line in f:
                        if line.startswith('voluntary_ctxt_switches:'):
                            switches = int(line.split()[1])
                with open('/proc/%d/task/%s/schedstat' % (pid, task)) as f:
                    cpu = int(f.read().split()[0])
                figures[(pid, task)] = (kind, name, switches, cpu)
        except (FileNotFoundError, ProcessLookupError):
            pass
    return figures


def by_thread(before, after, seconds):
    """[(process kind, thread name, CPU % of a core, wake-ups a second)] of
    the threads alive at both ends, summed by kind and name, costliest first."""
    sums = {}
    for key, (kind, name, switches, cpu) in after.items():
        if key in before:
            s = sums.setdefault((kind, name), [0, 0])
            s[0] += cpu - before[key][3]
            s[1] += switches - before[key][2]
    rows = [(kind, name, 100 * cpu / 1e9 / seconds, switches / seconds) for (kind, name), (cpu, switches) in sums.items()]
    return sorted(rows, key=lambda r: -r[2])


def metrics(driver):
    m = driver.execute_cdp_cmd('Performance.getMetrics', {})['metrics']
    return {x['name']: x['value'] for x in m}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    runs = int(sys.argv[sys.argv.index('--runs') + 1]) if '--runs' in sys.argv else 5
    windows = int(sys.argv[sys.argv.index('--windows') + 1]) if '--windows' in sys.argv else 3
    query = '?inspect' if '--inspect' in sys.argv else ''

    rows = transfer(folder)
    print('transfer:')
    for name, raw, packed in rows:
        print('  %-15s %8d bytes raw %8d bytes gzip -9' % (name, raw, packed))
    print('  %-15s %8d bytes raw %8d bytes gzip -9' % ('whole page', sum(r[1] for r in rows), sum(r[2] for r in rows)))

    server = page_test.Server(folder)
    driver = page_test.start_browser()
    driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': TIMES})
    # The cache would hide the transfer: every navigation fetches the page anew.
    driver.execute_cdp_cmd('Network.enable', {})
    driver.execute_cdp_cmd('Network.setCacheDisabled', {'cacheDisabled': True})
    driver.execute_cdp_cmd('Performance.enable', {'timeDomain': 'timeTicks'})
    try:
        firsts = []
        for _ in range(runs):
            driver.get('about:blank')
            driver.get(server.url + query)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                t = driver.execute_script('return window.benchPictureTimes.length ? window.benchPictureTimes[0] : 0')
                if t:
                    firsts.append(t)
                    break
                time.sleep(0.02)
        print('first picture after navigation: median %.0f ms, worst %.0f ms (%d loads: %s)' %
              (statistics.median(firsts), max(firsts), len(firsts), ', '.join('%.0f' % f for f in firsts)))

        # Running: skip the start-up's catch-up, then windows of 10 s each
        # (the machine is shared: their median says more than one alone).
        time.sleep(2)
        busy = {'TaskDuration': [], 'ScriptDuration': []}
        browser_cpu, browser_wakeups, threads = [], [], []
        pids = browser_processes(driver)
        start_count = driver.execute_script('return window.benchPictureTimes.length')
        for _ in range(windows):
            before = metrics(driver)
            figures_before, t0 = thread_figures(pids), time.monotonic()
            time.sleep(10)
            figures_after, t1 = thread_figures(pids), time.monotonic()
            after = metrics(driver)
            wall = after['Timestamp'] - before['Timestamp']
            for key in busy:
                busy[key].append(100 * (after[key] - before[key]) / wall)
            rows = by_thread(figures_before, figures_after, t1 - t0)
            threads.append(rows)
            browser_wakeups.append(sum(r[3] for r in rows))
            browser_cpu.append(sum(r[2] for r in rows))
        times = driver.execute_script('return window.benchPictureTimes')[start_count:]
        for key, shares in busy.items():
            print('main thread %s, share of 10 s: median %.2f%% (%s)' %
                  (key, statistics.median(shares), ', '.join('%.2f%%' % x for x in shares)))
        print('all %d browser processes: CPU, %% of a core: median %.1f (%s); wake-ups a second: median %.0f (%s)' %
              (len(pids), statistics.median(browser_cpu), ', '.join('%.1f' % x for x in browser_cpu),
               statistics.median(browser_wakeups), ', '.join('%.0f' % x for x in browser_wakeups)))
        # Where it goes: the threads of the median window, by process and name.
        middle = threads[browser_cpu.index(statistics.median_low(browser_cpu))]
        print('by thread, the median window (CPU %% of a core, wake-ups a second):')
        for kind, name, cpu, wakeups in middle:
            if cpu >= 0.1 or wakeups >= 5:
                print('  %-12s %-18s %6.2f %6.0f' % (kind, name, cpu, wakeups))
        gaps = [b - a for a, b in zip(times, times[1:])]
        span = times[-1] - times[0]
        print('pictures: %d in %.2f s, %.2f a second' % (len(times), span / 1000, (len(times) - 1) * 1000 / span))
        in_retraces = [round(g / RETRACE_MS) for g in gaps]
        counts = {k: in_retraces.count(k) for k in sorted(set(in_retraces))}
        one_retrace = in_retraces.count(1)
        off = [abs(g - round(g / RETRACE_MS) * RETRACE_MS) for g in gaps]
        print('gaps in retraces: %s; %d of %d gaps are one retrace, as the program ticks' %
              (', '.join('%d: %d' % kv for kv in counts.items()), one_retrace, len(in_retraces)))
        print('gap off the retrace grid: median %.2f ms, 95th percentile %.2f ms, worst %.2f ms' %
              (statistics.median(off), sorted(off)[int(len(off) * 0.95)], max(off)))
    finally:
        driver.quit()
        server.stop()


if __name__ == '__main__':
    main()
