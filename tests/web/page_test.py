#!/usr/bin/python3
"""The page end to end in headless Chromium: served from 127.0.0.1, it shows
the recorder's pictures pixel for pixel, in order, at the program's rate;
Escape ends the run in order and "run again" starts it anew; the program's
own error lines reach the status area; "record" downloads a WebM of a whole
turn at the native recorder's moments, checked by ffprobe and ffmpeg.

Usage: page_test.py PAGE_DIR REFERENCE_PNG_DIR UNCHAINED [unittest options]
PAGE_DIR holds index.html, unchained.js and unchained.wasm; REFERENCE_PNG_DIR
holds the native recorder's frame-0001.png ... (unchained --png DIR), and
UNCHAINED is that native launcher, which the model tests run as well.
"""
import base64
import functools
import http.server
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image, ImageChops, ImageStat
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

PAGE_DIR = None
REFERENCE_DIR = None
UNCHAINED = None

# unchainedCanvasPixels: the shown canvas's pixels, an ImageData. The worker
# draws on it; the page's own copy of it, which a script reads, follows the
# screen by a moment, so while the pictures run it may hold one of the few
# before the one numbered (paused, it is the one numbered).
# unchainedReadCanvas: the 320x200 picture on the canvas, which holds a
# whole-number upscale of it, so the centre of each k x k block is one source
# pixel; the RGB bytes in base64, with the picture number shown then.
READ_CANVAS = """
// A copy of the page's copy of a canvas the worker draws on, by its id.
window.unchainedCanvasCopy = function (id) {
  const shown = document.getElementById(id);
  const copy = document.createElement('canvas');
  copy.width = shown.width;
  copy.height = shown.height;
  copy.getContext('2d').drawImage(shown, 0, 0);
  return copy;
};
window.unchainedCanvasPixels = function () {
  const copy = window.unchainedCanvasCopy('screen');
  return copy.getContext('2d').getImageData(0, 0, copy.width, copy.height);
};
// The inside view's canvas, which the worker draws on too, as a PNG.
window.unchainedInsidePng = () => window.unchainedCanvasCopy('inside').toDataURL('image/png');
window.unchainedReadCanvas = function () {
  const screen = document.getElementById('screen');
  const k = screen.width / 320;
  const copy = window.unchainedCanvasPixels();
  const data = copy.data;
  const rgb = new Uint8Array(320 * 200 * 3);
  const half = Math.floor(k / 2);
  for (let y = 0; y < 200; ++y) {
    for (let x = 0; x < 320; ++x) {
      const at = ((y * k + half) * copy.width + x * k + half) * 4;
      const to = (y * 320 + x) * 3;
      rgb[to] = data[at]; rgb[to + 1] = data[at + 1]; rgb[to + 2] = data[at + 2];
    }
  }
  let text = '';
  for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
  return { rgb: btoa(text), picture: screen.pictureNumber || 0, at: performance.now(), k: k };
};
// Each run's first pictures, read once two more have come, when the canvas's
// copy holds one of the three: {rgb, picture: the first number, last: the
// number then}.
window.unchainedFirstPictures = [];
document.addEventListener('unchained-picture', e => {
  if (!e.detail.first) return;
  const first = e.detail.number, screen = document.getElementById('screen');
  (function poll() {
    if ((screen.pictureNumber || 0) < first + 2) {
      setTimeout(poll, 2);
      return;
    }
    const shot = window.unchainedReadCanvas();
    shot.last = shot.picture;
    shot.picture = first;
    window.unchainedFirstPictures.push(shot);
  })();
});
"""


class Server:
    """The page's folder over HTTP on 127.0.0.1, on a port of its own; it
    keeps the path of every request."""

    def __init__(self, folder):
        self.requests = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                server.requests.append(self.path)

        self.httpd = http.server.ThreadingHTTPServer(('127.0.0.1', 0),
                                                     functools.partial(Handler, directory=folder))
        self.url = 'http://127.0.0.1:%d/' % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_browser(downloads=None):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for a in ['--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--window-size=1100,900',
              '--enable-unsafe-swiftshader', '--disable-background-timer-throttling',
              '--disable-renderer-backgrounding', '--no-first-run', '--disable-extensions']:
        options.add_argument(a)
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    # Every call into the browser ends: a page that never loads or a script
    # that never answers fails its test instead of holding the suite.
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(30)
    driver.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': READ_CANVAS})
    if downloads:
        driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': downloads})
    return driver


def chunk(chunk_id, *parts):
    body = b''.join(parts)
    return struct.pack('<HI', chunk_id, 6 + len(body)) + body


def cube_3ds(half):
    """A 3DS file of one object, "cube": a cube of side 2 * half, twelve faces."""
    corners = [(x, y, z) for x in (-half, half) for y in (-half, half) for z in (-half, half)]
    quads = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]
    faces = [t for a, b, c, d in quads for t in ((a, b, c), (a, c, d))]
    points = chunk(0x4110, struct.pack('<H', len(corners)), *(struct.pack('<3f', *p) for p in corners))
    face_list = chunk(0x4120, struct.pack('<H', len(faces)), *(struct.pack('<4H', *f, 0) for f in faces))
    mesh = chunk(0x4100, points, face_list)
    return chunk(0x4D4D, chunk(0x3D3D, chunk(0x4000, b'cube\0', mesh)))


def padded_cube_3ds(half, size):
    """cube_3ds(half) with empty chunks after the object, in the editor, up to
    size bytes: a model as large as the launcher takes, every chunk walked."""
    cube = cube_3ds(half)
    editor_body = cube[12:]
    empty = chunk(0x0001)
    count = (size - 12 - len(editor_body)) // len(empty)
    return chunk(0x4D4D, chunk(0x3D3D, editor_body, empty * count))


def many_points_3ds(count, with_small=False):
    """One object with count points on a circle and one face: more points than
    the program takes; and if asked a small object of one face after it."""
    points = chunk(0x4110, struct.pack('<H', count),
                   *(struct.pack('<3f', float(i % 100), float(i // 100), 1.0) for i in range(count)))
    face_list = chunk(0x4120, struct.pack('<H', 1), struct.pack('<4H', 0, 1, 2, 0))
    objects = [chunk(0x4000, b'crowd\0', chunk(0x4100, points, face_list))]
    if with_small:
        corners = chunk(0x4110, struct.pack('<H', 3), struct.pack('<9f', 0, 0, 0, 50, 0, 0, 0, 50, 0))
        objects.append(chunk(0x4000, b'small\0', chunk(0x4100, corners, face_list)))
    return chunk(0x4D4D, chunk(0x3D3D, *objects))


def run_native(folder, *args, output=False):
    """The native launcher in folder; returns (exit code, standard error), and
    standard output after them if asked."""
    done = subprocess.run([UNCHAINED, *args], cwd=folder, capture_output=True, text=True, timeout=120)
    return (done.returncode, done.stderr, done.stdout) if output else (done.returncode, done.stderr)


def read_pictures(folder):
    pictures = []
    names = sorted(n for n in os.listdir(folder) if n.startswith('frame-') and n.endswith('.png'))
    for name in names:
        with Image.open(os.path.join(folder, name)) as image:
            assert image.mode == 'P' and image.size == (320, 200), name
            pictures.append(image.convert('RGB').tobytes())
    return pictures


@functools.lru_cache(maxsize=None)
def references():
    """The recorder's pictures as RGB bytes, frame-0001.png first, and a map
    from picture bytes to the 1-based number of its first appearance."""
    pictures = read_pictures(REFERENCE_DIR)
    number_of = {}
    for i, p in enumerate(pictures):
        number_of.setdefault(p, i + 1)
    return pictures, number_of


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.downloads = tempfile.TemporaryDirectory()
        cls.server = Server(PAGE_DIR)
        cls.driver = start_browser(cls.downloads.name)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.downloads.cleanup()

    def open_page(self):
        self.server.requests.clear()
        self.driver.get(self.server.url)
        self.wait_for(lambda d: self.js('return document.getElementById("screen").pictureNumber || 0') >= 1,
                      10, 'no picture')

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def dos(self, **change):
        """The program's directory on the page's in-memory disk: {name: size,
        or -1 for a directory}, after the change (mkdir=, rmdir=)."""
        return self.driver.execute_async_script(
            'const done = arguments[arguments.length - 1]; window.unchainedDos(arguments[0]).then(done);', change)

    def wait_for(self, condition, seconds, what):
        WebDriverWait(self.driver, seconds, poll_frequency=0.02).until(condition, what)

    def settled_inside(self, unlike, what):
        """The inside view as a PNG data URL once two reads 0.1 s apart are
        the same and not unlike: the canvas's copy of it follows the worker's
        drawing by a moment."""
        reads = [None]
        def settled(d):
            time.sleep(0.1)
            reads.append(self.js('return window.unchainedInsidePng()'))
            return reads[-1] == reads[-2] and reads[-1] != unlike
        self.wait_for(settled, 20, what)
        return reads[-1]

    def status(self):
        return self.js('return document.getElementById("status").textContent')

    def console(self):
        return self.js('return document.getElementById("console").textContent')

    def ended_line(self):
        return next((line for line in self.status().splitlines() if line.startswith('ended')), None)

    def wait_for_end(self):
        """The status line that says how the run ended, once it has."""
        self.wait_for(lambda d: self.ended_line(), 10, 'the run did not end: ' + self.status())
        return self.ended_line()

    def press_and_release(self, key):
        canvas = self.driver.find_element(By.ID, 'screen')
        ActionChains(self.driver).key_down(key, canvas).pause(0.1).key_up(key, canvas).perform()

    def assert_first_picture(self, runs, expected=None):
        """The first pictures the page's runs-th run showed are the
        recorder's pictures of the same numbers (of the stored model, unless
        the recorder's pictures are given). A busy main thread hears of the
        newest picture, so the first it hears of may come after picture 1;
        and its copy of the canvas, which is what a script reads, may then
        still hold what came before the run's first picture, so the canvas
        is read again until the copy has caught up with the run's pictures,
        before the recorder's given run out."""
        self.wait_for(lambda d: self.js('return window.unchainedFirstPictures.length') >= runs, 10,
                      'no first picture')
        shot = self.js('return window.unchainedFirstPictures[arguments[0]]', runs - 1)
        self.assertGreaterEqual(shot['k'], 1)
        pictures = references()[0] if expected is None else expected
        number, last = shot['picture'], shot['last']
        self.assertTrue(1 <= number <= len(pictures), 'first picture shown: %d' % number)
        deadline = time.monotonic() + 10
        while base64.b64decode(shot['rgb']) not in pictures[number - 1:min(last, len(pictures))]:
            self.assertTrue(last < len(pictures) and time.monotonic() < deadline,
                            'the first pictures are none of the recorder\'s pictures %d to %d' %
                            (number, min(last, len(pictures))))
            time.sleep(0.01)
            shot = self.js('return window.unchainedReadCanvas()')
            last = shot['picture']

    def test_first_picture_is_the_recorders_and_the_page_fetches_nothing_else(self):
        self.open_page()
        self.assert_first_picture(1)
        self.assertIn('zov.3ds written (14,725 bytes)', self.status())
        fetched = self.js('return performance.getEntriesByType("resource").map(e => e.name)')
        # The page fetches its worker's script; the worker fetches the wasm.
        self.assertEqual([u.rsplit('/', 1)[1] for u in fetched], ['unchained.js'])
        # The browser may take the page itself from its cache; nothing else is asked for.
        self.assertLessEqual(set(self.server.requests), {'/', '/unchained.js', '/unchained.wasm'})
        stored = self.js('return [localStorage.length, sessionStorage.length, document.cookie]')
        self.assertEqual(stored, [0, 0, ''])
        self.assertEqual(self.js('return indexedDB.databases().then(d => d.length)'), 0)

    def test_sampled_pictures_are_the_recorders_in_order_at_the_programs_rate(self):
        self.open_page()
        # Once the canvas's copy has had time to hold one of the run's pictures.
        self.wait_for(lambda d: self.js('return document.getElementById("screen").pictureNumber') >= 4, 10,
                      'no fourth picture')
        pictures, number_of = references()
        samples, late_ms = [], 0.0
        start = time.monotonic()
        for i in range(20):
            while time.monotonic() < start + 0.5 * i:
                time.sleep(0.005)
            samples.append(self.js('return window.unchainedReadCanvas()'))
            late_ms = max(late_ms, 1000.0 * (time.monotonic() - start - 0.5 * i))
        numbers = []
        for s in samples:
            found = number_of.get(base64.b64decode(s['rgb']))
            self.assertIsNotNone(found, 'picture %d on the canvas is none of the recorder\'s' % s['picture'])
            # The page numbers its pictures as the recorder does (the copy
            # read may trail the screen by a few pictures); the ten seconds
            # sampled pass the end of a whole turn (512 pictures in 7.3 s),
            # after which the turn's pictures come again.
            self.assertIn(found, [(n - 1) % len(pictures) + 1 for n in range(s['picture'] - 3, s['picture'] + 1)],
                          'picture %d on the canvas is the recorder\'s %d' % (s['picture'], found))
            numbers.append(s['picture'])
            # Paced: never ahead of the host's time since the page was opened
            # (the run starts later; one retrace is 14.27 ms), however it
            # caught up after a stall.
            self.assertLessEqual(s['picture'] - 1, s['at'] / 14.268 + 2,
                                 'picture %d came before its time' % s['picture'])
        self.assertEqual(numbers, sorted(set(numbers)), 'pictures out of order: %s' % numbers)
        # The rate is a rate only on a host that keeps up: when the browser
        # answered every sample within 100 ms of its moment. On a starved host
        # the run lags and catches up (in order, never ahead), as it should.
        if late_ms > 100:
            print('the host was starved (a sample %.0f ms late): the rate is not checked' % late_ms,
                  file=sys.stderr)
            return
        # The slope through all the samples, as the page's own figure: a
        # sample read a little late moves it less than the ends alone would.
        times = [s['at'] for s in samples]
        mean_t, mean_n = statistics.fmean(times), statistics.fmean(numbers)
        rate = 1000.0 * (sum((t - mean_t) * (n - mean_n) for t, n in zip(times, numbers)) /
                         sum((t - mean_t) ** 2 for t in times))
        # One picture a retrace: 70.09 a second.
        self.assertTrue(69.3 <= rate <= 70.9, 'pictures a second: %.2f' % rate)
        self.assertRegex(self.status(), r'running: (69|70)\.\d pictures a second')

    def test_escape_ends_the_run_in_order_and_run_again_starts_anew(self):
        self.open_page()
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')
        self.assertNotIn('zov.3ds', self.dos())
        self.assertEqual(self.console(), '')
        self.driver.find_element(By.ID, 'again').click()
        self.assert_first_picture(2)
        self.assertEqual(self.dos().get('zov.3ds'), 14725)
        self.assertIn('zov.3ds written (14,725 bytes)', self.status())
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')

    def test_a_busy_main_thread_gets_the_newest_picture_not_a_queue(self):
        """Three seconds without the main thread (a long task, as a frozen or
        background tab): the worker sends at most sixteen numbers the page
        has not answered and keeps the newest waiting, so what comes after is
        those, that one and then at most one a retrace, not the 200 or so
        missed; and the pictures go on."""
        self.open_page()
        arrivals = self.js("""
            const arrivals = [];
            window.unchainedWorker.addEventListener('message', e => {
              if ('picture' in e.data) arrivals.push(performance.now());
            });
            const start = performance.now();
            while (performance.now() - start < 3000) {}
            window.unchainedArrivals = arrivals;
            return performance.now();
        """)
        time.sleep(1.0)
        after = [t - arrivals for t in self.js('return window.unchainedArrivals')]
        second = [t for t in after if t < 1000]
        # Sixteen, the one waiting and at most one a retrace (70.09 a second);
        # a queue brings the 200 or so missed on top.
        self.assertLessEqual(len(second), 16 + 1 + 71, 'pictures in the second after the main thread came back')
        self.assertGreater(len(second), 10, 'the pictures stopped after the main thread came back')
        first = self.js('return document.getElementById("screen").pictureNumber')
        time.sleep(0.5)
        self.assertGreater(self.js('return document.getElementById("screen").pictureNumber'), first)
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')

    def test_escape_after_a_storm_of_taps_ends_the_run_at_once(self):
        """20,000 key taps on the canvas are no more than the keyboard's
        buffer holds: Escape after them ends the run within seconds, not
        after the storm has gone through the controller (about a minute)."""
        self.open_page()
        self.js("""
            const canvas = document.getElementById('screen');
            for (let i = 0; i < 20000; ++i) {
              canvas.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA', bubbles: true }));
              canvas.dispatchEvent(new KeyboardEvent('keyup', { code: 'KeyA', bubbles: true }));
            }
        """)
        time.sleep(0.5)
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')

    def test_the_screenshot_is_the_picture_as_two_indexed_pngs(self):
        self.open_page()
        self.driver.find_element(By.ID, 'shot').click()
        folder = self.downloads.name
        self.wait_for(lambda d: len([n for n in os.listdir(folder) if n.endswith('.png')]) == 2, 10,
                      'no screenshot: %s' % os.listdir(folder))
        names = sorted(os.listdir(folder))
        self.assertRegex(names[0], r'^unchained-\d{8}-\d{6}-320x200\.png$')
        self.assertEqual(names[1], names[0].replace('-320x200.png', '-4x3.png'))
        with Image.open(os.path.join(folder, names[0])) as raw, Image.open(os.path.join(folder, names[1])) as wide:
            self.assertEqual((raw.mode, raw.size, wide.mode, wide.size), ('P', (320, 200), 'P', (1600, 1200)))
            # 320x200 shown at 4:3: pixels 6 wide for 5 tall, as the recorder writes it.
            self.assertEqual(raw.info.get('aspect'), (6, 5))
            self.assertNotIn('aspect', wide.info)
            _, number_of = references()
            self.assertIn(raw.convert('RGB').tobytes(), number_of, 'the screenshot is none of the recorder\'s pictures')
            self.assertEqual(wide.getpalette(), raw.getpalette())
            self.assertEqual(wide.tobytes(), raw.resize((1600, 1200), Image.NEAREST).tobytes())
        for n in names:
            os.remove(os.path.join(folder, n))

    def test_keys_reach_the_pc_only_while_the_canvas_has_focus(self):
        self.open_page()
        hint = self.driver.find_element(By.ID, 'hint')
        self.assertFalse(hint.is_displayed())
        self.js('document.getElementById("full").focus()')
        self.wait_for(lambda d: hint.is_displayed(), 5, 'no hint without focus')
        self.assertEqual(hint.text, 'click to focus')
        ActionChains(self.driver).key_down(Keys.ESCAPE).pause(0.1).key_up(Keys.ESCAPE).perform()
        time.sleep(0.5)
        self.assertIsNone(self.ended_line(), 'a key reached the PC without focus')
        self.driver.find_element(By.ID, 'stage').click()
        self.wait_for(lambda d: not hint.is_displayed(), 5, 'the hint stays after a click')
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')

    def test_the_inside_view_paused_on_a_frame_is_the_recorders_inside_picture(self):
        """?inspect: the inside view under the bar; Space pauses, N steps to the
        next retrace, and the view there is the recorder's --png --inspect
        picture of it (but for the clock's state in the title line). The
        view's keys stay with it, and Escape still ends the run."""
        import io
        self.server.requests.clear()
        self.driver.get(self.server.url + '?inspect')
        count = 'return document.getElementById("inside").insideNumber || 0'
        self.wait_for(lambda d: self.js(count) >= 3, 15, 'no inside view')
        self.press_and_release(' ')
        held = self.settled_inside(None, 'the paused inside view never stood still')
        before = self.js(count)
        self.press_and_release('n')
        self.wait_for(lambda d: self.js(count) > before, 10, 'the step showed nothing')
        time.sleep(0.5)
        number = self.js('return document.getElementById("screen").pictureNumber')
        # Paused, the canvas's copy has caught up with the screen: the picture
        # numbered, pixel for pixel.
        pictures, _ = references()
        screen = self.js('return window.unchainedReadCanvas()')
        self.assertEqual(screen['picture'], number)
        self.assertEqual(base64.b64decode(screen['rgb']), pictures[(number - 1) % len(pictures)],
                         'the paused canvas is not the recorder\'s picture %d' % number)
        url = self.settled_inside(held, 'the step\'s inside view never stood still')
        shown = Image.open(io.BytesIO(base64.b64decode(url.split(',', 1)[1]))).convert('RGB')
        self.assertEqual(shown.size, (1600, 900))
        time.sleep(0.5)
        self.assertEqual(self.js('return window.unchainedInsidePng()'), url, 'the paused view moved')
        self.press_and_release(Keys.ESCAPE)
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')
        body = lambda im: im.crop((0, 20, im.width, im.height)).tobytes()
        with tempfile.TemporaryDirectory() as folder:
            last = number + 8
            code, err = run_native(folder, '--png', 'inside', '--inspect', '--frames', str(last))
            self.assertEqual(code, 0, err)
            found = None
            for n in range(last, max(0, last - 40), -1):
                with Image.open(os.path.join(folder, 'inside', 'frame-%04d.png' % n)) as im:
                    if body(im.convert('RGB')) == body(shown):
                        found = n
                        break
            self.assertIsNotNone(found, 'no inside picture of the recorder near picture %d is the page\'s' % number)

    def test_a_picked_model_is_spun_as_the_launcher_spins_it(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'cube.3ds')
            with open(path, 'wb') as f:
                f.write(cube_3ds(120.0))
            code, stderr = run_native(folder, '--model', 'cube.3ds', '--png', 'pictures', '--frames', '128')
            self.assertEqual(code, 0, stderr)
            note = stderr.splitlines()[0]
            self.assertTrue(note.startswith('unchained: centred: moved by ('), stderr)
            expected = read_pictures(os.path.join(folder, 'pictures'))
            self.open_page()
            # The stored model's run is ended for the picked one.
            self.driver.find_element(By.ID, 'model').send_keys(path)
            self.assert_first_picture(2, expected)
            self.assertEqual(self.status().splitlines()[:2],
                             ['spinning cube.3ds, ' + note[len('unchained: '):], 'zov.3ds written (%s bytes)' %
                              format(os.path.getsize(path), ',')])
            self.press_and_release(Keys.ESCAPE)
            self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')
            # Run again spins it again; the stored model comes back at a click.
            self.driver.find_element(By.ID, 'again').click()
            self.assert_first_picture(3, expected)
            self.press_and_release(Keys.ESCAPE)
            self.wait_for_end()
            self.driver.find_element(By.ID, 'stored').click()
            self.assert_first_picture(4)
            self.assertFalse(self.status().startswith('spinning'))

    def test_a_model_as_large_as_the_launcher_takes_is_spun_as_it_spins_it(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'big.3ds')
            with open(path, 'wb') as f:
                f.write(padded_cube_3ds(120.0, 16 << 20))
            # Reading 16 MiB keeps the main thread busy as the run starts:
            # the pictures it passes over are the recorder's too.
            code, stderr = run_native(folder, '--model', 'big.3ds', '--png', 'pictures', '--frames', '256')
            self.assertEqual(code, 0, stderr)
            expected = read_pictures(os.path.join(folder, 'pictures'))
            self.open_page()
            self.driver.find_element(By.ID, 'model').send_keys(path)
            self.wait_for(lambda d: self.status().startswith('spinning big.3ds') or 'stopped' in self.status(), 120,
                          'status: ' + self.status())
            self.assertTrue(self.status().startswith('spinning big.3ds'), self.status())
            self.assert_first_picture(2, expected)
            self.press_and_release(Keys.ESCAPE)
            self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')

    def test_a_malformed_model_is_refused_with_the_loaders_message(self):
        with tempfile.TemporaryDirectory() as folder:
            cut = cube_3ds(120.0)
            cases = {'notes.3ds': b'this is no model\n',
                     # The point list ends before its last point.
                     'cut.3ds': cut[:60]}
            self.open_page()
            self.press_and_release(Keys.ESCAPE)
            self.wait_for_end()
            for name, data in cases.items():
                with self.subTest(name):
                    path = os.path.join(folder, name)
                    with open(path, 'wb') as f:
                        f.write(data)
                    code, stderr = run_native(folder, '--model', name, '--record', 'out.gif')
                    self.assertNotEqual(code, 0)
                    self.driver.find_element(By.ID, 'model').send_keys(path)
                    expected = 'not spun, exit %d: %s' % (code, stderr.strip()[len('unchained: '):])
                    self.wait_for(lambda d: self.status() == expected, 10, 'status: ' + self.status())
            self.assertNotIn('zov.3ds', self.dos())

    def test_a_model_over_the_loaders_limit_shows_its_line_and_the_launchers_advice(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'crowd.3ds')
            with open(path, 'wb') as f:
                f.write(many_points_3ds(900, with_small=True))
            # The program's 0; the launcher's 1 as the recording has no picture.
            code, stderr, stdout = run_native(folder, '--model', 'crowd.3ds', '--record', 'out.gif', output=True)
            self.assertEqual(code, 1, stderr)
            said = stderr.splitlines()
            ended = [n for n, line in enumerate(said) if 'the run ended before it showed a picture' in line]
            self.assertEqual(len(ended), 1, stderr)
            advice = [line[len('unchained: '):] for line in said[ended[0] + 1:]]
            self.assertTrue(advice and advice[0].startswith('the selection holds 903 vertices'), stderr)
            self.open_page()
            self.driver.find_element(By.ID, 'model').send_keys(path)
            self.wait_for(lambda d: self.status().startswith('not spun'), 20, 'status: ' + self.status())
            # Why, plainly, in the place of the model's line; how the run ended.
            self.assertEqual(self.status().splitlines(),
                             ['not spun: 903 vertices, the program holds 701',
                              'ended, exit 0, zov.3ds left (%s bytes)' % format(os.path.getsize(path), ',')])
            self.assertEqual(self.console(), stdout.replace('\r\n', '\n') + '\n'.join(advice) + '\n')
            # The canvas is the PC's text screen: grey characters on black at
            # its top left, nothing of the picture before.
            colours = self.js("""
                const c = window.unchainedCanvasPixels(), d = c.data, seen = {};
                let bottom = 0, right = 0;
                for (let y = 0; y < c.height; y += 2) for (let x = 0; x < c.width; x += 2) {
                  const i = 4 * (y * c.width + x), lit = d[i] + d[i + 1] + d[i + 2] > 60;
                  if (lit) { bottom = Math.max(bottom, y); right = Math.max(right, x); }
                  if (lit && (Math.abs(d[i] - d[i + 1]) > 8 || Math.abs(d[i + 1] - d[i + 2]) > 8)) seen.colour = 1;
                }
                return [bottom / c.height, right / c.width, !!seen.colour];""")
            self.assertLess(colours[0], 1.5 / 25, colours)  # the first of 25 rows only
            self.assertGreater(colours[1], 40 / 80, colours)  # the line's 56 characters
            self.assertFalse(colours[2], 'a colour other than grey')
            # The objects to tick, with their counts, the advice's --select
            # ticked already; spun, they are what the program shows.
            labels = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, '#objects label')]
            self.assertEqual(labels, ['crowd: 900 vertices, 1 faces', 'small: 3 vertices, 1 faces'])
            ticked = [e.is_selected() for e in self.driver.find_elements(By.CSS_SELECTOR, '#objects input')]
            self.assertEqual(ticked, [False, True])
            self.assertEqual(advice[-1], '--select small would fit (3 vertices, 1 faces)')
            self.js('document.getElementById("screen").pictureNumber = 0')
            self.driver.find_element(By.ID, 'spin-ticked').click()
            self.wait_for(lambda d: self.status().startswith('spinning crowd.3ds'), 20, 'status: ' + self.status())
            self.wait_for(lambda d: self.js('return document.getElementById("screen").pictureNumber || 0') >= 1,
                          20, 'no picture of the ticked object')
            self.assertTrue(self.js('return document.getElementById("objects").hidden'))
            self.assertEqual(self.console(), '')

    def test_stop_and_restart_are_buttons_that_share_a_narrow_bar(self):
        self.driver.set_window_size(500, 700)
        self.open_page()
        stop, restart = (self.driver.find_element(By.ID, name) for name in ('stop', 'restart'))
        self.assertTrue(stop.is_displayed() and restart.is_displayed())
        widths = [e.size['width'] for e in self.driver.find_elements(By.CSS_SELECTOR, '#bar > button, #bar > label')
                  if e.is_displayed()]
        self.assertLess(max(widths) - min(widths), 3, widths)
        self.js('window.ends = 0; document.addEventListener("unchained-ended", () => ++window.ends)')
        restart.click()
        self.wait_for(lambda d: self.js('return window.ends') == 1 and 'zov.3ds written' in self.status(), 20,
                      'no second run: ' + self.status())
        stop.click()
        self.assertEqual(self.wait_for_end(), 'ended, exit 0, zov.3ds erased')
        self.assertFalse(stop.is_displayed())

    def test_a_run_time_error_shows_the_programs_line_and_exit_code(self):
        self.open_page()
        self.press_and_release(Keys.ESCAPE)
        self.wait_for_end()
        # A directory where the model file goes: creating the file is refused.
        self.assertEqual(self.dos(mkdir='zov.3ds'), {'zov.3ds': -1})
        self.driver.find_element(By.ID, 'again').click()
        self.wait_for(lambda d: self.status() == 'ended, exit 5', 10, 'status: ' + self.status())
        self.assertEqual(self.console(), 'Runtime error 005 at 0000:0031.\n')
        self.assertEqual(self.dos(rmdir='zov.3ds'), {})

    def test_the_recording_is_a_webm_of_a_whole_turn_at_the_native_recorders_moments(self):
        self.open_page()
        record = self.driver.find_element(By.ID, 'record')
        self.wait_for(lambda d: record.is_enabled(), 10, 'the record button stays disabled')
        record.click()
        self.wait_for(lambda d: record.text == 'stop', 10, 'the recording did not start: ' + self.status())
        folder = self.downloads.name
        # A whole turn is 7.3 s of the page's real time.
        self.wait_for(lambda d: any(n.endswith('.webm') for n in os.listdir(folder)), 60,
                      'no recording: %s %s' % (os.listdir(folder), self.status()))
        self.assertEqual(record.text, 'record')
        name = next(n for n in os.listdir(folder) if n.endswith('.webm'))
        self.assertRegex(name, r'^unchained-\d{8}-\d{6}\.webm$')
        path = os.path.join(folder, name)
        probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                                'stream=codec_name,width,height:frame=best_effort_timestamp_time',
                                '-of', 'default=noprint_wrappers=1', path],
                               capture_output=True, text=True, timeout=60).stdout.splitlines()
        fields = dict(line.split('=', 1) for line in probe if not line.startswith('best_effort'))
        times = [float(line.split('=', 1)[1]) for line in probe if line.startswith('best_effort')]
        self.assertEqual((fields['codec_name'], fields['width'], fields['height']), ('vp9', '640', '480'))
        self.assertEqual(len(times), 512)

        # Which picture the recording began with: the reference its first
        # frame, scaled back to 320x200, is closest to.
        pictures, _ = references()
        rows = [(r * 480 + 199) // 200 for r in range(200)]  # the first output row of each source row

        def frames():
            with subprocess.Popen(['ffmpeg', '-v', 'error', '-i', path, '-fps_mode', 'passthrough', '-f', 'rawvideo',
                                   '-pix_fmt', 'rgb24', '-'], stdout=subprocess.PIPE) as decoder:
                try:
                    while True:
                        rgb = decoder.stdout.read(640 * 480 * 3)
                        if len(rgb) < 640 * 480 * 3:
                            return
                        yield Image.frombytes('RGB', (640, 480), rgb)
                finally:
                    decoder.kill()

        def squares(a, b):
            return sum(ImageStat.Stat(ImageChops.difference(a, b)).sum2)

        def upscaled(rgb):
            wide = Image.frombytes('RGB', (320, 200), rgb).resize((640, 200), Image.NEAREST)
            out = Image.new('RGB', (640, 480))
            for y in range(480):
                out.paste(wide.crop((0, y * 200 // 480, 640, y * 200 // 480 + 1)), (0, y))
            return out

        first = next(frames())
        small = Image.new('RGB', (640, 200))
        for r, y in enumerate(rows):
            small.paste(first.crop((0, y, 640, y + 1)), (0, r))
        small = small.resize((320, 200), Image.NEAREST)
        start = min(range(len(pictures)), key=lambda i: squares(small, Image.frombytes('RGB', (320, 200), pictures[i])))

        # The native recorder's moments of the same pictures (MP4 keeps them
        # exactly), from the first recorded one on; a turn later the
        # pictures come again.
        with tempfile.TemporaryDirectory() as native:
            code, err = run_native(native, '--record', 'turns.mp4', '--video-size', '320x240', '--frames', '1100')
            self.assertEqual(code, 0, err)
            # The first frame's side data (the encoder's note) ends its line with a comma.
            native_times = [float(t.rstrip(',')) for t in subprocess.run(
                ['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                 'frame=best_effort_timestamp_time', '-of', 'csv=p=0', os.path.join(native, 'turns.mp4')],
                capture_output=True, text=True, timeout=60).stdout.split()]
        self.assertGreaterEqual(len(native_times), start + 512)
        for k, t in enumerate(times):
            self.assertAlmostEqual(t - times[0], native_times[start + k] - native_times[start], delta=0.0011,
                                   msg='picture %d of the recording' % (k + 1))

        # Each frame near its picture, upscaled the same way.
        total = count = 0
        for k, frame in enumerate(frames()):
            if k % 32 == 0:
                total += squares(frame, upscaled(pictures[(start + k) % len(pictures)]))
                count += 640 * 480 * 3
        psnr = 10 * math.log10(255 * 255 * count / total)
        print('the page\'s recording: PSNR %.2f dB against the recorder\'s pictures' % psnr)
        self.assertGreaterEqual(psnr, 38.0)
        os.remove(path)


if __name__ == '__main__':
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    PAGE_DIR, REFERENCE_DIR, UNCHAINED = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
