// The page around the program: the canvas the frames go to, the keys, taps
// and buttons handed to the program (whose key table, shared with the window,
// makes the PC's keystrokes of them), the pace and its warning, fullscreen,
// saving the picture, the hold while the tab is hidden, and the program's
// start and end. The program (zeltran.js) calls zeltranPage.show for every
// frame, or with #hires on a GPU zeltranPage.showIndexed for the picture.
// The page's own words are in the visitor's language; the program's notice
// stays as it is, in French.
'use strict';

const zeltranPage = (() => {
  let canvas = document.getElementById('screen');
  const status = document.getElementById('status');
  const hint = document.getElementById('hint');
  const warning = document.getElementById('pace-warning');
  const fonts = ['default8x16.psf', 'cp865-8x8.psf'];

  // --- the page's words, English unless the visitor's browser prefers French
  const kWords = {
    en: {
      warning: 'Here the colours of ZELTRAN change slowly, fading from one to the next. At ' +
          'their original pace they flash over the whole screen, up to 29 times a second, ' +
          'which can cause seizures in people with photosensitive epilepsy.',
      warningLink: 'This link asks for the original pace; it starts only if you choose it here.',
      keepGentle: 'Keep the gentle pace',
      chooseOriginal: 'Original pace (flashes rapidly)',
      toOriginal: 'Original pace\u2026',
      toGentle: 'Gentle pace',
      fullscreen: 'Fullscreen',
      save: 'Save',
      notice: 'A tap or a key starts the first scene.',
      drawing: 'A tap ends the drawing where it stands; the colours then turn.',
      rotating: 'A tap starts the highlight\u2019s sweep.',
      sweeping: 'A tap starts the next scene; ESC leaves.',
      paused: 'Paused: a tap or a key goes on.',
      ended: (code, message) => 'ZELTRAN has ended (exit code ' + code + ')' +
          (message ? ': ' + message : '') + '. A key or a tap starts it again.',
      failed: 'ZELTRAN cannot start:',
      goingTo: (target, scene) => 'Going to scene ' + target + ' (' + scene + ')\u2026',
      fromFile: 'A page opened from a file cannot load its program (zeltran.wasm). ' +
          'Serve its folder, for example with:',
      thenOpen: 'then open',
      noFullscreen: 'Fullscreen is not allowed here: the page that embeds this one must ' +
          'allow it (<iframe allow="fullscreen">).',
      noSave: 'Only the picture is saved, not the text screen.',
    },
    fr: {
      warning: 'Ici, les couleurs de ZELTRAN changent lentement, en fondu. À leur rythme ' +
          'd\u2019origine, elles clignotent sur tout l\u2019écran, jusqu\u2019à 29 fois par ' +
          'seconde, ce qui peut déclencher des crises chez les personnes photosensibles.',
      warningLink: 'Ce lien demande le rythme d\u2019origine\u00a0; il ne démarre que si vous ' +
          'le choisissez ici.',
      keepGentle: 'Garder le rythme doux',
      chooseOriginal: 'Rythme d\u2019origine (clignote vite)',
      toOriginal: 'Rythme d\u2019origine\u2026',
      toGentle: 'Rythme doux',
      fullscreen: 'Plein écran',
      save: 'Enregistrer',
      notice: 'Un toucher ou une touche lance la première scène.',
      drawing: 'Un toucher arrête le dessin où il en est\u00a0; les couleurs tournent ensuite.',
      rotating: 'Un toucher lance le balayage de la lumière.',
      sweeping: 'Un toucher lance la scène suivante\u00a0; ESC quitte.',
      paused: 'En pause\u00a0: un toucher ou une touche reprend.',
      ended: (code, message) => 'ZELTRAN s\u2019est terminé (code de sortie ' + code + ')' +
          (message ? '\u00a0: ' + message : '') + '. Une touche ou un toucher le relance.',
      failed: 'ZELTRAN ne peut pas démarrer\u00a0:',
      goingTo: (target, scene) => 'Vers la scène ' + target + ' (' + scene + ')\u2026',
      fromFile: 'Une page ouverte depuis un fichier ne peut pas charger son programme ' +
          '(zeltran.wasm). Servez son dossier, par exemple avec\u00a0:',
      thenOpen: 'puis ouvrez',
      noFullscreen: 'Le plein écran n\u2019est pas permis ici\u00a0: la page qui inclut celle-ci ' +
          'doit l\u2019autoriser (<iframe allow="fullscreen">).',
      noSave: 'Seule l\u2019image s\u2019enregistre, pas l\u2019écran de texte.',
    },
  };
  // The first of the visitor's languages that the page speaks.
  const language = (navigator.languages || [navigator.language || ''])
      .map((tag) => String(tag).toLowerCase().split('-')[0])
      .find((tag) => tag in kWords) || 'en';
  const say = kWords[language];
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll('[data-say]')) {
    element.textContent = say[element.dataset.say];
  }

  // --- the address: #key=value&key..., a key without a value is a switch
  function ReadHash() {
    const entries = [];
    for (const part of location.hash.slice(1).split('&')) {
      if (part === '') continue;
      const equals = part.indexOf('=');
      const decode = (text) => { try { return decodeURIComponent(text); } catch { return text; } };
      entries.push(equals < 0 ? [decode(part), null] :
          [decode(part.slice(0, equals)), decode(part.slice(equals + 1))]);
    }
    return entries;
  }
  const hash = ReadHash();
  const HashValue = (key) => { const entry = hash.find(([k]) => k === key); return entry ? entry[1] : undefined; };
  // The address with `key` set to `value` (null: a switch; undefined: gone).
  function HashWith(key, value) {
    const entries = hash.filter(([k]) => k !== key);
    if (value !== undefined) entries.push([key, value]);
    const encode = (text) => encodeURIComponent(text).replace(/%2C/g, ',');
    return '#' + entries.map(([k, v]) => (v === null ? encode(k) : encode(k) + '=' + encode(v)))
        .join('&');
  }
  function SetHash(key, value) {
    const index = hash.findIndex(([k]) => k === key);
    if (index >= 0) hash.splice(index, 1);
    if (value !== undefined) hash.push([key, value]);
    history.replaceState(history.state, '', HashWith(key, value));
  }

  // The address as the program's arguments, read by its own command line,
  // so that every value, option and error is the native program's:
  // #seed=010&hires is --seed 010 --hires. The pace is the page's to choose
  // (below), unless the address gives one the program refuses.
  function PageArguments() {
    const args = [];
    let paceGiven = false;
    for (const [key, value] of hash) {
      if (key === 'pace' && (value === 'original' || value === 'gentle')) continue;
      paceGiven = paceGiven || key === 'pace';
      args.push('--' + key);
      if (value !== null) args.push(value);
    }
    if (!paceGiven) args.push('--pace', pace);
    return args;
  }

  // --- the pace. A link's #pace=original is the link's wish, not the
  // visitor's: it starts at once only for a visitor who has not asked for
  // less motion (the browser's prefers-reduced-motion, or the gentle pace
  // chosen on this page before); otherwise the page starts gentle and offers
  // it. What the visitor chooses on the page itself holds: the choice is
  // remembered, and the original pace chosen here is marked in the history
  // entry the page reloads into.
  function Stored() { try { return localStorage.getItem('zeltran-pace'); } catch { return null; } }
  function Store(choice) { try { localStorage.setItem('zeltran-pace', choice); } catch { /* none */ } }
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)').matches;
  const remembered = Stored();
  const chosenHere = history.state !== null && typeof history.state === 'object' &&
      history.state.pace === 'original';
  const linkAsksOriginal = HashValue('pace') === 'original';
  const pace = linkAsksOriginal &&
      (chosenHere || remembered === 'original' || (remembered === null && !reducedMotion)) ?
      'original' : 'gentle';
  const heldBack = linkAsksOriginal && pace === 'gentle';

  // Original: one new start at that pace; Back returns to the gentle one.
  function StartOriginal() {
    Store('original');
    history.pushState({ pace: 'original' }, '', HashWith('pace', 'original'));
    location.reload();
  }
  function StartGentle() {
    Store('gentle');
    history.replaceState(null, '', HashWith('pace', undefined));
    location.reload();
  }
  const paceButton = document.querySelector('#controls button[data-action="pace"]');
  paceButton.textContent = pace === 'gentle' ? say.toOriginal : say.toGentle;

  // Before the first scene moves: what the original pace does, and the choice
  // (unless the visitor already chose the gentle pace and nothing asks for
  // the other one).
  function ShowWarning() {
    warning.hidden = false;
    warning.querySelector('button[data-pace="gentle"]').focus({ preventScroll: true });
  }
  if (pace === 'gentle' && (remembered !== 'gentle' || heldBack)) {
    warning.hidden = false;
    document.getElementById('pace-warning-link').hidden = !heldBack;
  }
  warning.addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    if (button.dataset.pace === 'original') {
      StartOriginal();
      return;
    }
    Store('gentle');
    if (heldBack) SetHash('pace', undefined);
    warning.hidden = true;
    canvas.focus();
  });
  // A tap on the warning, on its text or its buttons, is never a key.
  warning.addEventListener('pointerdown', (e) => e.stopPropagation());

  // --- what a tap does now, from where the program stands (zeltranPage.stage)
  const kStages = ['starting', 'notice', 'drawing', 'rotating', 'sweeping'];
  function SetHint(text) { hint.textContent = text || ''; }

  // Saved pictures are named as the window names them, the counter per seed
  // and scene counting this page's saves (the browser keeps the folder).
  const savesOf = new Map();
  const Hex = (seed) => seed.toString(16).toUpperCase().padStart(8, '0');

  // The scene in the address, at most every half second (browsers refuse a
  // page that rewrites its address too often); the last one always goes in.
  let addressTimer = null;
  let addressScene = null;
  function AddressScene(scene) {
    addressScene = scene;
    if (addressTimer !== null) return;
    const write = () => {
      SetHash('scene', addressScene > 1 ? String(addressScene) : undefined);
      addressTimer = setTimeout(() => {
        addressTimer = null;
        if (HashValue('scene') !== (addressScene > 1 ? String(addressScene) : undefined)) {
          AddressScene(addressScene);
        }
      }, 500);
    };
    write();
  }

  // --- the canvas's drawing. Every frame as RGBA bytes through the 2D
  // context; or with #hires, where the browser's WebGL2 runs on a GPU, on
  // the GPU: the picture's indices in an 8-bit texture, of which only the
  // rows that changed are uploaded, straight from the program's memory, and
  // the 256 colour registers in a 256 x 1 texture at every frame, through
  // which a shader looks each pixel up (texelFetch, no filtering: the
  // colours are the registers' bytes exactly). The text screen is a texture
  // of its RGBA bytes there. Each frame is drawn at the canvas's size,
  // which is the frame's own; the canvas's style scales it.
  const hires = HashValue('hires') !== undefined;

  function Drawing2d() {
    const context = canvas.getContext('2d', { alpha: false });
    return {
      kind: '2d',
      largestIndexed: 0,
      showRgba(pointer, width, height) {
        const bytes = new Uint8ClampedArray(HEAPU8.buffer, pointer, width * height * 4);
        context.putImageData(new ImageData(bytes, width, height), 0, 0);
      },
      redraw() {},
      pixels(top, rows) {
        return new Uint8Array(context.getImageData(0, top, canvas.width, rows).data.buffer);
      },
    };
  }

  // The GPU's drawing on `gl`, or null when its shaders are refused.
  function DrawingGl(gl) {
    // A quad over the viewport from gl_VertexID alone, the picture's top row
    // at the top; each fragment takes the texel under its centre.
    const kVertexShader = `#version 300 es
out vec2 picture_position;
void main() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  picture_position = vec2(corner.x, 1.0 - corner.y);
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}`;
    const kIndexedShader = `#version 300 es
precision highp float;
uniform highp usampler2D indices;
uniform highp sampler2D registers;
in vec2 picture_position;
out vec4 colour;
void main() {
  ivec2 size = textureSize(indices, 0);
  ivec2 texel = min(ivec2(picture_position * vec2(size)), size - 1);
  uint index = texelFetch(indices, texel, 0).r;
  colour = texelFetch(registers, ivec2(int(index), 0), 0);
}`;
    const kRgbaShader = `#version 300 es
precision highp float;
uniform highp sampler2D picture;
in vec2 picture_position;
out vec4 colour;
void main() {
  ivec2 size = textureSize(picture, 0);
  colour = texelFetch(picture, min(ivec2(picture_position * vec2(size)), size - 1), 0);
}`;
    function Program(fragmentSource) {
      const program = gl.createProgram();
      for (const [kind, source] of [[gl.VERTEX_SHADER, kVertexShader],
        [gl.FRAGMENT_SHADER, fragmentSource]]) {
        const shader = gl.createShader(kind);
        gl.shaderSource(shader, source);
        gl.compileShader(shader);
        gl.attachShader(program, shader);
        gl.deleteShader(shader);
      }
      gl.linkProgram(program);
      return gl.getProgramParameter(program, gl.LINK_STATUS) ? program : null;
    }
    function Texture(unit) {
      const texture = gl.createTexture();
      gl.activeTexture(gl.TEXTURE0 + unit);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      return texture;
    }
    // The programs and textures; made again when a lost context comes back.
    // Units: 0 the indices, 1 the registers, 2 the RGBA frame.
    let indexed = null;
    let rgba = null;
    let indexSize = '';  // what the index texture holds, 'width x height'; '' nothing
    let rgbaSize = '';
    function Make() {
      indexed = Program(kIndexedShader);
      rgba = Program(kRgbaShader);
      if (!indexed || !rgba) return false;
      gl.useProgram(indexed);
      gl.uniform1i(gl.getUniformLocation(indexed, 'indices'), 0);
      gl.uniform1i(gl.getUniformLocation(indexed, 'registers'), 1);
      gl.useProgram(rgba);
      gl.uniform1i(gl.getUniformLocation(rgba, 'picture'), 2);
      gl.bindVertexArray(gl.createVertexArray());
      gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
      Texture(0);
      Texture(1);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, 256, 1);
      Texture(2);
      indexSize = rgbaSize = '';
      return true;
    }
    if (!Make()) return null;
    let lost = false;
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();  // so that it comes back
      lost = true;
    });
    canvas.addEventListener('webglcontextrestored', () => {
      lost = !Make();
    });
    let last = null;  // the program of the last frame
    // The frames are drawn at the display's pace, the newest of them once
    // per animation frame: every draw covers the whole canvas, and where
    // the GPU is the CPU (a browser without one) that costs as much as the
    // canvas is large.
    let drawPending = false;
    function DrawSoon() {
      if (drawPending) return;
      drawPending = true;
      requestAnimationFrame(() => {
        drawPending = false;
        Draw();
      });
    }
    function Draw() {
      gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
      if (last === null) {
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        return;
      }
      gl.useProgram(last);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    }
    return {
      kind: 'webgl2',
      largestIndexed: Math.min(gl.getParameter(gl.MAX_TEXTURE_SIZE),
          gl.getParameter(gl.MAX_RENDERBUFFER_SIZE), ...gl.getParameter(gl.MAX_VIEWPORT_DIMS)),
      showRgba(pointer, width, height) {
        if (lost) return;
        gl.activeTexture(gl.TEXTURE2);
        const size = width + ' x ' + height;
        if (size !== rgbaSize) {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE,
              HEAPU8, pointer);
          rgbaSize = size;
        } else {
          gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE,
              HEAPU8, pointer);
        }
        last = rgba;
        DrawSoon();
      },
      // Rows `first` to `end` of the indices changed since the last call;
      // all of them are uploaded when the texture holds another size or
      // nothing (a context that came back).
      showIndexed(indices, width, height, first, end, registers) {
        if (lost) return;
        gl.activeTexture(gl.TEXTURE0);
        const size = width + ' x ' + height;
        if (size !== indexSize) {
          gl.texImage2D(gl.TEXTURE_2D, 0, gl.R8UI, width, height, 0, gl.RED_INTEGER,
              gl.UNSIGNED_BYTE, HEAPU8, indices);
          indexSize = size;
        } else if (end > first) {
          gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, first, width, end - first, gl.RED_INTEGER,
              gl.UNSIGNED_BYTE, HEAPU8, indices + first * width);
        }
        gl.activeTexture(gl.TEXTURE1);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256, 1, gl.RGBA, gl.UNSIGNED_BYTE, HEAPU8,
            registers);
        last = indexed;
        DrawSoon();
      },
      // The last frame again, into a drawing buffer that the browser may
      // have emptied since it showed it: before it is read or saved.
      redraw: Draw,
      pixels(top, rows) {
        Draw();
        const width = gl.drawingBufferWidth;
        const bottomUp = new Uint8Array(width * rows * 4);
        gl.readPixels(0, gl.drawingBufferHeight - top - rows, width, rows, gl.RGBA,
            gl.UNSIGNED_BYTE, bottomUp);
        const out = new Uint8Array(bottomUp.length);
        const stride = width * 4;
        for (let row = 0; row < rows; row++) {
          out.set(bottomUp.subarray((rows - 1 - row) * stride, (rows - row) * stride), row * stride);
        }
        return out;
      },
    };
  }

  // Whether WebGL2 runs on a GPU here: not on the CPU (SwiftShader, which a
  // browser without a usable GPU gives; Mesa's llvmpipe and softpipe;
  // Windows' WARP), where a frame costs more on the GPU's way than through
  // the 2D context: every draw shades the whole canvas on the CPU, and the
  // browser reads each frame back to show it.
  const kCpuRasterisers = ['SwiftShader', 'llvmpipe', 'softpipe', 'Software Rasterizer',
    'Basic Render Driver'];
  function OnGpu() {
    const gl = document.createElement('canvas').getContext('webgl2');
    if (!gl) return false;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
    const lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    return !kCpuRasterisers.some((name) => renderer.includes(name));
  }

  // The GPU's drawing where #hires asks for it and WebGL2 runs on a GPU,
  // else the 2D context (on a canvas of its own, should WebGL2 refuse the
  // shaders).
  function ChooseDrawing() {
    if (hires && OnGpu()) {
      const gl = canvas.getContext('webgl2', { alpha: false, antialias: false, depth: false,
        stencil: false, preserveDrawingBuffer: false });
      const drawing = gl && !gl.isContextLost() ? DrawingGl(gl) : null;
      if (drawing) return drawing;
      if (gl) {
        const fresh = canvas.cloneNode(false);
        canvas.replaceWith(fresh);
        canvas = fresh;
      }
    }
    return Drawing2d();
  }
  const drawing = ChooseDrawing();

  // The canvas at the frame's size.
  function Fit(width, height) {
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
  }
  // A frame shown at retrace `frameNumber`; `text`: the text screen.
  function Shown(frameNumber, text) {
    page.frameNumber = frameNumber;
    page.framesShown++;
    page.text = text;
    if (page.state === 'loading') page.state = 'running';
  }

  const page = {
    state: 'loading',  // 'running', 'ended' or 'failed'
    exitCode: null,
    seed: null,
    scene: 0,
    stage: 'starting',
    text: true,  // the text screen is shown
    frameNumber: 0,
    framesShown: 0,
    pace,
    language,

    // How the canvas is drawn, 'webgl2' or '2d'; and the largest picture
    // drawn from indices (0 for none), which the program asks for.
    drawnWith: drawing.kind,
    largestIndexed: hires ? drawing.largestIndexed : 0,

    // A frame of `width` x `height` RGBA bytes at `pointer` in the
    // program's memory, shown at retrace `frameNumber`; `text`: the text screen.
    show(pointer, width, height, frameNumber, text) {
      Fit(width, height);
      drawing.showRgba(pointer, width, height);
      Shown(frameNumber, text !== 0);
    },
    // The picture as indices, of which rows `first` to `end` changed since
    // the last frame, through the registers' 256 RGBA words.
    showIndexed(indices, width, height, first, end, registers, frameNumber) {
      Fit(width, height);
      drawing.showIndexed(indices, width, height, first, end, registers);
      Shown(frameNumber, false);
    },
    // Rows `top` to `top + rows` of what the canvas shows, as RGBA bytes.
    pixels(top = 0, rows = canvas.height) {
      return drawing.pixels(top, rows);
    },
    seedChosen(seed) {
      warning.hidden = true;  // the first scene has begun: the choice was made
      page.seed = seed >>> 0;
      document.title = 'ZELTRAN \u2014 seed 0x' + Hex(page.seed);
      // The address names the seed, and below the scene, so that it can be
      // shared.
      SetHash('seed', '0x' + Hex(page.seed));
    },
    sceneStarted(scene) {
      page.scene = scene;
      AddressScene(scene);
      page.stageChanged(kStages.indexOf(page.stage), page.paused ? 1 : 0);
    },
    // On the way to scene `target` (#scene), at `scene`.
    goingTo(scene, target) {
      page.scene = scene;
      SetHint(say.goingTo(target, scene));
    },
    // Where the program stands (0 to 4, as kStages) and whether it is paused.
    stageChanged(stage, paused) {
      page.stage = kStages[stage];
      page.paused = paused !== 0;
      if (page.state === 'ended') return;
      SetHint(page.paused ? say.paused : say[page.stage]);
    },
    ended(exitCode, message) {
      page.state = 'ended';
      page.exitCode = exitCode;
      status.textContent = say.ended(exitCode, message);
      status.hidden = false;
      SetHint('');
    },
    restarting() {
      status.hidden = true;
      page.exitCode = null;
      page.state = 'running';
    },
    // The program could not start: `message` is what it said.
    failed(message) {
      page.state = 'failed';
      page.message = message;
      const Code = (text) => Object.assign(document.createElement('code'), { textContent: text });
      status.replaceChildren(say.failed, Code(message));
      status.hidden = false;
      warning.hidden = true;
      document.getElementById('controls').hidden = true;
      SetHint('');
    },
    // The program only had something to say (#help, #version).
    told(text) {
      page.state = 'told';
      status.replaceChildren(Object.assign(document.createElement('pre'), { textContent: text }));
      status.hidden = false;
      warning.hidden = true;
      document.getElementById('controls').hidden = true;
      SetHint('');
    },
    // A short word on the page, gone after a while or with the next one.
    note(text) {
      SetHint(text);
      clearTimeout(page.noteTimer);
      page.noteTimer = setTimeout(() => page.stageChanged(kStages.indexOf(page.stage),
          page.paused ? 1 : 0), 4000);
    },

    toggleFullscreen() {
      if (!document.fullscreenEnabled) {
        page.note(say.noFullscreen);
      } else if (document.fullscreenElement) {
        document.exitFullscreen();
      } else {
        document.getElementById('app').requestFullscreen().catch(() => {});
      }
    },
    // The picture as the canvas shows it, as a PNG.
    save() {
      if (page.text || page.seed === null) {
        page.note(say.noSave);
        return;
      }
      const key = page.seed + '/' + page.scene;
      const counter = (savesOf.get(key) || 0) + 1;
      savesOf.set(key, counter);
      const name = 'zeltran-' + Hex(page.seed) + '-scene' + page.scene + '-' +
          String(counter).padStart(3, '0') + '.png';
      drawing.redraw();
      canvas.toBlob((blob) => {
        const link = document.createElement('a');
        link.download = name;
        link.href = URL.createObjectURL(blob);
        link.click();
        setTimeout(() => URL.revokeObjectURL(link.href), 10000);
      }, 'image/png');
    },
  };

  // In a frame that does not allow fullscreen, its button would do nothing.
  document.querySelector('#controls button[data-action="fullscreen"]').hidden =
      !document.fullscreenEnabled;

  // Which Alt keys are down: the browsers tell Alt from AltGr only where the
  // layout has AltGr, and the key table, as in the window, gives left Alt
  // the Alt codes and lets right Alt type.
  const altDown = { AltLeft: false, AltRight: false };
  document.addEventListener('keyup', (e) => { if (e.code in altDown) altDown[e.code] = false; });
  window.addEventListener('blur', () => { altDown.AltLeft = altDown.AltRight = false; });

  // The one character a `key` value types, or 0 ("Shift", "ArrowUp", "Dead").
  function CharacterOf(key) {
    const characters = [...key];
    return characters.length === 1 ? characters[0].codePointAt(0) : 0;
  }
  const kUnknownSymbol = 0xFFFD;  // a dead key: it types, with the next key

  // A key press to the program: its position (`code`), what the layout makes
  // of it (`key`), the modifiers as bits (Shift 1, Ctrl 2, Alt 4, AltGr 8,
  // NumLock 16). The answer: 0 not the program's (the browser may act on it),
  // 1 taken, 2 fullscreen, 3 save the picture.
  function Press(code, key, modifiers, repeat) {
    const names = Module._zeltran_key_names();
    stringToUTF8(code, names, 32);
    stringToUTF8(key, names + 32, 32);
    const text = key === 'Dead' ? kUnknownSymbol : CharacterOf(key);
    // The character without Shift, as the window's layout symbol: the letter
    // a letter key types, lower-cased; the key's own character otherwise.
    const lower = text === kUnknownSymbol ? text : CharacterOf(key.toLowerCase());
    const symbol = lower || text;
    return Module._zeltran_key_down(symbol, text === kUnknownSymbol ? 0 : text, modifiers,
                                    repeat ? 1 : 0);
  }
  function Modifiers(e) {
    if (e.code in altDown) altDown[e.code] = true;
    const altGraph = e.getModifierState('AltGraph') || (e.altKey && altDown.AltRight);
    const alt = e.altKey && !altGraph;
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (alt ? 4 : 0) | (altGraph ? 8 : 0) |
        (e.getModifierState('NumLock') ? 16 : 0);
  }
  function Follow(result) {
    if (result === 2) page.toggleFullscreen();
    else if (result === 3) page.save();
  }
  const Ready = () => page.state === 'running' || page.state === 'ended';

  document.addEventListener('keydown', (e) => {
    if (!Ready()) return;
    // The warning's own buttons take Enter and the space bar.
    if (!warning.hidden && warning.contains(e.target) && (e.key === 'Enter' || e.key === ' ')) return;
    const result = Press(e.code, e.key, Modifiers(e), e.repeat);
    if (result === 0) return;
    e.preventDefault();
    Follow(result);
  });
  // A tap or a click on the picture or around it is a key that is not ESC:
  // the space bar. The warning and the row of controls are not the picture.
  document.getElementById('stage').addEventListener('pointerdown', (e) => {
    if (!Ready()) return;
    e.preventDefault();
    canvas.focus();
    Press('Space', ' ', 0, false);
  });
  // The row of controls: ESC and Pause as their keys, the pace, fullscreen
  // and saving.
  const buttonKeys = { escape: ['Escape', 'Escape'], pause: ['Pause', 'Pause'] };
  document.getElementById('controls').addEventListener('click', (e) => {
    const button = e.target.closest('button');
    if (!button) return;
    const action = button.dataset.action;
    if (action === 'pace') {
      if (pace === 'original') StartGentle();
      else ShowWarning();
      return;
    }
    if (!Ready()) return;
    if (action === 'fullscreen') page.toggleFullscreen();
    else if (action === 'save') page.save();
    else if (buttonKeys[action]) Follow(Press(...buttonKeys[action], 0, false));
    canvas.focus();
  });

  // --- a hidden tab holds the program, as a covered wallpaper does: nothing
  // of it runs until the tab is shown again, and its clock stands still, so
  // that it goes on where it was.
  let shownWaiters = [];
  page.whenShown = () => (document.hidden ? new Promise((resolve) => shownWaiters.push(resolve)) :
      Promise.resolve());
  document.addEventListener('visibilitychange', () => {
    if (page.state !== 'loading' && page.state !== 'failed') {
      Module._zeltran_set_visible(document.hidden ? 0 : 1);
    }
    if (!document.hidden) {
      const waiters = shownWaiters;
      shownWaiters = [];
      waiters.forEach((resolve) => resolve());
    }
  });

  // With #hires, the program draws the picture at the size the canvas takes
  // on the screen, in device pixels, and again whenever that changes.
  function TellPictureSize() {
    const box = canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const width = Math.round(box.width * ratio);
    const height = Math.round(box.height * ratio);
    if (width > 0 && height > 0) Module._zeltran_set_picture_size(width, height);
  }

  // Opened from a file, the browser refuses to load the .wasm: say so, and
  // how to serve the folder, instead of a black page.
  if (location.protocol === 'file:') {
    const folder = decodeURIComponent(location.pathname.replace(/[^/]*$/, ''));
    const quoted = "'" + folder.replace(/'/g, "'\\''") + "'";
    const Code = (text) => Object.assign(document.createElement('code'), { textContent: text });
    status.replaceChildren(say.fromFile, Code('python3 -m http.server --directory ' + quoted +
        ' 8000'), say.thenOpen, Code('http://127.0.0.1:8000/'));
    status.hidden = false;
    document.getElementById('controls').hidden = true;
    warning.hidden = true;
    page.state = 'failed';
    return page;
  }

  const told = [];
  const refused = [];
  page.arguments = PageArguments();
  window.Module = {
    arguments: page.arguments,
    onRuntimeInitialized: () => {
      if (document.hidden) Module._zeltran_set_visible(0);
      if (!hires) return;
      TellPictureSize();
      new ResizeObserver(TellPictureSize).observe(canvas);
    },
    preRun: [() => {
      // The fonts into the program's file system before it starts.
      addRunDependency('fonts');
      Promise.all(fonts.map((name) => fetch('fonts/' + name).then((response) => {
        if (!response.ok) throw new Error('fonts/' + name + ': ' + response.status);
        return response.arrayBuffer();
      }))).then((buffers) => {
        FS.mkdir('/fonts');
        buffers.forEach((buffer, i) => FS.writeFile('/fonts/' + fonts[i], new Uint8Array(buffer)));
        removeRunDependency('fonts');
      }).catch((error) => page.failed('zeltran: ' + String(error.message || error)));
    }],
    // What the program writes before it shows anything is what it has to
    // say instead of running (a line for an address it refuses, its help):
    // the page shows it once the program has returned.
    print: (text) => { told.push(text); console.log(text); },
    printErr: (text) => { refused.push(text); console.error(text); },
    postRun: [() => {
      if (page.state !== 'loading') return;
      if (refused.length > 0) page.failed(refused.join('\n'));
      else page.told(told.join('\n'));
    }],
  };
  const program = document.createElement('script');
  program.src = 'zeltran.js';
  program.onerror = () => page.failed('zeltran.js: cannot be loaded');
  document.body.append(program);

  // After the first visit the page works offline too.
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('service_worker.js').catch(() => {});
  }
  // The address changed by hand (#seed=...): start afresh with it.
  window.addEventListener('hashchange', () => location.reload());
  return page;
})();
