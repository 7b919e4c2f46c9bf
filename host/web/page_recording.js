// The page's recording, in its worker: every picture the run shows, from
// the one after "record" is pressed, for a whole turn (512 pictures) or
// until it is pressed again or the run ends, encoded as VP9 by the
// browser's VideoEncoder and put in a WebM by webm-muxer (bundled ahead of
// this file). Each picture's timestamp is the emulated moment it reached
// the screen, counted from the first one's, as the launcher's recorder
// writes it; WebM keeps whole milliseconds. 640x480 in whole pixels: each
// column twice, output row y the source row y * 200 / 480 (2 or 3 times),
// so no two source pixels are blended. Put after worker.js (--pre-js).
(function () {
  const width = 640, height = 480;
  const turn = 512;
  const rgbaBytes = 320 * 200 * 4;
  let recording = null;  // {encoder, muxer, pending, firstNs, pictures, failed}
  let picturePtr = 0;    // the run's RGBA picture, which it keeps up to date

  function scaled(rgba) {
    const source = new Uint32Array(rgba.buffer, rgba.byteOffset, 320 * 200);
    const out = new Uint32Array(width * height);
    for (let y = 0; y < height; ++y) {
      const row = Math.floor(y * 200 / height) * 320;
      const at = y * width;
      for (let x = 0; x < width; ++x) out[at + x] = source[row + (x >> 1)];
    }
    return out;
  }

  // WebCodecs counts whole microseconds; each is rounded from the exact
  // nanoseconds, never accumulated.
  const micros = ns => Math.round((ns - recording.firstNs) / 1000);

  // The picture held last was on the screen until endNs.
  function encodePending(endNs) {
    const p = recording.pending;
    if (!p) return;
    recording.pending = null;
    const timestamp = micros(p.timeNs);
    const frame = new VideoFrame(scaled(p.rgba), {
      format: 'RGBX', codedWidth: width, codedHeight: height,
      timestamp: timestamp, duration: micros(endNs) - timestamp,
    });
    // A key frame every two seconds or so, for seeking.
    recording.encoder.encode(frame, { keyFrame: recording.encoded % 140 === 0 });
    frame.close();
    ++recording.encoded;
  }

  async function finish(endNs) {
    const r = recording;
    if (!r) return;
    encodePending(endNs);
    recording = null;
    try {
      await r.encoder.flush();
      r.encoder.close();
      if (r.failed) throw r.failed;
      r.muxer.finalize();
      const bytes = r.muxer.target.buffer;
      postMessage({ recording: { bytes: bytes, pictures: r.encoded } }, [bytes]);
    } catch (e) {
      postMessage({ recording: { failed: 'the recording failed: ' + String(e) } });
    }
  }

  function start() {
    if (typeof VideoEncoder === 'undefined') {
      postMessage({ recording: { failed: 'this browser cannot encode video (no WebCodecs)' } });
      return;
    }
    const muxer = new WebMMuxer.Muxer({
      target: new WebMMuxer.ArrayBufferTarget(),
      video: { codec: 'V_VP9', width: width, height: height },
    });
    const r = { muxer: muxer, pending: null, firstNs: -1, pictures: 0, encoded: 0, failed: null };
    r.encoder = new VideoEncoder({
      output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
      error: e => { r.failed = e; },
    });
    r.encoder.configure({
      codec: 'vp09.00.10.08', width: width, height: height,
      bitrate: 6000000, bitrateMode: 'variable', latencyMode: 'quality',
    });
    recording = r;
    postMessage({ recording: { started: true } });
  }

  Module.unchainedRecording = {
    // "record" pressed: starts, or ends at the emulated moment now.
    toggle(nowNs) {
      if (recording) {
        finish(nowNs);
      } else {
        start();
      }
    },
    // The run ended while recording: the last picture stayed until then.
    end(nowNs) { finish(nowNs); },
    // Every picture the run shows (number > 0: a new page on display).
    shown(rgbaPtr, number, timeNs) {
      if (rgbaPtr) picturePtr = rgbaPtr;
      if (!recording || number <= 0 || !picturePtr) return;
      if (recording.pictures === turn) {
        finish(timeNs);
        return;
      }
      encodePending(timeNs);
      if (recording.firstNs < 0) recording.firstNs = timeNs;
      recording.pending = { rgba: Module.HEAPU8.slice(picturePtr, picturePtr + rgbaBytes), timeNs: timeNs };
      ++recording.pictures;
    },
  };
})();
