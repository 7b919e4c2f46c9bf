// The page's worker: unchained.js runs here, off the page's main thread, so
// that the emulated PC's work (hundreds of thousands of port accesses a
// second while the program polls for the retrace) never holds up the page;
// the picture is drawn here too, on the page's canvas. The paced clock's
// sleep yields to this worker's event loop. The page and the worker talk in
// messages: the page sends {op, ...} (canvas, run, key, tap, shown, layout,
// screenshot, model, select, stored, dos, record, inspect, mouse); the
// worker answers with one field naming what it carries (ready, picture,
// console, ended, layout, screenshot, model, dos, recording, inside). Put
// ahead of emscripten's code (--pre-js).
Object.assign(Module, {
  print: text => postMessage({ console: text + '\n' }),
  printErr: text => console.warn(text),
  onRuntimeInitialized: () => postMessage({ ready: true }),
});

(function () {
  const dos = '/dos/';
  let running = false;
  const keyBytes = [];

  // The size of a regular file the program left in its directory, or -1.
  function fileSize(name) {
    try {
      const st = Module.FS.stat(dos + name);
      return Module.FS.isFile(st.mode) ? st.size : -1;
    } catch (e) {
      return -1;
    }
  }

  // What stopped the instance, in words: an abort for want of memory says so.
  function failure(e) {
    const text = String(e);
    return /OOM/.test(text) ? 'the page ran out of memory (' + text + ')' : text;
  }

  function withString(text, use) {
    const size = text.length * 4 + 1;
    const at = Module._malloc(size);
    Module.stringToUTF8(text, at, size);
    try {
      return use(at);
    } finally {
      Module._free(at);
    }
  }

  // ---- The picture, drawn here on the page's canvas, which the page hands
  // over as an OffscreenCanvas: no picture crosses to the page's main
  // thread, and a main thread that is busy never holds the picture up. Each
  // new picture goes into a 320x200 canvas, from which the part that changed
  // is drawn by nearest neighbour into the shown canvas, a whole number of
  // times 320x200; the page shows that canvas at its 4:3 size with
  // smoothing: the window's sharp scaling. The browser composites only the
  // part drawn, and a new page that looks as the last one did is not drawn.
  let screen = null, screenCtx = null;
  const source = new OffscreenCanvas(320, 200);
  const sourceCtx = source.getContext('2d', { alpha: false });
  let havePicture = false;
  // The PC's text screen (640x400), shown in the picture's place after a
  // run that ended on it, from then until the next picture.
  const textCanvas = new OffscreenCanvas(640, 400);
  const textCtx = textCanvas.getContext('2d', { alpha: false });
  let textShown = false;
  function showText(rgba) {
    if (rgba) {
      textCtx.putImageData(new ImageData(rgba, 640, 400), 0, 0);
    } else {
      textCtx.fillStyle = '#000';
      textCtx.fillRect(0, 0, 640, 400);
    }
    textShown = true;
    waitingPicture = 0;
    draw(null);
  }
  // rgba: the run's picture (all of it kept up to date); changed: the part
  // [x0, y0, x1, y1) that differs from the picture drawn before, the only
  // part drawn again. Without them, all of what the canvas shows.
  function draw(rgba, changed) {
    if (rgba && textShown) {
      textShown = false;
      changed = null;
    }
    const r = changed || [0, 0, 320, 200];
    const x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
    if (!screenCtx) return;
    if (textShown) {
      screenCtx.imageSmoothingEnabled = true;
      screenCtx.drawImage(textCanvas, 0, 0, screen.width, screen.height);
      return;
    }
    if (rgba) {
      if (x1 <= x0 || y1 <= y0) return;
      sourceCtx.putImageData(new ImageData(rgba, 320, 200), 0, 0, x0, y0, x1 - x0, y1 - y0);
      havePicture = true;
    }
    if (!havePicture) return;
    const k = screen.width / 320;
    screenCtx.imageSmoothingEnabled = false;
    screenCtx.drawImage(source, x0, y0, x1 - x0, y1 - y0, x0 * k, y0 * k, (x1 - x0) * k, (y1 - y0) * k);
  }
  const heapView = (at, bytes) => new Uint8ClampedArray(Module.HEAPU8.buffer, at, bytes);

  // A new picture is drawn at the canvas's next animation frame, the newest
  // of those that came since the last, with the part that changed in any of
  // them: a display shows no more pictures than it has frames, and the
  // browser then takes one drawing a frame, in step with its own, rather
  // than one a picture (70 a second) each out of step.
  const some = r => r[2] > r[0] && r[3] > r[1];
  let waitingPicture = 0;      // the run's RGBA picture, or 0 if none waits
  let waitingChanged = null;  // the part of it that changed since the last drawn
  let frameAsked = false;
  function drawWaiting() {
    frameAsked = false;
    const at = waitingPicture, changed = waitingChanged || [0, 0, 0, 0];
    waitingPicture = 0;
    waitingChanged = null;
    if (at) draw(heapView(at, 320 * 200 * 4), changed);
  }
  function pictureWaits(rgbaPtr, changed) {
    waitingPicture = rgbaPtr;
    const c = waitingChanged;
    if (some(changed)) {
      waitingChanged = !c ? changed
                          : [Math.min(c[0], changed[0]), Math.min(c[1], changed[1]),
                             Math.max(c[2], changed[2]), Math.max(c[3], changed[3])];
    }
    if (typeof requestAnimationFrame !== 'function') {
      drawWaiting();  // a browser without animation frames in a worker
    } else if (!frameAsked) {
      frameAsked = true;
      requestAnimationFrame(drawWaiting);
    }
  }

  // Called by the run (browser.cpp) at every picture it shows: its RGBA in
  // the run's memory (0: it looks as the one before), the rectangle
  // [x0, y0, x1, y1) that differs from the one before, and its number (0:
  // not a new page on display). The page hears of each new page's number,
  // with first set for the run's first picture. It answers every eighth it
  // takes, and at most sixteen are on their way unanswered: beyond them the
  // newest waits here, so a page whose main thread is busy or frozen gets
  // the newest number when it can take one, never a queue of them, and an
  // answer a picture does not wake the worker once a picture.
  Module.unchainedShow = function (rgbaPtr, number, changed, timeNs) {
    // The recording takes every picture.
    Module.unchainedRecording.shown(rgbaPtr, number, timeNs);
    if (rgbaPtr) pictureWaits(rgbaPtr, changed);
    if (number <= 0) return;
    const w = waiting || { number: 0, first: false };
    w.number = number;
    if (number === 1) w.first = true;
    waiting = null;
    if (unanswered >= 16) {
      waiting = w;
    } else {
      tell(w);
    }
  };
  let unanswered = 0;
  let waiting = null;  // {number, first}
  function tell(w) {
    const message = { picture: w.number };
    if (w.first) {
      message.first = true;
      message.fileSize = fileSize('zov.3ds');
    }
    ++unanswered;
    postMessage(message);
  }
  // The inside view (?inspect), drawn here on its canvas too, which the page
  // hands over with the picture's: its 5.8 MB never cross to the page's
  // main thread. The run draws it some nine times a second, and at every
  // step while paused; the page hears how many have been drawn.
  let insideCtx = null;
  let insideDrawn = 0;
  Module.unchainedShowInside = function (rgbaPtr) {
    if (!insideCtx) return;
    insideCtx.putImageData(new ImageData(heapView(rgbaPtr, 1600 * 900 * 4), 1600, 900), 0, 0);
    postMessage({ inside: ++insideDrawn });
  };
  Module.unchainedConsole = text => postMessage({ console: text });
  Module.unchainedTakeKeys = function (buffer, max) {
    const n = Math.min(max, keyBytes.length);
    Module.HEAPU8.set(keyBytes.splice(0, n), buffer);
    return n;
  };

  // The model's objects with a mesh: [{index, name, vertices, faces, fitting}].
  function objectsOfModel() {
    return Module.UTF8ToString(Module._unchained_model_objects()).split('\n').filter(l => l).map(l => {
      const f = l.split('\t');
      return { index: +f[0], name: f[1], vertices: +f[2], faces: +f[3], fitting: f[4] === '1' };
    });
  }

  const ops = {
    // The page's canvas, once, before anything is drawn.
    canvas(m) {
      screen = m.canvas;
      screenCtx = screen.getContext('2d', { alpha: false });
      if (m.inside) insideCtx = m.inside.getContext('2d', { alpha: false });
    },
    async run() {
      if (running) return;
      running = true;
      keyBytes.length = 0;
      waiting = null;
      unanswered = 0;
      let exitCode;
      try {
        exitCode = await Module.ccall('unchained_run', 'number', [], [], { async: true });
      } catch (e) {
        // The instance is gone (out of memory, a fault): no run again.
        postMessage({ ended: { failed: failure(e) } });
        return;
      }
      running = false;
      Module.unchainedRecording.end(Module._unchained_now_ns());
      const advice = Module.UTF8ToString(Module._unchained_limit_advice());
      const ended = { exitCode: exitCode, fileSize: fileSize('zov.3ds'), advice: advice,
                      notSpun: Module.UTF8ToString(Module._unchained_not_spun()) };
      if (ended.notSpun) {
        // The model did not fit: the PC's text screen with the program's line,
        // and the file's objects to choose from.
        showText(heapView(Module._unchained_text_screen(), 640 * 400 * 4));
        ended.objects = objectsOfModel();
      }
      postMessage({ ended: ended });
    },
    key(m) {
      if (!running) return;
      if (withString(m.code, at => Module._unchained_inside_key(at, m.down ? 1 : 0, m.repeat ? 1 : 0))) return;
      const buffer = Module._malloc(16);
      const n = withString(m.code, at => Module._unchained_key_bytes(at, m.down ? 1 : 0, buffer));
      for (let i = 0; i < n; ++i) keyBytes.push(Module.HEAPU8[buffer + i]);
      Module._free(buffer);
    },
    inspect(m) {
      Module._unchained_inspect(m.on ? 1 : 0);
    },
    mouse(m) {
      if (running) Module._unchained_inside_mouse(m.x, m.y);
    },
    tap(m) {
      if (running) keyBytes.push(...m.bytes);
    },
    // The page has taken count numbers more: the one waiting may go.
    shown(m) {
      unanswered = Math.max(0, unanswered - m.count);
      if (waiting) {
        const w = waiting;
        waiting = null;
        tell(w);
      }
    },
    layout(m) {
      const out = Module._malloc(20);
      Module._unchained_layout(m.w, m.h, out);
      const r = Array.from(new Int32Array(Module.HEAPU8.buffer, out, 5));
      Module._free(out);
      const scale = r[4];
      if (screen && screen.width !== 320 * scale) {
        screen.width = 320 * scale;
        screen.height = 200 * scale;
      }
      draw(null);
      postMessage({ layout: r });
    },
    screenshot() {
      const palettePtr = Module._malloc(768);
      const aspectPtr = Module._unchained_screenshot(palettePtr);
      const heap = Module.HEAPU8;
      const shot = {
        palette: heap.slice(palettePtr, palettePtr + 768),
        aspect: heap.slice(aspectPtr, aspectPtr + 1600 * 1200),
        raw: heap.slice(Module._unchained_picture(), Module._unchained_picture() + 64000),
      };
      Module._free(palettePtr);
      postMessage({ screenshot: shot }, [shot.palette.buffer, shot.aspect.buffer, shot.raw.buffer]);
    },
    model(m) {
      try {
        const bytes = new Uint8Array(m.bytes);
        const data = Module._malloc(Math.max(1, bytes.length));
        if (!data) throw new Error('OOM: no room for the model\'s ' + bytes.length + ' bytes');
        Module.HEAPU8.set(bytes, data);
        const refused = withString(m.name, at => Module._unchained_use_model(data, bytes.length, at));
        Module._free(data);
        // Refused: nothing of the run before stays on the canvas.
        if (refused) showText(null);
        postMessage({ model: { refused: refused, text: Module.UTF8ToString(Module._unchained_model_text()) } });
      } catch (e) {
        postMessage({ ended: { failed: failure(e) } });
      }
    },
    // The page's model with only the ticked objects (their numbers).
    select(m) {
      const refused = withString(m.indices.join(','), at => Module._unchained_select_objects(at));
      if (refused) showText(null);
      postMessage({ model: { refused: refused, text: Module.UTF8ToString(Module._unchained_model_text()) } });
    },
    stored() {
      Module._unchained_use_stored_model();
    },
    record() {
      if (running) Module.unchainedRecording.toggle(Module._unchained_now_ns());
    },
    // The program's directory on the page's in-memory disk: its entries
    // (name: size, or -1 for a directory), after making or removing a
    // directory there if asked, as a test sets up a disk.
    dos(m) {
      if (!Module.FS.analyzePath(dos).exists) Module.FS.mkdir(dos);
      if (m.mkdir) Module.FS.mkdir(dos + m.mkdir);
      if (m.rmdir) Module.FS.rmdir(dos + m.rmdir);
      const entries = {};
      for (const name of Module.FS.readdir(dos)) {
        if (name === '.' || name === '..') continue;
        const st = Module.FS.stat(dos + name);
        entries[name] = Module.FS.isFile(st.mode) ? st.size : -1;
      }
      postMessage({ dos: entries });
    },
  };
  onmessage = e => ops[e.data.op](e.data);
})();
