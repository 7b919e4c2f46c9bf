#!/usr/bin/python3
"""The page's figures in headless Chromium on this machine: the whole
page's transfer (raw and gzip-compressed), the time from navigation to the
first picture, the main thread's busy time over 10 s of running (Chrome
DevTools Protocol Performance.getMetrics, TaskDuration), and the rate and
cadence of the pictures as the page shows them.

Usage: page_bench.py PAGE_DIR [--runs N] [--windows N]
(N loads for the first picture, default 5; N windows of 10 s, default 3)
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


def metrics(driver):
    m = driver.execute_cdp_cmd('Performance.getMetrics', {})['metrics']
    return {x['name']: x['value'] for x in m}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    runs = int(sys.argv[sys.argv.index('--runs') + 1]) if '--runs' in sys.argv else 5
    windows = int(sys.argv[sys.argv.index('--windows') + 1]) if '--windows' in sys.argv else 3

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
            driver.get(server.url)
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
        start_count = driver.execute_script('return window.benchPictureTimes.length')
        for _ in range(windows):
            before = metrics(driver)
            time.sleep(10)
            after = metrics(driver)
            wall = after['Timestamp'] - before['Timestamp']
            for key in busy:
                busy[key].append(100 * (after[key] - before[key]) / wall)
        times = driver.execute_script('return window.benchPictureTimes')[start_count:]
        for key, shares in busy.items():
            print('main thread %s, share of 10 s: median %.2f%% (%s)' %
                  (key, statistics.median(shares), ', '.join('%.2f%%' % x for x in shares)))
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
